import { describe, expect, it } from "vitest";
import {
  TAG_MS, WAHL_STANDARD, browserZeigen, datumKurz, groesseKurz, inhaltAus, pfadTeile, typIcon, vorschauArt,
  wahlGefiltert, wahlZeigen, type Eintrag,
} from "./dateilogik";

const e = (name: string, x: Partial<Eintrag> = {}): Eintrag => ({
  name, pfad: `/d/${name}`, ordner: false, groesse: 10, geaendert: null, zeigbar: false, ...x,
});
const namen = (l: Eintrag[]) => l.map((x) => x.name);

describe("files screen order and filter", () => {
  const liste = [
    e("datei10.txt", { geaendert: 100 }), e("Zebra", { ordner: true }), e("datei9.txt", { geaendert: 300 }),
    e("Äpfel.txt"), e("alt", { ordner: true, geaendert: 999 }), e("bericht.pdf", { geaendert: 200 }),
  ];
  it.each([
    ["az", ["alt", "Zebra", "Äpfel.txt", "bericht.pdf", "datei9.txt", "datei10.txt"]],
    ["za", ["Zebra", "alt", "datei10.txt", "datei9.txt", "bericht.pdf", "Äpfel.txt"]],
    // Newest file first, undated last; folders stay above every file.
    ["neu", ["alt", "Zebra", "datei9.txt", "bericht.pdf", "datei10.txt", "Äpfel.txt"]],
  ] as const)("sorts %s with folders first, digits as numbers, accents ignored", (ordnung, erwartet) => {
    expect(namen(browserZeigen(liste, "", ordnung))).toEqual(erwartet);
  });
  it("filters by the trimmed name part, case ignored", () => {
    expect(namen(browserZeigen(liste, "  DATEI ", "az"))).toEqual(["datei9.txt", "datei10.txt"]);
    expect(browserZeigen(liste, "xyz", "az")).toEqual([]);
  });
});

describe("chooser filters and sort", () => {
  const jetzt = 100 * TAG_MS;
  const liste = [
    e("Bilder", { ordner: true, geaendert: 0 }), e("foto.JPG", { groesse: 5, geaendert: jetzt - 2 * TAG_MS }),
    e("brief.docx", { groesse: 50, geaendert: jetzt - 20 * TAG_MS }), e("notiz", { groesse: null, geaendert: null }),
    e("tabelle.csv", { groesse: 7, geaendert: jetzt - 40 * TAG_MS }),
  ];
  const zeig = (f: Partial<typeof WAHL_STANDARD>) => namen(wahlZeigen(liste, { ...WAHL_STANDARD, ...f }, jetzt));
  it("keeps what the type and age filters ask for, never hiding folders by age", () => {
    expect(zeig({ typ: "ordner" })).toEqual(["Bilder"]);
    expect(zeig({ typ: "dateien" })).toEqual(["brief.docx", "foto.JPG", "notiz", "tabelle.csv"]);
    expect(zeig({ typ: "dokumente" })).toEqual(["Bilder", "brief.docx", "tabelle.csv"]);
    expect(zeig({ typ: "bilder" })).toEqual(["Bilder", "foto.JPG"]);
    expect(zeig({ alter: "7" })).toEqual(["Bilder", "foto.JPG"]);
    expect(zeig({ alter: "30" })).toEqual(["Bilder", "brief.docx", "foto.JPG"]);
    expect(zeig({ text: " FOTO" })).toEqual(["foto.JPG"]);
  });
  it("sorts by the key, descending reverses it, ties by name", () => {
    expect(zeig({ sortierung: "groesse" })).toEqual(["Bilder", "notiz", "foto.JPG", "tabelle.csv", "brief.docx"]);
    expect(zeig({ sortierung: "groesse", absteigend: true })).toEqual(["Bilder", "brief.docx", "tabelle.csv", "foto.JPG", "notiz"]);
    expect(zeig({ sortierung: "typ" })).toEqual(["Bilder", "notiz", "tabelle.csv", "brief.docx", "foto.JPG"]);
    expect(zeig({ sortierung: "geaendert", absteigend: true })).toEqual(["Bilder", "foto.JPG", "brief.docx", "tabelle.csv", "notiz"]);
  });
  it("knows when a filter is set", () => {
    expect(wahlGefiltert(WAHL_STANDARD)).toBe(false);
    expect(wahlGefiltert({ ...WAHL_STANDARD, text: " " })).toBe(false);
    expect(wahlGefiltert({ ...WAHL_STANDARD, alter: "7" })).toBe(true);
  });
});

describe("texts, icons and the path bar", () => {
  it.each([
    [null, ""], [0, "0 B"], [1023, "1023 B"], [1536, "2 KB"], [1_048_576, "1,0 MB"], [10_485_759, "10,0 MB"],
    [10_485_760, "10 MB"], [52_428_800, "50 MB"],
  ])("size %s is %j", (n, t) => expect(groesseKurz(n)).toBe(t));

  it("writes today's times and older dates", () => {
    const jetzt = new Date(2026, 11, 14, 15, 0);
    expect(datumKurz(new Date(2026, 11, 14, 0, 0).getTime(), jetzt)).toBe("00:00");
    expect(datumKurz(new Date(2026, 11, 14, 9, 5).getTime(), jetzt)).toBe("09:05");
    expect(datumKurz(new Date(2026, 11, 13, 23, 59).getTime(), jetzt)).toBe("13.12.2026");
    expect(datumKurz(null, jetzt)).toBe("");
  });

  it("picks icons and thumbnails by the lower-cased name", () => {
    expect(typIcon(e("x", { ordner: true }))).toBe("ph ph-folder");
    expect(typIcon(e("A.DOCM"))).toBe("ph ph-file-doc");
    expect(typIcon(e("a.csv"))).toBe("ph ph-file-xls");
    expect(typIcon(e("a.7z"))).toBe("ph ph-file-zip");
    expect(typIcon(e("a.txt"))).toBe("ph ph-file");
    expect([vorschauArt("B.WEBP"), vorschauArt("x.pdf"), vorschauArt("x.svg")]).toEqual(["bild", "pdf", null]);
  });

  it("splits paths into buttons", () => {
    expect(pfadTeile("/home/anna/Dokumente")).toEqual([
      { name: "/", pfad: "/" }, { name: "home", pfad: "/home" }, { name: "anna", pfad: "/home/anna" },
      { name: "Dokumente", pfad: "/home/anna/Dokumente" },
    ]);
    expect(pfadTeile("/")).toEqual([{ name: "/", pfad: "/" }]);
    expect(pfadTeile("A:\\Beispiele\\Fotos")).toEqual([
      { name: "A:", pfad: "A:\\" }, { name: "Beispiele", pfad: "A:\\Beispiele" }, { name: "Fotos", pfad: "A:\\Beispiele\\Fotos" },
    ]);
  });

  it("reads a listing leniently", () => {
    const i = inhaltAus({ pfad: "/p", name: "p", aufwaerts: null, gekuerzt: true, eintraege: [{ name: "a", pfad: "/p/a", ordner: false, groesse: null, geaendert: 5, zeigbar: true }, null] });
    expect(i).toEqual({ pfad: "/p", name: "p", aufwaerts: null, gekuerzt: true, eintraege: [{ name: "a", pfad: "/p/a", ordner: false, groesse: null, geaendert: 5, zeigbar: true }] });
  });
});
