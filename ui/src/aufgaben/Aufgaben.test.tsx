// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AufgabeDto, EntwurfDto } from "../api";

const aufgaben = vi.fn();
const aufgabeMerken = vi.fn();
const entwuerfe = vi.fn();
const entwurfVerwerfen = vi.fn();
vi.mock("../api", () => ({
  isLive: true,
  api: {
    aufgaben: (a: unknown) => aufgaben(a),
    aufgabenordner: async () => [],
    aufgabeMerken: (a: unknown) => aufgabeMerken(a),
    entwuerfe: (a: unknown) => entwuerfe(a),
    entwurfVerwerfen: (a: unknown) => entwurfVerwerfen(a),
  },
}));
const { default: Aufgaben } = await import("./Aufgaben");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const steuer: AufgabeDto = { id: "a1", titel: "Steuer", faelligMs: null, erledigt: false, quelle: null, ordner: "", nurHier: false };

let behaelter: HTMLDivElement;
let wurzel: Root;
/** What the core keeps: the last failed save under its token, refused or not. */
let kept: EntwurfDto[];
let abgewiesen: boolean;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  kept = [];
  aufgaben.mockReset().mockResolvedValue([steuer]);
  entwuerfe.mockReset().mockImplementation(async () => kept);
  entwurfVerwerfen.mockReset().mockImplementation(async ({ marke }: { marke: string }) => {
    kept = kept.filter((e) => e.marke !== marke);
    return true;
  });
  aufgabeMerken.mockReset().mockImplementation(async (a: { id: string | null; titel: string; erledigt: boolean; marke: string }) => {
    kept = [{ marke: a.marke, art: "aufgabe", id: a.id, inhalt: { ...a }, fehler: abgewiesen ? "Postfach: Titel ungültig" : "Keine Verbindung", abgewiesen, geaendertMs: 1 }];
    throw new Error(abgewiesen ? "Postfach: Titel ungültig" : "Postfach: Keine Verbindung");
  });
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
});

async function zeigen() {
  await act(async () => wurzel.render(<Aufgaben />));
  await act(async () => undefined);
}
const zeile = (titel: string) => [...behaelter.querySelectorAll(".auf-zeile")].find((z) => z.textContent?.includes(titel)) ?? null;
const feld = () => behaelter.querySelector<HTMLInputElement>('input[aria-label="Neue Aufgabe"]')!;
const meldung = () => behaelter.querySelector(".pim-hinweis span")?.textContent;

async function anlegen(titel: string) {
  act(() => {
    const setzer = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setzer.call(feld(), titel);
    feld().dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => feld().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  await act(async () => undefined);
}

describe("task changes the server does not take", () => {
  it.each([
    ["the server away", false, "„Neu\" wurde nicht angelegt: Der Server ist gerade nicht erreichbar. Die Aufgabe bleibt auf diesem Rechner und wird angelegt, sobald der Server wieder antwortet.", "", "Noch nicht beim Server"],
    ["the server refusing it", true, "„Neu\" wurde nicht angelegt: Postfach: Titel ungültig", "Neu", null],
  ])("a new task, %s: message, field and row", async (_, refused, text, imFeld, markiert) => {
    abgewiesen = refused;
    await zeigen();
    await anlegen("Neu");
    expect(meldung()).toBe(text);
    expect(feld().value).toBe(imFeld);
    expect(zeile("Neu")?.textContent?.includes("Noch nicht beim Server") ?? null).toBe(markiert === null ? null : true);
    // A refused creation lives in the field; nothing of it is kept to be tried again.
    expect(kept).toHaveLength(refused ? 0 : 1);
  });

  it("a kept new task is ticked under its own token, still without an id", async () => {
    abgewiesen = false;
    await zeigen();
    await anlegen("Neu");
    const marke = aufgabeMerken.mock.calls[0][0].marke;
    await act(async () => (zeile("Neu")!.querySelector('button[aria-label="Abhaken"]') as HTMLButtonElement).click());
    expect(aufgabeMerken.mock.calls[1][0]).toMatchObject({ id: null, titel: "Neu", erledigt: true, marke, ordner: "" });
  });

  it("a refused tick shows its reason and is discarded with Verwerfen", async () => {
    abgewiesen = true;
    await zeigen();
    await act(async () => (zeile("Steuer")!.querySelector('button[aria-label="Abhaken"]') as HTMLButtonElement).click());
    expect(aufgabeMerken.mock.calls[0][0]).toMatchObject({ id: "a1", erledigt: true, marke: "aufgabe:a1" });
    expect(meldung()).toBe("„Steuer\" wurde nicht abgehakt: Postfach: Titel ungültig Die Änderung bleibt auf diesem Rechner, bis du sie änderst oder verwirfst.");
    expect(zeile("Steuer")!.textContent).toContain("Vom Server abgelehnt: Postfach: Titel ungültig");
    const verwerfen = [...zeile("Steuer")!.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Verwerfen")!;
    await act(async () => verwerfen.click());
    await act(async () => undefined);
    expect(entwurfVerwerfen).toHaveBeenCalledWith({ marke: "aufgabe:a1", konto: null });
    expect(zeile("Steuer")!.textContent).not.toContain("Vom Server abgelehnt");
    expect(zeile("Steuer")!.querySelector('button[aria-label="Abhaken"]')).not.toBe(null);
  });
});
