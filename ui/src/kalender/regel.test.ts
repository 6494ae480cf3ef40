import { afterAll, describe, expect, it } from "vitest";
import type { TerminDto } from "../api";
import {
  beginnVerschoben, ENDET_VOR_BEGINN, TITEL_FEHLT, ZEIT_FEHLT, speichernGrund, formularAus, formularDauer, formularGrund, formularZeiten, leereWiederholung, neuesFormular, regelBauen,
  regelLesen, regelZusammenfassung, teilnehmerAus, teilnehmerFehler, type Formular,
} from "./regel";

const alteZone = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  process.env.TZ = alteZone;
});

describe("rule summary", () => {
  it.each([
    ["FREQ=DAILY", "Täglich"],
    ["FREQ=DAILY;INTERVAL=3", "Alle 3 Tage"],
    ["freq=weekly;byday=MO,WE,FR;count=5", "Wöchentlich, Montag, Mittwoch und Freitag, 5 Mal"],
    ["FREQ=WEEKLY;INTERVAL=2;BYDAY=TU", "Alle 2 Wochen, Dienstag"],
    ["FREQ=MONTHLY;BYDAY=2FR", "Monatlich"],
    ["FREQ=YEARLY;COUNT=1", "Jährlich, einmal"],
    ["FREQ=MONTHLY;INTERVAL=0;UNTIL=20270315T235959Z", "Monatlich, bis 15. März 2027"],
    ["FREQ=HOURLY", null],
  ])("%s", (regel, text) => {
    expect(regelZusammenfassung(regel)).toBe(text);
  });
});

describe("recurrence input and rule", () => {
  it("builds weekly days in Monday-first order", () => {
    const w = { ...leereWiederholung("woechentlich"), abstand: 2, tage: ["WE", "MO"], ende: "nach" as const, male: 5 };
    expect(regelBauen(w)).toBe("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=5");
  });

  it.each([
    ["single event", leereWiederholung(), null],
    ["daily without end", leereWiederholung("taeglich"), "FREQ=DAILY"],
    ["yearly until a date", { ...leereWiederholung("jaehrlich"), ende: "bis" as const, bisDatum: "2027-06-30" }, "FREQ=YEARLY;UNTIL=20270630T235959Z"],
    ["days ignored for monthly", { ...leereWiederholung("monatlich"), tage: ["MO"], abstand: 0 }, "FREQ=MONTHLY"],
  ])("%s", (_, w, regel) => {
    expect(regelBauen(w)).toBe(regel);
  });

  it.each([
    "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=5",
    "FREQ=DAILY",
    "FREQ=MONTHLY;INTERVAL=3;UNTIL=20271231T235959Z",
  ])("reads %s and builds it back unchanged", (regel) => {
    const w = regelLesen(regel);
    expect(w).not.toBeNull();
    expect(regelBauen(w!)).toBe(regel);
  });

  it.each(["FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=MONTHLY;BYDAY=2FR", "FREQ=WEEKLY;WKST=SU", "INTERVAL=2", "FREQ=SECONDLY"])(
    "cannot read %s",
    (regel) => {
      expect(regelLesen(regel)).toBeNull();
    },
  );

  it("a COUNT that is not a number reads as ending after 10", () => {
    expect(regelLesen("FREQ=DAILY;COUNT=viele")).toMatchObject({ ende: "nach", male: 10 });
  });
});

const termin = (t: Partial<TerminDto>): TerminDto => ({
  id: "x", konto: "a@b", titel: "T", beginnMs: 0, endeMs: 0, ganztaegig: false, ort: null, nachricht: null,
  organisator: null, teilnehmer: [], serie: false, serienMaster: null, wiederholung: null, hinweis: null, ...t,
});

