// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntwurfDto, KontoDto, NotizDto, NotizentwurfDto } from "../api";

const KONTEN: KontoDto[] = [
  { adresse: "a@x.example", name: "Büro", ordner: 1, nachrichten: 0, verbunden: true, protokoll: "ews" },
  { adresse: "b@x.example", name: "Privat", ordner: 1, nachrichten: 0, verbunden: false, protokoll: "ews" },
];
const notiz = (id: string, titel: string): NotizDto => ({ id, titel, text: "Text", html: "", erstelltMs: 1, geaendertMs: 1, ordner: "", nurHier: false });
const NOTIZEN: Record<string, NotizDto[]> = {
  "a@x.example": [notiz("AAMk-1", "Postfachnotiz"), notiz("n1f-2a", "Nur lokal")],
  "b@x.example": [notiz("AAMk-9", "Andere")],
};
const notizMerken = vi.fn();
const entwuerfe: NotizentwurfDto[] = [];
/** What the core answers to `entwuerfe` (all kinds): set by a test. */
let behalten: (marke: string) => EntwurfDto[] = () => [];
let letzteMarke = "";
vi.mock("../api", () => ({
  isLive: true,
  api: {
    konten: async () => KONTEN,
    notizordner: async () => [],
    notizen: async (a: { konto: string | null }) => NOTIZEN[a.konto ?? "a@x.example"],
    notizMerken: (a: { marke: string }) => ((letzteMarke = a.marke), notizMerken(a)),
    notizentwuerfe: async () => entwuerfe,
    entwuerfe: async () => behalten(letzteMarke),
    notizentwurfVerwerfen: async () => true,
    notizLoeschen: async () => ({ weg: true, hinweis: null }),
    diktatLage: async () => ({ hier: false }),
  },
}));
const { default: Notizen } = await import("./Notizen");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let behaelter: HTMLDivElement;
let wurzel: Root;
beforeEach(() => {
  behaelter = document.createElement("div");
  document.body.append(behaelter);
  wurzel = createRoot(behaelter);
  notizMerken.mockReset().mockResolvedValue("AAMk-1");
  entwuerfe.length = 0;
  behalten = () => [];
  letzteMarke = "";
  localStorage.clear();
});
afterEach(() => {
  act(() => wurzel.unmount());
  behaelter.remove();
});

const warten = () => act(async () => void (await new Promise((r) => setTimeout(r, 10))));
/** Lets the screen work until `da` holds (a loaded machine may need more than one round). */
async function bis(da: () => unknown) {
  for (let i = 0; i < 500 && !da(); i++) await warten();
  expect(da()).toBeTruthy();
}
const zeile = (titel: string) => [...behaelter.querySelectorAll<HTMLElement>("[data-notiz]")].find((z) => z.textContent?.includes(titel))!;
const knopf = (text: string) => [...behaelter.querySelectorAll<HTMLElement>(".pim-zeile, button")].filter((b) => b.textContent?.trim().startsWith(text));

function tippen(feld: HTMLInputElement, wert: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(feld, wert);
  feld.dispatchEvent(new Event("input", { bubbles: true }));
}

