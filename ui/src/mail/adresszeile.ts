// Reading a line of addresses into its entries, and which entries are no address that can be sent to: shared by
// the compose screen's address lines and the event editor's attendees.

/** What separates the entries of an address line: comma and semicolon, and line breaks and tabs (a pasted column). */
export const TRENNER = /[,;\r\n\t]/;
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

/** Characters that show as nothing: controls, soft hyphen, zero-width and direction marks, the byte order mark. */
const UNSICHTBAR = /[\u0000-\u0008\u000E-\u001F\u007F-\u009F\u00AD\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\uFEFF]/;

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
  // A character that shows as nothing is named by its code rather than quoted as an empty pair of quotes.
  const unsichtbar = UNSICHTBAR.exec(a)?.[0];
  if (unsichtbar !== undefined)
    return `Sie enthält ein unsichtbares Zeichen (U+${unsichtbar.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}), das in einer E-Mail-Adresse nicht stehen darf.`;
  if (/\s/.test(a)) return "Eine Adresse enthält keine Leerzeichen.";
  const fremd = Array.from(a).find((z) => z < "!" || z > "~" || ',<>":;'.includes(z));
  if (fremd !== undefined && fremd > "~")
    // The sample characters are kept together on one line, where a line break would leave one of them alone.
    return `Vexo Pavon sendet nur an Adressen aus Buchstaben ohne Umlaute und Akzente, Ziffern und Zeichen wie .\u00a0-\u00a0_\u00a0+; „${fremd}“ gehört nicht dazu.`;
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
