// The folder rail's rules: the tree, collapsed counts, favourites order, mailboxes order, the
// category palette.
import type { FolderDto, KontoDto } from "../api";

export interface Knoten {
  ordner: FolderDto;
  tiefe: number;
  kinder: Knoten[];
}

/** The folder tree: a folder whose parent is listed stands under it, any other at the top; siblings keep their order. */
export function baum(ordner: readonly FolderDto[]): Knoten[] {
  const ids = new Set(ordner.map((o) => o.id));
  const kinder = new Map<string, FolderDto[]>();
  const oben: FolderDto[] = [];
  for (const o of ordner) {
    if (o.parent && o.parent !== o.id && ids.has(o.parent)) {
      const l = kinder.get(o.parent) ?? [];
      l.push(o);
      kinder.set(o.parent, l);
    } else oben.push(o);
  }
  const bauen = (o: FolderDto, tiefe: number, gesehen: Set<string>): Knoten => {
    gesehen.add(o.id);
    return {
      ordner: o,
      tiefe,
      kinder: (kinder.get(o.id) ?? []).filter((k) => !gesehen.has(k.id)).map((k) => bauen(k, tiefe + 1, gesehen)),
    };
  };
  const gesehen = new Set<string>();
  return oben.map((o) => bauen(o, 0, gesehen));
}

/** The unread count a row shows: its own, plus every folder below it while collapsed. */
export function ungelesenAnzeige(k: Knoten, zu: boolean): number {
  if (!zu) return k.ordner.unread;
  const summe = (n: Knoten): number => n.ordner.unread + n.kinder.reduce((s, c) => s + summe(c), 0);
  return summe(k);
}

/** Favourites in the stored order; those not in it follow in their own order. */
export function favoritenOrdnen<T extends { key: string }>(favoriten: readonly T[], reihe: readonly string[]): T[] {
  const pos = new Map(reihe.map((k, i) => [k, i]));
  const drin = favoriten.filter((f) => pos.has(f.key)).sort((a, b) => pos.get(a.key)! - pos.get(b.key)!);
  return [...drin, ...favoriten.filter((f) => !pos.has(f.key))];
}

/** Moves `was` above `ziel`, or below it when `unten`. */
export function umstellen(liste: readonly string[], was: string, ziel: string, unten: boolean): string[] {
  if (was === ziel) return [...liste];
  const ohne = liste.filter((k) => k !== was);
  const i = ohne.indexOf(ziel);
  if (i < 0) return [...liste];
  ohne.splice(unten ? i + 1 : i, 0, was);
  return ohne;
}

/** The other mailboxes: not the main one, of a known protocol or shared. */
export function anderePostfaecher(konten: readonly KontoDto[]): KontoDto[] {
  return konten.filter((k) => !k.verbunden && (k.protokoll === "graph" || k.protokoll === "ews" || k.protokoll.endsWith("-geteilt")));
}

/** Mailbox addresses in the user's order; those not in it follow in their own order. */
export function postfachReihe(adressen: readonly string[], roh: string | null): string[] {
  let reihe: string[] = [];
  try {
    const o = JSON.parse(roh ?? "[]");
    if (Array.isArray(o)) reihe = o.filter((x): x is string => typeof x === "string");
  } catch {
    /* empty */
  }
  const pos = new Map(reihe.map((k, i) => [k, i]));
  return [...adressen.filter((a) => pos.has(a)).sort((a, b) => pos.get(a)! - pos.get(b)!), ...adressen.filter((a) => !pos.has(a))];
}

export const PALETTE = ["#d96a6a", "#d9975f", "#c9b458", "#6fbf73", "#5fa9d9", "#8f7fd9", "#d97fb8", "#5fc2b8", "#9aa3ad"];

/** The colour that follows a category's colour (after the last the first; an unknown one is followed by the first). */
export function naechsteFarbe(farbe: string): string {
  const i = PALETTE.indexOf(farbe.toLowerCase());
  return i < 0 ? PALETTE[0]! : PALETTE[(i + 1) % PALETTE.length]!;
}

/** The colour of a new category: the first unused palette colour, else by the number of categories modulo 9. */
export function neueFarbe(farben: readonly string[]): string {
  const belegt = new Set(farben.map((f) => f.toLowerCase()));
  return PALETTE.find((p) => !belegt.has(p)) ?? PALETTE[farben.length % PALETTE.length]!;
}

export const ROLLEN_ICON: Record<FolderDto["role"], string> = {
  inbox: "ph-tray",
  drafts: "ph-note-pencil",
  sent: "ph-paper-plane-tilt",
  trash: "ph-trash",
  junk: "ph-warning-octagon",
  archive: "ph-archive",
  other: "ph-folder",
};
