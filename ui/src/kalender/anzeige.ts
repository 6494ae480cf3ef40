// Texts the calendar shows: tooltips, titles of the views, moving notices.
import type { TerminDto } from "../api";
import { regelZusammenfassung } from "./regel";
import { isoWoche, tagPlus, TAG_MS, tagesbeginn, titelVon } from "./zeit";

const kurzTag = new Intl.DateTimeFormat("de-DE", { weekday: "short", day: "numeric", month: "long" });
const uhr = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });
const monatJahr = new Intl.DateTimeFormat("de-DE", { month: "long", year: "numeric" });
const kurzMonat = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "short" });
const kurzMonatJahr = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "short", year: "numeric" });
const langTag = new Intl.DateTimeFormat("de-DE", { weekday: "long", day: "numeric", month: "long", year: "numeric" });

export const uhrzeit = (ms: number) => uhr.format(new Date(ms));
export const kurzerTag = (ms: number) => kurzTag.format(new Date(ms));
export const monatsTitel = (anker: number) => monatJahr.format(new Date(anker));
export const tagesTitel = (anker: number) => langTag.format(new Date(anker));

export function wochenTitel(montag: number): string {
  const sonntag = tagPlus(montag, 6);
  const a = new Date(montag);
  const b = new Date(sonntag);
  const kw = isoWoche(montag);
  if (a.getMonth() === b.getMonth() && a.getFullYear() === b.getFullYear()) {
    return `KW ${kw} · ${a.getDate()}.–${b.getDate()}. ${monatJahr.format(b)}`;
  }
  return `KW ${kw} · ${kurzMonat.format(a)} – ${kurzMonatJahr.format(b)}`;
}

/** The hover text of an event: title, time, place, attendees and the series rule. */
export function tooltip(t: TerminDto, masterRegel: string | null | undefined): string {
  const zeilen = [titelVon(t)];
  if (t.ganztaegig) {
    const letzter = t.endeMs - 1;
    const von = new Date(t.beginnMs);
    const bis = new Date(letzter);
    const gleich = von.getUTCFullYear() === bis.getUTCFullYear() && von.getUTCMonth() === bis.getUTCMonth() && von.getUTCDate() === bis.getUTCDate();
    const tag = (d: Date) => kurzTag.format(new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()));
    zeilen.push(gleich || letzter < t.beginnMs ? `Ganztägig · ${tag(von)}` : `Ganztägig · ${tag(von)} – ${tag(bis)}`);
  } else if (tagesbeginn(t.beginnMs) === tagesbeginn(t.endeMs)) {
    zeilen.push(`${kurzerTag(t.beginnMs)}, ${uhrzeit(t.beginnMs)} – ${uhrzeit(t.endeMs)}`);
  } else {
    zeilen.push(`${kurzerTag(t.beginnMs)}, ${uhrzeit(t.beginnMs)} – ${kurzerTag(t.endeMs)}, ${uhrzeit(t.endeMs)}`);
  }
  const ort = t.ort?.trim();
  if (ort) zeilen.push(ort);
  const n = t.teilnehmer.length;
  const namen = t.teilnehmer.slice(0, 3).join(", ");
  if (n === 1) zeilen.push(`Teilnehmend: ${namen}`);
  else if (n >= 2 && n <= 3) zeilen.push(`Teilnehmende: ${namen}`);
  else if (n > 3) zeilen.push(`${n} Teilnehmende: ${namen} …`);
  if (t.serie) {
    const regel = t.serienMaster ? masterRegel : t.wiederholung;
    zeilen.push(`↻ ${(regel && regelZusammenfassung(regel)) || "Wiederkehrend"}`);
  }
  return zeilen.join("\n");
}

/** The day of a moved event in the moving notices. */
export function verschiebeTag(t: TerminDto, beginnMs: number): string {
  if (t.ganztaegig) {
    const d = new Date(beginnMs);
    const lokal = beginnMs % TAG_MS === 0 ? new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()) : d;
    return kurzTag.format(lokal);
  }
  return `${kurzerTag(beginnMs)}, ${uhrzeit(beginnMs)}`;
}

export const zahlDeutsch = (n: number) => n.toLocaleString("de-DE");
