// The compose screen's rules: prefill per mode, address lines, signatures, what is sent.
import type { AdresseDto, KontoDto, MessageDetailDto, UebernahmeAnhangDto } from "../api";
import { MONATE, uhrzeit } from "./liste";
import { esc, htmlReinigen, ohneFremdeBilder } from "./html";
import { adressFehler, adressenAus, chipsAlsZeile, TRENNER, zeileZerlegen } from "./adresszeile";

export { ohneFremdeBilder } from "./html";
export { adressFehler, adressenAus, blankeAdresse, chipsAlsZeile, falscheAdressen, falscheAdressenText, zeileZerlegen } from "./adresszeile";

export type Modus = "antwort" | "allen" | "weiter" | "entwurf";

export interface EigenerAnhang {
  name: string;
  art: string;
  daten: string;
  groesse: number;
}

/** The intermediate state that carries a compose dialog into a compose window. */
export interface Zwischenstand {
  mailId: string | null;
  konto: string | null;
  modus: Modus;
  an: string;
  cc: string;
  bcc: string;
  betreff: string;
  html: string;
  von: string;
  signatur: string | null;
  anhaenge: EigenerAnhang[];
  uebernahme?: string | null;
}

export const LEERZEILE = "<div><br></div>";
export const ZITAT_STIL = "border-left:2px solid #a9aec2;margin:4px 0 0 0;padding:0 0 0 10px";

/** The long German date: "3. März 2026". */
export function langesDatum(d: Date): string {
  return `${d.getDate()}. ${MONATE[d.getMonth()]} ${d.getFullYear()}`;
}

/** Text lines each in a div (empty lines as an empty line). */
export function zeilenAlsDivs(zeilen: readonly string[]): string {
  return zeilen
    .flatMap((z) => z.split("\n"))
    .map((z) => (z === "" ? LEERZEILE : `<div>${esc(z)}</div>`))
    .join("");
}

/** A plain text as divs, paragraphs (split at blank lines) separated by an empty line. */
export function textAlsHtml(text: string): string {
  return text
    .split(/\n\s*\n/)
    .map((absatz) => absatz.split("\n").map((z) => `<div>${esc(z)}</div>`).join(""))
    .join(LEERZEILE);
}

function koerperDerBezugsnachricht(m: MessageDetailDto): string {
  if (m.html) return ohneFremdeBilder(htmlReinigen(m.html));
  return zeilenAlsDivs(m.body);
}

export interface Vorbelegung {
  an: string;
  cc: string;
  betreff: string;
  html: string;
}

const gleich = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** Subject, lines and body of a compose form opened on a reference message. */
export function vorbelegen(modus: Modus, m: MessageDetailDto, eigen: string, antworttext = ""): Vorbelegung {
  const zeit = new Date(m.receivedAt);
  if (modus === "entwurf") {
    return {
      an: m.anListe.map((a) => a.email).join(", "),
      cc: m.ccListe.map((a) => a.email).join(", "),
      betreff: m.subject,
      html: m.html ? m.html : m.body.map((absatz) => zeilenAlsDivs([absatz])).join(LEERZEILE),
    };
  }
  if (modus === "weiter") {
    const kopf = [
      "-------- Weitergeleitete Nachricht --------",
      `Von: ${m.fromLabel} <${m.fromEmail}>`,
      `Datum: ${langesDatum(zeit)}, ${uhrzeit(zeit)}`,
      `Betreff: ${m.subject}`,
      ...(m.anListe.length > 0 ? [`An: ${m.anListe.map((a) => a.email).join(", ")}`] : []),
    ];
    const zitat = `<div data-zarn-zitat="">${kopf.map((z) => `<div>${esc(z)}</div>`).join("")}${LEERZEILE}${koerperDerBezugsnachricht(m)}</div>`;
    return {
      an: "",
      cc: "",
      betreff: m.subject.startsWith("WG: ") ? m.subject : `WG: ${m.subject}`,
      html: LEERZEILE + LEERZEILE + zitat,
    };
  }
  const an =
    modus === "allen"
      ? [m.fromEmail, ...m.anListe.map((a) => a.email).filter((a) => !gleich(a, eigen) && !gleich(a, m.fromEmail))]
      : [m.fromEmail];
  const cc = modus === "allen" ? m.ccListe.map((a) => a.email).filter((a) => !gleich(a, eigen)) : [];
  const vorne = antworttext.trim() !== "" ? textAlsHtml(antworttext.trim()) : "";
  const zitat =
    `<div data-zarn-zitat="">` +
    `<div>${esc(`Am ${langesDatum(zeit)} um ${uhrzeit(zeit)} schrieb ${m.fromLabel} <${m.fromEmail}>:`)}</div>` +
    `<blockquote style="${ZITAT_STIL}">${koerperDerBezugsnachricht(m)}</blockquote></div>`;
  return {
    an: an.filter((a) => a !== "").join(", "),
    cc: cc.join(", "),
    betreff: m.subject.startsWith("Re: ") ? m.subject : `Re: ${m.subject}`,
    html: vorne + LEERZEILE + LEERZEILE + zitat,
  };
}

