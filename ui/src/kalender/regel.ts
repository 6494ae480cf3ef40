// Recurrence rules (iCalendar RRULE text): the summary of the tooltips, the editor's model read
// from a rule and built back into one, and the event editor's form with its checks.
import type { TerminDto } from "../api";
import { adressenAus, blankeAdresse, falscheAdressen, falscheAdressenText } from "../mail/adresszeile";
import { TAG_MS } from "./zeit";

export type Takt = "" | "taeglich" | "woechentlich" | "monatlich" | "jaehrlich";
export type Ende = "nie" | "nach" | "bis";

export interface Wiederholung {
  takt: Takt;
  abstand: number;
  tage: string[];
  ende: Ende;
  male: number;
  bisDatum: string;
}

export const TAGES_CODES = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const TAGES_NAMEN = ["Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"];
const FREQ_TAKT: Record<string, Takt> = { DAILY: "taeglich", WEEKLY: "woechentlich", MONTHLY: "monatlich", YEARLY: "jaehrlich" };
const TAKT_FREQ: Record<Exclude<Takt, "">, string> = { taeglich: "DAILY", woechentlich: "WEEKLY", monatlich: "MONTHLY", jaehrlich: "YEARLY" };

export const leereWiederholung = (takt: Takt = ""): Wiederholung => ({ takt, abstand: 1, tage: [], ende: "nie", male: 10, bisDatum: "" });

function paare(regel: string): Map<string, string> {
  const m = new Map<string, string>();
  for (const teil of regel.split(";")) {
    const i = teil.indexOf("=");
    if (i < 0) continue;
    m.set(teil.slice(0, i).trim().toUpperCase(), teil.slice(i + 1).trim());
  }
  return m;
}

const zahl = (s: string | undefined): number | null => (s !== undefined && /^\s*-?\d+\s*$/.test(s) ? parseInt(s, 10) : null);

const datumsFormat = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "long", year: "numeric" });

/** The German summary of a rule for tooltips, or null when its rhythm is unknown. */
export function regelZusammenfassung(regel: string): string | null {
  const p = paare(regel);
  const n = Math.max(1, zahl(p.get("INTERVAL")) ?? 1);
  const rhythmus: Record<string, [string, string]> = {
    DAILY: ["Täglich", `Alle ${n} Tage`],
    WEEKLY: ["Wöchentlich", `Alle ${n} Wochen`],
    MONTHLY: ["Monatlich", `Alle ${n} Monate`],
    YEARLY: ["Jährlich", `Alle ${n} Jahre`],
  };
  const r = rhythmus[(p.get("FREQ") ?? "").toUpperCase()];
  if (!r) return null;
  const teile = [n === 1 ? r[0] : r[1]];
  const byday = p.get("BYDAY");
  if (byday !== undefined && !/\d/.test(byday)) {
    const namen = byday
      .split(",")
      .map((c) => TAGES_CODES.indexOf(c.trim().toUpperCase()))
      .filter((i) => i >= 0)
      .map((i) => TAGES_NAMEN[i]);
    if (namen.length === 1) teile.push(namen[0]);
    else if (namen.length > 1) teile.push(`${namen.slice(0, -1).join(", ")} und ${namen[namen.length - 1]}`);
  }
  const count = zahl(p.get("COUNT"));
  const until = p.get("UNTIL");
  if (count !== null && count > 0) teile.push(count === 1 ? "einmal" : `${count} Mal`);
  else if (until !== undefined && until.length >= 8) {
    const j = +until.slice(0, 4), m = +until.slice(4, 6), t = +until.slice(6, 8);
    teile.push(`bis ${datumsFormat.format(new Date(j, m - 1, t))}`);
  }
  return teile.join(", ");
}

