// What the files screen and the file chooser do in the page: reading the core's listings, filtering, sorting,
// size and date texts, type icons and the path bar. The core lists; everything here only arranges.

export interface Ort {
  name: string;
  pfad: string;
  laufwerk: boolean;
}

export interface Eintrag {
  name: string;
  pfad: string;
  ordner: boolean;
  groesse: number | null;
  geaendert: number | null;
  zeigbar: boolean;
}

export interface Ordnerinhalt {
  pfad: string;
  name: string;
  aufwaerts: string | null;
  eintraege: Eintrag[];
  gekuerzt: boolean;
}

export interface Anhangdatei {
  name: string;
  art: string;
  groesse: number;
  daten: string;
}

export const SCHLUESSEL = {
  ordner: "korbel.dateien.ordner",
  ordnung: "korbel.dateien.ordnung",
  kacheln: "korbel.dateien.kacheln",
  wahlOrdner: "korbel.anhang.ordner",
} as const;

export type Ordnung = "az" | "za" | "neu";
export type WahlSortierung = "name" | "geaendert" | "groesse" | "typ";
export type WahlTyp = "alle" | "dateien" | "dokumente" | "bilder" | "ordner";
export type WahlAlter = "alle" | "7" | "30";

export const VORSCHAU_GRENZE = 8_388_608;
export const TAG_MS = 86_400_000;

export function gespeichert(schluessel: string): string {
  try {
    return localStorage.getItem(schluessel) ?? "";
  } catch {
    return "";
  }
}

export function speichern(schluessel: string, wert: string): void {
  try {
    localStorage.setItem(schluessel, wert);
  } catch {
    // Private windows may refuse storage; the setting then lasts for this page only.
  }
}

const text = (x: unknown) => (typeof x === "string" ? x : "");
const zahl = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : null);

export function orteAus(x: unknown): Ort[] {
  if (!Array.isArray(x)) return [];
  return x
    .filter((o): o is Record<string, unknown> => !!o && typeof o === "object")
    .map((o) => ({ name: text(o.name), pfad: text(o.pfad), laufwerk: o.laufwerk === true }))
    .filter((o) => o.pfad !== "");
}

export function inhaltAus(x: unknown): Ordnerinhalt {
  const o = (x && typeof x === "object" ? x : {}) as Record<string, unknown>;
  const eintraege = Array.isArray(o.eintraege) ? o.eintraege : [];
  return {
    pfad: text(o.pfad),
    name: text(o.name),
    aufwaerts: typeof o.aufwaerts === "string" ? o.aufwaerts : null,
    gekuerzt: o.gekuerzt === true,
    eintraege: eintraege
      .filter((e): e is Record<string, unknown> => !!e && typeof e === "object")
      .map((e) => ({
        name: text(e.name),
        pfad: text(e.pfad),
        ordner: e.ordner === true,
        groesse: zahl(e.groesse),
        geaendert: zahl(e.geaendert),
        zeigbar: e.zeigbar === true,
      })),
  };
}

export function anhangdateiAus(x: unknown): Anhangdatei {
  const o = (x && typeof x === "object" ? x : {}) as Record<string, unknown>;
  return { name: text(o.name), art: text(o.art) || "application/octet-stream", groesse: zahl(o.groesse) ?? 0, daten: text(o.daten) };
}

/** A size as the files screen writes it: B, whole KB, MB with one decimal below 10 MB. */
export function groesseKurz(bytes: number | null): string {
  if (bytes === null) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  const mb = bytes / 1_048_576;
  return bytes < 10_485_760 ? `${mb.toFixed(1).replace(".", ",")} MB` : `${Math.round(mb)} MB`;
}

const zwei = (n: number) => String(n).padStart(2, "0");

/** Today's entries by their time of day, older ones by their date. */
export function datumKurz(ms: number | null, jetzt = new Date()): string {
  if (ms === null) return "";
  const d = new Date(ms);
  const mitternacht = new Date(jetzt.getFullYear(), jetzt.getMonth(), jetzt.getDate()).getTime();
  if (ms >= mitternacht) return `${zwei(d.getHours())}:${zwei(d.getMinutes())}`;
  return `${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}.${d.getFullYear()}`;
}

/** The chooser's date: German short date and short time. */
export function datumWahl(ms: number | null): string {
  if (ms === null) return "";
  return new Date(ms).toLocaleString("de-DE", { dateStyle: "short", timeStyle: "short" });
}

const endetAuf = (name: string, enden: readonly string[]) => {
  const n = name.toLowerCase();
  return enden.some((e) => n.endsWith(e));
};

const BILDER = [".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"];

export function typIcon(e: Pick<Eintrag, "name" | "ordner">): string {
  if (e.ordner) return "ph ph-folder";
  if (endetAuf(e.name, [".docx", ".docm"])) return "ph ph-file-doc";
  if (endetAuf(e.name, [".xlsx", ".xlsm", ".csv"])) return "ph ph-file-xls";
  if (endetAuf(e.name, [".pdf"])) return "ph ph-file-pdf";
  if (endetAuf(e.name, [".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"])) return "ph ph-file-image";
  if (endetAuf(e.name, [".zip", ".7z", ".rar"])) return "ph ph-file-zip";
  return "ph ph-file";
}

