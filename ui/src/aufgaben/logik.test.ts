import { afterAll, describe, expect, it } from "vitest";
import type { AufgabeDto, EntwurfDto, SammelordnerDto } from "../api";
import { behalteneKennung, eintragsTitel, fristWahl, imOrdner, mitBehaltenen, passtZurSicht, relativesDatum, serverKennung, zeilen, zustand } from "./logik";

const alteZone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = alteZone;
});

const lokal = (j: number, m: number, t: number, h = 0, min = 0) => new Date(j, m - 1, t, h, min).getTime();
// Wednesday, 28 October 2026, 15:00 (the clocks went back on the Sunday before).
const JETZT = lokal(2026, 10, 28, 15);
const aufgabe = (a: Partial<AufgabeDto>): AufgabeDto => ({ id: "x", titel: "T", faelligMs: null, erledigt: false, quelle: null, ordner: "", nurHier: false, ...a });

describe("due state and label", () => {
  it.each([
    ["00:30 today", lokal(2026, 10, 28, 0, 30), "heute", "Heute"],
    ["23:59 yesterday", lokal(2026, 10, 27, 23, 59), "ueberfaellig", "Seit gestern"],
    ["two days ago, across the clock change", lokal(2026, 10, 26, 12), "ueberfaellig", "Seit 2 Tagen"],
    ["four days ago, before the clock change", lokal(2026, 10, 24, 12), "ueberfaellig", "Seit 4 Tagen"],
    ["tomorrow", lokal(2026, 10, 29, 8), "morgen", "Morgen"],
    ["in 3 days (Saturday, this week)", lokal(2026, 10, 31, 12), "woche", "Samstag"],
    ["Sunday of this week", lokal(2026, 11, 1, 23), "woche", "Sonntag"],
    ["next Monday", lokal(2026, 11, 2, 12), "spaeter", "Montag"],
    ["in 7 days", lokal(2026, 11, 4, 12), "spaeter", "Mi. 4.11."],
    ["next year", lokal(2027, 1, 4, 12), "spaeter", "Mo. 4.1. 2027"],
  ])("%s", (_, d, z, label) => {
    expect(zustand(d, JETZT)).toBe(z);
    expect(relativesDatum(d, JETZT)).toBe(label);
  });

  it("no due time is its own state", () => {
    expect(zustand(null, JETZT)).toBe("ohne");
  });
});

describe("due choices", () => {
  const labels = (jetzt: number) => fristWahl(jetzt).map((c) => c.label);
  it.each([
    ["Friday", lokal(2026, 10, 30, 9), ["Ohne Frist", "Heute", "Morgen", "Nächsten Montag"]],
    ["Thursday", lokal(2026, 10, 29, 9), ["Ohne Frist", "Heute", "Morgen", "Freitag", "Nächsten Montag"]],
    ["Sunday", lokal(2026, 11, 1, 9), ["Ohne Frist", "Heute", "Morgen", "Nächsten Montag"]],
  ])("on a %s", (_, jetzt, erwartet) => {
    expect(labels(jetzt)).toEqual(erwartet);
  });

  it("values are local noon; Thursday's Friday equals tomorrow, Sunday's Monday too", () => {
    const do_ = fristWahl(lokal(2026, 10, 29, 9));
    expect(do_[3].wert).toBe(do_[2].wert);
    expect(do_[2].wert).toBe(lokal(2026, 10, 30, 12));
    const so = fristWahl(lokal(2026, 11, 1, 9));
    expect(so[3].wert).toBe(so[2].wert);
  });

  it("a current due time that is no choice comes second with its relative label", () => {
    const l = fristWahl(JETZT, lokal(2026, 11, 20, 17));
    expect(l[1]).toEqual({ wert: lokal(2026, 11, 20, 17), label: "Fr. 20.11." });
    expect(fristWahl(JETZT, lokal(2026, 10, 29, 12)).length).toBe(fristWahl(JETZT).length);
  });
});