/**
 * The note a reply to all or a continued draft shows above its recipients when the stored copy of the message holds
 * only part of its recipient lists (its `hinweis` names them "An: 4.995 von 50.000 Empfängern"): the lines then reach
 * only the stored ones. Null when nothing of the lines the mode takes over was cut.
 */
export function gekuerzteEmpfaenger(modus: Modus, m: MessageDetailDto | null): string | null {
  if (!m?.hinweis || (modus !== "allen" && modus !== "entwurf")) return null;
  const listen = modus === "allen" ? ["An", "Cc"] : ["An", "Cc", "Bcc"];
  const alle = Array.from(m.hinweis.matchAll(/\b(An|Cc|Bcc): ([\d.]+) von ([\d.]+) Empfängern/g));
  const teile = alle.filter((t) => listen.includes(t[1]!));
  const wer = modus === "allen" ? "der Nachricht" : "dieses Entwurfs";
  const wohin = modus === "allen" ? "die Antwort geht nur an die gespeicherten Empfänger" : "er geht nur an die gespeicherten Empfänger";
  // A note in another wording that still speaks of recipients: said without the numbers.
  if (alle.length === 0) return /Empfänger/.test(m.hinweis) ? `Die Empfängerliste ${wer} ist nur gekürzt gespeichert — ${wohin}.` : null;
  if (teile.length === 0) return null;
  const zahlen = teile.map((t) => `${t[1]}: ${t[2]} von ${t[3]}`).join(", ");
  return `Die Empfängerliste ${wer} ist nur gekürzt gespeichert (${zahlen}) — ${wohin}.`;
}

const BLOCK = /^(DIV|P|UL|OL|BLOCKQUOTE|PRE|TABLE|H[1-4]|HR)$/;

/**
 * What the user typed into the editing area, as blocks to go above a prefill: each block as it is, a run of text
 * and inline elements (a first line typed into the empty area) wrapped into a block of its own. Nothing when
 * nothing but white space was typed.
 */
export function getipptAlsBloecke(editor: HTMLElement): { html: string; bloecke: number } {
  if ((editor.textContent ?? "").trim() === "" && !editor.querySelector("img")) return { html: "", bloecke: 0 };
  const teile: string[] = [];
  let zeile = "";
  const zeileAbschliessen = () => {
    if (zeile !== "") teile.push(`<div>${zeile}</div>`);
    zeile = "";
  };
  for (const n of Array.from(editor.childNodes)) {
    if (n instanceof Element && BLOCK.test(n.tagName)) {
      zeileAbschliessen();
      teile.push(n.outerHTML);
    } else if (n instanceof Element) zeile += n.outerHTML;
    else if (n.nodeType === Node.TEXT_NODE) zeile += esc(n.textContent ?? "");
  }
  zeileAbschliessen();
  return { html: teile.join(""), bloecke: teile.length };
}

/** The sender as sent: null when it is the first connected account (or, without one, the current one). */
export function kontoFuerVersand(von: string, konten: readonly KontoDto[], aktuell: string | null): string | null {
  const v = von.trim();
  if (v === "") return null;
  const erstes = konten.find((k) => k.verbunden)?.adresse ?? aktuell ?? "";
  return gleich(v, erstes) ? null : v;
}

// ---- Address completion ----

/** At most 6 cached addresses containing the fragment (2 characters or more) that are not in the line yet. */
export function vorschlaege(zeile: string, cache: readonly AdresseDto[]): AdresseDto[] {
  const { chips, fragment } = zeileZerlegen(zeile);
  const f = fragment.trim().toLowerCase();
  if (f.length < 2) return [];
  const drin = new Set(chips.map((c) => c.toLowerCase()));
  return cache
    .filter((a) => !drin.has(a.email.toLowerCase()))
    .filter((a) => a.email.toLowerCase().includes(f) || (a.name ?? "").toLowerCase().includes(f))
    .slice(0, 6);
}

