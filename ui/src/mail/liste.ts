// The message list's rules: keys, rows, sorting, filters, date groups, times and the undo stack.
import { KONTO_TRENNER, POSTAUSGANG_WAHL, zerlegeOrdner, type FolderDto, type MessageDetailDto, type MessageDto } from "../api";

export { POSTAUSGANG_WAHL };

/** The key of a folder or message: the id for the main account, else account, U+0001 and id. */
export function schluessel(konto: string | null | undefined, id: string): string {
  return konto ? konto + KONTO_TRENNER + id : id;
}

/** Account (null for the main one) and id of a key. */
export const zerlegen = zerlegeOrdner;

/** One row of the message list. */
export interface Zeile {
  key: string;
  konto: string | null;
  id: string;
  kuerzel: string;
  von: string;
  vonAdresse: string;
  an: string;
  betreff: string;
  vorschau: string;
  zeit: number;
  ungelesen: boolean;
  markiert: boolean;
  ordner: string;
  anhang: boolean;
  antwort: string;
  anlass: MessageDto["anlass"];
  kategorien: string[];
  /** Moved here, and the server does not know it yet. */
  ausstehend?: boolean;
}

const ANTWORT_MARKEN = ["geantwortet", "allen", "weitergeleitet"];

export function zeileAus(m: MessageDto, konto: string | null): Zeile {
  return {
    key: schluessel(konto, m.id),
    konto,
    id: m.id,
    kuerzel: m.initials,
    von: m.fromLabel,
    vonAdresse: m.fromEmail,
    an: m.an,
    betreff: m.subject,
    vorschau: m.preview,
    zeit: m.receivedAt,
    ungelesen: !m.isRead,
    markiert: m.isFlagged,
    ordner: m.folder,
    anhang: m.hasAttachments,
    antwort: ANTWORT_MARKEN.includes(m.antwort) ? m.antwort : "",
    anlass: m.anlass,
    kategorien: m.kategorien,
    ausstehend: m.ausstehend === true,
  };
}

const gleicheZeile = (a: Zeile, b: Zeile): boolean =>
  (Object.keys(a) as (keyof Zeile)[]).every((k) => {
    const x = a[k];
    const y = b[k];
    if (x === y) return true;
    if (Array.isArray(x) && Array.isArray(y)) return x.length === y.length && x.every((v, i) => v === y[i]);
    return typeof x === "object" && typeof y === "object" && x !== null && y !== null && JSON.stringify(x) === JSON.stringify(y);
  });

/**
 * The new rows, where a row of the same key and content was already there with the old row itself: rows already
 * drawn are then not drawn again when a fuller list replaces them.
 */
export function zeilenBehalten(alt: readonly Zeile[] | null, neu: Zeile[]): Zeile[] {
  if (!alt || alt.length === 0) return neu;
  const vorher = new Map(alt.map((z) => [z.key, z]));
  return neu.map((z) => {
    const a = vorher.get(z.key);
    return a && gleicheZeile(a, z) ? a : z;
  });
}

/** Initials of a name: first letters of first and last word, or the first two letters of one word, "?" when empty. */
export function kuerzel(name: string): string {
  const w = name.trim().split(/\s+/).filter((x) => x !== "");
  if (w.length === 0) return "?";
  if (w.length === 1) return w[0]!.slice(0, 2).toUpperCase();
  return (w[0]![0]! + w[w.length - 1]![0]!).toUpperCase();
}

// ---- Sorting ----

export type Feld = "datum" | "absender" | "betreff" | "anhang";
export interface Sortierung {
  feld: Feld;
  ab: boolean;
}
export const STANDARD_SORTIERUNG: Sortierung = { feld: "datum", ab: true };
const FELDER: Feld[] = ["datum", "absender", "betreff", "anhang"];

/** Reads the stored order; anything unreadable or with an unknown field is the default. */
export function sortierungAus(roh: string | null): Sortierung {
  try {
    const o = JSON.parse(roh ?? "null");
    if (o && typeof o === "object" && FELDER.includes(o.feld) && typeof o.ab === "boolean") return { feld: o.feld, ab: o.ab };
  } catch {
    /* default */
  }
  return STANDARD_SORTIERUNG;
}

export const istStandardSortierung = (s: Sortierung) => s.feld === "datum" && s.ab;

