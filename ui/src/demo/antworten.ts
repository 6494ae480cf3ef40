// Demo mode: the page answers every command itself, from the sample data of this page and fixed
// neutral answers. Writes that demo mode allows change the sample data for the page's life only.
import type { FolderDto, SuchergebnisDto, SuchtrefferDto } from "../api/typen";
import { beispielAnsicht } from "./ansichten";
import {
  DEMO_DATEIEN, DEMO_GETEILT, DEMO_KONTEN, DEMO_KONTO, DEMO_ORDNER, demoAdressen, demoBestandBauen,
  type DemoBestand,
} from "./daten";

export const NUR_IN_DER_HUELLE = "Ein Postfach lässt sich nur in der Vexo Pavon-Hülle verbinden, nicht im Browser.";
export const KEIN_MODELL = "Im Attrappen-Betrieb gibt es kein Modell. Start über die Vexo Pavon-Hülle.";
export const KEIN_DATENSCHUTZ = "Nur in Vexo Pavon verfügbar";
export const KEIN_CHAT = "Der Desktop-Chat ist in der Pavon-App verfügbar.";
export const KEIN_EDITOR = "Der eingebaute Editor läuft nur in der Vexo Pavon-Hülle, nicht im Browser.";
export const NUR_LIVE = "Im Attrappen-Betrieb gibt es darauf keine Antwort.";

const LEER_LISTE = new Set([
  "erinnerungen", "trennen_verlust", "kategorie_farben", "werkzeug_liste", "regeln", "postausgang", "ki_gesperrt",
  "assist_vorhanden", "entwuerfe_vorhanden", "ki_umfaenge", "anreden", "eigene_adressen", "kontakte_suchen",
  "aufgaben_zu_nachricht", "favoriten_reihe", "signaturen", "notizentwuerfe", "entwuerfe",
]);
const NULL = new Set(["hinweis", "entwurf_vermerk", "anrede", "kontakt_zu_adresse"]);
const NULL_ZAHL = new Set(["sync_stand", "aufbewahrung", "postausgang_anstossen", "ordner_nachziehen"]);
const FALSCH = new Set([
  "has_model", "eingeklappt", "auftrag_verwerfen", "nachricht_zurueckholen", "anrede_vergessen", "telefon_waehlt",
  "aufgabe_loeschen", "notizentwurf_verwerfen", "entwurf_verwerfen",
]);
const WAHR = new Set(["meldungen_an", "kann_abwesenheit", "ki_automatisch", "klick_liest"]);
const SETZER = new Set([
  "erinnerung_einstellen", "erinnerung_quittieren", "folder_favorit", "folder_reihenfolge", "set_aufbewahrung",
  "set_eingeklappt", "gelesen", "markiert", "beantwortet", "kategorien_setzen", "kategorie_farbe_setzen",
  "kategorie_vergessen", "bearbeitung_verwerfen", "medien_sperren", "weiterleitung_freigeben", "meldungen_setzen",
  "meldungen_fuer_setzen", "protokoll_marke", "ki_gesperrt_setzen", "ki_automatisch_setzen", "entwurf_vermerken",
  "ki_laenge_setzen", "ki_umfang_setzen", "bin_ich_setzen", "klick_liest_setzen", "telefon_waehlt_setzen",
  "fenster_schliessen", "notizordner_rang", "aufgabenordner_rang", "favoriten_reihe_setzen", "signaturen_setzen",
  "signatur_angaben_setzen",
]);
const MODELL = new Set(["assist", "assist_task", "schreibhilfe", "schreibwunsch"]);
export const NUR_IN_DER_HUELLE_BEFEHLE = new Set([
  "konto_verbinden", "freigabe_starten", "konto_trennen", "konto_entfernen", "exchange_verbinden",
  "geteiltes_postfach", "sync_zubehoer", "verschieben", "loeschen", "ordner_leeren", "senden", "entwurf_speichern",
  "postausgang_erneut", "postausgang_verwerfen", "weiterleitung_vorbereiten", "weiterleitung_stand",
  "weiterleitung_erneut", "weiterleitung_verwerfen", "regel_anlegen", "regel_loeschen", "kalender_farbe_setzen",
  "anrede_setzen", "kontakt_speichern", "kontakt_entfernen", "kontakt_verschieben", "signaturkontakt_uebernehmen",
  "signaturkontakt_abgleich", "aufgabe_merken", "notiz_merken", "notizordner_anlegen", "aufgabenordner_anlegen",
  "notizordner_entfernen", "aufgabenordner_entfernen", "termin_speichern", "einladung_beantworten",
  "termin_entfernen", "link_oeffnen", "anhang_bereitstellen", "anhang_ziehen", "anhang_oeffnen", "anhang_ablegen",
  "ordner_zeigen", "bearbeitung_neu", "bearbeitung_datei", "bearbeitung_beginnen", "bearbeitung_stand",
  "bearbeitung_abschliessen", "bearbeitung_ablegen", "plugin_einspielen", "plugin_pruefen", "plugin_lizenzdatei",
  "plugin_entfernen", "schriften_bauen", "schriften_verwerfen", "diktat_hier", "einbett_modell_setzen",
  "modell_vergleichen", "modell_denkmodus_setzen", "modell_setzen", "modell_pruefen", "rueckmeldung_senden",
  "rueckmeldung_ziel_setzen", "protokoll_zeigen", "update_einspielen", "fenster_oeffnen",
]);

