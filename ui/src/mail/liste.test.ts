import { describe, expect, it } from "vitest";
import type { FolderDto, MessageDetailDto } from "../api";
import {
  DetailSpeicher, UndoStapel, archivEintrag, bereich, datumsgruppe, filtern, gruppenBis, gruppieren, sortieren, sortierungAus,
  undoName, zeilenBehalten, zeitText, kuerzel, tastenZiel, istListenTaste, type ListenTaste, type Zeile,
} from "./liste";

// Wednesday, 15 April 2026, 10:00 local time.
const JETZT = new Date(2026, 3, 15, 10, 0);
const am = (j: number, m: number, t: number, h = 12) => new Date(j, m - 1, t, h).getTime();

const zeile = (key: string, z: Partial<Zeile> = {}): Zeile => ({
  key, konto: null, id: key, kuerzel: "", von: "", vonAdresse: "", an: "", betreff: "", vorschau: "", zeit: 0,
  ungelesen: false, markiert: false, ordner: "f", anhang: false, antwort: "", anlass: null, kategorien: [], ...z,
});

describe("date groups", () => {
  it.each([
    [am(2026, 4, 15, 0), "Heute"],
    [am(2026, 4, 14, 23), "Gestern"],
    [am(2026, 4, 13), "Montag"],
    [am(2026, 4, 12), "Letzte Woche"],
    [am(2026, 4, 6), "Letzte Woche"],
    [am(2026, 4, 5), "Vorletzte Woche"],
    [am(2026, 3, 30), "Vorletzte Woche"],
    [am(2026, 3, 29), "Vorvorletzte Woche"],
    [am(2026, 3, 22), "März"],
    [am(2026, 1, 2), "Januar"],
    [am(2025, 12, 31), "2025"],
    [0, "Ohne Datum"],
  ])("%s falls under %s", (zeit, name) => {
    expect(datumsgruppe(zeit, JETZT)).toBe(name);
  });

  it("uses the month within one month back across the year's turn", () => {
    const januar = new Date(2026, 0, 28, 9);
    expect(datumsgruppe(am(2025, 12, 30), januar)).toBe("Dezember");
    expect(datumsgruppe(am(2025, 12, 20), januar)).toBe("2025");
  });

  it("groups consecutive rows", () => {
    const g = gruppieren([zeile("a", { zeit: am(2026, 4, 15) }), zeile("b", { zeit: am(2026, 4, 15, 1) }), zeile("c", { zeit: am(2026, 4, 14) })], JETZT);
    expect(g.map((x) => [x.name, x.zeilen.map((z) => z.key)])).toEqual([["Heute", ["a", "b"]], ["Gestern", ["c"]]]);
  });
});

describe("date groups of long lists", () => {
  // Every hour of 15 months back and a little ahead, with the milliseconds around each local midnight, times that
  // come twice and rows out of order: grouping a whole list names each row as placing it alone does.
  const zeiten = (jetzt: Date) => {
    const aus: number[] = [];
    for (let t = jetzt.getTime() + 2 * 86_400_000; t > jetzt.getTime() - 460 * 86_400_000; t -= 3_600_000) aus.push(t, t);
    for (let d = 3; d > -460; d--) {
      const mitternacht = new Date(jetzt.getFullYear(), jetzt.getMonth(), jetzt.getDate() + d).getTime();
      aus.push(mitternacht, mitternacht - 1, mitternacht + 1);
    }
    aus.push(...aus.slice(0, 500).reverse(), NaN);
    return aus;
  };
  it.each([
    ["UTC", 2026, 4, 15, 10],
    ["Europe/Berlin", 2026, 3, 30, 0], // the day after the clocks went forward
    ["Europe/Berlin", 2026, 1, 1, 0],
    ["America/Sao_Paulo", 2018, 11, 6, 12], // clocks went forward at midnight: the day began at 01:00
    ["Pacific/Apia", 2012, 1, 2, 9], // 30 December 2011 did not take place there
  ])("in %s from %i-%i-%i %i:00", (zone, j, m, t, h) => {
    const vorher = process.env.TZ;
    process.env.TZ = zone;
    try {
      const jetzt = new Date(j, m - 1, t, h);
      const zeilen = zeiten(jetzt).map((zeit, i) => zeile(String(i), { zeit }));
      const namen = gruppieren(zeilen, jetzt).flatMap((g) => g.zeilen.map(() => g.name));
      expect(namen).toEqual(zeilen.map((z) => datumsgruppe(z.zeit, jetzt)));
    } finally {
      process.env.TZ = vorher;
    }
    // Some thousand dates each: on a busy machine this takes longer than the default five seconds.
  }, 60_000);
});