/** The menu label of an order; `empfaenger` in sent and draft folders. */
export function sortierLabel(s: Sortierung, empfaenger: boolean): string {
  switch (s.feld) {
    case "datum":
      return s.ab ? "Neueste zuerst" : "Älteste zuerst";
    case "absender":
      return `${empfaenger ? "Empfänger" : "Absender"} ${s.ab ? "Z–A" : "A–Z"}`;
    case "betreff":
      return `Betreff ${s.ab ? "Z–A" : "A–Z"}`;
    case "anhang":
      return s.ab ? "Ohne Anhang zuerst" : "Mit Anhang zuerst";
  }
}

export const SORTIER_HINWEIS = "Nur „Neueste zuerst\" hat Datumsfächer — jede andere Ordnung reisst sie auseinander.";

const sammler = new Intl.Collator("de", { sensitivity: "base" });

/**
 * The rows in the chosen order; ties newest first. A folder list comes from the core newest first and keeps that
 * order for the default; other rows (search hits: full-text hits by rank, then meaning hits) are put in it.
 */
export function sortieren(zeilen: readonly Zeile[], s: Sortierung, empfaenger: boolean, kernOrdnung = true): Zeile[] {
  const neuZuerst = (a: Zeile, b: Zeile) => b.zeit - a.zeit;
  if (istStandardSortierung(s)) return kernOrdnung ? [...zeilen] : [...zeilen].sort(neuZuerst);
  const vergleich = (a: Zeile, b: Zeile): number => {
    switch (s.feld) {
      case "datum":
        return a.zeit - b.zeit;
      case "absender": {
        const c = sammler.compare(empfaenger ? a.an : a.von, empfaenger ? b.an : b.von);
        return s.ab ? -c : c;
      }
      case "betreff": {
        const c = sammler.compare(a.betreff, b.betreff);
        return s.ab ? -c : c;
      }
      case "anhang": {
        const c = Number(b.anhang) - Number(a.anhang);
        return s.ab ? -c : c;
      }
    }
  };
  return [...zeilen].sort((a, b) => vergleich(a, b) || neuZuerst(a, b));
}

// ---- Filters ----

export type Filter = "alle" | "ungelesen" | "markiert";
export function filtern(zeilen: readonly Zeile[], f: Filter): Zeile[] {
  if (f === "ungelesen") return zeilen.filter((z) => z.ungelesen);
  if (f === "markiert") return zeilen.filter((z) => z.markiert);
  return [...zeilen];
}

// ---- Date groups ----

const WOCHENTAGE = ["Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"];
export const MONATE = [
  "Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember",
];

/** The group name of a receive time, measured from the start of today in local time. */
export function datumsgruppe(zeit: number, jetzt: Date = new Date()): string {
  return gruppenRechner(jetzt)(zeit);
}

/**
 * The group names for one moment: the day boundaries are worked out once, then each time is placed. Every group
 * begins at the start of a local day, so the name found for one time holds for its whole day; the rows of a list
 * come day by day, so the calendar is consulted about once per day rather than once per row.
 */
function gruppenRechner(jetzt: Date): (zeit: number) => string {
  const heute = new Date(jetzt.getFullYear(), jetzt.getMonth(), jetzt.getDate());
  const tag = (d: number) => new Date(heute.getFullYear(), heute.getMonth(), heute.getDate() + d).getTime();
  const seitMontag = (heute.getDay() + 6) % 7;
  const grenzen: [number, string | null][] = [
    [tag(0), "Heute"],
    [tag(-1), "Gestern"],
    [tag(-seitMontag), null],
    [tag(-seitMontag - 7), "Letzte Woche"],
    [tag(-seitMontag - 14), "Vorletzte Woche"],
    [tag(-seitMontag - 21), "Vorvorletzte Woche"],
  ];
  const einMonatZurueck = new Date(heute.getFullYear(), heute.getMonth() - 1, heute.getDate()).getTime();
  const jahr = heute.getFullYear();
  const name = (zeit: number, d: Date) => {
    // A stand-in of which only the id is known has no time (0), not the first of January 1970.
    if (!(zeit > 0)) return "Ohne Datum";
    for (const [ab, n] of grenzen) if (zeit >= ab) return n ?? WOCHENTAGE[(d.getDay() + 6) % 7]!;
    if (d.getFullYear() === jahr || zeit >= einMonatZurueck) return MONATE[d.getMonth()]!;
    return String(d.getFullYear());
  };
  let tagAb = 0;
  let tagBis = -1;
  let tagName = "";
  return (zeit) => {
    if (zeit >= tagAb && zeit < tagBis) return tagName;
    const d = new Date(zeit);
    if (Number.isNaN(d.getTime())) return name(zeit, d);
    tagAb = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    tagBis = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
    tagName = name(zeit, d);
    return tagName;
  };
}