/** Empty records in the shape of their commands' answers. */
const LEERE_SAETZE: Record<string, () => unknown> = {
  sync_fortschritt: () => ({ laeuft: false, ordner: "", ordnerFertig: 0, ordnerGesamt: 0, geholt: 0, erwartet: 0, dauerMs: 0, restMs: null }),
  datenschutz_stand: () => ({ aktiv: false, angefordert: false, fehler: null }),
  windows_identitaet: () => ({ adresse: null, benutzer: "", domaene: null, ewsServer: null, windows: false }),
  rueckmeldung_umstaende: () => ({ fassung: "", system: "", postfaecher: "", protokoll: "", ziel: "" }),
  auftrag_stand: () => ({ marke: "", zustand: "", fehler: null }),
  plugin_hol_stand: () => ({ laeuft: false, phase: "", geholt: 0, gesamt: 0, text: "", klage: "", fassung: "", neustart: false }),
  plugin_nachschub: () => ({ da: false, fassung: "", paket: "", hinweise: "" }),
  schriften_stand: () => ({ da: false, familien: 0, dateien: 0, quellen: [], ordner: "", klagen: [] }),
  diktat_lage: () => ({ hier: false, name: "" }),
  protokoll_stand: () => ({ pfad: "", zeilen: 0, laengsteBlockadeMs: 0 }),
  modell_lesen: () => ({ url: "", modell: "", hatSchluessel: false, bereit: false }),
  verbrauch: () => ({ eingabeToken: 0, ausgabeToken: 0, aufrufe: 0, zeilen: [] }),
  bestand: () => ({ kontakte: 0, termine: 0, aufgabenOffen: 0, aufgabenUeberfaellig: 0, notizen: 0 }),
  notiz_loeschen: () => ({ weg: false, hinweis: null }),
  ueber: () => ({ fassung: "—", herausgeber: "Dulm Zozudir", pluginordner: "—" }),
};

type Args = Record<string, unknown>;
const text = (a: Args, k: string) => (typeof a[k] === "string" ? (a[k] as string) : "");
const istGeteilt = (a: Args) => text(a, "konto").trim() === DEMO_GETEILT;