describe("keeping rows already drawn", () => {
  const alt = [
    zeile("a", { zeit: 5, kategorien: ["Rot"], anlass: { art: "termin", start: 7, ort: "Halle" } as Zeile["anlass"] }),
    zeile("b", { zeit: 4 }),
    zeile("c", { zeit: 3, markiert: true }),
  ];
  it.each<[string, Zeile, boolean]>([
    ["same content", zeile("a", { zeit: 5, kategorien: ["Rot"], anlass: { art: "termin", start: 7, ort: "Halle" } as Zeile["anlass"] }), true],
    ["plain row", zeile("b", { zeit: 4 }), true],
    ["read since", zeile("b", { zeit: 4, ungelesen: true }), false],
    ["flag lifted", zeile("c", { zeit: 3 }), false],
    ["other category", zeile("a", { zeit: 5, kategorien: ["Blau"], anlass: { art: "termin", start: 7, ort: "Halle" } as Zeile["anlass"] }), false],
    ["event moved", zeile("a", { zeit: 5, kategorien: ["Rot"], anlass: { art: "termin", start: 8, ort: "Halle" } as Zeile["anlass"] }), false],
    ["new subject", zeile("b", { zeit: 4, betreff: "neu" }), false],
    ["not there before", zeile("d", { zeit: 2 }), false],
  ])("%s", (_, neu, behalten) => {
    const [aus] = zeilenBehalten(alt, [neu]);
    expect(aus).toEqual(neu);
    expect(aus === alt.find((z) => z.key === neu.key)).toBe(behalten);
  });

  it("keeps the new list's order and length", () => {
    const neu = [zeile("d", { zeit: 9 }), zeile("c", { zeit: 3, markiert: true }), zeile("a", { zeit: 5 })];
    const aus = zeilenBehalten(alt, neu);
    expect(aus.map((z) => z.key)).toEqual(["d", "c", "a"]);
    expect(aus[1]).toBe(alt[2]);
    expect(zeilenBehalten(null, neu)).toBe(neu);
  });
});

describe("drawing long lists in batches", () => {
  const g = (name: string, n: number) => ({ name, zeilen: Array.from({ length: n }, (_, i) => zeile(`${name}${i}`)) });
  const gruppen = [g("Heute", 3), g("Gestern", 2), g("Montag", 4), g("März", 1)];
  const bild = (zu: string[], grenze: number) => gruppenBis(gruppen, zu, grenze).map((x) => `${x.name}:${x.gezeigt.length}`);
  it.each([
    [[], 4, ["Heute:3", "Gestern:1"]],
    [[], 5, ["Heute:3", "Gestern:2"]],
    [["Gestern"], 3, ["Heute:3", "Gestern:0"]],
    [["Gestern", "März"], 7, ["Heute:3", "Gestern:0", "Montag:4", "März:0"]],
    [[], 100, ["Heute:3", "Gestern:2", "Montag:4", "März:1"]],
  ])("collapsed %j, %i rows: %j", (zu, grenze, erwartet) => {
    expect(bild(zu, grenze)).toEqual(erwartet);
  });
});

describe("sorting", () => {
  const zeilen = [
    zeile("neu", { zeit: 3, von: "émile", betreff: "b", an: "zora" }),
    zeile("mitte", { zeit: 2, von: "Anna", betreff: "B", anhang: true, an: "adam" }),
    zeile("alt", { zeit: 1, von: "Zeno", betreff: "a" }),
  ];
  it.each([
    [{ feld: "datum", ab: true }, false, ["neu", "mitte", "alt"]],
    [{ feld: "datum", ab: false }, false, ["alt", "mitte", "neu"]],
    [{ feld: "absender", ab: false }, false, ["mitte", "neu", "alt"]],
    [{ feld: "absender", ab: true }, false, ["alt", "neu", "mitte"]],
    [{ feld: "absender", ab: false }, true, ["alt", "mitte", "neu"]],
    // Same subject regardless of case: ties newest first.
    [{ feld: "betreff", ab: false }, false, ["alt", "neu", "mitte"]],
    [{ feld: "anhang", ab: false }, false, ["mitte", "neu", "alt"]],
    [{ feld: "anhang", ab: true }, false, ["neu", "alt", "mitte"]],
  ] as const)("%j (recipients %s)", (s, empf, erwartet) => {
    expect(sortieren(zeilen, s, empf).map((z) => z.key)).toEqual(erwartet);
  });

  it.each([
    [null, "datum", true],
    ["kaputt", "datum", true],
    ['{"feld":"groesse","ab":false}', "datum", true],
    ['{"feld":"betreff","ab":"ja"}', "datum", true],
    ['{"feld":"betreff","ab":false}', "betreff", false],
  ])("stored order %s reads as %s", (roh, feld, ab) => {
    expect(sortierungAus(roh)).toEqual({ feld, ab });
  });
});

