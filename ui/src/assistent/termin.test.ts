import { describe, expect, it } from "vitest";
import { eineStundeSpaeter, slotLesen } from "./termin";

// Sunday, 13 December 2026, 18:00 local time.
const jetzt = new Date(2026, 11, 13, 18, 0);

describe("reading a proposed slot", () => {
  it.each([
    // A past day without year moves to next year; whole hours with "Uhr"; the weekday does not match.
    ["Di, 3.2. 10–11 Uhr", { datum: { j: 2027, m: 2, t: 3 }, beginn: "10:00", ende: "11:00", grund: "Datum aus dem Vorschlag, Jahr 2027 ergänzt, doch der Vorschlag nennt Dienstag", unklar: null }],
    ["Mittwoch, 16. 12. 2026, 9:30 bis 10.15", { datum: { j: 2026, m: 12, t: 16 }, beginn: "09:30", ende: "10:15", grund: "Datum stand im Vorschlag", unklar: null }],
    ["31.2.2027 14:00", { datum: null, beginn: "14:00", ende: null, grund: "", unklar: null }],
    // "nächste Woche Dienstag": next is followed by week, not by a weekday.
    ["nächste Woche Dienstag 14 Uhr", { datum: null, beginn: "14:00", ende: null, grund: "", unklar: "eine Wochenangabe" }],
    ["KW 51, vormittags", { datum: null, beginn: null, ende: null, grund: "", unklar: "eine Kalenderwoche" }],
    ["Ende Januar", { datum: null, beginn: null, ende: null, grund: "", unklar: "eine ungefähre Monats- oder Wochenangabe" }],
    ["nächsten Dienstag um 14:00", { datum: { j: 2026, m: 12, t: 15 }, beginn: "14:00", ende: null, grund: "nächster Dienstag", unklar: null }],
    ["Sonntag 20:00", { datum: { j: 2026, m: 12, t: 13 }, beginn: "20:00", ende: null, grund: "heute", unklar: null }],
    ["So 9:00", { datum: { j: 2026, m: 12, t: 20 }, beginn: "09:00", ende: null, grund: "nächster Sonntag", unklar: null }],
    ["25:00 und mehr", { datum: null, beginn: null, ende: null, grund: "", unklar: null }],
  ])("%s", (text, erwartet) => expect(slotLesen(text, jetzt)).toEqual(erwartet));

  it.each([
    ["10:00", "11:00"],
    ["23:30", "23:59"],
  ])("an hour after %s is %s", (a, b) => expect(eineStundeSpaeter(a)).toBe(b));
});
