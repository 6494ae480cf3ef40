// The one road from the page to the core. The transport is chosen once, before the first render:
// the desktop shell's message handler, else the browser bridge of `korbel --browser`, else demo
// mode, in which the page answers every call from sample data.
import { demoAntwort } from "../demo/antworten";

export type Transport = "desktop" | "browser" | "demo";

interface KorbelHandler {
  postMessage(nachricht: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { korbel?: KorbelHandler } };
  }
}

type Antwort = { ok: unknown } | { err: string };

let transport: Transport = "demo";

/** True when a core answers the calls (desktop shell or browser bridge); fixed for the page's life. */
export let isLive = false;

export const BRUECKE_PFAD = "/__korbel/bruecke";
export const AUFRUF_PFAD = "/__korbel/aufruf";
const ABGERISSEN = "Die Verbindung zum Kern ist abgerissen.";
/**
 * What a call that hands a mail to the outbox answers when its answer is lost on the way (the program ended, or
 * crashed): the mail may be queued all the same, and a page that said "failed" would have it sent twice.
 */
export const ABGERISSEN_POSTAUSGANG =
  "Die Verbindung zum Kern ist abgerissen, bevor die Antwort kam — ob die Nachricht übernommen wurde, ist offen. Sie kann im Postausgang liegen; bitte dort nachsehen, bevor du es noch einmal versuchst.";
/**
 * What any other command that writes (the store, the outbox, a server, a file, a setting) answers when its answer is
 * lost: it may have been carried out, and a page that said "failed" would have the user do it again (a second
 * answer to an invitation, a second invitation).
 */
export const ABGERISSEN_OFFEN =
  "Die Verbindung zum Kern ist abgerissen, bevor die Antwort kam — ob der Auftrag ausgeführt wurde, ist offen. Bitte nachsehen, bevor du es noch einmal versuchst.";
const ZUM_POSTAUSGANG = new Set(["senden", "entwurf_speichern", "postausgang_erneut"]);
/**
 * The commands that only read: a lost answer of one of them changed nothing and may say the connection broke. A
 * command missing here counts as writing. The program's bridge keeps the same list (src/shell/front/nur_lesend.hpp);
 * a test holds both equal.
 */
export const NUR_LESEND: ReadonlySet<string> = new Set([
  "abwesenheit", "adressen", "agent_bereinigung_vorschau", "agent_erinnerung_verlauf", "agent_gedaechtnis_lesen",
  "agent_gedaechtnis_stand", "agent_gedaechtnis_suchen", "anbindungen_stand", "anrede", "anreden", "antwort_suchen",
  "assist_vorhanden", "aufbewahrung", "aufgaben", "aufgaben_zu_nachricht", "aufgabenordner", "auftrag_stand",
  "bearbeitung_stand", "bestand", "dateiorte", "datenschutz_stand", "diktat_hier", "diktat_lage", "dokument_lesen",
  "dokument_zeigbar", "eigene_adressen", "eingeklappt", "entwuerfe", "entwuerfe_vorhanden", "entwurf_vermerk",
  "erinnerung_vorlauf", "erinnerungen", "fassung", "favoriten_reihe", "folders", "has_model", "hinweis",
  "kalender_farben", "kann_abwesenheit", "kategorie_farben", "ki_automatisch", "ki_gesperrt", "ki_laenge",
  "ki_umfaenge", "klick_liest", "kontakt_zu_adresse", "kontakte", "kontakte_suchen", "kontaktordner", "konten",
  "konto_aktuell", "meldungen_an", "meldungen_postfaecher", "message", "messages", "modell_lesen", "notizen",
  "notizentwuerfe", "notizordner", "ordner_lesen", "plugin_hol_stand", "plugin_liste", "postausgang", "protokoll_stand", "regeln",
  "rueckmeldung_umstaende", "schriften_stand", "signatur_angaben", "signaturen", "status", "suche",
  "sync_fortschritt", "sync_stand", "telefon_waehlt", "termin_holen", "termine", "trennen_verlust", "ueber",
  "verbrauch", "weiterleitung_stand", "werkzeug_liste", "werkzeug_rechte", "windows_identitaet",
]);
export const abgerissen = (cmd: string) =>
  NUR_LESEND.has(cmd) ? ABGERISSEN : ZUM_POSTAUSGANG.has(cmd) ? ABGERISSEN_POSTAUSGANG : ABGERISSEN_OFFEN;

/**
 * What a tab says when it cannot reach the program: opened without the secret link (a second tab, a tab restored by
 * the browser) or left from an earlier run of the program.
 */
export const OHNE_ZUGANG = "Diese Seite ist nicht mit Vexo Pavon verbunden — öffne den Link, den „korbel --browser“ beim Start ausgibt.";

// Whether the program refused this tab, or is gone from its address. Once lost, the page calls nothing any more.
let zugangWeg = false;
const zugangHoerer = new Set<() => void>();

