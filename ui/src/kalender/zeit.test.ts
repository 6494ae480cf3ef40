import { afterAll, describe, expect, it } from "vitest";
import type { TerminDto } from "../api";
import { farbeFuer, PALETTE, textFarbe } from "./farben";
import {
  ablageZeit, balkenLayout, isoWoche, ladeFenster, mehrtaegig, monatPlus, monatsRaster, spanne, tagesBloecke,
  tagesOrdnung, tagPlus, umTageVerschoben, wochenbeginn,
} from "./zeit";

const alteZone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = alteZone;
});

const lokal = (j: number, m: number, t: number, h = 0, min = 0) => new Date(j, m - 1, t, h, min).getTime();
const termin = (t: Partial<TerminDto>): TerminDto => ({
  id: "x", konto: "a@b", titel: "T", beginnMs: 0, endeMs: 0, ganztaegig: false, ort: null, nachricht: null,
  organisator: null, teilnehmer: [], serie: false, serienMaster: null, wiederholung: null, hinweis: null, ...t,
});
const inZone = <T,>(zone: string, f: () => T): T => {
  const vorher = process.env.TZ;
  process.env.TZ = zone;
  try {
    return f();
  } finally {
    process.env.TZ = vorher;
  }
};

describe("month grid and windows", () => {
  it.each([
    // anchor, first Monday of the grid, weeks
    ["March 2026 (starts Sunday)", lokal(2026, 3, 15), lokal(2026, 2, 23), 6],
    ["February 2027 (starts Monday, 28 days)", lokal(2027, 2, 10), lokal(2027, 2, 1), 4],
    ["November 2026", lokal(2026, 11, 30), lokal(2026, 10, 26), 6],
  ])("%s", (_, anker, start, wochen) => {
    expect(monatsRaster(anker)).toEqual({ start, wochen });
  });

  it("loading window covers the grid and a week that reaches past it", () => {
    // 31 March 2026 is a Tuesday: its week runs to 5 April, the grid of March ends on 5 April as well.
    const f = ladeFenster(lokal(2026, 3, 31));
    expect(f.vonMs).toBe(lokal(2026, 2, 23));
    expect(f.bisMs).toBe(lokal(2026, 4, 6));
  });

  it("keeps day arithmetic on local midnights across the clock change", () => {
    expect(tagPlus(lokal(2026, 3, 28), 1)).toBe(lokal(2026, 3, 29));
    expect(tagPlus(lokal(2026, 3, 29), 1) - lokal(2026, 3, 29)).toBe(23 * 3_600_000);
    expect(wochenbeginn(lokal(2026, 3, 29, 23))).toBe(lokal(2026, 3, 23));
  });

  it("moves a month and caps the day", () => {
    expect(monatPlus(lokal(2026, 1, 31), 1)).toBe(lokal(2026, 2, 28));
    expect(monatPlus(lokal(2026, 3, 31), -1)).toBe(lokal(2026, 2, 28));
  });

  it.each([
    [lokal(2026, 1, 1), 1],
    [lokal(2027, 1, 1), 53],
    [lokal(2026, 12, 31), 53],
    [lokal(2026, 6, 15), 25],
  ])("ISO week of %s is %i", (ms, woche) => {
    expect(isoWoche(ms)).toBe(woche);
  });
});

