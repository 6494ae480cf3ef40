import { describe, expect, it } from "vitest";
import type { FolderDto, KontoDto } from "../api";
import { alsFeld, ausFeld, standWechseln } from "./einstellungen/Abwesenheit";
import { regelZeile } from "./einstellungen/Regeln";
import { anderePostfaecher, baum, favoritenOrdnen, naechsteFarbe, neueFarbe, PALETTE, postfachReihe, umstellen, ungelesenAnzeige } from "./ordner";
import { markieren, suchwoerter, trefferZahl, zeitraum } from "./Suche";

const f = (id: string, parent: string | null, unread = 0): FolderDto => ({
  id, name: id, konto: "", parent, role: "other", total: 0, unread, onlineTotal: 0, onlineUnread: 0, favorit: false,
});

describe("folder tree", () => {
  const liste = [f("a", null, 1), f("b", "a", 2), f("c", "b", 4), f("d", "fehlt", 8), f("e", "a")];
  it("puts children under listed parents in their order, and orphans at the top", () => {
    const t = baum(liste);
    expect(t.map((k) => k.ordner.id)).toEqual(["a", "d"]);
    expect(t[0]!.kinder.map((k) => [k.ordner.id, k.tiefe])).toEqual([["b", 1], ["e", 1]]);
    expect(t[0]!.kinder[0]!.kinder[0]!.ordner.id).toBe("c");
  });

  it("adds the unread messages of all folders below a collapsed one", () => {
    const a = baum(liste)[0]!;
    expect(ungelesenAnzeige(a, false)).toBe(1);
    expect(ungelesenAnzeige(a, true)).toBe(7);
  });

  it("survives folders that name each other as parent", () => {
    expect(() => baum([f("x", "y"), f("y", "x"), f("z", "z")])).not.toThrow();
  });
});

describe("orders", () => {
  it("lists favourites missing from the stored order after the ordered ones", () => {
    const fav = ["k1", "k2", "geteilt\u0001k3", "k4"].map((key) => ({ key }));
    expect(favoritenOrdnen(fav, ["k4", "k1", "weg"]).map((x) => x.key)).toEqual(["k4", "k1", "k2", "geteilt\u0001k3"]);
  });

  it.each([
    [["a", "b", "c"], "c", "a", false, ["c", "a", "b"]],
    [["a", "b", "c"], "a", "c", true, ["b", "c", "a"]],
    [["a", "b", "c"], "a", "a", true, ["a", "b", "c"]],
  ])("moves in %j %s onto %s (lower half %s)", (l, was, ziel, unten, erwartet) => {
    expect(umstellen(l, was, ziel, unten)).toEqual(erwartet);
  });

  it.each([
    ['["c@x","a@x"]', ["c@x", "a@x", "b@x"]],
    ["kaputt", ["a@x", "b@x", "c@x"]],
    ['{"a":1}', ["a@x", "b@x", "c@x"]],
  ])("orders mailboxes by %s", (roh, erwartet) => {
    expect(postfachReihe(["a@x", "b@x", "c@x"], roh)).toEqual(erwartet);
  });

  it("takes other own accounts and shared mailboxes, not the main one or unknown kinds", () => {
    const k = (adresse: string, verbunden: boolean, protokoll: string) => ({ adresse, verbunden, protokoll }) as KontoDto;
    const l = [k("haupt", true, "ews"), k("g", false, "ews-geteilt"), k("m", false, "graph"), k("x", false, "imap")];
    expect(anderePostfaecher(l).map((x) => x.adresse)).toEqual(["g", "m"]);
  });
});

describe("category colours", () => {
  it.each([
    ["#d96a6a", "#d9975f"],
    ["#9AA3AD", "#d96a6a"],
    ["#123456", "#d96a6a"],
  ])("after %s comes %s", (von, nach) => expect(naechsteFarbe(von)).toBe(nach));

  it("gives a new category the first free colour, else by the count modulo nine", () => {
    expect(neueFarbe(["#d96a6a", "#c9b458"])).toBe("#d9975f");
    expect(neueFarbe(PALETTE)).toBe(PALETTE[0]);
    expect(neueFarbe([...PALETTE, "#d96a6a"])).toBe(PALETTE[1]);
  });
});

describe("rules and out-of-office", () => {
  const ordner = [f("z1", null)];
  it.each([
    [{ von: ["a@x", "b@x"], ziel: "z1", aktiv: true }, "Von a@x, b@x → z1"],
    [{ von: [], ziel: null, aktiv: true }, "Bedingung aus Outlook"],
    [{ von: ["a@x"], ziel: "weg", aktiv: false }, "Von a@x → (Ordner) · ausgeschaltet"],
  ])("describes %j as %s", (r, text) => {
    expect(regelZeile({ id: "1", name: "R", ...r }, ordner)).toBe(text);
  });

  const aus = { stand: "aus", vonMs: null, bisMs: null, innen: "", aussen: "", aussenkreis: "bekannte" } as const;
  it("sets the audience to everyone when switched on, unless the user chose it", () => {
    expect(standWechseln(aus, "an", false).aussenkreis).toBe("alle");
    expect(standWechseln(aus, "geplant", true).aussenkreis).toBe("bekannte");
    expect(standWechseln({ ...aus, stand: "an" }, "geplant", false).aussenkreis).toBe("bekannte");
  });

  it("shows and reads local date-and-time fields to the minute", () => {
    const ms = new Date(2026, 6, 4, 9, 5, 33).getTime();
    expect(alsFeld(ms)).toBe("2026-07-04T09:05");
    expect(ausFeld("2026-07-04T09:05")).toBe(new Date(2026, 6, 4, 9, 5).getTime());
    expect(alsFeld(null)).toBe("");
    expect(ausFeld("")).toBeNull();
  });
});

describe("search overlay", () => {
  it("sends a year, a month, or nothing", () => {
    expect(zeitraum({ jahr: null, monat: 3 })).toEqual({ vonMs: null, bisMs: null });
    expect(zeitraum({ jahr: 2025, monat: null })).toEqual({ vonMs: new Date(2025, 0, 1).getTime(), bisMs: new Date(2026, 0, 1).getTime() });
    expect(zeitraum({ jahr: 2025, monat: 11 })).toEqual({ vonMs: new Date(2025, 11, 1).getTime(), bisMs: new Date(2026, 0, 1).getTime() });
  });

  it("marks every query word, case-insensitive, merging overlaps from the left", () => {
    expect(suchwoerter("Müller-Lüdenscheid, a 42")).toEqual(["müller", "lüdenscheid", "42"]);
    expect(markieren("Annas Anna-Banane", ["anna", "nab", "ban"])).toEqual([
      { text: "Anna", treffer: true },
      { text: "s ", treffer: false },
      { text: "Anna", treffer: true },
      { text: "-", treffer: false },
      { text: "Ban", treffer: true },
      { text: "ane", treffer: false },
    ]);
    expect(markieren("anana", ["ana"])).toEqual([{ text: "anana", treffer: true }]);
  });

  const treffer = (n: number, quelle: "volltext" | "bedeutung") => Array.from({ length: n }, () => ({ quelle }));
  it.each([
    [[], ""],
    [treffer(3, "volltext"), "3 Treffer"],
    [[...treffer(60, "volltext"), ...treffer(2, "bedeutung")], "über 60 Treffer"],
    [[...treffer(59, "volltext"), ...treffer(2, "bedeutung")], "61 Treffer"],
  ])("counts %# as %j", (t, text) => {
    expect(trefferZahl({ treffer: t } as never)).toBe(text);
  });
});