/** True once the program refused this tab or could no longer be reached; it stays so for the page's life. */
export function zugangVerloren(): boolean {
  return zugangWeg;
}

/** Calls `h` once when the page loses its access to the program; answers the function that stops listening. */
export function zugangFolgen(h: () => void): () => void {
  zugangHoerer.add(h);
  return () => void zugangHoerer.delete(h);
}

function zugangEntziehen(): void {
  if (zugangWeg) return;
  zugangWeg = true;
  for (const h of Array.from(zugangHoerer)) h();
}

/** Where a tab keeps the bridge's secret: per origin and tab, so no page on another port can read it. */
export const SCHLUESSEL_ABLAGE = "korbel.schluessel";
const SCHLUESSEL_KOPF = "X-Korbel-Schluessel";

/**
 * Takes the secret the program hands over in the address's fragment (`#schluessel=…`) into the tab's
 * session storage and removes it from the address. Windows the tab opens inherit the storage.
 */
export function schluesselUebernehmen(): void {
  if (typeof window === "undefined") return;
  const m = /(?:^#|&)schluessel=([0-9a-f]{64})(?:&|$)/.exec(window.location.hash);
  if (!m) return;
  try {
    window.sessionStorage.setItem(SCHLUESSEL_ABLAGE, m[1]);
  } catch {
    // Storage refused: calls will be refused too, and say so.
  }
  window.history.replaceState(window.history.state, "", window.location.pathname + window.location.search);
}

function schluesselKopf(): Record<string, string> {
  try {
    const s = window.sessionStorage.getItem(SCHLUESSEL_ABLAGE);
    return s ? { [SCHLUESSEL_KOPF]: s } : {};
  } catch {
    return {};
  }
}

function desktopHandler(): KorbelHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.korbel;
}

/** How often the page looks for the bridge before it runs on sample data: a loaded machine may drop or delay one. */
export const BRUECKE_VERSUCHE = 3;

/** The bridge's answer to the page's look, or null when none came in `BRUECKE_VERSUCHE` tries. */
async function brueckeFragen(wartezeitMs: number): Promise<Response | null> {
  for (let versuch = 1; ; versuch++) {
    const abbruch = new AbortController();
    const uhr = setTimeout(() => abbruch.abort(), wartezeitMs);
    try {
      // Never from the browser's cache: a page loaded by Back or Forward takes stored answers without asking, and
      // one stored for a tab without the secret would lock this tab out.
      return await fetch(BRUECKE_PFAD, { credentials: "same-origin", headers: schluesselKopf(), cache: "no-store", signal: abbruch.signal });
    } catch {
      if (versuch >= BRUECKE_VERSUCHE) return null;
      await new Promise((ok) => setTimeout(ok, 250));
    } finally {
      clearTimeout(uhr);
    }
  }
}

/** Picks the transport once; later calls answer the first choice. */
let gewaehlt: Promise<Transport> | null = null;
export function transportWaehlen(wartezeitMs = 2000): Promise<Transport> {
  gewaehlt ??= (async () => {
    if (desktopHandler()) return "desktop";
    schluesselUebernehmen();
    const r = await brueckeFragen(wartezeitMs);
    if (r?.ok) {
      const j = (await r.json().catch(() => null)) as { live?: unknown; schemata?: unknown } | null;
      if (j && j.live === true) {
        seitenSchemata = schemataLesen(j.schemata);
        return "browser";
      }
    }
    // The program refuses a tab that holds no secret (opened without the printed link) or one of an earlier run:
    // the page says how to open the program, rather than showing sample data as if they were the user's.
    if (r?.status === 403) {
      zugangEntziehen();
      return "browser";
    }
    // No bridge here: the page runs on sample data.
    return "demo";
  })().then((t) => {
    transport = t;
    isLive = t !== "demo";
    return t;
  });
  return gewaehlt;
}

/** Where each page scheme is reachable in the browser: "http://TOKEN.localhost:PORT" by scheme name. */
let seitenSchemata: Record<string, string> = {};

function schemataLesen(wert: unknown): Record<string, string> {
  const aus: Record<string, string> = {};
  if (!wert || typeof wert !== "object") return aus;
  for (const [name, ursprung] of Object.entries(wert as Record<string, unknown>)) {
    if (typeof ursprung === "string" && /^http:\/\/[0-9a-f]+\.localhost:\d+$/.test(ursprung)) aus[name] = ursprung;
  }
  return aus;
}

/**
 * The origin under which this page reaches a plug-in page scheme ("NAME://localhost"): the scheme itself in the
 * desktop window; in the browser, the scheme's own loopback listener; null when the scheme is not served here.
 */
