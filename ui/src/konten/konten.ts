// What the account screens decide without the page: retention choices, the kinds of accounts, the checks
// before a connect, what the sign-in identity pre-fills, the loss list before a disconnect and the counts.
import type { FolderDto, KontoDto, VerlustDto } from "../api";

export { alsVerbindenFehler } from "../api/helfer";

/** The retention choices of both screens, sent as `aufbewahrungTage` or `tage`. */
export const AUFBEWAHRUNG: readonly { label: string; tage: number }[] = [
  { label: "1 Monat", tage: 30 },
  { label: "3 Monate", tage: 90 },
  { label: "6 Monate", tage: 180 },
  { label: "1 Jahr", tage: 365 },
  { label: "3 Jahre", tage: 1095 },
  { label: "5 Jahre", tage: 1825 },
  { label: "Alle", tage: 0 },
];

/** The answer of `windows_identitaet`. */
export interface Identitaet {
  adresse: string | null;
  benutzer: string;
  domaene: string | null;
  ewsServer: string | null;
  windows: boolean;
  /** Whether Microsoft 365 sign-in has an application id here (true when the answer does not say). */
  anwendungsId: boolean;
}

/** The form fields of an Exchange connect. */
export interface Felder {
  adresse: string;
  server: string;
  benutzer: string;
  kennwort: string;
  windows: boolean;
}

export const LEERE_FELDER: Felder = { adresse: "", server: "", benutzer: "", kennwort: "", windows: false };

/** The accounts of `konten` as the screens tell them apart. */
export interface KontenArten {
  haupt: KontoDto | null;
  geteilt: KontoDto[];
  weitere: KontoDto[];
}

export function kontenArten(konten: readonly KontoDto[]): KontenArten {
  const haupt = konten.find((k) => k.verbunden) ?? null;
  const geteilt = konten.filter((k) => k !== haupt && istGeteilt(k));
  const weitere = konten.filter((k) => k !== haupt && !istGeteilt(k));
  return { haupt, geteilt, weitere };
}

export const istGeteilt = (k: KontoDto) => k.protokoll.endsWith("-geteilt");

/** True when an account counts as Microsoft 365 (else as Exchange). */
export const istMicrosoft = (k: KontoDto) => k.protokoll === "graph";

/** The shared-mailbox block shows only beside a Microsoft 365 or an Exchange main account. */
export const geteilteMoeglich = (haupt: KontoDto | null) => haupt !== null && (haupt.protokoll === "graph" || haupt.protokoll === "ews");

/** True when an Exchange connect may be started with these fields. */
export function exchangeBereit(f: Felder): boolean {
  return f.server.trim() !== "" && f.adresse.trim() !== "" && (f.windows || f.kennwort !== "");
}

/** The arguments of `exchange_verbinden` from the fields (the password exactly as typed). */
export function exchangeArgumente(f: Felder, aufbewahrungTage: number) {
  return {
    server: f.server.trim(),
    adresse: f.adresse.trim(),
    benutzer: f.benutzer.trim(),
    kennwort: f.kennwort,
    aufbewahrungTage,
    windowsAnmeldung: f.windows,
  };
}

/** The address for `konto_verbinden`: trimmed, null when empty. */
export const microsoftAdresse = (adresse: string) => (adresse.trim() === "" ? null : adresse.trim());

/**
 * The owner of a new shared mailbox: the chosen one while it is still among the own accounts (a removed one no
 * longer counts), else the main address, else none.
 */
export const hauptkontoFuer = (gewaehlt: string, haupt: string | null, eigene: readonly KontoDto[]) =>
  (eigene.some((k) => k.adresse === gewaehlt) ? gewaehlt : haupt) || undefined;

/** Reads an identity answer defensively: an odd answer counts as an empty record. */
export function identitaetLesen(a: unknown): Identitaet {
  const o = (a && typeof a === "object" ? a : {}) as Record<string, unknown>;
  const t = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);
  return {
    adresse: t(o.adresse),
    benutzer: typeof o.benutzer === "string" ? o.benutzer : "",
    domaene: t(o.domaene),
    ewsServer: t(o.ewsServer),
    windows: o.windows === true,
    anwendungsId: o.anwendungsId !== false,
  };
}

/** What an identity answer does to a dialog: the filled fields, whether the Windows box is offered, the status. */
export interface IdentitaetsFolge {
  felder: Felder;
  windowsAngebot: boolean;
  status: string;
}

function vorbelegen(f: Felder, i: Identitaet): Felder {
  return {
    ...f,
    adresse: f.adresse || i.adresse || "",
    benutzer: f.benutzer || i.benutzer,
    server: f.server || i.ewsServer || "",
  };
}

/** The first-run dialog after `windows_identitaet` answered (`fehler` set when it failed). */
export function ersteinrichtungIdentitaet(f: Felder, antwort: Identitaet | null, fehler?: string): IdentitaetsFolge {
  if (!antwort) return { felder: f, windowsAngebot: false, status: fehler ?? "" };
  if (!antwort.domaene) return { felder: f, windowsAngebot: false, status: "Keine AD-Domäne erkannt. Bitte die Kontodaten eintragen." };
  const felder = vorbelegen(f, antwort);
  const windowsAngebot = antwort.windows;
  if (windowsAngebot && felder.adresse && felder.server) felder.windows = true;
  const wer = antwort.benutzer ? `${antwort.domaene}\\${antwort.benutzer}` : antwort.domaene;
  const status = `Windows-Konto erkannt: ${wer}.${antwort.ewsServer ? " Exchange-Server gefunden." : ""}`;
  return { felder, windowsAngebot, status };
}

