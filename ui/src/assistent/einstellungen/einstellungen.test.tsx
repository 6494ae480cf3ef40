// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({
  modellLesen: vi.fn(),
  modellSetzen: vi.fn(),
  modellPruefen: vi.fn(),
  modellVergleichen: vi.fn(),
  modellDenkmodusSetzen: vi.fn(),
  einbettModellSetzen: vi.fn(),
  kiAutomatisch: vi.fn(),
  kiAutomatischSetzen: vi.fn(),
  kiUmfaenge: vi.fn(),
  kiUmfangSetzen: vi.fn(),
  kiLaenge: vi.fn(),
  kiLaengeSetzen: vi.fn(),
  kiGesperrt: vi.fn(),
  kiGesperrtSetzen: vi.fn(),
  verbrauch: vi.fn(),
}));
vi.mock("../../api", () => ({ api }));

import { KiEinstellungen } from ".";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
const gesetzt = { url: "https://llm.example/v1", modell: "qwen", hatSchluessel: true, bereit: true, denken: false, einbettModell: "", einbettBreite: 0, einbettRueckstand: 0 };

beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  Object.values(api).forEach((f) => f.mockReset());
  api.modellLesen.mockResolvedValue(gesetzt);
  api.kiAutomatisch.mockResolvedValue(true);
  api.kiUmfaenge.mockResolvedValue([]);
  api.kiLaenge.mockResolvedValue("mittel");
  api.kiGesperrt.mockResolvedValue([]);
  api.verbrauch.mockResolvedValue({ eingabeToken: 0, ausgabeToken: 0, aufrufe: 0, zeilen: [] });
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
});

async function zeigen() {
  await act(async () => wurzel.render(<KiEinstellungen />));
}
const knopf = (text: string) => [...behaelter.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith(text))!;
async function klicken(text: string) {
  await act(async () => knopf(text).click());
}
async function tippen(el: HTMLInputElement | HTMLTextAreaElement, wert: string) {
  const setzer = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
  await act(async () => {
    setzer.call(el, wert);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("model card", () => {
  it("switches off with a blank endpoint", async () => {
    await zeigen();
    expect(behaelter.textContent).toContain("Angeschlossen");
    await tippen(behaelter.querySelector("#ki-endpunkt")!, "  ");
    // A blank endpoint field disables the embedding button even though a setting is stored.
    expect(knopf("Übernehmen").disabled).toBe(true);
    api.modellSetzen.mockResolvedValue(null);
    api.modellLesen.mockResolvedValue({ ...gesetzt, url: "", modell: "", bereit: false });
    await klicken("Einrichten");
    expect(api.modellSetzen).toHaveBeenCalledWith({ url: "  ", modell: "qwen", schluessel: null });
    expect(behaelter.textContent).toContain("Der Assistent ist abgeschaltet.");
    expect(behaelter.textContent).toContain("Noch nicht eingerichtet");
  });

  it("marks neither variant fastest when both fail, yet shows the one in use", async () => {
    api.modellVergleichen.mockResolvedValue([
      { name: "Ohne Denkmodus", denken: false, dauerMs: 10, eingabeToken: 0, ausgabeToken: 0, probe: null, fehler: "kaputt\nmehr" },
      { name: "Mit Denkmodus", denken: true, dauerMs: 20, eingabeToken: 0, ausgabeToken: 0, probe: null, fehler: "auch kaputt" },
    ]);
    await zeigen();
    await klicken("Vergleich starten");
    expect(behaelter.textContent).not.toContain("schnellste");
    expect(knopf("Diese nehmen")).toBeUndefined();
    expect(behaelter.querySelector('[data-variante="Ohne Denkmodus"]')!.textContent).toContain("in Gebrauch");
    expect(behaelter.textContent).not.toContain("mehr");
  });
});

describe("preferences", () => {
  it("clicking Voll twice gives the own scope and clears it again", async () => {
    // Following the switch above ("voll"): the first click gives the account its own "voll", the second clears it.
    api.kiUmfaenge
      .mockResolvedValueOnce([{ konto: "ich@firma.de", wirksam: "voll", eigen: false }])
      .mockResolvedValueOnce([{ konto: "ich@firma.de", wirksam: "voll", eigen: true }])
      .mockResolvedValueOnce([{ konto: "ich@firma.de", wirksam: "voll", eigen: false }]);
    api.kiUmfangSetzen.mockResolvedValue(null);
    await zeigen();
    expect(behaelter.textContent).toContain("folgt oben");
    await klicken("Voll");
    expect(api.kiUmfangSetzen).toHaveBeenLastCalledWith({ konto: "ich@firma.de", umfang: "voll" });
    expect(behaelter.textContent).not.toContain("folgt oben");
    await klicken("Voll");
    expect(api.kiUmfangSetzen).toHaveBeenLastCalledWith({ konto: "ich@firma.de", umfang: null });
    expect(behaelter.textContent).toContain("folgt oben");
  });

  it("stores a list of blank lines as empty", async () => {
    api.kiGesperrtSetzen.mockResolvedValue(null);
    await zeigen();
    await tippen(behaelter.querySelector("textarea")!, "  \n \n");
    await klicken("Liste merken");
    expect(api.kiGesperrtSetzen).toHaveBeenCalledWith({ liste: [] });
    expect(behaelter.textContent).toContain("Die Liste ist leer.");
  });

  it("turns the length back when saving fails", async () => {
    api.kiLaengeSetzen.mockRejectedValue("Ablage: voll");
    await zeigen();
    await klicken("Lang");
    expect(behaelter.textContent).toContain("Die Länge liess sich nicht speichern. Ablage: voll");
    expect(knopf("Mittel").getAttribute("aria-pressed")).toBe("true");
  });
});

describe("usage view", () => {
  it("asks since ever with 0 and shows labels and totals", async () => {
    await zeigen();
    api.verbrauch.mockResolvedValue({ eingabeToken: 1200, ausgabeToken: 34, aufrufe: 2, zeilen: [{ konto: "a@x.de", anlass: "entwuerfe", eingabeToken: 1200, ausgabeToken: 34, aufrufe: 2 }] });
    const wahl = behaelter.querySelector('select[aria-label="Zeitraum"]') as HTMLSelectElement;
    await act(async () => {
      wahl.value = "immer";
      wahl.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(api.verbrauch).toHaveBeenLastCalledWith({ abMs: 0 });
    expect(behaelter.textContent).toContain("1.234");
    expect(behaelter.textContent).toContain("Antwortentwürfe");
    expect(behaelter.textContent).toContain("2×");
  });
});
