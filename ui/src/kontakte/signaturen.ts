// Signatures as compose uses them: the automatic choice for a sender and kind of message, and the
// place where the chosen signature goes into the outgoing HTML.

export interface Signatur {
  name: string;
  html: string;
  konto: string | null;
  standard: boolean;
  standardAntwort: boolean;
}

/** A stored signature with every missing key at its empty value; a blank account counts as none. */
export function signaturAus(x: unknown): Signatur {
  const o = (x && typeof x === "object" ? x : {}) as Record<string, unknown>;
  return {
    name: typeof o.name === "string" ? o.name : "",
    html: typeof o.html === "string" ? o.html : "",
    konto: typeof o.konto === "string" && o.konto.trim() !== "" ? o.konto : null,
    standard: o.standard === true,
    standardAntwort: o.standardAntwort === true,
  };
}

/** The hint beside a signature's name: "Antwort" for replies, else "Neu" for new messages. */
export const signaturMarke = (s: Signatur): string | null => (s.standardAntwort ? "Antwort" : s.standard ? "Neu" : null);

/**
 * The automatic choice: candidates are the signatures without account and those tied to the sender;
 * a reply or forward picks among those marked for replies, then (and for new messages) among those
 * marked for new messages, then the first tied to the sender; else none (null).
 */
export function signaturAutomatisch(liste: Signatur[], absender: string | null, antwort: boolean): string | null {
  const eigen = (s: Signatur) => absender !== null && s.konto !== null && s.konto.toLowerCase() === absender.toLowerCase();
  const kandidaten = liste.filter((s) => s.konto === null || eigen(s));
  const waehle = (l: Signatur[]) => (l.find(eigen) ?? l.find((s) => s.konto === null))?.name ?? null;
  if (antwort) {
    const w = waehle(kandidaten.filter((s) => s.standardAntwort));
    if (w !== null) return w;
  }
  return waehle(kandidaten.filter((s) => s.standard)) ?? kandidaten.find(eigen)?.name ?? null;
}

/** The body with the signature block before the quoted message, else before the first blockquote, else at the end. */
export function signaturEinsetzen(koerper: string, signaturHtml: string | null): string {
  if (signaturHtml === null) return koerper;
  const block = `<div><br></div><div>-- </div>${signaturHtml}`;
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${koerper}`, "text/html");
  const ziel = doc.body.querySelector("[data-zarn-zitat]") ?? doc.body.querySelector("blockquote");
  if (!ziel) return koerper + block;
  const vorlage = doc.createElement("template");
  vorlage.innerHTML = block;
  ziel.parentNode!.insertBefore(vorlage.content, ziel);
  return doc.body.innerHTML;
}

/** Makes a name unique against the trimmed names of a list: the name, then "name 2" … "name 98", then a time stamp. */
export function eindeutigerName(name: string, liste: { name: string }[], jetzt = Date.now()): string {
  const belegt = new Set(liste.map((s) => s.name.trim()));
  if (!belegt.has(name)) return name;
  for (let n = 2; n <= 98; n++) if (!belegt.has(`${name} ${n}`)) return `${name} ${n}`;
  return `${name} ${jetzt}`;
}

/** Sets a mark on one row; turning it on clears it on every other row. */
export function markeSetzen(liste: Signatur[], i: number, marke: "standard" | "standardAntwort", an: boolean): Signatur[] {
  return liste.map((s, j) => (j === i ? { ...s, [marke]: an } : an && !liste[i][marke] ? { ...s, [marke]: false } : s));
}

/** The client checks before saving: every name present and no two alike; null when fine. */
export function namenPruefen(liste: { name: string }[]): string | null {
  const namen = liste.map((s) => s.name.trim());
  if (namen.some((n) => n === "")) return "Jede Signatur braucht einen Namen.";
  if (new Set(namen).size !== namen.length) return "Zwei Signaturen tragen denselben Namen — so weiss das Verfassen nicht, welche gemeint ist.";
  return null;
}
