// The readers of a chat message's markup without React: fenced blocks, tables, links, sources and the chart's
// geometry. Everything here reads text that a model or a mail wrote: nothing becomes HTML, every block is capped,
// and what cannot be used falls back to the text as written.

export const GRENZEN = { vorschlaege: 4, vorschlag: 120, karten: 12, kartenfeld: 600, kennzahlen: 8, diagramm: 24 } as const;

export type Abschnitt = { art: "text"; text: string } | { art: "block"; tag: string; inhalt: string; roh: string };

/** Splits a message at its fenced blocks (three backticks, an optional tag of letters, the content, three backticks). */
export function abschnitte(text: string): Abschnitt[] {
  const aus: Abschnitt[] = [];
  const muster = /```([a-zA-ZäöüÄÖÜ]*)[ \t]*\n?([\s\S]*?)```/g;
  let bis = 0;
  for (const m of text.matchAll(muster)) {
    if (m.index > bis) aus.push({ art: "text", text: text.slice(bis, m.index) });
    aus.push({ art: "block", tag: m[1].toLowerCase(), inhalt: m[2], roh: m[0] });
    bis = m.index + m[0].length;
  }
  if (bis < text.length) aus.push({ art: "text", text: text.slice(bis) });
  return aus;
}

const zeichen = (s: string) => [...s];
/** Cuts a text to n characters (code points, so no emoji is split). */
export const kappen = (s: string, n: number) => (s.length <= n ? s : zeichen(s).slice(0, n).join(""));

function jsonLesen(inhalt: string): unknown {
  try {
    return JSON.parse(inhalt.trim());
  } catch {
    return undefined;
  }
}
const istObjekt = (w: unknown): w is Record<string, unknown> => !!w && typeof w === "object" && !Array.isArray(w);

/** Suggestion chips: the non-empty texts, trimmed and cut; null when nothing is usable. */
export function vorschlaegeLesen(inhalt: string): string[] | null {
  const w = jsonLesen(inhalt);
  if (!Array.isArray(w)) return null;
  const aus = w
    .filter((x): x is string => typeof x === "string" && x.trim() !== "")
    .map((x) => kappen(x.trim(), GRENZEN.vorschlag))
    .slice(0, GRENZEN.vorschlaege);
  return aus.length ? aus : null;
}

export const KARTEN_ARTEN = ["mail", "kontakt", "termin", "dokument", "notiz"] as const;
export type KartenArt = (typeof KARTEN_ARTEN)[number];
export type Karte = { art: KartenArt } & Record<string, string | boolean>;

/** Item cards: objects of a known kind; of their other keys texts (cut), booleans and numbers (as text) stay. */
export function kartenLesen(inhalt: string): Karte[] | null {
  const w = jsonLesen(inhalt);
  if (!Array.isArray(w)) return null;
  const aus: Karte[] = [];
  for (const x of w) {
    if (!istObjekt(x) || !KARTEN_ARTEN.includes(x.art as KartenArt)) continue;
    const k: Record<string, string | boolean> = {};
    for (const [s, v] of Object.entries(x)) {
      if (s === "art") continue;
      if (typeof v === "string") k[s] = kappen(v, GRENZEN.kartenfeld);
      else if (typeof v === "boolean") k[s] = v;
      else if (typeof v === "number" && Number.isFinite(v)) k[s] = String(v);
    }
    aus.push({ ...k, art: x.art as KartenArt });
    if (aus.length === GRENZEN.karten) break;
  }
  return aus.length ? aus : null;
}

export interface Kennzahl {
  titel: string;
  wert: string;
  hinweis: string | null;
}
const alsText = (v: unknown): string | null =>
  typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : null;

/** Key figures: title and value (as texts) are needed, a hint is optional. */
export function kennzahlenLesen(inhalt: string): Kennzahl[] | null {
  const w = jsonLesen(inhalt);
  if (!Array.isArray(w)) return null;
  const aus: Kennzahl[] = [];
  for (const x of w) {
    if (!istObjekt(x)) continue;
    const titel = alsText(x.titel);
    const wert = alsText(x.wert);
    if (!titel || !wert) continue;
    const hinweis = alsText(x.hinweis);
    aus.push({ titel: kappen(titel, GRENZEN.kartenfeld), wert: kappen(wert, GRENZEN.kartenfeld), hinweis: hinweis ? kappen(hinweis, GRENZEN.kartenfeld) : null });
    if (aus.length === GRENZEN.kennzahlen) break;
  }
  return aus.length ? aus : null;
}

