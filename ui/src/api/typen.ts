// Data objects exchanged with the core. Every key is always present: an absent value is null,
// an empty list []. Times are epoch milliseconds. Objects whose shape belongs to a screen that
// is not built yet are kept open (`Offen`) until that screen types them.

/** An object whose keys the screen that uses it will type. */
export type Offen = Record<string, unknown>;

export interface AnlassDto {
  art: "termin" | "aufgabe";
  start: number | null;
  ende: number | null;
  ort: string | null;
  einladung: string | null;
  zusage: string | null;
  beantwortbar: boolean;
}

export interface MessageDto {
  id: string;
  folder: string;
  thread: string;
  fromLabel: string;
  fromEmail: string;
  initials: string;
  an: string;
  subject: string;
  preview: string;
  receivedAt: number;
  isRead: boolean;
  isFlagged: boolean;
  hasAttachments: boolean;
  antwort: string;
  anlass: AnlassDto | null;
  kategorien: string[];
  /** A move of it made here has not reached the server yet (only present when true). */
  ausstehend?: boolean;
}

export interface AnhangDto {
  id: string;
  name: string;
  groesse: number;
  art: string;
}

export interface AdresseDto {
  name: string | null;
  email: string;
}

export interface MessageDetailDto extends MessageDto {
  body: string[];
  html: string | null;
  anListe: AdresseDto[];
  ccListe: AdresseDto[];
  anhaenge: AnhangDto[];
  // What the stored copy lacks (say, a recipient list cut because the message was too large); absent when whole.
  hinweis?: string | null;
}

export interface FolderDto {
  id: string;
  name: string;
  konto: string;
  parent: string | null;
  role: "inbox" | "drafts" | "sent" | "trash" | "junk" | "archive" | "other";
  total: number;
  unread: number;
  onlineTotal: number;
  onlineUnread: number;
  favorit: boolean;
}

export interface KontoDto {
  adresse: string;
  name: string;
  ordner: number;
  nachrichten: number;
  verbunden: boolean;
  protokoll: string;
}

export interface MeldungKontoDto {
  adresse: string;
  name: string;
  an: boolean;
}

export interface VerlustDto {
  konto: string;
  notizen: number;
  aufgaben: number;
  notizenBeimAnbieter: boolean;
  aufgabenBeimAnbieter: boolean;
  /** Entries kept on this computer because the server has not taken them yet. */
  ungespeichert: number;
}

export interface KategorieDto {
  name: string;
  farbe: string;
  gewaehlt: boolean;
}

export interface PostausgangDto {
  marke: string;
  text: string;
  betreff: string;
  an: string;
  versuche: number;
  fehler: string | null;
  haengt: boolean;
  eingereihtMs: number;
}

export interface EntwurfVermerkDto {
  betreff: string;
  text: string;
  wannMs: number;
}

export interface AntwortTrefferDto {
  id: string;
  folder: string;
  folderName: string;
  subject: string;
  an: string;
  receivedAt: number;
  woher: "gesendet" | "eigen";
}

export interface AntwortSucheDto {
  treffer: AntwortTrefferDto[];
  hinweis: string;
}

export interface SuchtrefferDto {
  id: string;
  konto: string;
  ordner: string;
  ordnerName: string;
  subject: string;
  fromLabel: string;
  receivedAt: number;
  gelesen: boolean;
  ausschnitt: string;
  quelle: "volltext" | "bedeutung";
  hatAnhang: boolean;
  anlass: AnlassDto | null;
  /** As MessageDto's. */
  ausstehend?: boolean;
}

export interface SuchergebnisDto {
  treffer: SuchtrefferDto[];
  gesamt: number;
  bedeutung: "unverfuegbar" | "besetzt" | "beigetragen" | "fehler";
  klage: string;
  aufbauOffen: number;
  bereich: "ordner" | "postfach" | "alles";
}

export interface UebernahmeAnhangDto {
  anhang: string;
  name: string;
  groesse: number;
  art: string;
  zustand: "offen" | "holt" | "bereit" | "fehler" | "verworfen";
  klage: string;
}

export interface UebernahmeStandDto {
  marke: string;
  anhaenge: UebernahmeAnhangDto[];
  laeuft: boolean;
  sendbar: boolean;
  klage: string;
}

export interface TerminDto {
  id: string;
  konto: string;
  titel: string;
  beginnMs: number;
  endeMs: number;
  ganztaegig: boolean;
  ort: string | null;
  nachricht: string | null;
  organisator: string | null;
  teilnehmer: string[];
  serie: boolean;
  serienMaster: string | null;
  wiederholung: string | null;
  /** What the stored copy lacks (attendees cut), as its backend noted it; null when it is whole. */
  hinweis: string | null;
}

export interface AufgabeDto {
  id: string;
  titel: string;
  faelligMs: number | null;
  erledigt: boolean;
  quelle: string | null;
  ordner: string;
  nurHier: boolean;
}

/** A postal address; `art` is "geschaeftlich", "privat" or "sonstige". */
export interface Anschrift {
  art: string;
  strasse: string;
  plz: string;
  ort: string;
  region: string;
  land: string;
}

export interface KontaktDto {
  id: string;
  konto: string;
  ordner: string;
  name: string;
  adressen: string[];
  telefone: string[];
  firma: string | null;
  anschrift: Anschrift | null;
  anrede: "du" | "sie" | "";
  anredeGesetzt: boolean;
  binIch: boolean;
}

export interface KontaktordnerDto {
  id: string;
  konto: string;
  name: string;
  standard: boolean;
}

export interface SammelordnerDto {
  id: string;
  konto: string;
  name: string;
  standard: boolean;
  anzahl: number;
}

