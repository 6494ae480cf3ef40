// Constants and conversions every screen shares.
import type { Anschrift, MessageDto, SuchtrefferDto } from "./typen";

/** Between account and id in the UI's composite ids of messages and folders. */
export const KONTO_TRENNER = "\u0001";
/** The folder selection that stands for the outbox. */
export const POSTAUSGANG_WAHL = "\u0002postausgang";
/** Enclose a hit inside a search snippet. */
export const TREFFER_AUF = "\u000e";
export const TREFFER_ZU = "\u000f";

export const NUR_AUF_KLICK = "Für dieses Postfach rechnet der Assistent nur auf Klick";

/** Splits a composite id at the first separator; without one the whole text is the id. */
export function zerlegeOrdner(zusammen: string): { konto: string | null; id: string } {
  const i = zusammen.indexOf(KONTO_TRENNER);
  if (i < 0) return { konto: null, id: zusammen };
  return { konto: zusammen.slice(0, i), id: zusammen.slice(i + 1) };
}

/** Joins account and id into the UI's composite id. */
export function verbindeOrdner(konto: string, id: string): string {
  return konto + KONTO_TRENNER + id;
}

export interface AusschnittTeil {
  text: string;
  treffer: boolean;
}

/** Splits a search snippet at its hit marks; an opening mark without a closing one starts plain text. */
export function ausschnittTeile(ausschnitt: string): AusschnittTeil[] {
  const teile: AusschnittTeil[] = [];
  const dazu = (text: string, treffer: boolean) => {
    if (text !== "") teile.push({ text, treffer });
  };
  let rest = ausschnitt;
  for (;;) {
    const auf = rest.indexOf(TREFFER_AUF);
    if (auf < 0) {
      dazu(rest.split(TREFFER_ZU).join(""), false);
      return teile;
    }
    dazu(rest.slice(0, auf).split(TREFFER_ZU).join(""), false);
    const zu = rest.indexOf(TREFFER_ZU, auf + 1);
    if (zu < 0) {
      dazu(rest.slice(auf + 1).split(TREFFER_AUF).join(""), false);
      return teile;
    }
    dazu(rest.slice(auf + 1, zu), true);
    rest = rest.slice(zu + 1);
  }
}

export const ANSCHRIFT_LEER: Anschrift = {
  art: "geschaeftlich",
  strasse: "",
  plz: "",
  ort: "",
  region: "",
  land: "",
};

/** True when street, postcode, town, region and country are all blank (or there is no address). */
export function anschriftLeer(a: Anschrift | null | undefined): boolean {
  if (!a) return true;
  return [a.strasse, a.plz, a.ort, a.region, a.land].every((t) => (t ?? "").trim() === "");
}

/** A size in bytes as "{} B", "{} KB" or "{} MB" (one decimal, decimal comma); nothing for 0. */
export function groesseText(bytes: number): string {
  if (!bytes || bytes <= 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1).replace(".", ",")} MB`;
}

/** A rejection as the text to show, with the consent link when the error object carries one. */
export function alsVerbindenFehler(fehler: unknown): { text: string; freigabe: string | null } {
  if (typeof fehler === "string") return { text: fehler, freigabe: null };
  if (fehler && typeof fehler === "object" && "text" in fehler) {
    const o = fehler as { text: unknown; freigabe?: unknown };
    return {
      text: String(o.text),
      freigabe: typeof o.freigabe === "string" && o.freigabe !== "" ? o.freigabe : null,
    };
  }
  if (fehler instanceof Error) return { text: fehler.message, freigabe: null };
  return { text: String(fehler), freigabe: null };
}

/** The short occasion label of a list row: "Termin" or "Aufgabe", or nothing. */
export function anlassAus(anlass: MessageDto["anlass"]): "Termin" | "Aufgabe" | null {
  if (!anlass) return null;
  return anlass.art === "termin" ? "Termin" : "Aufgabe";
}

/** One row of a mail list, whatever it came from. `id` is the composite id when an account is known. */
export interface Mail {
  id: string;
  konto: string | null;
  kennung: string;
  ordner: string;
  von: string;
  vonAdresse: string;
  kuerzel: string;
  an: string;
  betreff: string;
  vorschau: string;
  zeit: number;
  gelesen: boolean;
  markiert: boolean;
  anhang: boolean;
  antwort: string;
  anlass: MessageDto["anlass"];
  kategorien: string[];
}

function kuerzelAus(name: string): string {
  const woerter = name.split(/[\s.@_-]+/).filter((w) => w !== "");
  return woerter
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join("");
}

/** A message list row as the list's mail item; with an account its id becomes composite. */
export function toMail(m: MessageDto, konto?: string | null): Mail {
  return {
    id: konto ? verbindeOrdner(konto, m.id) : m.id,
    konto: konto ?? null,
    kennung: m.id,
    ordner: m.folder,
    von: m.fromLabel,
    vonAdresse: m.fromEmail,
    kuerzel: m.initials,
    an: m.an,
    betreff: m.subject,
    vorschau: m.preview,
    zeit: m.receivedAt,
    gelesen: m.isRead,
    markiert: m.isFlagged,
    anhang: m.hasAttachments,
    antwort: m.antwort,
    anlass: m.anlass,
    kategorien: m.kategorien,
  };
}

/** A search hit as the list's mail item (with its composite id); the snippet becomes the preview. */
export function trefferZuMail(t: SuchtrefferDto): Mail {
  return {
    id: verbindeOrdner(t.konto, t.id),
    konto: t.konto,
    kennung: t.id,
    ordner: t.ordner,
    von: t.fromLabel,
    vonAdresse: "",
    kuerzel: kuerzelAus(t.fromLabel),
    an: "",
    betreff: t.subject,
    vorschau: ausschnittTeile(t.ausschnitt)
      .map((teil) => teil.text)
      .join(""),
    zeit: t.receivedAt,
    gelesen: t.gelesen,
    markiert: false,
    anhang: t.hatAnhang,
    antwort: "",
    anlass: t.anlass,
    kategorien: [],
  };
}

let editorEndungen: string[] = [];

/** Sets the file endings the editor can open, as offered by the editor plug-in. */
export function editorEndungenSetzen(endungen: readonly string[]): void {
  editorEndungen = endungen.map((e) => e.trim().toLowerCase()).filter((e) => e !== "");
}

/** True when the file's ending (the part after its last dot, or the whole name) is one the editor opens. */
export function bearbeitbar(name: string): boolean {
  const n = name.trim().toLowerCase();
  const i = n.lastIndexOf(".");
  return editorEndungen.includes(i < 0 ? n : n.slice(i + 1));
}

const ZEIGBAR = [
  ".docx", ".docm", ".xlsx", ".xlsm", ".txt", ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".pdf",
  ".mp4", ".m4v", ".webm", ".ogv", ".mov",
];

/** True when the document viewer can show the file. */
export function dokumentZeigbar(name: string): boolean {
  const n = name.trim().toLowerCase();
  return ZEIGBAR.some((e) => n.endsWith(e));
}