/**
 * The address a fragment becomes when the user ends it. By Tab or Enter ("taste"): the offered entry the user chose;
 * else what was typed when it is an address itself, so that a typed address is never swapped for someone else's;
 * else the one offered entry when exactly one fits; else the text as typed. By a typed separator or by leaving the
 * line ("trenner"): the text as typed, since entries match any part of a name ("Roth, Sabine" is a name written
 * the directory's way, not Thomas Roth and then Sabine). Null for nothing typed.
 */
export function eingabeAufloesen(fragment: string, angebot: readonly AdresseDto[], wahl: number, durch: "taste" | "trenner"): string | null {
  const eingabe = fragment.trim();
  if (durch === "trenner") return eingabe === "" ? null : eingabe;
  const gewaehlt = wahl >= 0 ? angebot[wahl] : undefined;
  if (gewaehlt) return gewaehlt.email;
  if (eingabe === "") return null;
  if (adressFehler(eingabe) === null) return eingabe;
  if (angebot.length === 1) return angebot[0]!.email;
  return eingabe;
}

/**
 * The line after text was pasted over the fragment's characters `anfang` to `ende`, when that text holds a separator:
 * every entry of the result becomes a chip. Null when the text holds none (the input takes it as typed).
 */
export function zeileMitEingefuegtem(zeile: string, anfang: number, ende: number, text: string): string | null {
  if (!TRENNER.test(text)) return null;
  const { chips, fragment } = zeileZerlegen(zeile);
  return chipsAlsZeile([...chips, ...adressenAus(fragment.slice(0, anfang) + text + fragment.slice(ende))]);
}

/** The line with the fragment replaced by the address, followed by its separator. */
export function vorschlagNehmen(zeile: string, email: string): string {
  const { chips } = zeileZerlegen(zeile);
  return chipsAlsZeile([...chips, email]);
}

/** Adds sent addresses in front of the cache (those already in it, compared without case, are not added again). */
export function adressenMerken(cache: AdresseDto[], neu: readonly string[]): AdresseDto[] {
  const da = new Set(cache.map((a) => a.email.toLowerCase()));
  const vorne: AdresseDto[] = [];
  for (const e of neu) {
    if (!e.includes("@") || da.has(e.toLowerCase())) continue;
    da.add(e.toLowerCase());
    vorne.push({ name: null, email: e });
  }
  return [...vorne, ...cache];
}

// ---- Attachments ----

export const GRENZE_ANHANG = 26_214_400;
export const zuGross = (name: string) => `„${name}“ ist grösser als 25 MB — das nimmt kaum ein Server an.`;

/** Size of an own attachment: B, KB (rounded) or MB with one decimal and a decimal comma. */
export function anhangGroesse(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1).replace(".", ",")} MB`;
}

/** Label and colour of a taken-over attachment per fetch state. */
export const UEBERNAHME_ZUSTAND: Record<UebernahmeAnhangDto["zustand"], { text: string; farbe: string }> = {
  offen: { text: "wartet", farbe: "var(--fg3)" },
  holt: { text: "wird geholt …", farbe: "var(--fg3)" },
  bereit: { text: "übernommen", farbe: "var(--good, #4fb37a)" },
  fehler: { text: "kam nicht", farbe: "var(--bad)" },
  verworfen: { text: "geht nicht mit", farbe: "var(--fg3)" },
};

/** Words and characters of the trimmed body text. */
export function zaehlen(text: string): string {
  const t = text.trim();
  const woerter = t === "" ? 0 : t.split(/\s+/).length;
  return `${woerter} Wörter · ${t.length} Zeichen`;
}

/** A compose token: epoch milliseconds, "-", 6 base-36 characters. */
export { entwurfsMarke } from "../rahmen/fenster";

export function ueberschrift(modus: Modus, bezug: MessageDetailDto | null): string {
  if (modus === "entwurf") return "Entwurf weiterschreiben";
  if (!bezug) return "Neue Nachricht";
  if (modus === "weiter") return "Weiterleiten";
  if (modus === "allen") return `Antwort an alle (${bezug.fromLabel})`;
  return `Antwort an ${bezug.fromLabel}`;
}

/** Where and how large the compose dialog stands in a window: never larger than it, never out of it. */
export function lageImFenster(l: { x: number; y: number; w: number; h: number }, breite: number, hoehe: number) {
  const w = Math.max(Math.min(420, breite), Math.min(l.w, breite));
  const h = Math.max(Math.min(320, hoehe), Math.min(l.h, hoehe));
  const x = Math.min(Math.max(0, l.x), Math.max(0, breite - w));
  const y = Math.min(Math.max(0, l.y), Math.max(0, hoehe - h));
  return { x, y, w, h };
}
