// Notes: local-only identifiers, time labels, sorting, folder order and the save queue.
import type { NotizDto, SammelordnerDto } from "../api";
import { tagesbeginn, tagPlus } from "../kalender/zeit";
import { esc, htmlReinigen, rahmenDokument } from "../mail/html";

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

/** A note without HTML as one block per line; an empty line holds a line break. */
export function textAlsHtml(text: string): string {
  const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return text
    .split("\n")
    .map((z) => (z === "" ? "<div><br></div>" : `<div>${esc(z)}</div>`))
    .join("");
}

/**
 * The document the print sheet prints for a note: the title (or "Notiz"), its creation time when it
 * differs from the change time, the change time, the folder, the local-only mark, then the cleaned
 * HTML or the text.
 */
export function druckDokument(
  n: { id: string | null; titel: string; text: string; html: string; erstelltMs: number; geaendertMs: number },
  ordnerName: string | null,
): string {
  const zeilen = [
    n.erstelltMs && n.erstelltMs !== n.geaendertMs ? `Angelegt: ${langLabel(n.erstelltMs)}` : null,
    `Geändert: ${langLabel(n.geaendertMs)}`,
    ordnerName ? `Ordner: ${ordnerName}` : null,
    nurLokal(n.id) ? "Liegt nur auf diesem Rechner" : null,
  ].filter((z): z is string => z !== null);
  const kopf = `<h1>${esc(n.titel.trim() || "Notiz")}</h1>${zeilen.map((z) => `<div>${esc(z)}</div>`).join("")}<hr>`;
  return rahmenDokument(`${kopf}${n.html ? htmlReinigen(n.html) : textAlsHtml(n.text)}`).doc;
}