export interface Gruppe {
  name: string;
  zeilen: Zeile[];
}

/** A key for each group that stays unique even where a name comes twice. */
export const gruppenSchluessel = (g: Gruppe, i: number) => `${i}:${g.name}`;

/** The rows with each key once (the first stays): a message found twice is one row. */
export function einmalig(zeilen: readonly Zeile[]): Zeile[] {
  const gesehen = new Set<string>();
  return zeilen.filter((z) => !gesehen.has(z.key) && (gesehen.add(z.key), true));
}

/** Consecutive rows of the same group name. */
export function gruppieren(zeilen: readonly Zeile[], jetzt: Date = new Date()): Gruppe[] {
  const aus: Gruppe[] = [];
  const gruppe = gruppenRechner(jetzt);
  for (const z of zeilen) {
    const name = gruppe(z.zeit);
    const letzte = aus[aus.length - 1];
    if (letzte && letzte.name === name) letzte.zeilen.push(z);
    else aus.push({ name, zeilen: [z] });
  }
  return aus;
}

/**
 * The groups as far as the first `grenze` rows of open groups reach (long lists are drawn in batches); a
 * collapsed group shows its header as long as no open group before it was cut.
 */
export function gruppenBis(gruppen: readonly Gruppe[], zu: readonly string[], grenze: number): (Gruppe & { gezeigt: Zeile[] })[] {
  const aus: (Gruppe & { gezeigt: Zeile[] })[] = [];
  let rest = grenze;
  for (const g of gruppen) {
    const offen = g.name === "" || !zu.includes(g.name);
    if (offen && rest <= 0) break;
    const gezeigt = offen ? g.zeilen.slice(0, rest) : [];
    rest -= gezeigt.length;
    aus.push({ ...g, gezeigt });
    if (offen && gezeigt.length < g.zeilen.length) break;
  }
  return aus;
}

// ---- Times ----

const zwei = (n: number) => String(n).padStart(2, "0");
export const uhrzeit = (d: Date) => `${zwei(d.getHours())}:${zwei(d.getMinutes())}`;
export const datum = (d: Date) => `${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}.${d.getFullYear()}`;

/** Time of a row: today the time only, else "DD.MM.YYYY · HH:MM". */
export function zeitText(zeit: number, jetzt: Date = new Date()): string {
  const d = new Date(zeit);
  const heute = d.getFullYear() === jetzt.getFullYear() && d.getMonth() === jetzt.getMonth() && d.getDate() === jetzt.getDate();
  return heute ? uhrzeit(d) : `${datum(d)} · ${uhrzeit(d)}`;
}

// ---- Folders ----

/** The archive target: the folder with the role archive, else the first whose name begins with "archiv". */
export function archivOrdner(ordner: readonly FolderDto[]): FolderDto | null {
  return ordner.find((o) => o.role === "archive") ?? ordner.find((o) => o.name.toLowerCase().startsWith("archiv")) ?? null;
}

/** The archive entry: its label and whether it is usable. */
export function archivEintrag(ordner: readonly FolderDto[] | null, offen: string | null): { text: string; ziel: FolderDto | null } {
  if (!ordner) return { text: "Archivieren · die Ordner dieses Postfachs stehen noch nicht bereit", ziel: null };
  const a = archivOrdner(ordner);
  if (!a) return { text: "Archivieren · in diesem Postfach gibt es keinen Archiv-Ordner", ziel: null };
  if (a.id === offen) return { text: `Archivieren · liegt schon hier — ${a.name}`, ziel: null };
  return { text: `Archivieren — nach ${a.name}`, ziel: a };
}

// ---- Caches ----

