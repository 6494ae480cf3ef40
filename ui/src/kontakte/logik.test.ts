import { describe, expect, it } from "vitest";
import type { KontaktDto, KontaktordnerDto } from "../api";
import {
  anschriftZeilen, anzeigeName, buchstabe, gruppieren, imOrdner, initialen, listenPlan, ordnen, ordnungAus, sichtbarerBereich, telLink, untertitel,
} from "./logik";

const kontakt = (k: Partial<KontaktDto>): KontaktDto => ({
  id: "x", konto: "k", ordner: "", name: "", adressen: [], telefone: [], firma: null, anschrift: null, anrede: "", anredeGesetzt: false, binIch: false, ...k,
});

describe("derived values", () => {
  it.each([
    ["three words", kontakt({ name: "  anna maria schmidt " }), "AS", "anna maria schmidt"],
    ["one word", kontakt({ name: "Özil" }), "ÖZ", "Özil"],
    ["no name", kontakt({ adressen: ["info@firma.example"] }), "IN", "info@firma.example"],
    ["nothing at all", kontakt({}), "?", "Ohne Namen"],
  ])("%s", (_, k, ini, name) => {
    expect(initialen(k)).toBe(ini);
    expect(anzeigeName(k)).toBe(name);
  });

  it("subtitle prefers the phone, then the address, then the firm", () => {
    expect(untertitel(kontakt({ telefone: ["1"], adressen: ["a@b"], firma: "F" }))).toBe("1");
    expect(untertitel(kontakt({ adressen: ["a@b"], firma: "F" }))).toBe("a@b");
    expect(untertitel(kontakt({ firma: " F " }))).toBe("F");
  });

  it.each([
    ["anna", "A"],
    ["äpfel", "Ä"],
    ["3M", "123"],
    ["(Büro)", "#"],
    ["", "#"],
  ])("letter of %j is %s", (t, b) => {
    expect(buchstabe(t)).toBe(b);
  });

  it("dials only the plus and the digits", () => {
    expect(telLink("+49 (40) 123-45 6")).toBe("tel:+4940123456");
  });

  it("writes the address lines without empty ones", () => {
    const k = kontakt({ anschrift: { art: "privat", strasse: " Weg 1 ", plz: "", ort: "Kiel", region: " ", land: "DE" } });
    expect(anschriftZeilen(k)).toEqual(["Weg 1", "Kiel", "DE"]);
  });
});

describe("order and folders", () => {
  const l = [
    kontakt({ id: "1", name: "Zora Adler", firma: "Bau AG" }),
    kontakt({ id: "2", name: "Ärmel Bert" }),
    kontakt({ id: "3", name: "Carl", firma: "3D Druck" }),
    kontakt({ id: "4", name: "", adressen: ["otto@x.example"], firma: "bau ag" }),
  ];

  it("firm order files contacts without firm under their name, digits under 123", () => {
    const g = gruppieren(ordnen(l, "firma"), "firma");
    expect(g.map((x) => [x.buchstabe, x.kontakte.map((k) => k.id)])).toEqual([
      ["123", ["3"]],
      ["Ä", ["2"]],
      ["B", ["1", "4"]],
    ]);
  });

  it("name order keeps the core's order; descending reverses", () => {
    expect(ordnen(l, "name").map((k) => k.id)).toEqual(["1", "2", "3", "4"]);
    expect(ordnen(l, "name-ab").map((k) => k.id)).toEqual(["1", "4", "3", "2"]);
    expect(ordnungAus("quatsch")).toBe("name");
  });

  it("a contact without folder belongs to the standard address book only", () => {
    const ordner: KontaktordnerDto[] = [
      { id: "std", konto: "k", name: "Kontakte", standard: true },
      { id: "bau", konto: "k", name: "Baustelle", standard: false },
    ];
    const ohne = kontakt({});
    expect([null, "std", "bau"].map((o) => imOrdner(ohne, o, ordner))).toEqual([true, true, false]);
  });
});

describe("lazy list layout", () => {
  // Heads of 22 px, rows of 56 px: A head 0, rows 22 and 78, B head 134, row 156, end 212.
  const plan = listenPlan([{ buchstabe: "A", kontakte: ["a1", "a2"] }, { buchstabe: "B", kontakte: ["b1"] }], 22, 56);

  it("places heads and rows one below the other and knows where each letter starts", () => {
    expect(plan.eintraege.map((e) => [e.art === "kopf" ? e.buchstabe : e.k, e.oben])).toEqual([
      ["A", 0], ["a1", 22], ["a2", 78], ["B", 134], ["b1", 156],
    ]);
    expect(plan.hoehe).toBe(212);
    expect(plan.kopfOben.get("B")).toBe(134);
  });

  it.each([
    // scroll, view, margin → drawn range
    [0, 100, 0, [0, 3]],
    [134, 10, 0, [3, 4]], // an entry ending exactly at the top is not drawn
    [133, 10, 0, [2, 4]],
    [100, 10, 60, [1, 5]],
    [500, 100, 0, [5, 5]],
  ] as const)("scroll %i, view %i, margin %i draws %j", (scroll, sicht, vorrat, bereich) => {
    expect(sichtbarerBereich(plan.eintraege, scroll, sicht, vorrat)).toEqual(bereich);
  });

  it("draws only the neighbourhood of the view in a long address book, and covers the view", () => {
    const namen = Array.from({ length: 10000 }, (_, i) => `k${i}`);
    const lang = listenPlan([{ buchstabe: "A", kontakte: namen.slice(0, 5000) }, { buchstabe: "B", kontakte: namen.slice(5000) }], 22, 56);
    const scroll = lang.kopfOben.get("B")! + 1000;
    const [von, bis] = sichtbarerBereich(lang.eintraege, scroll, 600, 0);
    expect(bis - von).toBeLessThan(20);
    expect(lang.eintraege[von]!.oben).toBeLessThanOrEqual(scroll);
    const letzte = lang.eintraege[bis - 1]!;
    expect(letzte.oben + letzte.hoehe).toBeGreaterThanOrEqual(scroll + 600);
  });
});