describe("spans", () => {
  it.each(["Europe/Berlin", "America/Los_Angeles", "Asia/Tokyo"])("an all-day day at UTC midnights is that local day in %s", (zone) => {
    inZone(zone, () => {
      const t = termin({ ganztaegig: true, beginnMs: Date.UTC(2026, 2, 3), endeMs: Date.UTC(2026, 2, 4) });
      const s = spanne(t);
      expect(s.von).toBe(new Date(2026, 2, 3).getTime());
      expect(s.bis).toBe(new Date(2026, 2, 4).getTime());
      expect(mehrtaegig(t, s)).toBe(true);
    });
  });

  it("an all-day event across the spring clock change keeps local midnights", () => {
    const t = termin({ ganztaegig: true, beginnMs: Date.UTC(2026, 2, 29), endeMs: Date.UTC(2026, 2, 30) });
    expect(spanne(t)).toEqual({ von: lokal(2026, 3, 29), bis: lokal(2026, 3, 30) });
  });

  it("an all-day end that is not a UTC midnight rounds to the nearer local midnight; an empty one lasts a day", () => {
    const beginn = lokal(2026, 5, 4);
    expect(spanne(termin({ ganztaegig: true, beginnMs: beginn + 3_600_000, endeMs: lokal(2026, 5, 5, 13) }))).toEqual({ von: beginn, bis: lokal(2026, 5, 6) });
    expect(spanne(termin({ ganztaegig: true, beginnMs: beginn, endeMs: beginn }))).toEqual({ von: beginn, bis: lokal(2026, 5, 5) });
  });

  it("a zero-length timed event lasts a millisecond; 23:00 to 01:00 is multi-day", () => {
    const um = lokal(2026, 5, 4, 14);
    expect(spanne(termin({ beginnMs: um, endeMs: um }))).toEqual({ von: um, bis: um + 1 });
    const nacht = termin({ beginnMs: lokal(2026, 5, 4, 23), endeMs: lokal(2026, 5, 5, 1) });
    expect(mehrtaegig(nacht, spanne(nacht))).toBe(true);
    const bisMitternacht = termin({ beginnMs: lokal(2026, 5, 4, 23), endeMs: lokal(2026, 5, 5) });
    expect(mehrtaegig(bisMitternacht, spanne(bisMitternacht))).toBe(false);
  });

  it("orders all-day first, then start, then title", () => {
    const l = [
      termin({ id: "c", titel: "Zebra", beginnMs: 10 }),
      termin({ id: "b", titel: "Äpfel", beginnMs: 10 }),
      termin({ id: "a", titel: "", beginnMs: 50, ganztaegig: true }),
      termin({ id: "d", titel: "x", beginnMs: 5 }),
    ];
    expect([...l].sort(tagesOrdnung).map((t) => t.id)).toEqual(["a", "d", "b", "c"]);
  });
});

describe("week layout", () => {
  const tag = lokal(2026, 5, 4);
  const eintrag = (id: string, von: number, bis: number) => {
    const t = termin({ id, beginnMs: von, endeMs: bis });
    return { termin: t, spanne: spanne(t) };
  };
  const legen = (l: ReturnType<typeof eintrag>[], t = tag) =>
    Object.fromEntries(tagesBloecke(l, t).map((b) => [b.termin.id, [b.oben, b.hoehe, b.links, b.breite]]));

  it("three chained events form one cluster of two columns", () => {
    expect(
      legen([
        eintrag("a", lokal(2026, 5, 4, 9), lokal(2026, 5, 4, 10)),
        eintrag("b", lokal(2026, 5, 4, 9, 30), lokal(2026, 5, 4, 10, 30)),
        eintrag("c", lokal(2026, 5, 4, 10), lokal(2026, 5, 4, 11)),
      ]),
    ).toEqual({ a: [414, 46, 0, 0.5], b: [437, 46, 0.5, 0.5], c: [460, 46, 0, 0.5] });
  });

  it("separate clusters keep full width; a zero-length event is a 17 px block", () => {
    expect(
      legen([eintrag("a", lokal(2026, 5, 4, 8), lokal(2026, 5, 4, 9)), eintrag("z", lokal(2026, 5, 4, 14), lokal(2026, 5, 4, 14))]),
    ).toEqual({ a: [368, 46, 0, 1], z: [644, 17, 0, 1] });
  });

  it("an event over midnight is clipped to each day; a block at the day's end is pulled up", () => {
    const nacht = eintrag("n", lokal(2026, 5, 4, 23), lokal(2026, 5, 5, 1));
    expect(legen([nacht])).toEqual({ n: [1058, 46, 0, 1] });
    expect(legen([nacht], lokal(2026, 5, 5))).toEqual({ n: [0, 46, 0, 1] });
    expect(legen([eintrag("s", lokal(2026, 5, 4, 23, 55), lokal(2026, 5, 4, 23, 59))])).toEqual({ s: [1104 - 17, 17, 0, 1] });
  });

  it("bars take the first bar row that is free and mark cut ends", () => {
    const tage = Array.from({ length: 7 }, (_, i) => tagPlus(tag, i));
    const ganz = (id: string, titel: string, von: number, bis: number) => {
      const t = termin({ id, titel, ganztaegig: true, beginnMs: von, endeMs: bis });
      return { termin: t, spanne: spanne(t) };
    };
    const b = balkenLayout(
      [
        ganz("kurz", "A", Date.UTC(2026, 4, 5), Date.UTC(2026, 4, 6)),
        ganz("lang", "B", Date.UTC(2026, 4, 1), Date.UTC(2026, 4, 8)),
        ganz("spaet", "C", Date.UTC(2026, 4, 7), Date.UTC(2026, 4, 12)),
      ],
      tage,
    );
    expect(b.map((x) => [x.termin.id, x.erste, x.letzte, x.reihe, x.vorher, x.nachher])).toEqual([
      ["lang", 0, 3, 0, true, false],
      ["kurz", 1, 1, 1, false, false],
      ["spaet", 3, 6, 1, false, true],
    ]);
  });
});