/** The editor's model of a rule, or null when the editor cannot write such a rule. */
export function regelLesen(regel: string): Wiederholung | null {
  const p = paare(regel);
  const takt = FREQ_TAKT[(p.get("FREQ") ?? "").toUpperCase()];
  if (!takt) return null;
  for (const k of ["BYMONTHDAY", "BYSETPOS", "BYMONTH", "WKST", "BYHOUR", "BYMINUTE"]) if (p.has(k)) return null;
  const byday = p.get("BYDAY") ?? "";
  if (/\d/.test(byday)) return null;
  const count = p.get("COUNT");
  const until = p.get("UNTIL");
  const male = zahl(count);
  return {
    takt,
    abstand: Math.max(1, zahl(p.get("INTERVAL")) ?? 1),
    tage: byday.split(",").map((c) => c.trim().toUpperCase()).filter((c) => c !== ""),
    ende: count !== undefined ? "nach" : until !== undefined ? "bis" : "nie",
    male: male !== null && male > 0 ? male : 10,
    bisDatum: until !== undefined && until.length >= 8 ? `${until.slice(0, 4)}-${until.slice(4, 6)}-${until.slice(6, 8)}` : "",
  };
}

/** The rule text of a model, or null for a single event. */
export function regelBauen(w: Wiederholung): string | null {
  if (w.takt === "") return null;
  const teile = [`FREQ=${TAKT_FREQ[w.takt]}`];
  const n = Math.max(1, Math.floor(w.abstand) || 1);
  if (n > 1) teile.push(`INTERVAL=${n}`);
  if (w.takt === "woechentlich" && w.tage.length > 0) teile.push(`BYDAY=${TAGES_CODES.filter((c) => w.tage.includes(c)).join(",")}`);
  if (w.ende === "nach") teile.push(`COUNT=${Math.max(1, Math.floor(w.male) || 1)}`);
  if (w.ende === "bis" && /^\d{4}-\d{2}-\d{2}$/.test(w.bisDatum)) teile.push(`UNTIL=${w.bisDatum.replace(/-/g, "")}T235959Z`);
  return teile.join(";");
}

export interface Formular {
  titel: string;
  ort: string;
  nachricht: string;
  ganztaegig: boolean;
  vonDatum: string;
  bisDatum: string;
  vonZeit: string;
  bisZeit: string;
}

const zwei = (n: number) => String(n).padStart(2, "0");
const lokalDatum = (d: Date) => `${d.getFullYear()}-${zwei(d.getMonth() + 1)}-${zwei(d.getDate())}`;
const lokalZeit = (d: Date) => `${zwei(d.getHours())}:${zwei(d.getMinutes())}`;
const utcDatum = (ms: number) => new Date(ms).toISOString().slice(0, 10);

/** The form of a new event starting at `tag` (local midnight) and `stunde`, one hour long. */
export function neuesFormular(tag: number, stunde: number): Formular {
  const d = new Date(tag);
  const von = new Date(d.getFullYear(), d.getMonth(), d.getDate(), stunde);
  const bis = new Date(von.getTime() + 3_600_000);
  return { titel: "", ort: "", nachricht: "", ganztaegig: false, vonDatum: lokalDatum(von), bisDatum: lokalDatum(bis), vonZeit: lokalZeit(von), bisZeit: lokalZeit(bis) };
}

/** The form of an existing event. */
export function formularAus(t: TerminDto): Formular {
  const texte = { titel: t.titel, ort: t.ort ?? "", nachricht: t.nachricht ?? "" };
  if (t.ganztaegig) {
    return { ...texte, ganztaegig: true, vonDatum: utcDatum(t.beginnMs), bisDatum: utcDatum(Math.max(t.endeMs - TAG_MS, t.beginnMs)), vonZeit: "09:00", bisZeit: "10:00" };
  }
  const von = new Date(t.beginnMs);
  const bis = new Date(t.endeMs);
  return { ...texte, ganztaegig: false, vonDatum: lokalDatum(von), bisDatum: lokalDatum(bis), vonZeit: lokalZeit(von), bisZeit: lokalZeit(bis) };
}

const DATUM = /^(\d{4})-(\d{2})-(\d{2})$/;
const ZEIT = /^(\d{2}):(\d{2})$/;

/** The start and end the form stands for, or null while it is incomplete or contradictory. */
export function formularZeiten(f: Formular): { beginnMs: number; endeMs: number } | null {
  if (f.titel.trim() === "") return null;
  const z = zeitenGelesen(f);
  return z && z.endeMs >= z.beginnMs ? z : null;
}

export const ENDET_VOR_BEGINN = "Der Termin endet vor seinem Beginn.";

