// @vitest-environment jsdom
import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { allesVorladen } from "../rahmen/nachgeladen";
import { api, type BearbeitungStandDto, type PluginEditorDto } from "../api";
import { dom, testwurzel } from "../mail/testwurzel";
import { EditorFenster, editorOrt } from "./EditorFenster";

testwurzel();
// The page fetches the file chooser's chunk right after its first frame.
beforeAll(() => allesVorladen());

const URSPRUNG = "editor://paket";
const editor = {
  da: true, klage: "", name: "Editor", ursprung: URSPRUNG, einstieg: `${URSPRUNG}/index.html`,
  kann: ["ueberarbeiten", "auftrag"], endungen: ["docx"],
} as unknown as PluginEditorDto;
const stand = (name = "Bericht.docx") =>
  ({ schluessel: "s1", name, art: "", nachricht: "m1", konto: " k@x.de ", gespeichert: false }) as unknown as BearbeitungStandDto;

let gesendet: unknown[];
beforeEach(() => {
  localStorage.clear();
  gesendet = [];
  vi.spyOn(api, "pluginEditor").mockResolvedValue(editor);
  vi.spyOn(api, "bearbeitungStand").mockResolvedValue(stand());
  vi.spyOn(api, "hasModel").mockResolvedValue(true);
});

async function oeffnen(fristMs?: number) {
  await act(async () => dom.wurzel.render(<EditorFenster schluessel="s1" fristMs={fristMs} />));
  const rahmen = dom.behaelter.querySelector("iframe")!;
  vi.spyOn(rahmen.contentWindow!, "postMessage").mockImplementation((n: unknown) => void gesendet.push(n));
}
const seite = (data: object, origin = URSPRUNG) =>
  act(async () => void window.dispatchEvent(new MessageEvent("message", { origin, data: { quelle: "korbel-editor", ...data } })));
const knopf = (name: string) =>
  [...dom.behaelter.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name)!;