export interface Diagramm {
  linie: boolean;
  titel: string;
  einheit: string;
  werte: { name: string; wert: number }[];
}

/** A chart: named finite values, a line chart for `art` "linie", else bars. */
export function diagrammLesen(inhalt: string): Diagramm | null {
  const w = jsonLesen(inhalt);
  if (!istObjekt(w) || !Array.isArray(w.werte)) return null;
  const werte: Diagramm["werte"] = [];
  for (const x of w.werte) {
    if (!istObjekt(x) || typeof x.name !== "string" || x.name.trim() === "") continue;
    if (typeof x.wert !== "number" || !Number.isFinite(x.wert)) continue;
    werte.push({ name: kappen(x.name, GRENZEN.kartenfeld), wert: x.wert });
    if (werte.length === GRENZEN.diagramm) break;
  }
  if (!werte.length) return null;
  const text = (v: unknown) => (typeof v === "string" ? kappen(v, GRENZEN.kartenfeld) : "");
  return { linie: w.art === "linie", titel: text(w.titel), einheit: text(w.einheit), werte };
}

// ---- plain text: tables and paragraphs

export type TextTeil =
  | { art: "absatz"; text: string }
  | { art: "tabelle"; kopf: string[]; zeilen: string[][]; rechts: boolean[] };

const TRENNZEILE = /^\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/;
const ZAHLZELLE = /^[+\-−]?[\d., ]+(?:(?:%|€|h|Std)\.?)?$/;

function zellen(zeile: string): string[] {
  let z = zeile.trim();
  if (z.startsWith("|")) z = z.slice(1);
  if (z.endsWith("|")) z = z.slice(0, -1);
  return z.split("|").map((c) => c.trim());
}

/** Paragraphs (separated by empty lines) and tables (a "|" line over a separator line) of a plain text. */
export function textTeile(text: string): TextTeil[] {
  const zeilen = text.split("\n");
  const aus: TextTeil[] = [];
  let absatz: string[] = [];
  const absatzEnde = () => {
    const t = absatz.join("\n").trim();
    if (t) aus.push({ art: "absatz", text: t });
    absatz = [];
  };
  for (let i = 0; i < zeilen.length; i++) {
    const z = zeilen[i];
    if (z.startsWith("|") && i + 1 < zeilen.length && TRENNZEILE.test(zeilen[i + 1])) {
      absatzEnde();
      const kopf = zellen(z);
      const reihen: string[][] = [];
      i += 2;
      while (i < zeilen.length && zeilen[i].startsWith("|")) reihen.push(zellen(zeilen[i++]));
      i--;
      const spalten = Math.max(kopf.length, ...reihen.map((r) => r.length));
      const rechts = Array.from({ length: spalten }, (_, s) => {
        const belegt = reihen.map((r) => r[s] ?? "").filter((c) => c !== "");
        return reihen.length > 0 && belegt.every((c) => ZAHLZELLE.test(c));
      });
      aus.push({ art: "tabelle", kopf, zeilen: reihen, rechts });
    } else if (z.trim() === "") absatzEnde();
    else absatz.push(z);
  }
  absatzEnde();
  return aus;
}

// ---- links

/** The address when it is http or https without user name or password, else null. */
export function sichereAdresse(adresse: unknown): URL | null {
  if (typeof adresse !== "string") return null;
  let u: URL;
  try {
    u = new URL(adresse.trim());
  } catch {
    return null;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") return null;
  if (u.username || u.password || !u.hostname) return null;
  return u;
}
export const hostOhneWww = (u: URL) => u.hostname.replace(/^www\./i, "");

export type LinkTeil = { text: string } | { text: string; url: string; host: string };

/** A text with its Markdown links: safe ones become links, every other construct stays as written. */
export function linkTeile(text: string): LinkTeil[] {
  const aus: LinkTeil[] = [];
  let bis = 0;
  for (const m of text.matchAll(/\[([^\]\n]+)\]\(([^()\s]+)\)/g)) {
    const u = sichereAdresse(m[2]);
    if (!u) continue;
    if (m.index > bis) aus.push({ text: text.slice(bis, m.index) });
    aus.push({ text: m[1], url: u.href, host: hostOhneWww(u) });
    bis = m.index + m[0].length;
  }
  if (bis < text.length) aus.push({ text: text.slice(bis) });
  return aus;
}