describe("moving and dropping", () => {
  it("moves an all-day event by whole days, keeping UTC midnights", () => {
    const t = termin({ ganztaegig: true, beginnMs: Date.UTC(2026, 2, 27), endeMs: Date.UTC(2026, 2, 28) });
    expect(umTageVerschoben(t, 3)).toEqual({ beginnMs: Date.UTC(2026, 2, 30), endeMs: Date.UTC(2026, 2, 31) });
    expect(umTageVerschoben(t, 0)).toBeNull();
  });

  it("moves a timed event across the clock change to the same local time, keeping its duration", () => {
    const t = termin({ beginnMs: lokal(2026, 3, 28, 9), endeMs: lokal(2026, 3, 28, 10, 30) });
    expect(umTageVerschoben(t, 2)).toEqual({ beginnMs: lokal(2026, 3, 30, 9), endeMs: lokal(2026, 3, 30, 10, 30) });
  });

  it("a drop snaps to 15 minutes and stays inside the day", () => {
    expect(ablageZeit(tag0(), 46 * 9.3)).toBe(lokal(2026, 5, 4, 9, 15));
    expect(ablageZeit(tag0(), 5000)).toBe(lokal(2026, 5, 4, 23, 45));
    expect(ablageZeit(tag0(), -20)).toBe(lokal(2026, 5, 4));
  });
  const tag0 = () => lokal(2026, 5, 4);
});

describe("colours", () => {
  it("picks a stable palette entry from the text alone", () => {
    expect(farbeFuer("")).toBe(PALETTE[0]);
    // "a" = 97 → 97 mod 9 = 7; the hash wraps at 2^32 for long texts.
    expect(farbeFuer("a")).toBe(PALETTE[7]);
    const lang = "lena.brandt@nordwerk.example".repeat(20);
    expect(farbeFuer(lang)).toBe(farbeFuer(lang));
    expect(PALETTE).toContain(farbeFuer(lang));
  });

  it.each([
    ["#ffffff", "#1a1a1a"],
    ["#000", "#ffffff"],
    ["#5fa9d9", "#1a1a1a"],
    ["#2563eb", "#ffffff"],
    ["blau", "#ffffff"],
  ])("text on %s is %s", (f, t) => {
    expect(textFarbe(f)).toBe(t);
  });
});