function suchen(b: DemoBestand, a: Args): SuchergebnisDto {
  const frage = text(a, "query").trim().toLowerCase();
  const leer: SuchergebnisDto = { treffer: [], gesamt: 0, bedeutung: "unverfuegbar", klage: "", aufbauOffen: 0, bereich: "alles" };
  if (frage === "") return leer;
  const von = typeof a.vonMs === "number" ? a.vonMs : null;
  const bis = typeof a.bisMs === "number" ? a.bisMs : null;
  const adresse = text(a, "vonAdresse").trim().toLowerCase();
  const treffer: SuchtrefferDto[] = b.nachrichten
    .filter((n) => {
      const inBetreff = n.subject.toLowerCase().includes(frage);
      const inAbsender = n.fromLabel.toLowerCase().includes(frage) || n.fromEmail.toLowerCase().includes(frage);
      if (!(a.nurBetreff === true ? inBetreff : inBetreff || inAbsender)) return false;
      if (a.nurAnhang === true && !n.hasAttachments) return false;
      if (adresse !== "" && n.fromEmail.toLowerCase() !== adresse) return false;
      if (von !== null && n.receivedAt < von) return false;
      if (bis !== null && n.receivedAt > bis) return false;
      return true;
    })
    .sort((x, y) => y.receivedAt - x.receivedAt)
    .map((n) => ({
      id: n.id,
      konto: DEMO_KONTO,
      ordner: n.folder,
      ordnerName: b.ordner.find((o) => o.id === n.folder)?.name ?? "",
      subject: n.subject,
      fromLabel: n.fromLabel,
      receivedAt: n.receivedAt,
      gelesen: n.isRead,
      ausschnitt: n.preview,
      quelle: "volltext",
      hatAnhang: n.hasAttachments,
      anlass: n.anlass,
    }));
  return { ...leer, treffer, gesamt: treffer.length };
}

function base64(s: string): string {
  const bytes = new TextEncoder().encode(s);
  let bin = "";
  for (const x of bytes) bin += String.fromCharCode(x);
  return btoa(bin);
}

function beispielDatei(pfad: string) {
  const d = DEMO_DATEIEN.find((f) => `${DEMO_ORDNER}/${f.name}` === pfad);
  if (!d) throw `„${pfad}“ gehört nicht zu den Beispieldateien.`;
  return d;
}

