import { describe, expect, it } from "vitest";
import {
  ANSCHRIFT_LEER, alsVerbindenFehler, anschriftLeer, ausschnittTeile, bearbeitbar, dokumentZeigbar,
  editorEndungenSetzen, groesseText, toMail, trefferZuMail, zerlegeOrdner,
} from "./helfer";
import type { MessageDto, SuchtrefferDto } from "./typen";

describe("helpers", () => {
  it.each([
    ["a@x.example\u0001AAMk=", { konto: "a@x.example", id: "AAMk=" }],
    ["a\u0001b\u0001c", { konto: "a", id: "b\u0001c" }],
    ["AAMk=", { konto: null, id: "AAMk=" }],
    ["\u0001id", { konto: "", id: "id" }],
  ])("zerlegeOrdner(%j)", (ein, aus) => {
    expect(zerlegeOrdner(ein)).toEqual(aus);
  });

  it.each([
    ["ohne Treffer", [{ text: "ohne Treffer", treffer: false }]],
    ["a \u000eHalle\u000f b", [{ text: "a ", treffer: false }, { text: "Halle", treffer: true }, { text: " b", treffer: false }]],
    ["\u000ex\u000f\u000ey\u000f", [{ text: "x", treffer: true }, { text: "y", treffer: true }]],
    ["vorn \u000eoffen bis Ende", [{ text: "vorn ", treffer: false }, { text: "offen bis Ende", treffer: false }]],
    ["", []],
  ])("ausschnittTeile(%j)", (ein, aus) => {
    expect(ausschnittTeile(ein)).toEqual(aus);
  });

  it.each([
    [0, ""],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1,0 MB"],
    [2411724, "2,3 MB"],
  ])("groesseText(%d) = %j", (n, text) => {
    expect(groesseText(n)).toBe(text);
  });

  it("treats an address of blanks as empty, a filled field as not", () => {
    expect(anschriftLeer(null)).toBe(true);
    expect(anschriftLeer(ANSCHRIFT_LEER)).toBe(true);
    expect(anschriftLeer({ ...ANSCHRIFT_LEER, art: "privat", land: " \t" })).toBe(true);
    expect(anschriftLeer({ ...ANSCHRIFT_LEER, plz: "20095" })).toBe(false);
  });

  it("decides editable and viewable files by their ending", () => {
    editorEndungenSetzen(["DOCX", " xlsx "]);
    expect(bearbeitbar(" Bericht.DocX ")).toBe(true);
    expect(bearbeitbar("tabelle.xlsx")).toBe(true);
    expect(bearbeitbar("bild.png")).toBe(false);
    expect(bearbeitbar("docx")).toBe(true);
    editorEndungenSetzen([]);
    expect(bearbeitbar("Bericht.docx")).toBe(false);
    expect(dokumentZeigbar("Plan.PDF ")).toBe(true);
    expect(dokumentZeigbar("film.mov")).toBe(true);
    expect(dokumentZeigbar("archiv.zip")).toBe(false);
  });

  it("turns rejections into a text and an optional consent link", () => {
    expect(alsVerbindenFehler("Kennwort falsch")).toEqual({ text: "Kennwort falsch", freigabe: null });
    expect(alsVerbindenFehler({ text: "Freigabe nötig", freigabe: "https://x.example/f" })).toEqual({
      text: "Freigabe nötig",
      freigabe: "https://x.example/f",
    });
    expect(alsVerbindenFehler(new Error("kaputt")).text).toBe("kaputt");
  });

  it("turns list rows and search hits into mail items with composite ids", () => {
    const m: MessageDto = {
      id: "m1", folder: "f", thread: "t", fromLabel: "Lena Brandt", fromEmail: "l@x.example", initials: "LB", an: "Du",
      subject: "S", preview: "P", receivedAt: 5, isRead: false, isFlagged: true, hasAttachments: true, antwort: "",
      anlass: null, kategorien: ["A"],
    };
    expect(toMail(m).id).toBe("m1");
    expect(toMail(m, "du@x.example")).toMatchObject({ id: "du@x.example\u0001m1", kennung: "m1", markiert: true, anhang: true });
    const t: SuchtrefferDto = {
      id: "m2", konto: "du@x.example", ordner: "f", ordnerName: "Posteingang", subject: "S", fromLabel: "Tim Kraus",
      receivedAt: 9, gelesen: true, ausschnitt: "die \u000eHalle\u000f Süd", quelle: "volltext", hatAnhang: false, anlass: null,
    };
    expect(trefferZuMail(t)).toMatchObject({ id: "du@x.example\u0001m2", vorschau: "die Halle Süd", kuerzel: "TK", gelesen: true });
  });
});