describe("editor form (west of UTC)", () => {
  it("opens a one-day all-day event with both dates on that day and saves the same values", () => {
    const t = termin({ ganztaegig: true, beginnMs: Date.UTC(2026, 2, 3), endeMs: Date.UTC(2026, 2, 4) });
    const f = formularAus(t);
    expect([f.vonDatum, f.bisDatum]).toEqual(["2026-03-03", "2026-03-03"]);
    expect(formularZeiten(f)).toEqual({ beginnMs: t.beginnMs, endeMs: t.endeMs });
  });

  const basis: Formular = { ...neuesFormular(new Date(2026, 2, 8).getTime(), 1), titel: "Treffen" };
  it.each([
    ["last day before the first day", { ganztaegig: true, vonDatum: "2026-03-03", bisDatum: "2026-03-02" }, false],
    ["end a minute before start", { vonZeit: "10:00", bisZeit: "09:59", bisDatum: basis.vonDatum }, false],
    ["equal start and end", { vonZeit: "10:00", bisZeit: "10:00", bisDatum: basis.vonDatum }, true],
    ["blank title", { titel: "  " }, false],
    ["time without two digits", { vonZeit: "9:00" }, false],
  ])("%s", (_, aenderung, gueltig) => {
    expect(formularZeiten({ ...basis, ...aenderung }) !== null).toBe(gueltig);
  });

  it.each([
    ["last day before the first day", { ganztaegig: true, vonDatum: "2026-03-03", bisDatum: "2026-03-02" }, ENDET_VOR_BEGINN],
    ["a one-day all-day event", { ganztaegig: true, vonDatum: "2026-03-03", bisDatum: "2026-03-03" }, null],
    ["end a minute before start", { vonZeit: "10:00", bisZeit: "09:59", bisDatum: basis.vonDatum }, ENDET_VOR_BEGINN],
    ["start moved a day past the end", { vonDatum: "2026-03-09" }, ENDET_VOR_BEGINN],
    ["equal start and end", { vonZeit: "10:00", bisZeit: "10:00", bisDatum: basis.vonDatum }, null],
    ["end before start and a blank title", { titel: "", vonZeit: "10:00", bisZeit: "09:00", bisDatum: basis.vonDatum }, ENDET_VOR_BEGINN],
    ["a date being typed", { vonDatum: "2026-0" }, null],
  ])("says why it cannot be saved: %s", (_, aenderung, grund) => {
    expect(formularGrund({ ...basis, ...aenderung })).toBe(grund);
  });

  it.each([
    ["only a place typed", { titel: "", ort: "Raum 3" }, TITEL_FEHLT],
    ["a title of blanks", { titel: "   " }, TITEL_FEHLT],
    ["a blank title and an end before the start", { titel: "", vonZeit: "10:00", bisZeit: "09:00", bisDatum: basis.vonDatum }, TITEL_FEHLT],
    ["a time being typed", { vonZeit: "9:0" }, ZEIT_FEHLT],
    ["an emptied date", { bisDatum: "" }, ZEIT_FEHLT],
    ["an end before the start", { vonZeit: "10:00", bisZeit: "09:59", bisDatum: basis.vonDatum }, ENDET_VOR_BEGINN],
    ["a complete form", {}, null],
  ])("names what is missing before it can be saved: %s", (_, aenderung, grund) => {
    const f = { ...basis, ...aenderung };
    expect(speichernGrund(f)).toBe(grund);
    // Saving is possible exactly when nothing is missing.
    expect(formularZeiten(f) !== null).toBe(grund === null);
  });

  it("a new event on the night the clocks change starts at the asked local hour", () => {
    // 8 March 2026: 02:00 does not exist in New York; 01:00 plus one hour is 03:00 local.
    expect([basis.vonZeit, basis.bisZeit, basis.bisDatum]).toEqual(["01:00", "03:00", "2026-03-08"]);
    expect(formularZeiten(basis)!.endeMs - formularZeiten(basis)!.beginnMs).toBe(3_600_000);
  });

  // Moving the start moves the end with it; the length is the one the form last had with its end after its start.
  const zeitlich: Formular = { ...basis, vonDatum: "2026-03-10", vonZeit: "10:00", bisDatum: "2026-03-10", bisZeit: "11:30" };
  const ganztags: Formular = { ...basis, ganztaegig: true, vonDatum: "2026-03-10", bisDatum: "2026-03-12" };
  it.each([
    ["a day later", zeitlich, { vonDatum: "2026-03-11" }, ["2026-03-11", "11:30"]],
    ["an hour earlier", zeitlich, { vonZeit: "09:00" }, ["2026-03-10", "10:30"]],
    ["past midnight", zeitlich, { vonZeit: "23:00" }, ["2026-03-11", "00:30"]],
    ["over the night the clocks change, keeping the length", { ...zeitlich, vonDatum: "2026-03-07", bisDatum: "2026-03-07" }, { vonDatum: "2026-03-08", vonZeit: "01:00" }, ["2026-03-08", "03:30"]],
    ["an all-day event over three days", ganztags, { vonDatum: "2026-03-20" }, ["2026-03-22", ganztags.bisZeit]],
    ["a start being typed leaves the end", zeitlich, { vonDatum: "2026-0" }, ["2026-03-10", "11:30"]],
  ])("moves the end with the start: %s", (_, f, teil, [bisDatum, bisZeit]) => {
    const neu = beginnVerschoben(f, teil, formularDauer(f));
    expect([neu.bisDatum, neu.bisZeit]).toEqual([bisDatum, bisZeit]);
    expect(formularGrund(neu)).toBe(null);
  });

  it("an end before the start gives no length: the start moves alone", () => {
    const verkehrt = { ...zeitlich, bisZeit: "09:00" };
    expect(formularDauer(verkehrt)).toBe(null);
    expect(beginnVerschoben(verkehrt, { vonZeit: "08:00" }, null)).toEqual({ ...verkehrt, vonZeit: "08:00" });
  });

  it.each([
    // The field reads as a mail's address line: a directory name is one attendee, sent as its bare address.
    ["Roth, Sabine <s@x.de>; Keller, Jonas <j@x.de>", ["s@x.de", "j@x.de"], null],
    ['"Vogt, Miriam" <m@x.de>, a@x.de', ["m@x.de", "a@x.de"], null],
    ["Hans Meier, Sabine Roth <s@x.de>", ["Hans Meier", "s@x.de"], "„Hans Meier“ ist keine E-Mail-Adresse."],
    ["Roth, Sabine", ["Roth", "Sabine"], "„Roth“ und „Sabine“ sind keine E-Mail-Adressen."],
    ["a@x.de\nLeer <>", ["a@x.de"], null],
  ])("reads the attendees of %j", (text, teilnehmer, fehler) => {
    expect(teilnehmerAus(text)).toEqual(teilnehmer);
    expect(teilnehmerFehler(text)).toBe(fehler);
  });

  it("splits attendees at commas, semicolons and line breaks", () => {
    expect(teilnehmerAus("a@x, b@x;;c@x\n")).toEqual(["a@x", "b@x", "c@x"]);
  });
});