/** One page's demo answers; `antwort` resolves or rejects like a core call. */
export function demoBauen(bestand: DemoBestand = demoBestandBauen()) {
  const b = bestand;
  const antworten: Record<string, (a: Args) => unknown> = {
    sync_now: () => ({ upserted: 0, deleted: 0, embedded: 0, embedBacklog: 0, restored: 0, versandt: 0, haengtImPostausgang: 0, teilFehler: null }),
    folders: (a) => (istGeteilt(a) ? [] : b.ordner),
    messages: (a) => {
      if (istGeteilt(a)) return [];
      const ordner = text(a, "folder") || "attrappe-posteingang";
      return b.nachrichten
        .filter((n) => n.folder === ordner)
        .sort((x, y) => y.receivedAt - x.receivedAt)
        .slice(typeof a.ab === "number" ? a.ab : 0)
        .slice(0, typeof a.erste === "number" ? a.erste : undefined)
        .map(({ body: _b, html: _h, anListe: _a, ccListe: _c, anhaenge: _x, ...m }) => m);
    },
    message: (a) => b.nachrichten.find((n) => n.id === text(a, "id")) ?? null,
    suche: (a) => suchen(b, a),
    status: () => ({
      account: DEMO_KONTO, messageCount: b.nachrichten.length, embedBacklog: 0, volltextOffen: 0,
      indexedDocuments: b.nachrichten.length, indexedVectors: 0, semanticReady: false, storage: "Attrappen",
      vectorStart: "neu", encrypted: false, storageGrund: null,
    }),
    konten: () =>
      DEMO_KONTEN.map((k) =>
        k.adresse === DEMO_KONTO ? { ...k, ordner: b.ordner.length, nachrichten: b.nachrichten.length } : k,
      ),
    konto_aktuell: () => DEMO_KONTO,
    meldungen_postfaecher: () => DEMO_KONTEN.map((k) => ({ adresse: k.adresse, name: k.name, an: true })),
    kontakte: (a) =>
      istGeteilt(a) ? [] : (text(a, "ordner") ? b.kontakte.filter((k) => k.ordner === text(a, "ordner")) : b.kontakte).toSorted((x, y) => x.name.localeCompare(y.name, "de")),
    kontaktordner: (a) => (istGeteilt(a) ? [] : b.kontaktordner),
    termine: (a) => {
      const von = typeof a.vonMs === "number" ? a.vonMs : -Infinity;
      const bis = typeof a.bisMs === "number" ? a.bisMs : Infinity;
      const konto = text(a, "konto").trim() || DEMO_KONTO;
      return b.termine.filter((t) => t.konto === konto && t.endeMs > von && t.beginnMs < bis);
    },
    termin_holen: (a) => b.termine.find((t) => t.id === text(a, "id")) ?? null,
    // The shared mailbox holds no tasks and notes of its own (the screens list it beside the own one).
    aufgaben: (a) => (istGeteilt(a) ? [] : a.nurOffene === true ? b.aufgaben.filter((x) => !x.erledigt) : b.aufgaben),
    notizen: (a) => {
      const s = text(a, "suche").trim().toLowerCase();
      if (istGeteilt(a)) return [];
      return s === "" ? b.notizen : b.notizen.filter((n) => (n.titel + " " + n.text).toLowerCase().includes(s));
    },
    notizordner: (a) => (istGeteilt(a) ? [] : b.notizordner),
    aufgabenordner: (a) => (istGeteilt(a) ? [] : b.aufgabenordner),
    adressen: () => demoAdressen(b),
    abwesenheit: () => b.abwesenheit,
    signatur_angaben: () => ({}),
    plugin_liste: () => [
      {
        kennung: "attrappe-chat", name: "Chat (Attrappe)", fassung: "0.0.0", lizenz: "", quelltext: "", endungen: [],
        ordner: "", laeuft: true, klage: "", lizenzdateien: [], nachschub: "",
        ursprung: typeof location === "undefined" ? "" : location.origin,
        rechte: [["mail-lesen", "Mails lesen"], ["mail-schreiben", "Mails schreiben"]],
      },
    ],
    dateiorte: () => [{ name: "Beispieldateien", pfad: DEMO_ORDNER, laufwerk: false }],
    ordner_lesen: (a) => {
      if (text(a, "pfad") !== DEMO_ORDNER) throw `„${text(a, "pfad")}“ gehört nicht zu den Beispieldateien.`;
      return {
        pfad: DEMO_ORDNER, name: "Dokumente", aufwaerts: "/Attrappe", gekuerzt: false,
        eintraege: DEMO_DATEIEN.map((d) => ({
          name: d.name, pfad: `${DEMO_ORDNER}/${d.name}`, ordner: false, groesse: new TextEncoder().encode(d.text).length,
          geaendert: null, zeigbar: true,
        })),
      };
    },
    dokument_lesen: (a) => beispielAnsicht(beispielDatei(text(a, "pfad")).name),
    anhang_ansehen: (a) => beispielAnsicht(text(a, "name")),
    datei_ansehen: (a) => beispielAnsicht(text(a, "name")),
    anhang_von_platte: (a) => {
      const d = beispielDatei(text(a, "pfad"));
      const bytes = new TextEncoder().encode(d.text);
      return { name: d.name, art: "text/plain", groesse: bytes.length, daten: base64(d.text) };
    },
    ordner_anlegen: (a) => {
      b.neueOrdner += 1;
      const eltern = text(a, "eltern");
      const neu: FolderDto = {
        id: `attrappe-neu-${b.neueOrdner}`, name: text(a, "name"), konto: DEMO_KONTO, parent: eltern === "" ? null : eltern,
        role: "other", total: 0, unread: 0, onlineTotal: 0, onlineUnread: 0, favorit: false,
      };
      b.ordner.push(neu);
      return neu;
    },
    kontaktordner_rang: (a) => {
      const reihe = Array.isArray(a.kennungen) ? (a.kennungen as string[]) : [];
      const rang = (id: string) => (reihe.indexOf(id) < 0 ? reihe.length : reihe.indexOf(id));
      b.kontaktordner.sort((x, y) => rang(x.id) - rang(y.id));
      return null;
    },
    notiz_ablegen: (a) => {
      const n = b.notizen.find((x) => x.id === text(a, "id"));
      if (n) n.ordner = text(a, "ordner");
      return null;
    },
    aufgabe_ablegen: (a) => {
      const x = b.aufgaben.find((t) => t.id === text(a, "id"));
      if (x) x.ordner = text(a, "ordner");
      return null;
    },
    abwesenheit_setzen: (a) => {
      if (a.neu && typeof a.neu === "object") b.abwesenheit = { ...b.abwesenheit, ...(a.neu as object) };
      return null;
    },
    kalender_farben: () => ({}),
    erinnerung_vorlauf: () => 15,
    ki_laenge: () => "mittel",
    fassung: () => "",
    plugin_editor: () => ({
      da: false, klage: KEIN_EDITOR, name: "Editor", fassung: "", lizenz: "", quelltext: "", ursprung: "", einstieg: "",
      endungen: [], vorlagen: [], kann: [],
    }),
    smtp_mail_feedback: () => ({ state: "demo" }),
    update_pruefen: () => ({
      verfuegbar: true, jetzige: "0.2.5", neue: "0.2.6",
      hinweise: "Attrappe: Hier stuenden die Hinweise zur neuen Fassung.", eingerichtet: true,
    }),
    werkzeug_rufen: (a) => ({
      ergebnis: null,
      rueckfrage: {
        marke: `attrappe-${text(a, "werkzeug")}`,
        werkzeug: text(a, "werkzeug"),
        text: `„${text(a, "werkzeug")}" ausfuehren. Ohne die Vexo Pavon-Huelle passiert dabei nichts.`,
      },
    }),
    werkzeug_freigeben: (a) => ({ ergebnis: { attrappe: true, marke: text(a, "marke"), zugelassen: a.ja === true }, rueckfrage: null }),
    antwort_suchen: () => ({ treffer: [], hinweis: "Ohne den Kern von Vexo Pavon gibt es hier nichts zu durchsuchen." }),
    datenschutz_anfordern: () => {
      throw KEIN_DATENSCHUTZ;
    },
    agent_stand: () => {
      throw KEIN_CHAT;
    },
  };

  return async function antwort(cmd: string, a: Args = {}): Promise<unknown> {
    const eigene = antworten[cmd];
    if (eigene) return eigene(a);
    if (LEER_LISTE.has(cmd)) return [];
    if (NULL.has(cmd)) return null;
    if (NULL_ZAHL.has(cmd)) return 0;
    if (FALSCH.has(cmd)) return false;
    if (WAHR.has(cmd)) return true;
    if (SETZER.has(cmd)) return null;
    if (LEERE_SAETZE[cmd]) return LEERE_SAETZE[cmd]();
    if (MODELL.has(cmd)) throw KEIN_MODELL;
    if (NUR_IN_DER_HUELLE_BEFEHLE.has(cmd)) throw NUR_IN_DER_HUELLE;
    if (cmd.startsWith("mcp_") || cmd.startsWith("agent_") || cmd.startsWith("anbindung")) throw NUR_LIVE;
    throw `Unbekannter Befehl: ${cmd}`;
  };
}

let seite: ReturnType<typeof demoBauen> | null = null;

/** The demo answer of this page (sample data made on first use). */
export function demoAntwort(cmd: string, a: Args = {}): Promise<unknown> {
  seite ??= demoBauen();
  return seite(cmd, a);
}
