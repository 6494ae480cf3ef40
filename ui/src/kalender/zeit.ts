// Date arithmetic and layouts of the calendar: local days, the month grid, spans of events, bars,
// the week's time grid with overlapping blocks, ISO weeks and moving events by whole days.
import type { TerminDto } from "../api";

export const TAG_MS = 86_400_000;
export const STUNDE_PX = 46;
export const TAG_PX = 24 * STUNDE_PX;
export const MIN_BLOCK_PX = 17;

/** Local midnight of the calendar day of `ms`. */
export function tagesbeginn(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Local midnight `n` calendar days after the day of `ms` (DST-safe). */
export function tagPlus(ms: number, n: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
}

/** The same local time `n` calendar days later. */
function gleicheZeitPlus(ms: number, n: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n, d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()).getTime();
}

/** Weekday index with Monday 0. */
export function wochentag(ms: number): number {
  return (new Date(ms).getDay() + 6) % 7;
}

/** The Monday on or before the day of `ms`. */
export function wochenbeginn(ms: number): number {
  return tagPlus(ms, -wochentag(ms));
}

/** The month grid around `anker`: its first Monday and the number of weeks. */
export function monatsRaster(anker: number): { start: number; wochen: number } {
  const d = new Date(anker);
  const erster = new Date(d.getFullYear(), d.getMonth(), 1).getTime();
  const tage = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
  const versatz = wochentag(erster);
  return { start: tagPlus(erster, -versatz), wochen: Math.ceil((versatz + tage) / 7) };
}

/** The loading window: from the earlier to the later bound of the month grid and the week. */
export function ladeFenster(anker: number): { vonMs: number; bisMs: number } {
  const raster = monatsRaster(anker);
  const woche = wochenbeginn(anker);
  return {
    vonMs: Math.min(raster.start, woche),
    bisMs: Math.max(tagPlus(raster.start, raster.wochen * 7), tagPlus(woche, 7)),
  };
}

/** Moves the anchor by one month (same day, capped at the month's last day). */
export function monatPlus(anker: number, n: number): number {
  const d = new Date(anker);
  const letzter = new Date(d.getFullYear(), d.getMonth() + n + 1, 0).getDate();
  return new Date(d.getFullYear(), d.getMonth() + n, Math.min(d.getDate(), letzter)).getTime();
}

/** A UTC midnight becomes local midnight of the same date; any other value the nearer local midnight. */
function ganztagsRand(ms: number): number {
  if (ms % TAG_MS === 0) {
    const d = new Date(ms);
    return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()).getTime();
  }
  const frueher = tagesbeginn(ms);
  const spaeter = tagPlus(frueher, 1);
  return ms - frueher <= spaeter - ms ? frueher : spaeter;
}

export interface Spanne {
  von: number;
  bis: number;
}

/** The interval the views draw for an event. */
export function spanne(t: Pick<TerminDto, "beginnMs" | "endeMs" | "ganztaegig">): Spanne {
  if (!t.ganztaegig) return { von: t.beginnMs, bis: Math.max(t.endeMs, t.beginnMs + 1) };
  const von = ganztagsRand(t.beginnMs);
  let bis = ganztagsRand(t.endeMs);
  if (bis <= von) bis = tagPlus(von, 1);
  return { von, bis };
}

export function ueberlapptTag(s: Spanne, tag: number): boolean {
  return s.von < tagPlus(tag, 1) && s.bis > tag;
}

export function mehrtaegig(t: Pick<TerminDto, "ganztaegig">, s: Spanne): boolean {
  return t.ganztaegig || tagesbeginn(s.von) !== tagesbeginn(s.bis - 1);
}

export function titelVon(t: Pick<TerminDto, "titel">): string {
  const x = t.titel.trim();
  return x === "" ? "Ohne Titel" : x;
}

const kollator = new Intl.Collator("de");

/** Day order: all-day first, then by start, then by title. */
export function tagesOrdnung(a: TerminDto, b: TerminDto): number {
  if (a.ganztaegig !== b.ganztaegig) return a.ganztaegig ? -1 : 1;
  if (a.beginnMs !== b.beginnMs) return a.beginnMs - b.beginnMs;
  return kollator.compare(titelVon(a), titelVon(b));
}

/** ISO 8601 week number of the day of `ms`. */
export function isoWoche(ms: number): number {
  const donnerstag = new Date(tagPlus(ms, 3 - wochentag(ms)));
  const jahr = donnerstag.getFullYear();
  const erster = new Date(jahr, 0, 4).getTime();
  const ersterMontag = wochenbeginn(erster);
  return Math.round((tagesbeginn(donnerstag.getTime()) - ersterMontag) / (7 * TAG_MS)) + 1;
}

/** Whole days between two local midnights (rounded so that a DST change does not shift it). */
export function tageZwischen(a: number, b: number): number {
  return Math.round((tagesbeginn(b) - tagesbeginn(a)) / TAG_MS);
}