export function seitenUrsprung(ursprung: string): string | null {
  if (transport !== "browser") return ursprung;
  const treffer = /^([a-z][a-z0-9+.-]*):\/\/localhost$/.exec(ursprung);
  return treffer ? (seitenSchemata[treffer[1]!] ?? null) : null;
}

export function aktuellerTransport(): Transport {
  return transport;
}

/**
 * The core answers the refusals of its read side as "Ablage: " followed by the sentence; that word names the kind of
 * error inside the core, so the page shows the sentence alone (also where such a refusal comes as a notice).
 */
const ABLAGE_VORSATZ = "Ablage: ";
export const ohneVorsatz = (text: string) => (text.startsWith(ABLAGE_VORSATZ) ? text.slice(ABLAGE_VORSATZ.length) : text);

function auswerten(cmd: string, antwort: unknown): unknown {
  if (antwort && typeof antwort === "object") {
    if ("err" in antwort) {
      // A rejection is the German error text, or the object a command documents instead.
      const fehler = (antwort as { err: unknown }).err;
      throw fehler !== null && typeof fehler === "object" ? fehler : ohneVorsatz(String(fehler));
    }
    if ("ok" in antwort) return (antwort as { ok: unknown }).ok;
  }
  throw abgerissen(cmd);
}

const NEBENFENSTER = ["mail", "verfassen", "bearbeiten", "notizen"];

/** The window label a browser tab gives the core: none for the main window, `<kind>-tab` for the others. */
export function browserFensterKopf(query: string): Record<string, string> {
  const art = new URLSearchParams(query).get("fenster") ?? "";
  return NEBENFENSTER.includes(art) ? { "X-Korbel-Fenster": `${art}-tab` } : {};
}

async function browserAufruf(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (zugangWeg) throw OHNE_ZUGANG;
  let r: Response;
  try {
    r = await fetch(AUFRUF_PFAD, {
      method: "POST",
      credentials: "same-origin",
      cache: "no-store",
      headers: { "Content-Type": "application/json", ...schluesselKopf(), ...browserFensterKopf(window.location.search) },
      body: JSON.stringify({ cmd, args }),
    });
  } catch {
    void nochDa();
    throw abgerissen(cmd);
  }
  if (r.status === 403) {
    // The bridge refuses only a caller without this run's secret: the program was started again meanwhile.
    zugangEntziehen();
    throw OHNE_ZUGANG;
  }
  if (!r.ok) {
    const text = (await r.text().catch(() => "")).trim();
    throw text !== "" ? text : abgerissen(cmd);
  }
  return auswerten(cmd, await antwortLesen(r));
}

/** Pauses between the checks whether the program is still there, after a call found no one answering. */
export const NACHFRAGEN_MS = [0, 1000, 2000];
let nachfrage: Promise<void> | null = null;

/**
 * After a call that reached no one: asks the bridge a few times, a moment apart, whether the program still answers
 * here. When it never does (the program ended, or runs again at another address) or refuses this tab, the page has
 * lost its access; one answer is enough to carry on.
 */
function nochDa(): Promise<void> {
  if (zugangWeg) return Promise.resolve();
  nachfrage ??= (async () => {
    for (const pause of NACHFRAGEN_MS) {
      if (pause > 0) await new Promise((ok) => setTimeout(ok, pause));
      if (zugangWeg) return;
      try {
        const r = await fetch(BRUECKE_PFAD, { credentials: "same-origin", headers: schluesselKopf(), cache: "no-store" });
        if (r.status === 403) return zugangEntziehen();
        return;
      } catch {
        // Not answered: ask again after the next pause.
      }
    }
    zugangEntziehen();
  })().finally(() => {
    nachfrage = null;
  });
  return nachfrage;
}

/**
 * The answer's JSON, or null where it is none. Read as bytes and decoded in one piece: for the large answers of long
 * folders this is measurably faster in Chromium than `json()` (bench/liste_bench.mjs).
 */
export async function antwortLesen(r: Response): Promise<Antwort | null> {
  try {
    return JSON.parse(new TextDecoder().decode(await r.arrayBuffer())) as Antwort;
  } catch {
    return null;
  }
}

/**
 * Calls one core command. Resolves with the command's JSON answer and rejects with its German
 * error text (a string). Only the API object calls this.
 */
export async function kernAufruf(cmd: string, args: Record<string, unknown> = {}): Promise<any> {
  switch (transport) {
    case "desktop": {
      const h = desktopHandler();
      if (!h) throw ABGERISSEN;
      return auswerten(cmd, await h.postMessage({ cmd, args }));
    }
    case "browser":
      return browserAufruf(cmd, args);
    default:
      return demoAntwort(cmd, args);
  }
}

/** For tests: forget the choice so that the next transportWaehlen decides anew. */
export function transportZuruecksetzen(): void {
  gewaehlt = null;
  zugangWeg = false;
  nachfrage = null;
  transport = "demo";
  isLive = false;
  seitenSchemata = {};
}
