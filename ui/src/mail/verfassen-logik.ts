// The compose screen's rules: prefill per mode, address lines, signatures, what is sent.
import type { AdresseDto, KontoDto, MessageDetailDto, UebernahmeAnhangDto } from "../api";
import { MONATE, uhrzeit } from "./liste";
import { esc, htmlReinigen } from "./html";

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

/** What separates the entries of an address line: comma and semicolon, and line breaks and tabs (a pasted column). */
const TRENNER = /[,;\r\n\t]/;
/** Separators that end an entry wherever they stand (a comma may belong to a name). */
const HART = ";\r\n\t";

/** One word of a name: no blank, no separator, no quote, no part of an address. */
const EIN_WORT = /^[^\s@<>,;"]+$/;

/**
 * Whether the comma at `i` belongs to the display name of the entry `bisher` (so far) rather than ending it: as a
 * directory writes "Roth, Sabine <sabine.roth@…>", the entry so far is one word (the surname), and after the comma
 * come one more word (the first name) and straight after it the address in "<…>", closed before any separator.
 * "Hans Meier, Sabine Roth <…>" are two entries, and so are "Roth" and "Sabine Maria <…>": a name of more words is
 * not joined, so that no entry is ever swallowed into the name of the next.
 */
function kommaImNamen(zeile: string, i: number, bisher: string): boolean {
  if (!EIN_WORT.test(bisher.trim())) return false;
  const m = /^[ ]*([^\s@<>,;"]+)[ ]*<([^<>,;"\r\n\t]*)>[ ]*(?:[,;\r\n\t]|$)/.exec(zeile.slice(i + 1));
  return m !== null;
}

/**
 * Where the double quote at `i` closes when it encloses a name: at the next quote, when nothing between them is a
 * line break, a tab or a bracket of an address. Else -1, and the quote is a character like any other (a stray one,
 * as in O"Brien, never swallows the entries behind it).
 */
function anfuehrungEnde(zeile: string, i: number): number {
  const zu = zeile.indexOf('"', i + 1);
  if (zu < 0 || /[\r\n\t<>]/.test(zeile.slice(i + 1, zu))) return -1;
  return zu;
}

/**
 * A line of addresses read entry by entry: the entries ended by a separator, and what follows the last separator.
 * A comma or semicolon inside double quotes that enclose a name belongs to the name, and so does the comma of a name
 * written "Roth, Sabine <…>"; line breaks and tabs always separate.
 */
function eintraegeLesen(zeile: string): { eintraege: string[]; rest: string } {
  const eintraege: string[] = [];
  let bisher = "";
  for (let i = 0; i < zeile.length; i++) {
    const z = zeile[i]!;
    if (z === '"') {
      const zu = anfuehrungEnde(zeile, i);
      if (zu > i) {
        bisher += zeile.slice(i, zu + 1);
        i = zu;
        continue;
      }
    }
    if (HART.includes(z) || (z === "," && !kommaImNamen(zeile, i, bisher))) {
      eintraege.push(bisher);
      bisher = "";
    } else bisher += z;
  }
  return { eintraege, rest: bisher };
}

/**
 * Whether ", " after the entry can never join it with what follows: the entry is no single word (which a following
 * "First name <…>" would take as its surname) and each of its quotes is closed within it.
 */
function kommaTrenntSicher(eintrag: string): boolean {
  if (EIN_WORT.test(eintrag)) return false;
  for (let i = 0; i < eintrag.length; i++) {
    if (eintrag[i] !== '"') continue;
    const zu = anfuehrungEnde(eintrag, i);
    if (zu < 0) return false;
    i = zu;
  }
  return true;
}

/**
 * The chips as the start of a line, each followed by its separator: ", " where that keeps it apart from what comes
 * next, else a line break, so that chips once made stay apart however the line is read again.
 */
export function chipsAlsZeile(chips: readonly string[]): string {
  return chips.map((c) => c + (kommaTrenntSicher(c) ? ", " : "\n")).join("");
}

const ohneLeere = (teile: string[]) => teile.map((t) => t.trim()).filter((t) => t !== "");

/** A line of addresses split at its separators, trimmed, without empty parts. */
export function adressenAus(zeile: string): string[] {
  const { eintraege, rest } = eintraegeLesen(zeile);
  return ohneLeere([...eintraege, rest]);
}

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

/**
 * The quoted mail as the reading pane shows it: pictures from outside are not fetched, so a reply or forward
 * tells no sender that it was opened. Pictures carried in the mail (data: and cid: addresses) stay.
 */
export function ohneFremdeBilder(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const img of Array.from(doc.body.querySelectorAll("img"))) {
    const src = img.getAttribute("src");
    if (src !== null && !/^\s*(data:image\/|cid:)/i.test(src)) img.removeAttribute("src");
  }
  return doc.body.innerHTML;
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

/** The chips (text before the last separator) and the fragment being typed. */
export function zeileZerlegen(zeile: string): { chips: string[]; fragment: string } {
  const { eintraege, rest } = eintraegeLesen(zeile);
  return { chips: ohneLeere(eintraege), fragment: rest.trimStart() };
}

/** The bare address of an entry: what stands between its last "<" and the last ">" after it, else the entry; trimmed. */
export function blankeAdresse(eintrag: string): string {
  const t = eintrag.trim();
  const auf = t.lastIndexOf("<");
  const zu = t.lastIndexOf(">");
  return auf >= 0 && zu > auf ? t.slice(auf + 1, zu).trim() : t;
}

/** The longest address the mail standards allow (64 characters before the "@", 255 after it). */
const LAENGSTE_ADRESSE = 320;

/**
 * Why an entry of an address line is no e-mail address that can be sent to, as a sentence, or null when it is one.
 * The same check as the core's before it sends or stores: an "@", printable ASCII without blanks and without the
 * characters that would make one entry stand for several recipients or a name, at most 320 characters; an entry
 * with nothing between its brackets is left out of the mail, so it is no wrong one either.
 */
export function adressFehler(eintrag: string): string | null {
  const a = blankeAdresse(eintrag);
  if (a === "") return null;
  if (/\s/.test(a)) return "Eine Adresse enthält keine Leerzeichen.";
  const fremd = Array.from(a).find((z) => z < "!" || z > "~" || ',<>":;'.includes(z));
  if (fremd !== undefined && fremd > "~")
    return `Vexo Pavon sendet nur an Adressen aus Buchstaben ohne Umlaute und Akzente, Ziffern und Zeichen wie . - _ +; „${fremd}“ gehört nicht dazu.`;
  if (fremd !== undefined) return `Das Zeichen „${fremd}“ darf in einer E-Mail-Adresse nicht stehen.`;
  if (!a.includes("@")) return "Es fehlt das „@“.";
  if (a.length > LAENGSTE_ADRESSE)
    return `Sie ist ${a.length} Zeichen lang; eine E-Mail-Adresse hat höchstens ${LAENGSTE_ADRESSE} Zeichen.`;
  return null;
}

/** The bare addresses of the lines' entries that are no e-mail address, in the order of the lines, each once. */
export function falscheAdressen(...zeilen: string[]): string[] {
  const falsch = zeilen.flatMap(adressenAus).filter((e) => adressFehler(e) !== null).map(blankeAdresse);
  return [...new Set(falsch)];
}

/** The notice that names every entry that is no e-mail address (one of them as the core names it). */
export function falscheAdressenText(falsche: readonly string[]): string {
  const genannt = falsche.map((a) => `„${a}“`);
  if (genannt.length === 1) return `${genannt[0]} ist keine E-Mail-Adresse.`;
  return `${genannt.slice(0, -1).join(", ")} und ${genannt.at(-1)} sind keine E-Mail-Adressen.`;
}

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