/** An event moved by `n` whole days; null when nothing changes. */
export function umTageVerschoben(t: TerminDto, n: number): { beginnMs: number; endeMs: number } | null {
  if (n === 0) return null;
  if (t.ganztaegig) {
    const rand = (ms: number) => (ms % TAG_MS === 0 ? ms + n * TAG_MS : gleicheZeitPlus(ms, n));
    return { beginnMs: rand(t.beginnMs), endeMs: rand(t.endeMs) };
  }
  const beginnMs = gleicheZeitPlus(t.beginnMs, n);
  return { beginnMs, endeMs: beginnMs + Math.max(0, t.endeMs - t.beginnMs) };
}

/** Position of an instant in a day's time grid, in pixels. */
export function position(ms: number, tag: number): number {
  if (ms <= tag) return 0;
  if (ms >= tagPlus(tag, 1)) return TAG_PX;
  const d = new Date(ms);
  return (d.getHours() + d.getMinutes() / 60 + d.getSeconds() / 3600) * STUNDE_PX;
}

export interface Block<T> {
  termin: T;
  oben: number;
  hoehe: number;
  /** Left offset and width as fractions of the day column. */
  links: number;
  breite: number;
}

/** Lays out the timed items of one day: clusters of overlapping blocks share the width in columns. */
export function tagesBloecke<T>(eintraege: { termin: T; spanne: Spanne }[], tag: number): Block<T>[] {
  const roh = eintraege.map(({ termin, spanne: s }) => {
    let oben = position(Math.max(s.von, tag), tag);
    const unten = position(Math.min(s.bis, tagPlus(tag, 1)), tag);
    const hoehe = Math.max(unten - oben, MIN_BLOCK_PX);
    oben = Math.max(0, Math.min(oben, TAG_PX - hoehe));
    return { termin, oben, hoehe, links: 0, breite: 1, spalte: 0 };
  });
  roh.sort((a, b) => a.oben - b.oben || b.hoehe - a.hoehe);
  const fertig: Block<T>[] = [];
  let i = 0;
  while (i < roh.length) {
    const haufen = [roh[i]];
    let tiefste = roh[i].oben + roh[i].hoehe;
    let j = i + 1;
    while (j < roh.length && roh[j].oben < tiefste) {
      haufen.push(roh[j]);
      tiefste = Math.max(tiefste, roh[j].oben + roh[j].hoehe);
      j++;
    }
    const spaltenEnde: number[] = [];
    for (const b of haufen) {
      let s = spaltenEnde.findIndex((ende) => ende <= b.oben);
      if (s < 0) {
        s = spaltenEnde.length;
        spaltenEnde.push(0);
      }
      spaltenEnde[s] = b.oben + b.hoehe;
      b.spalte = s;
    }
    const n = spaltenEnde.length;
    for (const b of haufen) fertig.push({ termin: b.termin, oben: b.oben, hoehe: b.hoehe, links: b.spalte / n, breite: 1 / n });
    i = j;
  }
  return fertig;
}

export interface Balken<T> {
  termin: T;
  erste: number;
  letzte: number;
  reihe: number;
  vorher: boolean;
  nachher: boolean;
}

/** Bars of multi-day items over a row of days (local midnights); each takes the first free bar row. */
export function balkenLayout<T extends TerminDto>(eintraege: { termin: T; spanne: Spanne }[], tage: number[]): Balken<T>[] {
  const roh: Omit<Balken<T>, "reihe">[] = [];
  for (const { termin, spanne: s } of eintraege) {
    const spalten = tage.map((t, i) => (ueberlapptTag(s, t) ? i : -1)).filter((i) => i >= 0);
    if (spalten.length === 0) continue;
    const erste = spalten[0];
    const letzte = spalten[spalten.length - 1];
    roh.push({ termin, erste, letzte, vorher: s.von < tage[erste], nachher: s.bis > tagPlus(tage[letzte], 1) });
  }
  roh.sort(
    (a, b) => a.erste - b.erste || b.letzte - b.erste - (a.letzte - a.erste) || kollator.compare(titelVon(a.termin), titelVon(b.termin)),
  );
  const reihenEnde: number[] = [];
  return roh.map((b) => {
    let r = reihenEnde.findIndex((ende) => ende < b.erste);
    if (r < 0) {
      r = reihenEnde.length;
      reihenEnde.push(0);
    }
    reihenEnde[r] = b.letzte;
    return { ...b, reihe: r };
  });
}

/** Rounds a drop position in a day column to a time: 15-minute steps, kept inside the day. */
export function ablageZeit(tag: number, px: number): number {
  const stunden = Math.max(0, Math.min(TAG_PX, px)) / STUNDE_PX;
  const viertel = 900_000;
  const roh = tag + stunden * 3_600_000;
  const gerundet = tag + Math.round((roh - tag) / viertel) * viertel;
  return Math.max(tag, Math.min(gerundet, tagPlus(tag, 1) - viertel));
}