const klick = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const zeile = () => dom.behaelter.querySelector(".editor-zeile")!.textContent;
const tippen = (el: HTMLInputElement, wert: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, wert);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("the editor window's assistant rows", () => {
  it("writes a wish: reads the page, asks the model with the trimmed account, puts the answer in", async () => {
    const wunsch = vi.spyOn(api, "schreibwunsch").mockResolvedValue({ text: "Neuer Text", ungedeckteZahlen: ["12", "40"] });
    await oeffnen();
    await seite({ art: "gespeichert", groesse: 3072 });
    expect(knopf("Speichern unter …").disabled).toBe(false);
    await tippen(dom.behaelter.querySelector<HTMLInputElement>(".editor-wunsch input")!, "  Einladung  ");
    await klick(knopf("Schreiben"));
    expect(gesendet).toEqual([{ art: "ki-lesen", auchLeer: true }]);
    // Answers from another origin or without the editor's mark change nothing.
    await seite({ art: "ki-text", text: "fremd", woher: "leer" }, "https://fremd.example");
    await act(async () => void window.dispatchEvent(new MessageEvent("message", { origin: URSPRUNG, data: { art: "ki-text", text: "x" } })));
    expect(wunsch).not.toHaveBeenCalled();
    await seite({ art: "ki-text", text: "Alter Text", woher: "dokument" });
    expect(zeile()).toBe("Der Assistent arbeitet am ganzen Dokument …");
    expect(wunsch).toHaveBeenCalledWith({ anweisung: "Einladung", vorlage: "Alter Text", konto: "k@x.de" });
    expect(gesendet[1]).toEqual({ art: "ki-ersetzen", text: "Neuer Text" });
    await seite({ art: "ki-ersetzt" });
    expect(zeile()).toBe("Eingesetzt — bitte die Zahlen unten nachsehen. Strg+Z nimmt es zurück.");
    expect(dom.behaelter.querySelector(".editor-zahlen")!.textContent).toContain("Diese Zahlen hast du nicht genannt — der Assistent hat sie geschrieben: 12, 40.");
    // After an insertion the document counts as unsaved until the next save.
    expect(knopf("Speichern unter …").disabled).toBe(true);
    expect(knopf("An neue Nachricht anhängen").disabled).toBe(true);
  });

  it("sends each help request as it stands, with the document's name as subject", async () => {
    const hilfe = vi.spyOn(api, "schreibhilfe").mockResolvedValueOnce({ kind: "text", text: "kurz" }).mockResolvedValueOnce({ kind: "betreff", betreff: "x" });
    await oeffnen();
    await klick(knopf("Ausformulieren"));
    expect(gesendet).toEqual([{ art: "ki-lesen" }]);
    // Only one action at a time.
    expect(knopf("Kürzen").disabled).toBe(true);
    await seite({ art: "ki-text", text: "Stichpunkte", woher: "textfeld" });
    expect(hilfe).toHaveBeenLastCalledWith({ hilfe: { art: "ausformulieren", laenge: "mittel" }, text: "Stichpunkte", betreff: "Bericht.docx", empfaenger: null, konto: "k@x.de" });
    await seite({ art: "ki-ersetzt" });
    expect(zeile()).toBe("Ausformulieren: eingesetzt. Strg+Z im Editor nimmt es zurück; „Speichern“ schreibt es fest.");
    await klick(knopf("Sachlicher"));
    await seite({ art: "ki-text", text: "t", woher: "auswahl" });
    expect(hilfe).toHaveBeenLastCalledWith(expect.objectContaining({ hilfe: { art: "ton", ton: "sachlicher" } }));
    expect(dom.behaelter.querySelector(".editor-fehler")!.textContent).toBe(
      "Sachlicher ging nicht. Zurück kam eine Betreffzeile statt eines Textes. Der Auftrag kam nicht durch.",
    );
  });

  it("gives up on a page that does not answer within 30 seconds", async () => {
    vi.useFakeTimers();
    vi.spyOn(api, "schreibhilfe");
    await oeffnen();
    await klick(knopf("Kürzen"));
    await act(async () => void vi.advanceTimersByTime(29_999));
    expect(dom.behaelter.querySelector(".editor-fehler")).toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(dom.behaelter.querySelector(".editor-fehler")!.textContent).toBe("Kürzen ging nicht. Der Editor hat auf „Lesen“ nicht geantwortet.");
    expect(api.schreibhilfe).not.toHaveBeenCalled();
    expect(knopf("Kürzen").disabled).toBe(false);
  });

  it("shows assistant failures the page reports without a request, and save failures by their place", async () => {
    await oeffnen();
    await seite({ art: "fehler", wo: "ki" });
    expect(dom.behaelter.querySelector(".editor-fehler")!.textContent).toBe("Assistent: unbekannter Fehler");
    await seite({ art: "fehler", text: "Platte voll" });
    expect(dom.behaelter.querySelector(".editor-fehler")!.textContent).toBe("Editor: Platte voll");
  });

  it("offers only the note for workbooks", async () => {
    vi.mocked(api.bearbeitungStand).mockResolvedValue(stand("Zahlen.xlsx"));
    await oeffnen();
    expect(dom.behaelter.querySelector(".editor-wunsch")).toBeNull();
    expect(dom.behaelter.querySelector(".editor-hilfe")!.textContent).toBe(
      "Der Assistent überarbeitet bisher nur Textdokumente und Folien. In Tabellen liest der Editor den markierten Zellbereich gar nicht heraus.",
    );
  });
});

