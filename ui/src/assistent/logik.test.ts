import { describe, expect, it } from "vitest";
import {
  abMs, anlassTitel, einbettKnopf, schnellste, sperrEintraege, sperrlisteMit, sperrzeilen,
  variantenZeile, type Variante,
} from "./logik";

const v = (dauerMs: number, fehler: string | null = null, probe: string | null = "Hoch · 2 Stichpunkte"): Variante => ({
  name: "x", denken: false, dauerMs, eingabeToken: 1234, ausgabeToken: 5, probe: fehler ? null : probe, fehler,
});

describe("usage periods", () => {
  const jetzt = new Date(2026, 11, 13, 18, 30);
  it.each([
    ["monat", new Date(2026, 11, 1).getTime()],
    ["woche", jetzt.getTime() - 7 * 86_400_000],
    ["dreissig", jetzt.getTime() - 30 * 86_400_000],
    ["immer", 0],
  ] as const)("%s", (z, erwartet) => expect(abMs(z, jetzt)).toBe(erwartet));

  it("labels known occasions and keeps others", () => {
    expect(["einschaetzung", "uebersetzung", "kuerzen"].map(anlassTitel)).toEqual(["Einschätzung", "Übersetzung", "kuerzen"]);
  });
});

describe("comparison", () => {
  it.each([
    [[v(900), v(400)], 1],
    [[v(400), v(400)], 0],
    [[v(100, "kaputt"), v(400)], 1],
    [[v(100, "a"), v(200, "b")], -1],
  ])("fastest of %j", (liste, i) => expect(schnellste(liste)).toBe(i));

  it("describes a measured variant", () => {
    expect(variantenZeile(v(1250))).toBe("1,3 s · 1.234 ein · 5 aus · Hoch · 2 Stichpunkte");
    expect(variantenZeile(v(0, null, null))).toBe("0,0 s · 1.234 ein · 5 aus");
  });
});

describe("embedding button", () => {
  it.each([
    ["", "", false, "Übernehmen"],
    ["  ", "embed", false, "Abschalten"],
    [" embed ", "embed", false, "Erneut setzen"],
    ["neu", "embed", false, "Übernehmen"],
    ["neu", "embed", true, "Fragt an …"],
  ])("%j with %j active", (eingabe, aktiv, laeuft, titel) => expect(einbettKnopf(eingabe, aktiv, laeuft)).toBe(titel));
});

describe("pass-over list", () => {
  it("splits the typed lines", () => expect(sperrzeilen(" a@b.de \n\n  \n@x.de")).toEqual(["a@b.de", "@x.de"]));
  it("offers the address and the domain", () => {
    expect(sperrEintraege(" Chef@Firma.DE ")).toEqual({ absender: "chef@firma.de", stelle: "@firma.de" });
    expect(sperrEintraege("ohne-at")).toEqual({ absender: "ohne-at", stelle: "" });
  });
  it.each([
    [["@a.de", "b@c.de"], "@a.de", ["b@c.de", "@a.de"]],
    [[], "x@y.de", ["x@y.de"]],
    [["x"], "@", null],
    [["x"], "", null],
  ])("%j with %j", (liste, eintrag, aus) => expect(sperrlisteMit(liste, eintrag)).toEqual(aus));
});