// ---- sources

export interface Quelle {
  titel: string;
  url: string | null;
  host: string | null;
  zusatz: string[];
}

/** The sources box of a "quellen" message, or null when its text is not the expected JSON. */
export function quellenLesen(text: string): { anbindung: string; quellen: Quelle[] } | null {
  const w = jsonLesen(text);
  if (!istObjekt(w) || !Array.isArray(w.quellen)) return null;
  const feld = (o: Record<string, unknown>, k: string) => {
    const v = alsText(o[k]);
    return v && v.trim() ? kappen(v, GRENZEN.kartenfeld) : null;
  };
  const quellen = w.quellen.filter(istObjekt).map((q): Quelle => {
    const u = sichereAdresse(q.url);
    const stelle = feld(q, "stelle");
    const stand = feld(q, "aktualisiert");
    return {
      titel: feld(q, "titel") ?? feld(q, "kennung") ?? "Dokument",
      url: u?.href ?? null,
      host: u ? hostOhneWww(u) : null,
      zusatz: [stelle, stand && `Stand ${stand}`].filter((x): x is string => !!x),
    };
  });
  return { anbindung: (typeof w.anbindung === "string" && w.anbindung.trim()) || "Unternehmenswissen", quellen };
}

// ---- numbers, dates and the chart

const deZahl = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 2 });
export const zahlDe = (n: number) => deZahl.format(n);

/** A card date: a millisecond number or a date text; null when it is no date. */
export function datumLesen(w: string | boolean | undefined): Date | null {
  if (typeof w !== "string" || w.trim() === "") return null;
  const d = /^-?\d+$/.test(w.trim()) ? new Date(Number(w)) : new Date(w);
  return Number.isNaN(d.getTime()) ? null : d;
}
const zwei = (n: number) => String(n).padStart(2, "0");
/** "Mo., 14.12. 09:30": card item dates with the short weekday. */
export function kartenDatum(d: Date) {
  const tag = d.toLocaleDateString("de-DE", { weekday: "short" });
  return `${tag}, ${zwei(d.getDate())}.${zwei(d.getMonth() + 1)}. ${zwei(d.getHours())}:${zwei(d.getMinutes())}`;
}
export const uhrzeit = (d: Date) => `${zwei(d.getHours())}:${zwei(d.getMinutes())}`;

export const DIAGRAMM_BREITE = 320;
export const DIAGRAMM_HOEHE = 132;
const OBEN = 14;
const UNTEN = 18;
const SEITE = 6;

export interface DiagrammPunkt {
  name: string;
  wert: number;
  x: number;
  y: number;
  breite: number;
  wertZeigen: boolean;
  nameZeigen: boolean;
  kurzname: string;
}

/** Where the values stand in the 320 × 132 drawing, which labels show, and the zero line. */
export function diagrammMasse(d: Diagramm): { punkte: DiagrammPunkt[]; null_y: number } {
  const werte = d.werte.map((w) => w.wert);
  const unten = Math.min(0, ...werte);
  const oben = Math.max(0, ...werte);
  const spanne = oben - unten || 1;
  const hoehe = DIAGRAMM_HOEHE - OBEN - UNTEN;
  const y = (v: number) => OBEN + ((oben - v) / spanne) * hoehe;
  const schritt = (DIAGRAMM_BREITE - 2 * SEITE) / d.werte.length;
  const groesster = werte.indexOf(Math.max(...werte));
  const letzter = werte.length - 1;
  const punkte = d.werte.map((w, i) => ({
    name: w.name,
    wert: w.wert,
    x: SEITE + schritt * (i + 0.5),
    y: y(w.wert),
    breite: Math.max(2, schritt * 0.62),
    wertZeigen: d.linie ? i === groesster || i === letzter : werte.length <= 8 || i === groesster,
    nameZeigen: werte.length <= 12 || i % 2 === 0,
    kurzname: zeichen(w.name).length > 6 ? `${zeichen(w.name).slice(0, 5).join("")}…` : w.name,
  }));
  return { punkte, null_y: y(0) };
}

/** The chart's accessible name: "Umsatz: Jan: 12 €, Feb: 14 €". */
export function diagrammName(d: Diagramm) {
  const einheit = d.einheit ? ` ${d.einheit}` : "";
  return `${d.titel || "Diagramm"}: ${d.werte.map((w) => `${w.name}: ${zahlDe(w.wert)}${einheit}`).join(", ")}`;
}
