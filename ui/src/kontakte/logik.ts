// Derived values of a contact (shown name, initials, letter, sort text), the list order and filters.
import type { KontaktDto, KontaktordnerDto } from "../api";

export type Ordnung = "name" | "name-ab" | "firma" | "firma-ab";
export const ORDNUNGEN: [Ordnung, string][] = [
  ["name", "Name A–Z"],
  ["name-ab", "Name Z–A"],
  ["firma", "Firma A–Z"],
  ["firma-ab", "Firma Z–A"],
];
export const ordnungAus = (w: string | null): Ordnung => (ORDNUNGEN.some(([o]) => o === w) ? (w as Ordnung) : "name");

export const anzeigeName = (k: KontaktDto) => k.name.trim() || k.adressen[0] || "Ohne Namen";
export const untertitel = (k: KontaktDto) => k.telefone[0] || k.adressen[0] || (k.firma ?? "").trim() || "";

export function initialen(k: KontaktDto): string {
  const woerter = k.name.trim().split(/\s+/).filter((w) => w !== "");
  let s: string;
  if (woerter.length >= 2) s = [...woerter[0]][0] + [...woerter[woerter.length - 1]][0];
  else if (woerter.length === 1) s = [...woerter[0]].slice(0, 2).join("");
  else s = [...(k.adressen[0] ?? "")].slice(0, 2).join("");
  return s === "" ? "?" : s.toUpperCase();
}

export const farbText = (k: KontaktDto) => k.name.trim() || k.adressen[0] || k.id;

export function sortText(k: KontaktDto, o: Ordnung): string {
  const name = k.name.trim() || k.adressen[0] || "";
  if (o === "name" || o === "name-ab") return name;
  return (k.firma ?? "").trim() || name;
}

export function buchstabe(text: string): string {
  const c = [...text][0];
  if (c === undefined) return "#";
  if (/\d/.test(c)) return "123";
  if (/\p{L}/u.test(c)) return c.toUpperCase();
  return "#";
}

const kollator = new Intl.Collator("de", { sensitivity: "base" });

/** The list in the chosen order: "name" keeps the core's order, the others sort by their text. */
export function ordnen(liste: KontaktDto[], o: Ordnung): KontaktDto[] {
  if (o === "name") return liste;
  const ab = o.endsWith("-ab") ? -1 : 1;
  return [...liste].sort((a, b) => ab * kollator.compare(sortText(a, o), sortText(b, o)));
}

/** Consecutive contacts with the same letter. */
export function gruppieren(liste: KontaktDto[], o: Ordnung): { buchstabe: string; kontakte: KontaktDto[] }[] {
  const gruppen: { buchstabe: string; kontakte: KontaktDto[] }[] = [];
  for (const k of liste) {
    const b = buchstabe(sortText(k, o));
    const letzte = gruppen[gruppen.length - 1];
    if (letzte && letzte.buchstabe === b) letzte.kontakte.push(k);
    else gruppen.push({ buchstabe: b, kontakte: [k] });
  }
  return gruppen;
}

/** A contact belongs to a chosen folder by exact match, or to the standard folder when it has none. */
export function imOrdner(k: KontaktDto, gewaehlt: string | null, ordner: KontaktordnerDto[]): boolean {
  if (gewaehlt === null) return true;
  if (k.ordner === gewaehlt) return true;
  const standard = ordner.find((o) => o.standard);
  return k.ordner === "" && standard?.id === gewaehlt;
}

export const kategorie = (k: KontaktDto): "du" | "sie" | "offen" => (k.anrede === "du" || k.anrede === "sie" ? k.anrede : "offen");

/** The dialling link of a phone number: "tel:" and only "+" and digits. */
export const telLink = (nummer: string) => `tel:${nummer.replace(/[^\d+]/g, "")}`;

export function anschriftZeilen(k: KontaktDto): string[] {
  const a = k.anschrift;
  if (!a) return [];
  return [a.strasse.trim(), [a.plz.trim(), a.ort.trim()].filter((x) => x !== "").join(" "), a.region.trim(), a.land.trim()].filter((z) => z !== "");
}

/** One entry of the laid-out contact list: a letter head or a contact row, with its place from the top. */
export type ListenEintrag<T> =
  | { art: "kopf"; buchstabe: string; oben: number; hoehe: number }
  | { art: "zeile"; buchstabe: string; k: T; oben: number; hoehe: number };

/** Lays the letter groups out one below the other: a head of `kopfPx`, then rows of `zeilePx` each. */
export function listenPlan<T>(
  gruppen: { buchstabe: string; kontakte: T[] }[],
  kopfPx: number,
  zeilePx: number,
): { eintraege: ListenEintrag<T>[]; hoehe: number; kopfOben: Map<string, number> } {
  const eintraege: ListenEintrag<T>[] = [];
  const kopfOben = new Map<string, number>();
  let oben = 0;
  for (const g of gruppen) {
    kopfOben.set(g.buchstabe, oben);
    eintraege.push({ art: "kopf", buchstabe: g.buchstabe, oben, hoehe: kopfPx });
    oben += kopfPx;
    for (const k of g.kontakte) {
      eintraege.push({ art: "zeile", buchstabe: g.buchstabe, k, oben, hoehe: zeilePx });
      oben += zeilePx;
    }
  }
  return { eintraege, hoehe: oben, kopfOben };
}

/**
 * The entries to draw for a scroll position: from the first one reaching into the view (less `vorrat`
 * pixels) to the last one starting before its end (plus `vorrat`), as a half-open index range.
 */
export function sichtbarerBereich(eintraege: readonly { oben: number; hoehe: number }[], scroll: number, sicht: number, vorrat: number): [number, number] {
  const von = Math.max(0, scroll - vorrat);
  const bis = scroll + sicht + vorrat;
  // Binary search for the first entry whose bottom lies below `von`.
  let lo = 0;
  let hi = eintraege.length;
  while (lo < hi) {
    const mitte = (lo + hi) >> 1;
    if (eintraege[mitte]!.oben + eintraege[mitte]!.hoehe <= von) lo = mitte + 1;
    else hi = mitte;
  }
  let ende = lo;
  while (ende < eintraege.length && eintraege[ende]!.oben < bis) ende++;
  return [lo, ende];
}