describe("saving the edited document into a folder", () => {
  it("picks the folder in the chooser, asks before replacing and keeps the session", async () => {
    vi.spyOn(api, "dateiorte").mockResolvedValue([{ name: "Dokumente", pfad: "/home/u/Dokumente", laufwerk: false }]);
    vi.spyOn(api, "ordnerLesen").mockResolvedValue({ pfad: "/home/u/Dokumente", name: "Dokumente", aufwaerts: "/home/u", eintraege: [], gekuerzt: false });
    const ablegen = vi
      .spyOn(api, "bearbeitungAblegen")
      .mockRejectedValueOnce("SCHON_DA:/home/u/Dokumente/Bericht.docx")
      .mockResolvedValueOnce("/home/u/Dokumente/Bericht.docx");
    const verwerfen = vi.spyOn(api, "bearbeitungVerwerfen");
    await oeffnen();
    expect(knopf("Speichern unter …").disabled).toBe(true);
    await seite({ art: "gespeichert", groesse: 2048 });
    expect(zeile()).toBe("Gespeichert (2 KB).");
    await klick(knopf("Speichern unter …"));
    const wahl = dom.behaelter.querySelector('[role="dialog"][aria-label="Speichern unter"]')!;
    expect(wahl.querySelector<HTMLInputElement>(".wahl-namensfeld input")!.value).toBe("Bericht.docx");
    await klick(knopf("Hier speichern"));
    expect(ablegen).toHaveBeenLastCalledWith({ schluessel: "s1", ordner: "/home/u/Dokumente", name: "Bericht.docx", ueberschreiben: false });
    const frage = dom.behaelter.querySelector('[role="alertdialog"]')!;
    expect(frage.textContent).toContain("„Bericht.docx“ gibt es dort schon");
    await klick(knopf("Ersetzen"));
    expect(ablegen).toHaveBeenLastCalledWith(expect.objectContaining({ ueberschreiben: true }));
    expect(dom.behaelter.querySelector('[role="dialog"][aria-label="Speichern unter"]')).toBeNull();
    expect(zeile()).toBe("Abgelegt: /home/u/Dokumente/Bericht.docx");
    expect(verwerfen).not.toHaveBeenCalled();
  });

  it("takes Escape back one dialog at a time: the replace question, then the chooser", async () => {
    vi.spyOn(api, "dateiorte").mockResolvedValue([{ name: "Dokumente", pfad: "/d", laufwerk: false }]);
    vi.spyOn(api, "ordnerLesen").mockResolvedValue({ pfad: "/d", name: "d", aufwaerts: "/", eintraege: [], gekuerzt: false });
    const ablegen = vi.spyOn(api, "bearbeitungAblegen").mockRejectedValue("SCHON_DA:/d/Bericht.docx");
    await oeffnen();
    await seite({ art: "gespeichert", groesse: 10 });
    await klick(knopf("Speichern unter …"));
    await klick(knopf("Hier speichern"));
    const escape = () => act(async () => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await escape();
    expect(dom.behaelter.querySelector('[role="alertdialog"]')).toBeNull();
    expect(dom.behaelter.querySelector('[role="dialog"][aria-label="Speichern unter"]')).not.toBeNull();
    await escape();
    expect(dom.behaelter.querySelector('[role="dialog"][aria-label="Speichern unter"]')).toBeNull();
    expect(ablegen).toHaveBeenCalledTimes(1);
    expect(zeile()).toBe("Gespeichert (0 KB).");
  });

  it("closes the chooser on any other failure and shows it on the error line", async () => {
    vi.spyOn(api, "dateiorte").mockResolvedValue([{ name: "Dokumente", pfad: "/d", laufwerk: false }]);
    vi.spyOn(api, "ordnerLesen").mockResolvedValue({ pfad: "/d", name: "d", aufwaerts: "/", eintraege: [], gekuerzt: false });
    vi.spyOn(api, "bearbeitungAblegen").mockRejectedValueOnce("„/d“ ist schreibgeschützt.");
    await oeffnen();
    await seite({ art: "gespeichert", groesse: 10 });
    await klick(knopf("Speichern unter …"));
    await klick(knopf("Hier speichern"));
    expect(dom.behaelter.querySelector('[role="dialog"][aria-label="Speichern unter"]')).toBeNull();
    expect(dom.behaelter.querySelector(".editor-fehler")!.textContent).toBe("„/d“ ist schreibgeschützt.");
  });
});

describe("where the editor page lives", () => {
  const e = (ursprung: string, einstieg: string) => ({ ...editor, ursprung, einstieg }) as PluginEditorDto;
  const browser = (u: string) => (u === "editor://localhost" ? "http://0a1b.localhost:4712" : null);
  it.each([
    ["the desktop scheme", e("editor://localhost", "editor://localhost/web/index.html"), (u: string) => u,
      { ursprung: "editor://localhost", einstieg: "editor://localhost/web/index.html" }],
    ["the browser's own listener", e("editor://localhost", "editor://localhost/web/index.html"), browser,
      { ursprung: "http://0a1b.localhost:4712", einstieg: "http://0a1b.localhost:4712/web/index.html" }],
    ["a scheme the browser does not serve", e("andere://localhost", "andere://localhost/web/index.html"), browser, null],
    ["an entry outside its origin", e("editor://localhost", "https://fremd.example/web/index.html"), browser, null],
  ])("is %s", (_, dto, erreichbar, erwartet) => {
    expect(editorOrt(dto, erreichbar)).toEqual(erwartet);
  });
});
