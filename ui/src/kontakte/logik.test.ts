import { describe, expect, it } from "vitest";
import type { KontaktDto, KontaktordnerDto } from "../api";
import { anschriftZeilen, anzeigeName, buchstabe, gruppieren, imOrdner, initialen, ordnen, ordnungAus, telLink, untertitel } from "./logik";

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