describe("list helpers", () => {
  it("filters unread and flagged rows", () => {
    const z = [zeile("a", { ungelesen: true }), zeile("b", { markiert: true }), zeile("c")];
    expect(filtern(z, "ungelesen").map((x) => x.key)).toEqual(["a"]);
    expect(filtern(z, "markiert").map((x) => x.key)).toEqual(["b"]);
    expect(filtern(z, "alle")).toHaveLength(3);
  });

  it("writes today's time alone and other days with the date", () => {
    expect(zeitText(new Date(2026, 3, 15, 8, 5).getTime(), JETZT)).toBe("08:05");
    expect(zeitText(new Date(2026, 3, 2, 17, 30).getTime(), JETZT)).toBe("02.04.2026 · 17:30");
  });

  it.each([
    ["Anna Maria Berg", "AB"],
    ["anna", "AN"],
    ["  ", "?"],
  ])("initials of %j are %s", (name, k) => expect(kuerzel(name)).toBe(k));

  it("adds every visible row from the anchor on a shift-click, in either direction", () => {
    const s = ["a", "b", "c", "d"];
    expect(bereich(s, "b", "d")).toEqual(["b", "c", "d"]);
    expect(bereich(s, "d", "a")).toEqual(["a", "b", "c", "d"]);
    expect(bereich(s, null, "c")).toEqual(["c"]);
  });

  const ordner = (id: string, name: string, role: FolderDto["role"] = "other") =>
    ({ id, name, role, konto: "", parent: null, total: 0, unread: 0, onlineTotal: 0, onlineUnread: 0, favorit: false }) as FolderDto;
  it.each([
    [null, "x", "Archivieren · die Ordner dieses Postfachs stehen noch nicht bereit", null],
    [[ordner("i", "Posteingang")], "i", "Archivieren · in diesem Postfach gibt es keinen Archiv-Ordner", null],
    [[ordner("a", "ARCHIV 2024"), ordner("b", "Ablage", "archive")], "i", "Archivieren — nach Ablage", "b"],
    [[ordner("a", "Archiv")], "i", "Archivieren — nach Archiv", "a"],
    [[ordner("a", "Archiv")], "a", "Archivieren · liegt schon hier — Archiv", null],
  ])("archive entry for %j with %s open", (liste, offen, text, ziel) => {
    const e = archivEintrag(liste, offen);
    expect(e.text).toBe(text);
    expect(e.ziel?.id ?? null).toBe(ziel);
  });
});

describe("details cache", () => {
  it("drops the oldest entry when the 51st arrives", () => {
    const c = new DetailSpeicher();
    const d = { id: "x" } as MessageDetailDto;
    for (let i = 1; i <= 51; i++) c.setzen(`m${i}`, d);
    expect(c.holen("m1")).toBeUndefined();
    expect(c.holen("m2")).toBe(d);
    expect(c.holen("m51")).toBe(d);
  });
});

describe("undo stack", () => {
  const nichts = async () => undefined;
  it("merges the actions of one go into one entry and keeps separate goes apart", async () => {
    const s = new UndoStapel();
    const zurueck: string[] = [];
    s.runde(() => {
      for (const k of ["a", "b", "c"]) s.erfassen("Löschen", async () => void zurueck.push(k));
    });
    s.erfassen("Löschen", nichts);
    const oben = s.nehmen()!;
    expect(undoName(oben)).toBe("Löschen");
    const drei = s.nehmen()!;
    expect(undoName(drei)).toBe("Löschen (3)");
    for (const z of drei.zurueck) await z();
    expect(zurueck).toEqual(["a", "b", "c"]);
    expect(s.nehmen()).toBeUndefined();
  });

  it("keeps different labels of one go as separate entries", () => {
    const s = new UndoStapel();
    s.runde(() => {
      s.erfassen("Markieren", nichts);
      s.erfassen("Als gelesen markieren", nichts);
    });
    expect(s.groesse).toBe(2);
  });

  it("keeps only the 30 newest entries", () => {
    const s = new UndoStapel();
    for (let i = 0; i < 35; i++) s.erfassen(i % 2 ? "Markieren" : "Markierung lösen", nichts);
    expect(s.groesse).toBe(30);
  });
});

describe("the keys that move through the list", () => {
  it.each<[ListenTaste, number, number, number, number | null]>([
    // key, open row (-1: none), rows, rows per page → row reached
    ["ArrowDown", -1, 5, 3, 0],
    ["ArrowDown", 4, 5, 3, 4],
    ["ArrowUp", -1, 5, 3, 0],
    ["ArrowUp", 0, 5, 3, 0],
    ["PageDown", -1, 20, 6, 6],
    ["PageDown", 3, 20, 6, 9],
    ["PageDown", 17, 20, 6, 19],
    ["PageDown", 19, 20, 6, 19],
    ["PageUp", 9, 20, 6, 3],
    ["PageUp", 2, 20, 6, 0],
    ["PageUp", -1, 20, 6, 0],
    // A pane lower than one row still moves by a row.
    ["PageDown", 2, 20, 0, 3],
    ["Home", 12, 20, 6, 0],
    ["End", -1, 20, 6, 19],
    ["End", 0, 1, 6, 0],
    ["End", -1, 0, 6, null],
    ["PageDown", -1, 0, 6, null],
  ])("%s from %i of %i rows (page %i) reaches %s", (taste, i, anzahl, seite, ziel) => {
    expect(tastenZiel(taste, i, anzahl, seite)).toBe(ziel);
  });

  it("knows only the moving keys", () => {
    expect(["PageDown", "End", "Home", "ArrowUp"].every(istListenTaste)).toBe(true);
    expect(["Enter", "ArrowLeft", "Delete", "Tab", "pagedown"].some(istListenTaste)).toBe(false);
  });
});