// A first render under a loaded machine takes seconds in jsdom; the steps wait for what they need.
describe("notes screen", { timeout: 30_000 }, () => {
  it("saves an open note to its own mailbox after another mailbox was chosen", async () => {
    await act(async () => wurzel.render(<Notizen />));
    await bis(() => zeile("Postfachnotiz") && knopf("Alle Notizen")[1]);
    await act(async () => zeile("Postfachnotiz").click());
    // "Alle Notizen" of the second mailbox.
    await act(async () => knopf("Alle Notizen")[1].click());
    await bis(() => behaelter.textContent?.includes("Andere"));
    const titel = behaelter.querySelector<HTMLInputElement>('input[aria-label="Titel"]')!;
    expect(titel.value).toBe("Postfachnotiz");
    act(() => tippen(titel, "Postfachnotiz, ergänzt"));
    await act(async () => {
      titel.focus();
      titel.blur();
    });
    await bis(() => notizMerken.mock.calls.length > 0);
    expect(notizMerken).toHaveBeenCalledTimes(1);
    expect(notizMerken.mock.calls[0][0]).toMatchObject({ id: "AAMk-1", titel: "Postfachnotiz, ergänzt", konto: "a@x.example", nurLokal: false });
  });

  it("leaves the module with a note the server did not take under the editor's token, and shows it again with its message", async () => {
    const weg = "Postfach: Netzwerkfehler: Notiz anlegen (CreateItem): Keine Verbindung zu 127.0.0.1. (Failed to connect to 127.0.0.1 port 4431)";
    notizMerken.mockRejectedValue(new Error(weg));
    await act(async () => wurzel.render(<Notizen />));
    await bis(() => zeile("Postfachnotiz"));
    await act(async () => knopf("Neue Notiz")[0]!.click());
    const titel = behaelter.querySelector<HTMLInputElement>('input[aria-label="Titel"]')!;
    act(() => tippen(titel, "Unterwegs notiert"));
    // Leaving at once, before the save by itself: the save on the way out carries the token.
    act(() => wurzel.unmount());
    await bis(() => notizMerken.mock.calls.length > 0);
    const verlassen = notizMerken.mock.calls[0][0] as { id: string | null; titel: string; marke: string };
    expect(verlassen).toMatchObject({ id: null, titel: "Unterwegs notiert" });
    expect(verlassen.marke).toMatch(/\S{8,}/);

    // Back in the module: what the core kept is in the editor again, with the reason in the user's words.
    entwuerfe.push({ marke: verlassen.marke, id: null, titel: "Unterwegs notiert", text: "", html: "", nurLokal: false, fehler: weg, geaendertMs: 5 });
    wurzel = createRoot(behaelter);
    await act(async () => wurzel.render(<Notizen />));
    await bis(() => behaelter.querySelector<HTMLInputElement>('input[aria-label="Titel"]')?.value === "Unterwegs notiert");
    await bis(() => behaelter.querySelector('.not-fuss [role="alert"]'));
    const meldung = behaelter.querySelector('.not-fuss [role="alert"]')!.textContent!;
    expect(meldung).toContain("Der Server ist gerade nicht erreichbar.");
    expect(meldung).not.toMatch(/127\.0\.0\.1|Failed|CreateItem/);
    // Tried again under the same token, so that the core makes one note of it.
    notizMerken.mockReset().mockResolvedValue("AAMk-neu");
    await bis(() => notizMerken.mock.calls.length > 0);
    expect(notizMerken.mock.calls[0][0]).toMatchObject({ id: null, titel: "Unterwegs notiert", marke: verlassen.marke });
  });

  it.each([
    ["waits for the server", false, true],
    ["was refused by the server", true, false],
  ])("moves on to a new note from a change the core keeps only while it %s", async (_, abgewiesen, weiter) => {
    notizMerken.mockRejectedValue(new Error("Postfach: Netzwerkfehler: Notiz speichern (UpdateItem): Keine Verbindung zu 127.0.0.1."));
    behalten = (marke) => [{ marke, art: "notiz", id: "AAMk-1", inhalt: {}, fehler: "weg", abgewiesen, geaendertMs: 5 }];
    await act(async () => wurzel.render(<Notizen />));
    await bis(() => zeile("Postfachnotiz"));
    await act(async () => zeile("Postfachnotiz").click());
    const titel = () => behaelter.querySelector<HTMLInputElement>('input[aria-label="Titel"]')!;
    await bis(() => titel()?.value === "Postfachnotiz");
    act(() => tippen(titel(), "Postfachnotiz, unterwegs"));
    await act(async () => {
      titel().focus();
      titel().blur();
    });
    await bis(() => behaelter.querySelector('.not-fuss [role="alert"]'));
    await act(async () => knopf("Neue Notiz")[0]!.click());
    await warten();
    // Waiting for the server, the change is with the core and the list shows it as typed; refused, the editor stays
    // on it, so that the next keystrokes do not land in a note the user did not mean.
    await bis(() => titel().value === (weiter ? "" : "Postfachnotiz, unterwegs"));
    expect(!!zeile("Postfachnotiz, unterwegs")).toBe(weiter);
  });

  it("takes no input into the note it leaves while that is being saved, then opens the new one", async () => {
    let freigeben = () => {};
    notizMerken.mockImplementation(() => new Promise((ok) => (freigeben = () => ok("AAMk-1"))));
    await act(async () => wurzel.render(<Notizen />));
    await bis(() => zeile("Postfachnotiz"));
    await act(async () => zeile("Postfachnotiz").click());
    const titel = () => behaelter.querySelector<HTMLInputElement>('input[aria-label="Titel"]')!;
    const text = () => behaelter.querySelector<HTMLElement>('[aria-label="Text"]')!;
    await bis(() => titel()?.value === "Postfachnotiz");
    act(() => tippen(titel(), "Postfachnotiz, ergänzt"));
    await act(async () => knopf("Neue Notiz")[0]!.click());
    await bis(() => notizMerken.mock.calls.length > 0);
    // Whatever is typed now would be dropped with the note left: the editor takes none.
    expect(titel().readOnly).toBe(true);
    expect(text().getAttribute("contenteditable")).toBe("false");
    await act(async () => freigeben());
    await bis(() => titel().value === "" && !titel().readOnly);
    expect(text().getAttribute("contenteditable")).toBe("true");
    expect(notizMerken.mock.calls[0][0]).toMatchObject({ id: "AAMk-1", titel: "Postfachnotiz, ergänzt" });
  });

  it.each([
    ["Postfachnotiz", false],
    ["Nur lokal", true],
  ])("warns about local-only storage only for a local-only note (%s)", async (titel, warnt) => {
    await act(async () => wurzel.render(<Notizen />));
    await bis(() => zeile(titel));
    await act(async () => zeile(titel).querySelector<HTMLElement>('button[aria-label="Löschen"]')!.click());
    const dialog = behaelter.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Die Notiz wird endgültig gelöscht.");
    expect(dialog.textContent?.includes("Notizen liegen nur auf diesem Rechner. Kein Abgleich holt sie zurück.")).toBe(warnt);
    expect(zeile(titel).textContent?.includes("nur hier")).toBe(warnt);
  });
});