describe("views, folders and order", () => {
  const ordner: SammelordnerDto[] = [
    { id: "std", konto: "k", name: "Aufgaben", standard: true, anzahl: 0 },
    { id: "proj", konto: "k", name: "Projekt", standard: false, anzahl: 0 },
  ];
  it.each([
    ["", null, true],
    ["", "std", true],
    ["", "proj", false],
    ["proj", "proj", true],
    ["std", "proj", false],
  ])("folder %j with %j chosen passes: %s", (o, g, ja) => {
    expect(imOrdner(o, g, ordner)).toBe(ja);
  });

  it("open views hide done tasks; the week view takes today to Sunday", () => {
    const heute = aufgabe({ faelligMs: lokal(2026, 10, 28, 12) });
    const sonntag = aufgabe({ faelligMs: lokal(2026, 11, 1, 12) });
    const fertig = aufgabe({ faelligMs: lokal(2026, 10, 28, 12), erledigt: true });
    expect([heute, sonntag, fertig].map((a) => passtZurSicht(a, "woche", JETZT))).toEqual([true, true, false]);
    expect([heute, sonntag, fertig].map((a) => passtZurSicht(a, "heute", JETZT))).toEqual([true, false, false]);
    expect([heute, sonntag, fertig].map((a) => passtZurSicht(a, "erledigt", JETZT))).toEqual([false, false, true]);
  });

  it("sorts by group, then due time; done tasks by due time descending; ties keep the list order", () => {
    const l = [
      aufgabe({ id: "ohne1" }),
      aufgabe({ id: "spaet", faelligMs: lokal(2026, 12, 1) }),
      aufgabe({ id: "alt", faelligMs: lokal(2026, 10, 1) }),
      aufgabe({ id: "ohne2" }),
      aufgabe({ id: "heute", faelligMs: lokal(2026, 10, 28, 18) }),
    ];
    expect(zeilen(l, "offen", JETZT).map((z) => z.a.id)).toEqual(["alt", "heute", "spaet", "ohne1", "ohne2"]);
    expect(zeilen(l, "erledigt", JETZT).map((z) => z.a.id)).toEqual(["spaet", "heute", "alt", "ohne1", "ohne2"]);
  });
});

describe("assistant proposals", () => {
  it.each([
    ["Angebot schicken", "ohne  Frist", "Angebot schicken"],
    ["Angebot schicken", "OHNE\tFRIST", "Angebot schicken"],
    ["Angebot schicken", " bis Freitag ", "Angebot schicken (bis Freitag)"],
    ["Angebot schicken", "", "Angebot schicken"],
  ])("%s / %j", (t, f, e) => {
    expect(eintragsTitel(t, f)).toBe(e);
  });
});

describe("changes the server has not taken yet", () => {
  const kept = (e: Partial<EntwurfDto> & { inhalt: Record<string, unknown> }): EntwurfDto => ({ marke: "m", art: "aufgabe", id: null, fehler: "weg", abgewiesen: false, geaendertMs: 0, ...e });
  const liste = [aufgabe({ id: "a1", titel: "Steuer", ordner: "std", quelle: "mail-1" }), aufgabe({ id: "a2", titel: "Milch" })];
  it.each([
    [
      "a rename and a tick show in place of the task, keeping its folder and source",
      [kept({ marke: "m1", id: "a1", inhalt: { id: "a1", titel: "Steuer abgeben", faelligMs: 5, erledigt: true, quelle: null, ordner: null } })],
      [
        { id: "a1", titel: "Steuer abgeben", faelligMs: 5, erledigt: true, ordner: "std", quelle: "mail-1", marke: "m1", wartet: { fehler: "weg", abgewiesen: false } },
        { id: "a2", titel: "Milch" },
      ],
    ],
    [
      "a new task is added with its folder, under an id no server gave",
      [kept({ marke: "m2", inhalt: { id: null, titel: "Neu", faelligMs: null, erledigt: false, quelle: null, ordner: "proj" }, abgewiesen: true, fehler: "nein" })],
      [{ id: "a1" }, { id: "a2" }, { id: behalteneKennung("m2"), titel: "Neu", ordner: "proj", marke: "m2", wartet: { fehler: "nein", abgewiesen: true } }],
    ],
    [
      "of two kept versions of one task the newest (listed first) shows; other kinds and unreadable content are left out",
      [
        kept({ marke: "neu", id: "a2", inhalt: { titel: "Hafermilch", erledigt: false } }),
        kept({ marke: "alt", id: "a2", inhalt: { titel: "Sojamilch", erledigt: true } }),
        kept({ marke: "t", art: "termin", id: "a1", inhalt: { titel: "Planung" } }),
        kept({ marke: "kaputt", id: "a1", inhalt: { name: "?" } }),
      ],
      [{ id: "a1", titel: "Steuer" }, { id: "a2", titel: "Hafermilch", erledigt: false, marke: "neu" }],
    ],
  ])("%s", (_, behalten, erwartet) => {
    const z = mitBehaltenen(liste, behalten);
    expect(z).toHaveLength(erwartet.length);
    z.forEach((zeile, i) => expect(zeile).toMatchObject(erwartet[i]));
  });

  it("a new task the server does not hold is saved without an id", () => {
    const [neu] = mitBehaltenen([], [kept({ marke: "m3", inhalt: { titel: "Neu" } })]);
    expect(serverKennung(neu)).toBeNull();
    expect(serverKennung(liste[0])).toBe("a1");
  });
});