export interface NotizDto {
  id: string;
  titel: string;
  text: string;
  html: string;
  erstelltMs: number;
  geaendertMs: number;
  ordner: string;
  nurHier: boolean;
}

/** A note whose save has not reached its mailbox yet, kept on this computer under its editor's token. */
export interface NotizentwurfDto {
  marke: string;
  /** The note's id; null while the note is not created yet. */
  id: string | null;
  titel: string;
  text: string;
  html: string;
  nurLokal: boolean;
  /** Why its last save failed. */
  fehler: string;
  geaendertMs: number;
}

/** The kinds of content the core keeps until the server takes it: editors' entries, an invitation's answer, a delete. */
export type EntwurfArt = "notiz" | "termin" | "kontakt" | "aufgabe" | "antwort" | "loeschung" | "abwesenheit";

/**
 * What an editor could not save in its mailbox yet, kept on this computer under the editor's token. `inhalt` holds
 * the editor's fields as they go to the server (the save command's arguments without the account).
 */
export interface EntwurfDto {
  marke: string;
  art: EntwurfArt;
  /** The entry's id; null while it is not created yet. */
  id: string | null;
  inhalt: Record<string, unknown>;
  /** Why its last save failed. */
  fehler: string;
  /** The server refused it: it waits for the user (change it or discard it), not for the server. */
  abgewiesen: boolean;
  geaendertMs: number;
}

export interface NotizWegDto {
  weg: boolean;
  hinweis: string | null;
}

export interface KontaktUebernahmeDto {
  angelegt: boolean;
  kontakt: KontaktDto;
  ergaenzt: string[];
  uebergangen: string[];
}

export interface AbwesenheitDto {
  stand: "aus" | "an" | "geplant";
  vonMs: number | null;
  bisMs: number | null;
  innen: string;
  aussen: string;
  aussenkreis: "niemand" | "bekannte" | "alle";
}

export interface BestandDto {
  kontakte: number;
  termine: number;
  aufgabenOffen: number;
  aufgabenUeberfaellig: number;
  notizen: number;
}

export interface StatusDto {
  account: string;
  messageCount: number;
  embedBacklog: number;
  volltextOffen: number;
  indexedDocuments: number;
  indexedVectors: number;
  semanticReady: boolean;
  storage: string;
  vectorStart: string;
  encrypted: boolean;
  /** Why the store lives only in memory when the data folder's file could not be opened: the user's words, then
   * after a line break the store's own text; null otherwise. */
  storageGrund: string | null;
}

export interface SyncResultDto {
  upserted: number;
  deleted: number;
  embedded: number;
  embedBacklog: number;
  restored: number;
  versandt: number;
  haengtImPostausgang: number;
  teilFehler: string | null;
}

export interface FortschrittDto {
  laeuft: boolean;
  ordner: string;
  ordnerFertig: number;
  ordnerGesamt: number;
  geholt: number;
  erwartet: number;
  dauerMs: number;
  restMs: number | null;
}

export interface ZubehoerDto {
  kontakte: number;
  termine: number;
  aufgaben: number;
  notizen: number;
  adressenVerworfen: number;
  klagen: string[];
}

export interface VerbrauchZeileDto {
  konto: string;
  anlass: string;
  eingabeToken: number;
  ausgabeToken: number;
  aufrufe: number;
}

export interface VerbrauchDto {
  eingabeToken: number;
  ausgabeToken: number;
  aufrufe: number;
  zeilen: VerbrauchZeileDto[];
}

export interface AssistDto {
  priority: "Hoch" | "Mittel" | "Niedrig";
  bullets: string[];
  needsReply: boolean;
  model: string;
  uebergangen: string | null;
  ausAblage: boolean;
}

/** One contribution of a plug-in to the UI (`ort`: "sidebar", "werkzeugleiste", "mail-kontext", "einstellungen"). */
export interface PluginBeitrag {
  id: string;
  ort: string;
  titel: string;
  icon: string;
  seite: string;
}

export interface PluginListeDto {
  /** Absent in demo mode. */
  ui?: { vertrag?: unknown; beitraege?: PluginBeitrag[] } | null;
  kennung: string;
  name: string;
  fassung: string;
  lizenz: string;
  quelltext: string;
  endungen: string[];
  ordner: string;
  laeuft: boolean;
  klage: string;
  lizenzdateien: string[];
  nachschub: string;
  ursprung: string;
  rechte: [string, string][];
}

export interface PluginEditorDto {
  da: boolean;
  klage: string;
  name: string;
  fassung: string;
  lizenz: string;
  quelltext: string;
  ursprung: string;
  einstieg: string;
  endungen: string[];
  vorlagen: string[];
  kann: string[];
}

export interface BearbeitungStandDto {
  schluessel: string;
  name: string;
  art: string;
  gespeichert: boolean;
  groesse: number;
  nachricht: string | null;
  konto: string | null;
}

export interface UpdateDto {
  verfuegbar: boolean;
  jetzige: string;
  neue: string | null;
  hinweise: string | null;
  eingerichtet: boolean;
}

/** An attachment handed to `senden` or `entwurf_speichern`. */
export type AnhangEingang = Offen;
/** A signature; its keys belong to the signature settings. */
export type SignaturDto = Offen;
/** The signature details; their keys belong to the signature settings. */
export type SignaturAngabenDto = Offen;
/** Contact details read from a signature block. */
export type Signaturkontakt = Offen;

/** The compose fields `senden` and `entwurf_speichern` send at the top level of their arguments. */
export interface Entwurf {
  an: string[];
  cc?: string[] | null;
  bcc?: string[] | null;
  betreff: string;
  html: string;
  anhaenge?: AnhangEingang[] | null;
}