/** The add-account dialog after `windows_identitaet` answered (`fehler` set when it failed). */
export function hinzufuegenIdentitaet(f: Felder, antwort: Identitaet | null, fehler?: string): IdentitaetsFolge {
  if (!antwort) {
    return { felder: f, windowsAngebot: false, status: fehler === undefined ? "" : "Domänendaten derzeit nicht verfügbar. Angaben bitte selbst eintragen." };
  }
  if (!antwort.domaene) return { felder: f, windowsAngebot: false, status: "Keine Windows-Domäne erkannt. Exchange-Daten bitte selbst eintragen." };
  const felder = vorbelegen(f, antwort);
  if (felder.adresse && felder.server && felder.kennwort === "") felder.windows = true;
  const status = antwort.ewsServer
    ? `Active Directory und Exchange erkannt (${antwort.domaene}). Angaben können geändert werden.`
    : `Active Directory erkannt (${antwort.domaene}); Exchange-Server bitte eintragen.`;
  return { felder, windowsAngebot: true, status };
}

/** What a disconnect would take with it from one account. */
export interface Verlust {
  konto: string;
  notizen: number;
  aufgaben: number;
  ungespeichert: number;
}

/** The accounts whose notes, tasks or unsaved entries exist only here and would be gone after a disconnect. */
export function verlustListe(verlust: readonly VerlustDto[]): Verlust[] {
  return verlust
    .map((v) => ({
      konto: v.konto,
      notizen: v.notizenBeimAnbieter ? 0 : v.notizen,
      aufgaben: v.aufgabenBeimAnbieter ? 0 : v.aufgaben,
      ungespeichert: v.ungespeichert,
    }))
    .filter((v) => v.notizen > 0 || v.aufgaben > 0 || v.ungespeichert > 0);
}

/** One line of the loss list: the notes and tasks (left out when there are none but unsaved entries), then those. */
export const verlustZeile = (v: Verlust) => {
  const teile: string[] = [];
  if (v.notizen > 0 || v.aufgaben > 0 || v.ungespeichert === 0) {
    teile.push(`${zahl(v.notizen)} ${v.notizen === 1 ? "Notiz" : "Notizen"} und ${zahl(v.aufgaben)} ${v.aufgaben === 1 ? "Aufgabe" : "Aufgaben"}`);
  }
  if (v.ungespeichert > 0) {
    teile.push(`${zahl(v.ungespeichert)} ${v.ungespeichert === 1 ? "ungespeicherter Eintrag" : "ungespeicherte Einträge"}`);
  }
  return `${v.konto}: ${teile.join(" und ")}`;
};

const deutsch = new Intl.NumberFormat("de-DE");
/** A number in German digit grouping. */
export const zahl = (n: number) => deutsch.format(n);

/** The count rows of the main account: local against the server's. */
export interface Bestand {
  titel: string;
  hier: number | null;
  dort: number | null;
  voll: boolean;
}

export function bestandAus(ordner: readonly FolderDto[]): Bestand[] {
  const hier = ordner.reduce((s, o) => s + o.total, 0);
  const dort = ordner.reduce((s, o) => s + o.onlineTotal, 0);
  return [
    { titel: "Ordner", hier: ordner.length, dort: ordner.length, voll: true },
    { titel: "Nachrichten", hier, dort, voll: hier >= dort },
    { titel: "Kontakte", hier: null, dort: null, voll: false },
    { titel: "Termine", hier: null, dort: null, voll: false },
  ];
}

/** The retention hint under the counts (nothing for "Alle"). */
export const aufbewahrungHinweis = (tage: number) =>
  tage > 0 ? `Rechts steht der Bestand beim Anbieter. Vexo Pavon holt die letzten ${tage} Tage — Älteres bleibt dort liegen.` : null;

/** The text of a shared mailbox's line. */
export const geteiltZeile = (k: KontoDto) => `${zahl(k.nachrichten)} Nachrichten in ${zahl(k.ordner)} Ordnern`;

/** A connect failure in the user's words; the core's own text stays available as the details. */
export function fehlerInWorten(text: string): string {
  const t = text.toLowerCase();
  if (t.includes("korbel_ms_client_id")) return ANWENDUNGS_ID_FEHLT;
  if (t.includes("zertifikat") || t.includes("certificate") || t.includes("ssl"))
    return "Dem Zertifikat des Servers wird nicht vertraut. Bei einem eigenen Exchange muss das Stammzertifikat der Firma auf diesem Rechner installiert sein.";
  if (/\b401\b/.test(t) || t.includes("anmeldung erforderlich") || t.includes("lehnt die anmeldung ab"))
    return "Die Anmeldung wurde abgelehnt. Bitte Benutzer und Kennwort prüfen.";
  if (t.includes("nicht erreichbar") || t.includes("zeitüberschreitung") || t.includes("auflösen") || t.includes("verbindung"))
    return "Der Server ist nicht erreichbar. Bitte die Serveradresse und die Netzverbindung prüfen.";
  return text;
}

/** Microsoft 365 without an application id: what is missing and who sets it, in the user's words. */
export const ANWENDUNGS_ID_FEHLT =
  "Für Microsoft 365 fehlt noch die Anwendungs-ID deiner Organisation. Bitte deine IT, Vexo Pavon dafür einzurichten, und starte das Programm danach neu. Ein Exchange-Postfach lässt sich schon jetzt verbinden.";

/** True when a Microsoft 365 connect may be started: an address and an application id. */
export function microsoftBereit(adresse: string, anwendungsId: boolean): boolean {
  return anwendungsId && adresse.trim() !== "";
}