/** Why "Speichern" stays grey for a form whose fields are complete, or null: the end lies before the start. */
export function formularGrund(f: Formular): string | null {
  const z = zeitenGelesen(f);
  return z && z.endeMs < z.beginnMs ? ENDET_VOR_BEGINN : null;
}

export const TITEL_FEHLT = "Bitte einen Titel eingeben.";
export const ZEIT_FEHLT = "Bitte Beginn und Ende vollständig angeben.";

/** What the form still lacks before "Speichern" takes it, or null when it is complete. */
export function speichernGrund(f: Formular): string | null {
  if (f.titel.trim() === "") return TITEL_FEHLT;
  const z = zeitenGelesen(f);
  if (!z) return ZEIT_FEHLT;
  return z.endeMs < z.beginnMs ? ENDET_VOR_BEGINN : null;
}

/** The start and end as typed (an end before the start too), or null while a field is incomplete. */
function zeitenGelesen(f: Formular): { beginnMs: number; endeMs: number } | null {
  const a = DATUM.exec(f.vonDatum);
  const b = DATUM.exec(f.bisDatum);
  if (!a || !b) return null;
  if (f.ganztaegig) {
    const beginnMs = Date.UTC(+a[1], +a[2] - 1, +a[3]);
    const letzter = Date.UTC(+b[1], +b[2] - 1, +b[3]);
    if (Number.isNaN(beginnMs) || Number.isNaN(letzter)) return null;
    // A last day before the first makes the end lie before the start.
    return { beginnMs, endeMs: letzter < beginnMs ? letzter : letzter + TAG_MS };
  }
  const x = ZEIT.exec(f.vonZeit);
  const y = ZEIT.exec(f.bisZeit);
  if (!x || !y) return null;
  const beginnMs = new Date(+a[1], +a[2] - 1, +a[3], +x[1], +x[2]).getTime();
  const endeMs = new Date(+b[1], +b[2] - 1, +b[3], +y[1], +y[2]).getTime();
  if (Number.isNaN(beginnMs) || Number.isNaN(endeMs)) return null;
  return { beginnMs, endeMs };
}

/** The length of the event the form stands for, or null while it is incomplete or ends before it begins. */
export function formularDauer(f: Formular): number | null {
  const z = zeitenGelesen(f);
  return z && z.endeMs >= z.beginnMs ? z.endeMs - z.beginnMs : null;
}

/**
 * The form with a new start date or time; the end follows at `dauer` (the event's last valid length) after the
 * new start, so that moving the start moves the event. Without a length, or while the start is incomplete, only
 * the field changes.
 */
export function beginnVerschoben(f: Formular, teil: Partial<Pick<Formular, "vonDatum" | "vonZeit">>, dauer: number | null): Formular {
  const neu = { ...f, ...teil };
  const a = DATUM.exec(neu.vonDatum);
  if (dauer === null || !a) return neu;
  if (neu.ganztaegig) {
    const beginnMs = Date.UTC(+a[1], +a[2] - 1, +a[3]);
    if (Number.isNaN(beginnMs)) return neu;
    return { ...neu, bisDatum: utcDatum(Math.max(beginnMs, beginnMs + dauer - TAG_MS)) };
  }
  const x = ZEIT.exec(neu.vonZeit);
  if (!x) return neu;
  const beginnMs = new Date(+a[1], +a[2] - 1, +a[3], +x[1], +x[2]).getTime();
  if (Number.isNaN(beginnMs)) return neu;
  const ende = new Date(beginnMs + dauer);
  return { ...neu, bisDatum: lokalDatum(ende), bisZeit: lokalZeit(ende) };
}

/**
 * The attendees of the field, each as its bare address: the field is read as a mail's address line is (so
 * "Roth, Sabine <sabine.roth@…>" is one attendee), and an entry with nothing between its brackets is left out.
 */
export function teilnehmerAus(text: string): string[] {
  return adressenAus(text)
    .map(blankeAdresse)
    .filter((a) => a !== "");
}

/** What the attendee field says is wrong: the entries that are no e-mail address named, or null. */
export function teilnehmerFehler(text: string): string | null {
  const falsche = falscheAdressen(text);
  return falsche.length > 0 ? falscheAdressenText(falsche) : null;
}