/** The details cache: at most `grenze` entries, the oldest dropped first. */
export class DetailSpeicher {
  private karte = new Map<string, MessageDetailDto>();
  constructor(private readonly grenze = 50) {}
  holen(key: string): MessageDetailDto | undefined {
    return this.karte.get(key);
  }
  setzen(key: string, d: MessageDetailDto): void {
    this.karte.delete(key);
    this.karte.set(key, d);
    while (this.karte.size > this.grenze) this.karte.delete(this.karte.keys().next().value!);
  }
  leeren(): void {
    this.karte.clear();
  }
}

// ---- Undo ----

export type UndoLabel =
  | "Als gelesen markieren"
  | "Als ungelesen markieren"
  | "Markieren"
  | "Markierung lösen"
  | "Kategorien setzen"
  | "Verschieben"
  | "Löschen";

export interface UndoEintrag {
  label: UndoLabel;
  runde: number;
  anzahl: number;
  zurueck: (() => Promise<void>)[];
}

/** The undo stack: the 30 newest entries; an entry of the same label and round merges into the newest. */
export class UndoStapel {
  private stapel: UndoEintrag[] = [];
  private rundeJetzt = 0;
  private offeneRunde = false;
  constructor(private readonly grenze = 30) {}

  /** Starts one go (for example on every row of a selection); the round advances when the go ends. */
  runde<T>(gang: () => T): T {
    const aussen = !this.offeneRunde;
    this.offeneRunde = true;
    try {
      return gang();
    } finally {
      if (aussen) {
        this.offeneRunde = false;
        this.rundeJetzt++;
      }
    }
  }

  erfassen(label: UndoLabel, zurueck: () => Promise<void>): void {
    const runde = this.rundeJetzt;
    const oben = this.stapel[this.stapel.length - 1];
    if (oben && oben.label === label && oben.runde === runde) {
      oben.anzahl++;
      oben.zurueck.push(zurueck);
      return;
    }
    if (!this.offeneRunde) this.rundeJetzt++;
    this.stapel.push({ label, runde, anzahl: 1, zurueck: [zurueck] });
    while (this.stapel.length > this.grenze) this.stapel.shift();
  }

  nehmen(): UndoEintrag | undefined {
    return this.stapel.pop();
  }

  get groesse(): number {
    return this.stapel.length;
  }
}

/** The label with its count in parentheses when above 1. */
export const undoName = (e: Pick<UndoEintrag, "label" | "anzahl">) => (e.anzahl > 1 ? `${e.label} (${e.anzahl})` : e.label);

/** The rows a shift-click adds: every visible row from the anchor to the clicked one. */
export function bereich(sichtbar: readonly string[], anker: string | null, bis: string): string[] {
  const b = sichtbar.indexOf(bis);
  const a = anker === null ? -1 : sichtbar.indexOf(anker);
  if (b < 0) return [];
  if (a < 0) return [bis];
  return sichtbar.slice(Math.min(a, b), Math.max(a, b) + 1);
}

/** German digit grouping. */
export const zahl = (n: number) => n.toLocaleString("de-DE");

export const istPostausgang = (k: string | null) => k === POSTAUSGANG_WAHL;

/** The keys that move through the list and open the row they reach. */
export const LISTEN_TASTEN = ["ArrowDown", "ArrowUp", "PageDown", "PageUp", "Home", "End"] as const;
export type ListenTaste = (typeof LISTEN_TASTEN)[number];
export const istListenTaste = (k: string): k is ListenTaste => (LISTEN_TASTEN as readonly string[]).includes(k);

/**
 * The row a list key reaches from row `i` (-1: none open) among `anzahl` rows, a page being `seite` rows: the arrows
 * one row, the page keys one page, Pos1 and Ende the first and last row. Null for an empty list.
 */
export function tastenZiel(taste: ListenTaste, i: number, anzahl: number, seite: number): number | null {
  if (anzahl === 0) return null;
  const letzte = anzahl - 1;
  const schritt = Math.max(1, Math.floor(seite));
  switch (taste) {
    case "ArrowDown":
      return Math.min(letzte, i + 1);
    case "ArrowUp":
      return Math.max(0, i - 1);
    case "PageDown":
      return Math.min(letzte, Math.max(0, i) + schritt);
    case "PageUp":
      return Math.max(0, i - schritt);
    case "Home":
      return 0;
    case "End":
      return letzte;
  }
}