/** What a tile's thumbnail is made from: an image, the first page of a PDF, or nothing. */
export function vorschauArt(name: string): "bild" | "pdf" | null {
  if (endetAuf(name, BILDER)) return "bild";
  if (endetAuf(name, [".pdf"])) return "pdf";
  return null;
}

const ordnerZuerst = (a: Eintrag, b: Eintrag) => (a.ordner === b.ordner ? 0 : a.ordner ? -1 : 1);

const namenVergleich = new Intl.Collator("de", { sensitivity: "base", numeric: true });
const wahlVergleich = new Intl.Collator("de", { sensitivity: "base" });

/** The files screen: entries whose name holds the filter, in the chosen order (folders always first). */
export function browserZeigen(eintraege: readonly Eintrag[], filter: string, ordnung: Ordnung): Eintrag[] {
  const f = filter.trim().toLowerCase();
  const gefiltert = f === "" ? [...eintraege] : eintraege.filter((e) => e.name.toLowerCase().includes(f));
  return gefiltert.sort((a, b) => {
    const o = ordnerZuerst(a, b);
    if (o !== 0) return o;
    if (ordnung === "neu") {
      const d = (b.geaendert ?? -1) - (a.geaendert ?? -1);
      if (d !== 0) return d;
    }
    const n = namenVergleich.compare(a.name, b.name);
    return ordnung === "za" ? -n : n;
  });
}

const DOKUMENTE = ["pdf", "doc", "docx", "docm", "xls", "xlsx", "xlsm", "ppt", "pptx", "txt", "csv"];
const BILD_ENDUNGEN = ["png", "jpg", "jpeg", "gif", "bmp", "webp"];

export function endung(name: string): string {
  const i = name.lastIndexOf(".");
  return i < 0 ? "" : name.slice(i + 1).toLowerCase();
}

export interface WahlFilter {
  text: string;
  typ: WahlTyp;
  alter: WahlAlter;
  sortierung: WahlSortierung;
  absteigend: boolean;
}

export const WAHL_STANDARD: WahlFilter = { text: "", typ: "alle", alter: "alle", sortierung: "name", absteigend: false };

export function wahlGefiltert(f: WahlFilter): boolean {
  return f.text.trim() !== "" || f.typ !== "alle" || f.alter !== "alle";
}

/** The chooser: what the filters keep, sorted by the chosen key (folders first, ties by name). */
export function wahlZeigen(eintraege: readonly Eintrag[], f: WahlFilter, jetzt = Date.now()): Eintrag[] {
  const t = f.text.trim().toLowerCase();
  const grenze = f.alter === "alle" ? null : jetzt - Number(f.alter) * TAG_MS;
  const behalten = (e: Eintrag) => {
    if (t !== "" && !e.name.toLowerCase().includes(t)) return false;
    if (f.typ === "ordner" && !e.ordner) return false;
    if (f.typ === "dateien" && e.ordner) return false;
    if (f.typ === "dokumente" && !e.ordner && !DOKUMENTE.includes(endung(e.name))) return false;
    if (f.typ === "bilder" && !e.ordner && !BILD_ENDUNGEN.includes(endung(e.name))) return false;
    if (grenze !== null && !e.ordner && (e.geaendert === null || e.geaendert < grenze)) return false;
    return true;
  };
  const schluessel = (a: Eintrag, b: Eintrag): number => {
    switch (f.sortierung) {
      case "typ":
        return endung(a.name) < endung(b.name) ? -1 : endung(a.name) > endung(b.name) ? 1 : 0;
      case "geaendert":
        return (a.geaendert ?? -1) - (b.geaendert ?? -1);
      case "groesse":
        return (a.groesse ?? -1) - (b.groesse ?? -1);
      default:
        return wahlVergleich.compare(a.name, b.name);
    }
  };
  return eintraege.filter(behalten).sort((a, b) => {
    const o = ordnerZuerst(a, b);
    if (o !== 0) return o;
    const k = schluessel(a, b);
    if (k !== 0) return f.absteigend ? -k : k;
    return wahlVergleich.compare(a.name, b.name);
  });
}

/**
 * The path bar's buttons: each part with the path up to it. Linux paths split at "/", the root being the first
 * part; paths of the sample drive (and other backslash paths) split at backslashes.
 */
export function pfadTeile(pfad: string): { name: string; pfad: string }[] {
  if (pfad.includes("\\")) {
    const teile = pfad.split("\\").filter((t) => t !== "");
    return teile.map((t, i) => ({ name: t, pfad: i === 0 ? `${t}\\` : teile.slice(0, i + 1).join("\\") }));
  }
  const teile = pfad.split("/").filter((t) => t !== "");
  const wurzel = pfad.startsWith("/");
  const r = wurzel ? [{ name: "/", pfad: "/" }] : [];
  teile.forEach((t, i) => r.push({ name: t, pfad: (wurzel ? "/" : "") + teile.slice(0, i + 1).join("/") }));
  return r.length ? r : [{ name: pfad, pfad }];
}

/** The file name at the end of a path. */
export function dateiname(pfad: string): string {
  const i = Math.max(pfad.lastIndexOf("/"), pfad.lastIndexOf("\\"));
  return i < 0 ? pfad : pfad.slice(i + 1);
}
