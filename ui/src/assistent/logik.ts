// Rules of the assistant's screens that do not need the page: periods, labels, the comparison's marks,
// the pass-over entries, the task titles.

export type Zeitraum = "monat" | "woche" | "dreissig" | "immer";

export const ZEITRAEUME: readonly { wert: Zeitraum; titel: string }[] = [
  { wert: "monat", titel: "Diesen Monat" },
  { wert: "woche", titel: "Letzte 7 Tage" },
  { wert: "dreissig", titel: "Letzte 30 Tage" },
  { wert: "immer", titel: "Seit jeher" },
];

const TAG_MS = 86_400_000;

/** The `abMs` of a period: local midnight of the month's first day, now minus 7 or 30 days, or 0. */
export function abMs(zeitraum: Zeitraum, jetzt: Date = new Date()): number {
  switch (zeitraum) {
    case "monat":
      return new Date(jetzt.getFullYear(), jetzt.getMonth(), 1).getTime();
    case "woche":
      return jetzt.getTime() - 7 * TAG_MS;
    case "dreissig":
      return jetzt.getTime() - 30 * TAG_MS;
    case "immer":
      return 0;
  }
}

const ANLAESSE: Record<string, string> = {
  einschaetzung: "Einschätzung",
  entwuerfe: "Antwortentwürfe",
  aufgaben: "Aufgaben",
  termin: "Terminvorschlag",
  kontext: "Kontext",
  uebersetzung: "Übersetzung",
};

/** The label of a booking occasion; an unknown one as stored. */
export function anlassTitel(anlass: string): string {
  return ANLAESSE[anlass] ?? anlass;
}

/** A number in German grouping ("12.345"). */
export function zahl(n: number): string {
  return new Intl.NumberFormat("de-DE").format(n);
}

export interface Variante {
  name: string;
  denken: boolean;
  dauerMs: number;
  eingabeToken: number;
  ausgabeToken: number;
  probe: string | null;
  fehler: string | null;
}

/** The index of the successful variant with the smallest duration (the first of equals), or -1. */
export function schnellste(varianten: readonly Variante[]): number {
  let beste = -1;
  varianten.forEach((v, i) => {
    if (v.fehler === null && (beste < 0 || v.dauerMs < varianten[beste]!.dauerMs)) beste = i;
  });
  return beste;
}

/** "{} s · {} ein · {} aus", followed by " · " and the probe text when there is one. */
export function variantenZeile(v: Variante): string {
  const s = `${(v.dauerMs / 1000).toLocaleString("de-DE", { minimumFractionDigits: 1, maximumFractionDigits: 1 })} s · ${zahl(v.eingabeToken)} ein · ${zahl(v.ausgabeToken)} aus`;
  return v.probe ? `${s} · ${v.probe}` : s;
}

/** The first line of a text. */
export const ersteZeile = (t: string) => t.split("\n")[0] ?? "";

/** The label of the embedding row's button. */
export function einbettKnopf(eingabe: string, aktiv: string, laeuft: boolean): string {
  if (laeuft) return "Fragt an …";
  const e = eingabe.trim();
  if (e) return e === aktiv ? "Erneut setzen" : "Übernehmen";
  return aktiv ? "Abschalten" : "Übernehmen";
}

/** The lines of the pass-over list as typed: trimmed, without empty ones. */
export function sperrzeilen(text: string): string[] {
  return text
    .split("\n")
    .map((z) => z.trim())
    .filter((z) => z !== "");
}

/** The two pass-over entries of a sender: the address and the part from the at sign on, both lower case. */
export function sperrEintraege(adresse: string): { absender: string; stelle: string } {
  const a = adresse.trim().toLowerCase();
  const at = a.indexOf("@");
  return { absender: a, stelle: at >= 0 ? a.slice(at) : "" };
}

/** The list with `eintrag` moved to its end; none when the entry is empty or only the at sign. */
export function sperrlisteMit(liste: readonly string[], eintrag: string): string[] | null {
  if (eintrag === "" || eintrag === "@") return null;
  return [...liste.filter((e) => e !== eintrag), eintrag];
}

/** The message text of a rejection (a German string) or of an error object. */
/** The core's text for a model answer that did not fit the form the task asked for. */
const FORMFEHLER = "Antwort passt nicht zur erwarteten Form: ";
export const FORMFEHLER_WORTE =
  "Die KI hat in einer anderen Form geantwortet als verlangt; ihre Antwort ließ sich nicht verwenden.";

/** A failure of the assistant in the user's words; the core's own text stays available as the details. */
export function kiFehlerInWorten(text: string): string {
  return text.includes(FORMFEHLER) ? FORMFEHLER_WORTE : text;
}

export function meldungAus(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
