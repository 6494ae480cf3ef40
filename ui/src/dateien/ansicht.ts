// The viewer's answer (`Ansicht`) as the core writes it, and the small rules the preview panel applies to it.

export type Warnung = { art: string; anzahl: number; text: string };
export type Lauf = { text: string; fett?: boolean; kursiv?: boolean; unterstrichen?: boolean; durchgestrichen?: boolean };
export type Absatzstil =
  | { art: "standard" }
  | { art: "ueberschrift"; grad: number }
  | { art: "liste"; tiefe: number; nummeriert: boolean }
  | { art: "zitat" };
export type Absatz = { stil: Absatzstil; laeufe: Lauf[] };
export type Zelle = { absaetze: Absatz[] };
export type Block = ({ art: "absatz" } & Absatz) | { art: "tabelle"; zeilen: Zelle[][] };
export type Dokument = { bloecke: Block[]; warnungen: Warnung[] };
export type Feld = { text: string; zahl?: boolean; formel?: boolean };
export type Blatt = { name: string; zeilen: Feld[][] };
export type Mappe = { blaetter: Blatt[]; warnungen: Warnung[] };
export type Klartext = { text: string; kodierung: string; warnungen: Warnung[] };
export type Bild = { art: string; daten: string; bytes: number };
export type Pdf = { daten: string; bytes: number };
export type Video = { art: string; daten: string; bytes: number; url: string };

export type Ansicht =
  | { art: "text"; name: string; dokument: Dokument }
  | { art: "mappe"; name: string; mappe: Mappe }
  | { art: "klartext"; name: string; klartext: Klartext }
  | { art: "bild"; name: string; bild: Bild }
  | { art: "pdf"; name: string; pdf: Pdf }
  | { art: "video"; name: string; video: Video };

/** What the panel shows: an attachment of a stored mail, a local file by path, or a file chosen in the browser. */
export type Quelle =
  | { art: "anhang"; id: string; konto: string | null; anhang: string; name: string }
  | { art: "pfad"; pfad: string }
  | { art: "datei"; datei: File };

const ZEIGBAR = [".docx", ".docm", ".xlsx", ".xlsm", ".txt", ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".pdf", ".mp4", ".m4v", ".webm", ".ogv", ".mov"];

/** The panel's own test whether a name can be shown (the core's rule, without asking it). */
export function zeigbar(name: string): boolean {
  const n = name.trim().toLowerCase();
  return ZEIGBAR.some((e) => n.endsWith(e));
}

export function titelVon(q: Quelle): string {
  if (q.art === "anhang") return q.name;
  if (q.art === "pfad") {
    const i = q.pfad.lastIndexOf("/");
    return i < 0 ? q.pfad : q.pfad.slice(i + 1);
  }
  return q.datei.name;
}

/** Column letters: 0 → A, 25 → Z, 26 → AA. */
export function spaltenname(i: number): string {
  let n = i + 1;
  let s = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    s = String.fromCharCode(65 + r) + s;
    n = Math.floor((n - 1) / 26);
  }
  return s;
}

export const UEBERSCHRIFT_PX = [21, 18, 16, 14.5, 13.5, 13];
export function ueberschriftPx(grad: number): number {
  return UEBERSCHRIFT_PX[Math.min(6, Math.max(1, Math.round(grad))) - 1];
}

/**
 * What the browser tab says after it handed a file or folder to the system: the program opens on the computer
 * running Vexo Pavon, in a window of its own, and the tab itself shows nothing of it. Null in the desktop window,
 * where the program is seen to open.
 */
export function uebergebenText(was: "datei" | "ordner", name: string, transport: string): string | null {
  if (transport !== "browser") return null;
  return was === "datei"
    ? `„${name}“ ist an das Standardprogramm übergeben — es öffnet sich auf diesem Rechner in einem eigenen Fenster, nicht hier im Browser.`
    : `„${name}“ ist an die Dateiverwaltung übergeben — sie öffnet sich auf diesem Rechner in einem eigenen Fenster, nicht hier im Browser.`;
}

export const PDF_NICHT_DRUCKBAR = "Dieses PDF lässt sich nicht zeichnen — und darum auch nicht drucken.";

export const DATEI_GRENZE = 12_582_912;
export function zuGrossText(name: string, bytes: number): string {
  return `„${name}“ ist ${Math.round(bytes / 1_048_576)} MB gross. Der Betrachter nimmt bis ${DATEI_GRENZE / 1_048_576} MB — darüber steht das Fenster zu lange still.`;
}

export type Lage = { x: number; y: number; w: number; h: number };
export const LAGE_SCHLUESSEL = "zarn.dokument.lage";

/** The remembered place, unless it lies outside the window. */
export function gemerkteLage(text: string | null, breite: number, hoehe: number): Lage | null {
  if (!text) return null;
  try {
    const l = JSON.parse(text) as Partial<Lage>;
    if ([l.x, l.y, l.w, l.h].some((v) => typeof v !== "number" || !Number.isFinite(v))) return null;
    if ((l.x as number) > breite - 120 || (l.y as number) > hoehe - 60) return null;
    return l as Lage;
  } catch {
    return null;
  }
}

/** A panel size clamped to at least 480 × 360 and at most 96 % × 94 % of the window. */
function groesseKlemmen(w: number, h: number, breite: number, hoehe: number): { w: number; h: number } {
  return {
    w: Math.round(Math.max(480, Math.min(w, breite * 0.96))),
    h: Math.round(Math.max(360, Math.min(h, hoehe * 0.94))),
  };
}

/**
 * The panel pulled inside a window of this size: its size clamped as above, its place moved so that the whole panel
 * — above all the header with the close button — lies inside the window, at least 4 pixels from the left and top.
 * Answers `l` itself when nothing changes.
 */
export function lageEinpassen(l: Lage, breite: number, hoehe: number): Lage {
  const { w, h } = groesseKlemmen(l.w, l.h, breite, hoehe);
  const x = Math.round(Math.max(4, Math.min(l.x, breite - w)));
  const y = Math.round(Math.max(4, Math.min(l.y, hoehe - h)));
  return x === l.x && y === l.y && w === l.w && h === l.h ? l : { x, y, w, h };
}

/**
 * Without a remembered place: centred, at most 860 × 680 and 94 % × 88 % of the window; sizes clamped to 480 × 360
 * and 96 % × 94 %. A remembered place is pulled inside the window.
 */
export function startLage(gemerkt: Lage | null, breite: number, hoehe: number): Lage {
  if (gemerkt) return lageEinpassen(gemerkt, breite, hoehe);
  const { w, h } = groesseKlemmen(Math.min(860, breite * 0.94), Math.min(680, hoehe * 0.88), breite, hoehe);
  return { x: Math.round(Math.max(8, (breite - w) / 2)), y: Math.round(Math.max(8, (hoehe - h) / 2)), w, h };
}

export function base64Bytes(b64: string): Uint8Array<ArrayBuffer> {
  const roh = atob(b64);
  const aus = new Uint8Array(roh.length);
  for (let i = 0; i < roh.length; i++) aus[i] = roh.charCodeAt(i);
  return aus;
}
