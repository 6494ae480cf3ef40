// Notes: local-only identifiers, time labels, sorting, folder order and the save queue.
import type { NotizDto, SammelordnerDto } from "../api";
import { tagesbeginn, tagPlus } from "../kalender/zeit";

export type Ordnung = "geaendert" | "geaendert-auf" | "titel" | "titel-ab";
export const ORDNUNGEN: [Ordnung, string][] = [
  ["geaendert", "Zuletzt geändert"],
  ["geaendert-auf", "Am längsten unberührt"],
  ["titel", "Titel A–Z"],
  ["titel-ab", "Titel Z–A"],
];

export const ordnungAus = (wert: string | null): Ordnung => (ORDNUNGEN.some(([o]) => o === wert) ? (wert as Ordnung) : "geaendert");

/** A note that lives only on this computer: "n", hex digits, a hyphen, hex digits. */
export const nurLokal = (id: string | null | undefined): boolean => !!id && /^n[0-9a-f]+-[0-9a-f]+$/.test(id);

const zwei = (n: number) => String(n).padStart(2, "0");
const langesDatum = new Intl.DateTimeFormat("de-DE", { dateStyle: "long", timeStyle: "short" });

export function kurzLabel(ms: number, jetzt: number): string {
  if (!(ms > 0)) return "—";
  const d = new Date(ms);
  const heute = tagesbeginn(jetzt);
  if (ms >= heute && ms < tagPlus(heute, 1)) return `heute ${zwei(d.getHours())}:${zwei(d.getMinutes())}`;
  if (ms >= tagPlus(heute, -1) && ms < heute) return "gestern";
  return `${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export const langLabel = (ms: number): string => (ms > 0 ? langesDatum.format(new Date(ms)) : "unbekannt");

const kollator = new Intl.Collator("de", { sensitivity: "base" });
const sortText = (n: NotizDto) => (n.titel.trim() !== "" ? n.titel.trim() : n.text.trim());

export function sortieren(liste: NotizDto[], o: Ordnung): NotizDto[] {
  const l = [...liste];
  if (o === "geaendert-auf") l.sort((a, b) => a.geaendertMs - b.geaendertMs);
  else if (o === "titel") l.sort((a, b) => kollator.compare(sortText(a), sortText(b)));
  else if (o === "titel-ab") l.sort((a, b) => kollator.compare(sortText(b), sortText(a)));
  return l;
}

/** Folders in the stored order first, then the others in the core's order. */
export function ordnerReihe(ordner: SammelordnerDto[], reihe: string[]): SammelordnerDto[] {
  const rang = (o: SammelordnerDto) => {
    const i = reihe.indexOf(o.id);
    return i < 0 ? reihe.length : i;
  };
  return ordner.map((o, i) => ({ o, i })).sort((a, b) => rang(a.o) - rang(b.o) || a.i - b.i).map((x) => x.o);
}

/** Moves `gezogen` before `ziel` (or after it for the lower half); at the end when the target is missing. */
export function umsortieren(ids: string[], gezogen: string, ziel: string, danach: boolean): string[] {
  const ohne = ids.filter((x) => x !== gezogen);
  const i = ohne.indexOf(ziel);
  if (i < 0) return [...ohne, gezogen];
  ohne.splice(danach ? i + 1 : i, 0, gezogen);
  return ohne;
}

/** Runs tasks strictly one after the other, whatever their outcome. */
export class Warteschlange {
  private letzte: Promise<unknown> = Promise.resolve();
  anhaengen<T>(arbeit: () => Promise<T>): Promise<T> {
    const lauf = this.letzte.then(arbeit, arbeit);
    this.letzte = lauf.catch(() => undefined);
    return lauf;
  }
}
