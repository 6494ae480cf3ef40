// The API object: one typed method per core command, named in camel case after the command
// (`sync` calls `sync_now`). Arguments are objects with the command's own keys; the methods
// apply the fixed argument rules (account through kontoOderNull, defaults, byte arrays) so that
// screens never build command arguments themselves.
import type {
  AbwesenheitDto, AdresseDto, Anschrift, AntwortSucheDto, AssistDto, AufgabeDto,
  BearbeitungStandDto, BestandDto, Entwurf, EntwurfVermerkDto, FolderDto, FortschrittDto, KategorieDto,
  KontaktDto, KontaktordnerDto, KontaktUebernahmeDto, KontoDto, MeldungKontoDto, MessageDetailDto,
  MessageDto, NotizDto, NotizentwurfDto, EntwurfArt, EntwurfDto, NotizWegDto, Offen, PluginEditorDto, PluginListeDto, PostausgangDto,
  SammelordnerDto, SignaturAngabenDto, SignaturDto, Signaturkontakt, StatusDto, SuchergebnisDto,
  SyncResultDto, TerminDto, UebernahmeStandDto, UpdateDto, VerbrauchDto, VerlustDto, ZubehoerDto,
} from "./typen";
import { alsZahlen, kontoOderNull, leerAlsNull, type Bytes } from "./argumente";

/** Calls one core command with its arguments; resolves with the answer, rejects with the error text. */
export type Aufruf = (befehl: string, argumente: Record<string, unknown>) => Promise<any>;

/** Beside the compose fields: the sending account, the attachment take-over, and the mail a reply or forward
 * answers (its id and mailbox), under which the new mail threads. */
export interface Versandbezug {
  konto?: string | null;
  uebernahme?: string | null;
  bezug?: string | null;
  bezugKonto?: string | null;
}

export interface KernBefehle {
  sync(): Promise<SyncResultDto>;
  syncZubehoer(a?: { konto?: string | null }): Promise<ZubehoerDto>;
  terminSpeichern(a: { id?: string | null; titel: string; beginnMs: number; endeMs: number; ganztaegig: boolean; ort?: string | null; nachricht?: string | null; teilnehmer?: string[] | null; serie?: string | null; konto?: string | null; marke?: string | null }): Promise<unknown>;
  terminHolen(a: { id: string; konto?: string | null }): Promise<TerminDto | null>;
  einladungBeantworten(a: { id: string; antwort: string; kommentar?: string | null; senden: boolean; konto?: string | null }): Promise<unknown>;
  terminEntfernen(a: { id: string; konto?: string | null }): Promise<unknown>;
  folders(a?: { konto?: string | null }): Promise<FolderDto[]>;
  /** `erste`: only the newest rows of the same list (for a first screen); left out, the whole list. */
  messages(a?: { folder?: string | null; konto?: string | null; erste?: number; ab?: number }): Promise<MessageDto[]>;
  message(a: { id: string; konto?: string | null }): Promise<MessageDetailDto | null>;
  suche(a: { query: string; bereich: string; konto?: string | null; ordner?: string | null; vonMs?: number | null; bisMs?: number | null; nurAnhang?: boolean | null; vonAdresse?: string | null; nurBetreff?: boolean | null; nachDatum?: boolean | null }): Promise<SuchergebnisDto>;
  status(): Promise<StatusDto>;
  assist(a: { id: string; konto?: string | null; erzwingen?: boolean | null }): Promise<AssistDto>;
  assistTask(a: { id: string; task: unknown; konto?: string | null }): Promise<unknown>;
  schreibhilfe(a: { hilfe: unknown; text: string; betreff?: string | null; empfaenger?: string | null; konto?: string | null }): Promise<unknown>;
  schreibwunsch(a: { anweisung: string; vorlage?: string | null; konto?: string | null }): Promise<unknown>;
  hasModel(): Promise<boolean>;
  kontoVerbinden(a: { adresse?: string | null; aufbewahrungTage: number }): Promise<unknown>;
  exchangeVerbinden(a: { server: string; adresse: string; benutzer: string; kennwort: string; windowsAnmeldung?: boolean | null; aufbewahrungTage: number }): Promise<unknown>;
  freigabeStarten(a: { adresse: string }): Promise<unknown>;
  kontoAktuell(): Promise<string | null>;
  kontoTrennen(): Promise<unknown>;
  trennenVerlust(): Promise<VerlustDto[]>;
  konten(): Promise<KontoDto[]>;
  kontoEntfernen(a: { adresse: string }): Promise<unknown>;
  syncFortschritt(): Promise<FortschrittDto>;
  senden(a: Entwurf & Versandbezug): Promise<unknown>;
  syncStand(): Promise<number>;
  hinweis(): Promise<string | null>;
  postausgang(): Promise<PostausgangDto[]>;
  postausgangErneut(a: { marke: string }): Promise<unknown>;
  postausgangVerwerfen(a: { marke: string }): Promise<unknown>;
  geteiltesPostfach(a: { adresse: string; hauptkonto?: string | null }): Promise<unknown>;
  gelesen(a: { id: string; konto?: string | null; gelesen: boolean }): Promise<void>;
  beantwortet(a: { id: string; konto?: string | null; art: string }): Promise<void>;
  verschieben(a: { id: string; konto?: string | null; ziel: string }): Promise<unknown>;
  loeschen(a: { id: string; konto?: string | null }): Promise<unknown>;
  markiert(a: { id: string; konto?: string | null; markiert: boolean }): Promise<void>;
  kategorienSetzen(a: { id: string; konto?: string | null; kategorien: string[] }): Promise<void>;
  kategorieFarben(): Promise<KategorieDto[]>;
  kalenderFarben(): Promise<Record<string, string>>;
  kalenderFarbeSetzen(a: { adresse: string; farbe?: string | null }): Promise<unknown>;
  kategorieFarbeSetzen(a: { name: string; farbe: string }): Promise<void>;
  kategorieVergessen(a: { name: string }): Promise<void>;
  linkOeffnen(a: { url: string }): Promise<unknown>;
  anhangAblegen(a: { id: string; konto?: string | null; anhang: string; name: string; ordner: string; wunschname?: string | null; ueberschreiben: boolean }): Promise<unknown>;
  anhangOeffnen(a: { id: string; konto?: string | null; anhang: string; name: string }): Promise<unknown>;
  anhangBereitstellen(a: { id: string; konto?: string | null; anhang: string; name: string }): Promise<unknown>;
  anhangZiehen(a: { pfad: string }): Promise<unknown>;
  anhangAnsehen(a: { id: string; konto?: string | null; anhang: string; name: string }): Promise<unknown>;
  dateiAnsehen(a: { name: string; inhalt: Bytes }): Promise<unknown>;
  dateiorte(): Promise<unknown>;
  ordnerLesen(a: { pfad: string }): Promise<unknown>;
  anhangVonPlatte(a: { pfad: string }): Promise<unknown>;
  dokumentLesen(a: { pfad: string }): Promise<unknown>;
  medienSperren(a: { url: string }): Promise<void>;
  ordnerZeigen(a: { pfad: string }): Promise<unknown>;
  regeln(a?: { konto?: string | null }): Promise<unknown>;
  regelAnlegen(a: { konto?: string | null; name: string; von: string; ziel: string }): Promise<unknown>;
  regelLoeschen(a: { konto?: string | null; id: string }): Promise<unknown>;
  entwurfSpeichern(a: Entwurf & Versandbezug): Promise<unknown>;
  adressen(): Promise<AdresseDto[]>;
  favoritenReihe(): Promise<string[]>;
  favoritenReiheSetzen(a: { reihe: string[] }): Promise<void>;
  weiterleitungVorbereiten(a: { id: string; konto?: string | null }): Promise<UebernahmeStandDto>;
  weiterleitungStand(a: { marke: string }): Promise<UebernahmeStandDto>;
  weiterleitungErneut(a: { marke: string }): Promise<UebernahmeStandDto>;
  weiterleitungVerwerfen(a: { marke: string; anhang: string }): Promise<UebernahmeStandDto>;
  weiterleitungFreigeben(a: { marke: string }): Promise<void>;
  meldungenAn(): Promise<boolean>;
  meldungenSetzen(a: { an: boolean }): Promise<void>;
  einbettModellSetzen(a: { modell: string }): Promise<unknown>;
  signaturkontaktAbgleich(a: { id?: string | null; kontakt: Signaturkontakt; konto?: string | null }): Promise<unknown>;
  auftragStand(a: { marke: string }): Promise<unknown>;
  nachrichtZurueckholen(a: { id: string; konto?: string | null }): Promise<boolean>;
  auftragVerwerfen(a: { marke: string }): Promise<boolean>;
  postausgangAnstossen(): Promise<number>;
  ordnerNachziehen(a: { ordner: string; konto?: string | null }): Promise<number>;
  rueckmeldungUmstaende(): Promise<unknown>;
  rueckmeldungSenden(a: { titel: string; text: string; art: string; mitProtokoll: boolean }): Promise<unknown>;
  rueckmeldungZielSetzen(a: { ziel: string }): Promise<unknown>;
  protokollStand(): Promise<unknown>;
  protokollZeigen(): Promise<string>;
  protokollMarke(a: { text: string }): Promise<void>;
  meldungenPostfaecher(): Promise<MeldungKontoDto[]>;
  meldungenFuerSetzen(a: { adresse: string; an: boolean }): Promise<void>;
  fensterOeffnen(a: { pfad: string; titel: string; art: string }): Promise<unknown>;
  fensterSchliessen(): Promise<void>;
  pluginEditor(): Promise<PluginEditorDto>;
  pluginListe(): Promise<PluginListeDto[]>;
  pluginEntfernen(a: { kennung: string }): Promise<unknown>;
  pluginEinspielen(a: { quelle: string }): Promise<unknown>;
  pluginHolStand(): Promise<unknown>;
  pluginPruefen(a: { kennung: string }): Promise<unknown>;
  pluginLizenzdatei(a: { kennung: string; datei: string }): Promise<unknown>;
  pluginNachschub(a: { kennung: string }): Promise<unknown>;
  schriftenStand(): Promise<unknown>;
  schriftenBauen(): Promise<unknown>;
  schriftenVerwerfen(): Promise<unknown>;
  ueber(): Promise<unknown>;
  bearbeitungAblegen(a: { schluessel: string; ordner: string; name: string; ueberschreiben: boolean }): Promise<string>;
  bearbeitungBeginnen(a: { id: string; konto?: string | null; anhang: string; name: string }): Promise<BearbeitungStandDto>;
  bearbeitungNeu(a: { endung: string; name?: string | null }): Promise<BearbeitungStandDto>;
  bearbeitungDatei(a: { pfad: string }): Promise<BearbeitungStandDto>;
  bearbeitungStand(a: { schluessel: string }): Promise<BearbeitungStandDto>;
  bearbeitungAbschliessen(a: { schluessel: string }): Promise<string>;
  bearbeitungVerwerfen(a: { schluessel: string }): Promise<void>;
  klickLiest(): Promise<boolean>;
  klickLiestSetzen(a: { an: boolean }): Promise<void>;
  kiGesperrt(): Promise<string[]>;
  kiGesperrtSetzen(a: { liste: string[] }): Promise<void>;
  kiAutomatisch(): Promise<boolean>;
  kiAutomatischSetzen(a: { an: boolean }): Promise<void>;
  kiLaenge(): Promise<string>;
  kiLaengeSetzen(a: { laenge: string }): Promise<void>;
  kiUmfaenge(): Promise<unknown>;
  kiUmfangSetzen(a: { konto: string; umfang?: string | null }): Promise<void>;
  assistVorhanden(a: { folder: string; konto?: string | null }): Promise<unknown>;
  entwurfVermerken(a: { id: string; konto?: string | null; betreff: string; text: string }): Promise<void>;
  entwurfVermerk(a: { id: string; konto?: string | null }): Promise<EntwurfVermerkDto | null>;
  entwuerfeVorhanden(a: { folder: string; konto?: string | null }): Promise<unknown>;
  antwortSuchen(a: { id: string; konto?: string | null }): Promise<AntwortSucheDto>;
  anreden(a?: { konto?: string | null }): Promise<unknown>;
  anrede(a: { adresse: string; konto?: string | null }): Promise<unknown>;
  anredeSetzen(a: { adresse: string; anrede: string; konto?: string | null }): Promise<unknown>;
  binIchSetzen(a: { adressen: string[]; wert: boolean }): Promise<void>;
  eigeneAdressen(): Promise<string[]>;
  anredeVergessen(a: { adresse: string; konto?: string | null }): Promise<boolean>;
  kontakte(a?: { ordner?: string | null; konto?: string | null }): Promise<KontaktDto[]>;
  kontakteSuchen(a: { suche: string; ordner?: string | null; konto?: string | null }): Promise<KontaktDto[]>;
  kontaktZuAdresse(a: { adresse: string; konto?: string | null }): Promise<KontaktDto | null>;
  termine(a: { vonMs: number; bisMs: number; konto?: string | null }): Promise<TerminDto[]>;
  kontaktordner(a?: { konto?: string | null }): Promise<KontaktordnerDto[]>;
  kontaktordnerRang(a: { kennungen: string[]; konto?: string | null }): Promise<unknown>;
  kontaktSpeichern(a: { id?: string | null; name: string; firma?: string | null; adressen: string[]; telefone: string[]; anschrift?: Anschrift | null; ordner?: string | null; konto?: string | null; marke?: string | null }): Promise<unknown>;
  kontaktEntfernen(a: { id: string; konto?: string | null }): Promise<unknown>;
  kontaktVerschieben(a: { id: string; nach: string; konto?: string | null }): Promise<unknown>;
  ordnerAnlegen(a: { name: string; eltern?: string | null; konto?: string | null }): Promise<FolderDto>;
  ordnerLeeren(a: { ordner: string; konto?: string | null }): Promise<unknown>;
  fassung(): Promise<string>;
  diktatHier(a: { aufnahme: Bytes }): Promise<unknown>;
  diktatLage(): Promise<unknown>;
  telefonWaehlt(): Promise<boolean>;
  telefonWaehltSetzen(a: { an: boolean }): Promise<void>;
  signaturkontaktUebernehmen(a: { id?: string | null; kontakt: Signaturkontakt; ordner?: string | null; konto?: string | null }): Promise<KontaktUebernahmeDto>;
  aufgaben(a: { nurOffene: boolean; konto?: string | null }): Promise<AufgabeDto[]>;
  aufgabenZuNachricht(a: { nachricht: string; konto?: string | null }): Promise<AufgabeDto[]>;
  aufgabeMerken(a: { id?: string | null; titel: string; faelligMs?: number | null; erledigt: boolean; quelle?: string | null; ordner?: string | null; konto?: string | null; marke?: string | null }): Promise<unknown>;
  aufgabeLoeschen(a: { id: string; konto?: string | null }): Promise<boolean>;
  notizen(a?: { suche?: string | null; konto?: string | null }): Promise<NotizDto[]>;
  notizMerken(a: { id?: string | null; titel: string; text: string; html?: string | null; konto?: string | null; nurLokal?: boolean | null; marke?: string | null }): Promise<unknown>;
  notizentwuerfe(a?: { konto?: string | null }): Promise<NotizentwurfDto[]>;
  notizentwurfVerwerfen(a: { marke: string; konto?: string | null }): Promise<boolean>;
  entwuerfe(a?: { art?: EntwurfArt | null; konto?: string | null }): Promise<EntwurfDto[]>;
  entwurfVerwerfen(a: { marke: string; konto?: string | null }): Promise<boolean>;
  notizLoeschen(a: { id: string; konto?: string | null }): Promise<NotizWegDto>;
  abwesenheit(a?: { konto?: string | null }): Promise<AbwesenheitDto>;
  abwesenheitSetzen(a: { neu: AbwesenheitDto; konto?: string | null; basis?: AbwesenheitDto | null }): Promise<unknown>;
  kannAbwesenheit(a?: { konto?: string | null }): Promise<boolean>;
  notizAblegen(a: { id: string; ordner: string; konto?: string | null }): Promise<unknown>;
  notizordner(a?: { konto?: string | null }): Promise<SammelordnerDto[]>;
  notizordnerRang(a: { kennungen: string[]; konto?: string | null }): Promise<void>;
  notizordnerAnlegen(a: { name: string; konto?: string | null }): Promise<SammelordnerDto>;
  notizordnerEntfernen(a: { id: string; konto?: string | null }): Promise<unknown>;
  aufgabeAblegen(a: { id: string; ordner: string; konto?: string | null }): Promise<unknown>;
  aufgabenordner(a?: { konto?: string | null }): Promise<SammelordnerDto[]>;
  aufgabenordnerRang(a: { kennungen: string[]; konto?: string | null }): Promise<void>;
  aufgabenordnerAnlegen(a: { name: string; konto?: string | null }): Promise<SammelordnerDto>;
  aufgabenordnerEntfernen(a: { id: string; konto?: string | null }): Promise<unknown>;
  bestand(a?: { konto?: string | null }): Promise<BestandDto>;
  modellLesen(): Promise<unknown>;
  modellSetzen(a: { url: string; modell: string; schluessel?: string | null }): Promise<unknown>;
  modellPruefen(): Promise<unknown>;
  verbrauch(a: { abMs: number }): Promise<VerbrauchDto>;
  modellVergleichen(): Promise<unknown>;
  modellDenkmodusSetzen(a: { denken: boolean }): Promise<unknown>;
  updatePruefen(): Promise<UpdateDto>;
  updateEinspielen(): Promise<unknown>;
  folderFavorit(a: { folder: string; favorit: boolean; konto?: string | null }): Promise<void>;
  folderReihenfolge(a: { kennungen: string[] }): Promise<void>;
  eingeklappt(): Promise<boolean>;
  setEingeklappt(a: { ja: boolean }): Promise<void>;
  aufbewahrung(): Promise<number>;
  setAufbewahrung(a: { tage: number }): Promise<void>;
  werkzeugFreigeben(a: { marke: string; ja: boolean }): Promise<unknown>;
  werkzeugRufen(a: { plugin: string; werkzeug: string; argumente: unknown }): Promise<unknown>;
  agentEntscheiden(a: { id: number; erlauben: boolean; gespraech?: number | null }): Promise<unknown>;
  agentVergessen(a: { id: number; revision?: number }): Promise<unknown>;
  agentMerken(a: { art: string; text: string }): Promise<unknown>;
  agentEinstellen(a: { einstellungen: Offen }): Promise<unknown>;
  /** `vorschlag`: the answer whose suggestion chip the text is. */
  agentSenden(a: { text: string; gespraech?: number | null; kontext?: unknown; vorschlag?: number | null }): Promise<unknown>;
  anbindungPruefen(a: { kennung: string; werkzeug: string; argumente: unknown }): Promise<unknown>;
  anbindungEntdecken(a: { kennung: string }): Promise<unknown>;
  anbindungEntfernen(a: { kennung: string }): Promise<unknown>;
  anbindungSpeichern(a: { verbindung: Offen; schluessel?: string | null; schluesselLoeschen?: boolean }): Promise<unknown>;
  anbindungenStand(): Promise<unknown>;
  agentExport(a?: { gespraech?: number | null }): Promise<unknown>;
  agentAbbrechen(a?: { gespraech?: number | null }): Promise<unknown>;
  agentGespraechAendern(a: { id: number; titel: string; archiviert: boolean }): Promise<unknown>;
  agentGespraechNeu(a: { titel: string }): Promise<unknown>;
  agentBereinigungAusfuehren(a: { gespraech: number; marke: string }): Promise<unknown>;
  agentBereinigungVorschau(a: { gespraech: number }): Promise<unknown>;
  agentAufbewahrungEinstellen(a: { gespraech: number; revision: number; regel: Offen }): Promise<unknown>;
  agentErinnerungPruefen(a: { gespraech: number; id: number }): Promise<unknown>;
  agentGedaechtnisPflegen(a: { gespraech: number; revision: number; befehl: Offen }): Promise<unknown>;
  agentErinnerungEntscheiden(a: { gespraech: number; id: number; erwartet: number; revision: number; version: number; sperren: boolean }): Promise<unknown>;
  agentErinnerungVerlauf(a: { gespraech: number; id: number }): Promise<unknown>;
  agentGedaechtnisLesen(a: { gespraech: number; nachricht: number; start?: number }): Promise<unknown>;
  agentGedaechtnisSuchen(a: { gespraech: number; frage: string }): Promise<unknown>;
  agentAbschnittSperren(a: { id: number; gesperrt: boolean; revision?: number }): Promise<unknown>;
  agentThemaVerbinden(a: { gespraech: number; thema: number; revision?: number }): Promise<unknown>;
  agentKontextEinstellen(a: { einstellungen: Offen }): Promise<unknown>;
  agentGedaechtnisStand(a?: { gespraech?: number }): Promise<unknown>;
  agentStand(a?: { gespraech?: number | null }): Promise<unknown>;
  werkzeugListe(a: { plugin: string }): Promise<unknown>;
  smtpMailFeedback(a: { id: string; konto?: string | null; action: string }): Promise<unknown>;
  signaturAngabenSetzen(a: { angaben: SignaturAngabenDto }): Promise<void>;
  signaturAngaben(): Promise<SignaturAngabenDto>;
  signaturenSetzen(a: { liste: SignaturDto[] }): Promise<void>;
  signaturen(): Promise<SignaturDto[]>;
  erinnerungQuittieren(a: { konto: string; schluessel: string; schlummerMinuten?: number | null }): Promise<void>;
  erinnerungEinstellen(a: { konto?: string | null; minuten: number }): Promise<void>;
  erinnerungVorlauf(a?: { konto?: string | null }): Promise<number>;
  erinnerungen(): Promise<unknown>;
  mcpFensterinhalt(a: { token: string }): Promise<unknown>;
  mcpAntworten(a: { marke: string; ja: boolean }): Promise<unknown>;
  mcpFragen(): Promise<unknown>;
  mcpSchluessel(): Promise<unknown>;
  mcpEinstellen(a: { config: Offen; neuerSchluessel?: boolean }): Promise<unknown>;
  mcpStand(): Promise<unknown>;
  windowsIdentitaet(): Promise<unknown>;
  datenschutzAnfordern(): Promise<unknown>;
  datenschutzStand(): Promise<unknown>;
}

/** Builds the command methods over one call function. */
export function befehleBauen(aufruf: Aufruf): KernBefehle {
  return {
    sync: () => aufruf("sync_now", {}),
    syncZubehoer: (a = {}) => aufruf("sync_zubehoer", { konto: kontoOderNull(a.konto) }),
    terminSpeichern: (a) => aufruf("termin_speichern", { id: a.id ?? null, titel: a.titel, beginnMs: a.beginnMs, endeMs: a.endeMs, ganztaegig: a.ganztaegig, ort: a.ort ?? null, nachricht: a.nachricht ?? null, teilnehmer: a.teilnehmer ?? null, serie: a.serie ?? null, konto: kontoOderNull(a.konto), marke: a.marke ?? null }),
    terminHolen: (a) => aufruf("termin_holen", { id: a.id, konto: kontoOderNull(a.konto) }),
    einladungBeantworten: (a) => aufruf("einladung_beantworten", { id: a.id, antwort: a.antwort, kommentar: leerAlsNull(a.kommentar), senden: a.senden, konto: kontoOderNull(a.konto) }),
    terminEntfernen: (a) => aufruf("termin_entfernen", { id: a.id, konto: kontoOderNull(a.konto) }),
    folders: (a = {}) => aufruf("folders", { konto: kontoOderNull(a.konto) }),
    messages: (a = {}) => aufruf("messages", { folder: a.folder ?? null, konto: kontoOderNull(a.konto), ...(a.erste === undefined ? {} : { erste: a.erste }), ...(a.ab === undefined ? {} : { ab: a.ab }) }),
    message: (a) => aufruf("message", { id: a.id, konto: kontoOderNull(a.konto) }),
    suche: (a) => aufruf("suche", { query: a.query, bereich: a.bereich, konto: kontoOderNull(a.konto), ordner: a.ordner ?? null, vonMs: a.vonMs ?? null, bisMs: a.bisMs ?? null, nurAnhang: a.nurAnhang ?? null, vonAdresse: a.vonAdresse ?? null, nurBetreff: a.nurBetreff ?? null, nachDatum: a.nachDatum ?? null }),
    status: () => aufruf("status", {}),
    assist: (a) => aufruf("assist", { id: a.id, konto: kontoOderNull(a.konto), erzwingen: a.erzwingen ?? false }),
    assistTask: (a) => aufruf("assist_task", { id: a.id, task: a.task, konto: kontoOderNull(a.konto) }),
    schreibhilfe: (a) => aufruf("schreibhilfe", { hilfe: a.hilfe, text: a.text, betreff: a.betreff ?? null, empfaenger: a.empfaenger ?? null, konto: kontoOderNull(a.konto) }),
    schreibwunsch: (a) => aufruf("schreibwunsch", { anweisung: a.anweisung, vorlage: a.vorlage ?? null, konto: kontoOderNull(a.konto) }),
    hasModel: () => aufruf("has_model", {}),
    kontoVerbinden: (a) => aufruf("konto_verbinden", { adresse: a.adresse ?? null, aufbewahrungTage: a.aufbewahrungTage }),
    exchangeVerbinden: (a) => aufruf("exchange_verbinden", { server: a.server, adresse: a.adresse, benutzer: a.benutzer, kennwort: a.kennwort, windowsAnmeldung: a.windowsAnmeldung ?? false, aufbewahrungTage: a.aufbewahrungTage }),
    freigabeStarten: (a) => aufruf("freigabe_starten", { adresse: a.adresse }),
    kontoAktuell: () => aufruf("konto_aktuell", {}),
    kontoTrennen: () => aufruf("konto_trennen", {}),
    trennenVerlust: () => aufruf("trennen_verlust", {}),
    konten: () => aufruf("konten", {}),
    kontoEntfernen: (a) => aufruf("konto_entfernen", { adresse: a.adresse }),
    syncFortschritt: () => aufruf("sync_fortschritt", {}),
    senden: (a) => aufruf("senden", { an: a.an, cc: a.cc ?? null, bcc: a.bcc ?? null, betreff: a.betreff, html: a.html, anhaenge: a.anhaenge ?? null, konto: kontoOderNull(a.konto), uebernahme: a.uebernahme ?? null, bezug: a.bezug ?? null, bezugKonto: a.bezugKonto ?? null }),
    syncStand: () => aufruf("sync_stand", {}),
    hinweis: () => aufruf("hinweis", {}),
    postausgang: () => aufruf("postausgang", {}),
    postausgangErneut: (a) => aufruf("postausgang_erneut", { marke: a.marke }),
    postausgangVerwerfen: (a) => aufruf("postausgang_verwerfen", { marke: a.marke }),
    geteiltesPostfach: (a) => aufruf("geteiltes_postfach", { adresse: a.adresse, hauptkonto: a.hauptkonto ?? null }),
    gelesen: (a) => aufruf("gelesen", { id: a.id, konto: kontoOderNull(a.konto), gelesen: a.gelesen }),
    beantwortet: (a) => aufruf("beantwortet", { id: a.id, konto: kontoOderNull(a.konto), art: a.art }),
    verschieben: (a) => aufruf("verschieben", { id: a.id, konto: kontoOderNull(a.konto), ziel: a.ziel }),
    loeschen: (a) => aufruf("loeschen", { id: a.id, konto: kontoOderNull(a.konto) }),
    markiert: (a) => aufruf("markiert", { id: a.id, konto: kontoOderNull(a.konto), markiert: a.markiert }),
    kategorienSetzen: (a) => aufruf("kategorien_setzen", { id: a.id, konto: kontoOderNull(a.konto), kategorien: a.kategorien }),
    kategorieFarben: () => aufruf("kategorie_farben", {}),
    kalenderFarben: () => aufruf("kalender_farben", {}),
    kalenderFarbeSetzen: (a) => aufruf("kalender_farbe_setzen", { adresse: a.adresse, farbe: a.farbe ?? null }),
    kategorieFarbeSetzen: (a) => aufruf("kategorie_farbe_setzen", { name: a.name, farbe: a.farbe }),
    kategorieVergessen: (a) => aufruf("kategorie_vergessen", { name: a.name }),
    linkOeffnen: (a) => aufruf("link_oeffnen", { url: a.url }),
    anhangAblegen: (a) => aufruf("anhang_ablegen", { id: a.id, konto: kontoOderNull(a.konto), anhang: a.anhang, name: a.name, ordner: a.ordner, wunschname: a.wunschname ?? null, ueberschreiben: a.ueberschreiben }),
    anhangOeffnen: (a) => aufruf("anhang_oeffnen", { id: a.id, konto: kontoOderNull(a.konto), anhang: a.anhang, name: a.name }),
    anhangBereitstellen: (a) => aufruf("anhang_bereitstellen", { id: a.id, konto: kontoOderNull(a.konto), anhang: a.anhang, name: a.name }),
    anhangZiehen: (a) => aufruf("anhang_ziehen", { pfad: a.pfad }),
    anhangAnsehen: (a) => aufruf("anhang_ansehen", { id: a.id, konto: kontoOderNull(a.konto), anhang: a.anhang, name: a.name }),
    dateiAnsehen: (a) => aufruf("datei_ansehen", { name: a.name, inhalt: alsZahlen(a.inhalt) }),
    dateiorte: () => aufruf("dateiorte", {}),
    ordnerLesen: (a) => aufruf("ordner_lesen", { pfad: a.pfad }),
    anhangVonPlatte: (a) => aufruf("anhang_von_platte", { pfad: a.pfad }),
    dokumentLesen: (a) => aufruf("dokument_lesen", { pfad: a.pfad }),
    medienSperren: (a) => aufruf("medien_sperren", { url: a.url }),
    ordnerZeigen: (a) => aufruf("ordner_zeigen", { pfad: a.pfad }),
    regeln: (a = {}) => aufruf("regeln", { konto: kontoOderNull(a.konto) }),
    regelAnlegen: (a) => aufruf("regel_anlegen", { konto: kontoOderNull(a.konto), name: a.name, von: a.von, ziel: a.ziel }),
    regelLoeschen: (a) => aufruf("regel_loeschen", { konto: kontoOderNull(a.konto), id: a.id }),
    entwurfSpeichern: (a) => aufruf("entwurf_speichern", { an: a.an, cc: a.cc ?? null, bcc: a.bcc ?? null, betreff: a.betreff, html: a.html, anhaenge: a.anhaenge ?? null, konto: kontoOderNull(a.konto), uebernahme: a.uebernahme ?? null, bezug: a.bezug ?? null, bezugKonto: a.bezugKonto ?? null }),
    adressen: () => aufruf("adressen", {}),
    favoritenReihe: () => aufruf("favoriten_reihe", {}),
    favoritenReiheSetzen: (a) => aufruf("favoriten_reihe_setzen", { reihe: a.reihe }),
    weiterleitungVorbereiten: (a) => aufruf("weiterleitung_vorbereiten", { id: a.id, konto: kontoOderNull(a.konto) }),
    weiterleitungStand: (a) => aufruf("weiterleitung_stand", { marke: a.marke }),
    weiterleitungErneut: (a) => aufruf("weiterleitung_erneut", { marke: a.marke }),
    weiterleitungVerwerfen: (a) => aufruf("weiterleitung_verwerfen", { marke: a.marke, anhang: a.anhang }),
    weiterleitungFreigeben: (a) => aufruf("weiterleitung_freigeben", { marke: a.marke }),
    meldungenAn: () => aufruf("meldungen_an", {}),
    meldungenSetzen: (a) => aufruf("meldungen_setzen", { an: a.an }),
    einbettModellSetzen: (a) => aufruf("einbett_modell_setzen", { modell: a.modell }),
    signaturkontaktAbgleich: (a) => aufruf("signaturkontakt_abgleich", { id: a.id ?? null, kontakt: a.kontakt, konto: kontoOderNull(a.konto) }),
    auftragStand: (a) => aufruf("auftrag_stand", { marke: a.marke }),
    nachrichtZurueckholen: (a) => aufruf("nachricht_zurueckholen", { id: a.id, konto: kontoOderNull(a.konto) }),
    auftragVerwerfen: (a) => aufruf("auftrag_verwerfen", { marke: a.marke }),
    postausgangAnstossen: () => aufruf("postausgang_anstossen", {}),
    ordnerNachziehen: (a) => aufruf("ordner_nachziehen", { ordner: a.ordner, konto: kontoOderNull(a.konto) }),
    rueckmeldungUmstaende: () => aufruf("rueckmeldung_umstaende", {}),
    rueckmeldungSenden: (a) => aufruf("rueckmeldung_senden", { titel: a.titel, text: a.text, art: a.art, mitProtokoll: a.mitProtokoll }),
    rueckmeldungZielSetzen: (a) => aufruf("rueckmeldung_ziel_setzen", { ziel: a.ziel }),
    protokollStand: () => aufruf("protokoll_stand", {}),
    protokollZeigen: () => aufruf("protokoll_zeigen", {}),
    protokollMarke: (a) => aufruf("protokoll_marke", { text: a.text }),
    meldungenPostfaecher: () => aufruf("meldungen_postfaecher", {}),
    meldungenFuerSetzen: (a) => aufruf("meldungen_fuer_setzen", { adresse: a.adresse, an: a.an }),
    fensterOeffnen: (a) => aufruf("fenster_oeffnen", { pfad: a.pfad, titel: a.titel, art: a.art }),
    fensterSchliessen: () => aufruf("fenster_schliessen", {}),
    pluginEditor: () => aufruf("plugin_editor", {}),
    pluginListe: () => aufruf("plugin_liste", {}),
    pluginEntfernen: (a) => aufruf("plugin_entfernen", { kennung: a.kennung }),
    pluginEinspielen: (a) => aufruf("plugin_einspielen", { quelle: a.quelle }),
    pluginHolStand: () => aufruf("plugin_hol_stand", {}),
    pluginPruefen: (a) => aufruf("plugin_pruefen", { kennung: a.kennung }),
    pluginLizenzdatei: (a) => aufruf("plugin_lizenzdatei", { kennung: a.kennung, datei: a.datei }),
    pluginNachschub: (a) => aufruf("plugin_nachschub", { kennung: a.kennung }),
    schriftenStand: () => aufruf("schriften_stand", {}),
    schriftenBauen: () => aufruf("schriften_bauen", {}),
    schriftenVerwerfen: () => aufruf("schriften_verwerfen", {}),
    ueber: () => aufruf("ueber", {}),
    bearbeitungAblegen: (a) => aufruf("bearbeitung_ablegen", { schluessel: a.schluessel, ordner: a.ordner, name: a.name, ueberschreiben: a.ueberschreiben }),
    bearbeitungBeginnen: (a) => aufruf("bearbeitung_beginnen", { id: a.id, konto: kontoOderNull(a.konto), anhang: a.anhang, name: a.name }),
    bearbeitungNeu: (a) => aufruf("bearbeitung_neu", { endung: a.endung, name: a.name ?? null }),
    bearbeitungDatei: (a) => aufruf("bearbeitung_datei", { pfad: a.pfad }),
    bearbeitungStand: (a) => aufruf("bearbeitung_stand", { schluessel: a.schluessel }),
    bearbeitungAbschliessen: (a) => aufruf("bearbeitung_abschliessen", { schluessel: a.schluessel }),
    bearbeitungVerwerfen: (a) => aufruf("bearbeitung_verwerfen", { schluessel: a.schluessel }),
    klickLiest: () => aufruf("klick_liest", {}),
    klickLiestSetzen: (a) => aufruf("klick_liest_setzen", { an: a.an }),
    kiGesperrt: () => aufruf("ki_gesperrt", {}),
    kiGesperrtSetzen: (a) => aufruf("ki_gesperrt_setzen", { liste: a.liste }),
    kiAutomatisch: () => aufruf("ki_automatisch", {}),
    kiAutomatischSetzen: (a) => aufruf("ki_automatisch_setzen", { an: a.an }),
    kiLaenge: () => aufruf("ki_laenge", {}),
    kiLaengeSetzen: (a) => aufruf("ki_laenge_setzen", { laenge: a.laenge }),
    kiUmfaenge: () => aufruf("ki_umfaenge", {}),
    kiUmfangSetzen: (a) => aufruf("ki_umfang_setzen", { konto: a.konto, umfang: a.umfang ?? null }),
    assistVorhanden: (a) => aufruf("assist_vorhanden", { folder: a.folder, konto: kontoOderNull(a.konto) }),
    entwurfVermerken: (a) => aufruf("entwurf_vermerken", { id: a.id, konto: kontoOderNull(a.konto), betreff: a.betreff, text: a.text }),
    entwurfVermerk: (a) => aufruf("entwurf_vermerk", { id: a.id, konto: kontoOderNull(a.konto) }),
    entwuerfeVorhanden: (a) => aufruf("entwuerfe_vorhanden", { folder: a.folder, konto: kontoOderNull(a.konto) }),
    antwortSuchen: (a) => aufruf("antwort_suchen", { id: a.id, konto: kontoOderNull(a.konto) }),
    anreden: (a = {}) => aufruf("anreden", { konto: kontoOderNull(a.konto) }),
    anrede: (a) => aufruf("anrede", { adresse: a.adresse, konto: kontoOderNull(a.konto) }),
    anredeSetzen: (a) => aufruf("anrede_setzen", { adresse: a.adresse, anrede: a.anrede, konto: kontoOderNull(a.konto) }),
    binIchSetzen: (a) => aufruf("bin_ich_setzen", { adressen: a.adressen, wert: a.wert }),
    eigeneAdressen: () => aufruf("eigene_adressen", {}),
    anredeVergessen: (a) => aufruf("anrede_vergessen", { adresse: a.adresse, konto: kontoOderNull(a.konto) }),
    kontakte: (a = {}) => aufruf("kontakte", { ordner: a.ordner ?? null, konto: kontoOderNull(a.konto) }),
    kontakteSuchen: (a) => aufruf("kontakte_suchen", { suche: a.suche, ordner: a.ordner ?? null, konto: kontoOderNull(a.konto) }),
    kontaktZuAdresse: (a) => aufruf("kontakt_zu_adresse", { adresse: a.adresse, konto: kontoOderNull(a.konto) }),
    termine: (a) => aufruf("termine", { vonMs: a.vonMs, bisMs: a.bisMs, konto: kontoOderNull(a.konto) }),
    kontaktordner: (a = {}) => aufruf("kontaktordner", { konto: kontoOderNull(a.konto) }),
    kontaktordnerRang: (a) => aufruf("kontaktordner_rang", { kennungen: a.kennungen, konto: kontoOderNull(a.konto) }),
    kontaktSpeichern: (a) => aufruf("kontakt_speichern", { id: a.id ?? null, name: a.name, firma: a.firma ?? null, adressen: a.adressen, telefone: a.telefone, anschrift: a.anschrift ?? null, ordner: a.ordner ?? null, konto: kontoOderNull(a.konto), marke: a.marke ?? null }),
    kontaktEntfernen: (a) => aufruf("kontakt_entfernen", { id: a.id, konto: kontoOderNull(a.konto) }),
    kontaktVerschieben: (a) => aufruf("kontakt_verschieben", { id: a.id, nach: a.nach, konto: kontoOderNull(a.konto) }),
    ordnerAnlegen: (a) => aufruf("ordner_anlegen", { name: a.name, eltern: a.eltern ?? null, konto: kontoOderNull(a.konto) }),
    ordnerLeeren: (a) => aufruf("ordner_leeren", { ordner: a.ordner, konto: kontoOderNull(a.konto) }),
    fassung: () => aufruf("fassung", {}),
    diktatHier: (a) => aufruf("diktat_hier", { aufnahme: alsZahlen(a.aufnahme) }),
    diktatLage: () => aufruf("diktat_lage", {}),
    telefonWaehlt: () => aufruf("telefon_waehlt", {}),
    telefonWaehltSetzen: (a) => aufruf("telefon_waehlt_setzen", { an: a.an }),
    signaturkontaktUebernehmen: (a) => aufruf("signaturkontakt_uebernehmen", { id: a.id ?? null, kontakt: a.kontakt, ordner: a.ordner ?? null, konto: kontoOderNull(a.konto) }),
    aufgaben: (a) => aufruf("aufgaben", { nurOffene: a.nurOffene, konto: kontoOderNull(a.konto) }),
    aufgabenZuNachricht: (a) => aufruf("aufgaben_zu_nachricht", { nachricht: a.nachricht, konto: kontoOderNull(a.konto) }),
    aufgabeMerken: (a) => aufruf("aufgabe_merken", { id: a.id ?? null, titel: a.titel, faelligMs: a.faelligMs ?? null, erledigt: a.erledigt, quelle: a.quelle ?? null, ordner: a.ordner ?? null, konto: kontoOderNull(a.konto), marke: a.marke ?? null }),
    aufgabeLoeschen: (a) => aufruf("aufgabe_loeschen", { id: a.id, konto: kontoOderNull(a.konto) }),
    notizen: (a = {}) => aufruf("notizen", { suche: a.suche ?? null, konto: kontoOderNull(a.konto) }),
    notizMerken: (a) => aufruf("notiz_merken", { id: a.id ?? null, titel: a.titel, text: a.text, html: a.html ?? null, konto: kontoOderNull(a.konto), nurLokal: a.nurLokal ?? false, marke: a.marke ?? null }),
    notizentwuerfe: (a = {}) => aufruf("notizentwuerfe", { konto: kontoOderNull(a.konto) }),
    notizentwurfVerwerfen: (a) => aufruf("notizentwurf_verwerfen", { marke: a.marke, konto: kontoOderNull(a.konto) }),
    entwuerfe: (a = {}) => aufruf("entwuerfe", { art: a.art ?? null, konto: kontoOderNull(a.konto) }),
    entwurfVerwerfen: (a) => aufruf("entwurf_verwerfen", { marke: a.marke, konto: kontoOderNull(a.konto) }),
    notizLoeschen: (a) => aufruf("notiz_loeschen", { id: a.id, konto: kontoOderNull(a.konto) }),
    abwesenheit: (a = {}) => aufruf("abwesenheit", { konto: kontoOderNull(a.konto) }),
    abwesenheitSetzen: (a) => aufruf("abwesenheit_setzen", { neu: a.neu, konto: kontoOderNull(a.konto), basis: a.basis ?? null }),
    kannAbwesenheit: (a = {}) => aufruf("kann_abwesenheit", { konto: kontoOderNull(a.konto) }),
    notizAblegen: (a) => aufruf("notiz_ablegen", { id: a.id, ordner: a.ordner, konto: kontoOderNull(a.konto) }),
    notizordner: (a = {}) => aufruf("notizordner", { konto: kontoOderNull(a.konto) }),
    notizordnerRang: (a) => aufruf("notizordner_rang", { kennungen: a.kennungen, konto: kontoOderNull(a.konto) }),
    notizordnerAnlegen: (a) => aufruf("notizordner_anlegen", { name: a.name, konto: kontoOderNull(a.konto) }),
    notizordnerEntfernen: (a) => aufruf("notizordner_entfernen", { id: a.id, konto: kontoOderNull(a.konto) }),
    aufgabeAblegen: (a) => aufruf("aufgabe_ablegen", { id: a.id, ordner: a.ordner, konto: kontoOderNull(a.konto) }),
    aufgabenordner: (a = {}) => aufruf("aufgabenordner", { konto: kontoOderNull(a.konto) }),
    aufgabenordnerRang: (a) => aufruf("aufgabenordner_rang", { kennungen: a.kennungen, konto: kontoOderNull(a.konto) }),
    aufgabenordnerAnlegen: (a) => aufruf("aufgabenordner_anlegen", { name: a.name, konto: kontoOderNull(a.konto) }),
    aufgabenordnerEntfernen: (a) => aufruf("aufgabenordner_entfernen", { id: a.id, konto: kontoOderNull(a.konto) }),
    bestand: (a = {}) => aufruf("bestand", { konto: kontoOderNull(a.konto) }),
    modellLesen: () => aufruf("modell_lesen", {}),
    modellSetzen: (a) => aufruf("modell_setzen", { url: a.url, modell: a.modell, schluessel: a.schluessel ?? null }),
    modellPruefen: () => aufruf("modell_pruefen", {}),
    verbrauch: (a) => aufruf("verbrauch", { abMs: a.abMs }),
    modellVergleichen: () => aufruf("modell_vergleichen", {}),
    modellDenkmodusSetzen: (a) => aufruf("modell_denkmodus_setzen", { denken: a.denken }),
    updatePruefen: () => aufruf("update_pruefen", {}),
    updateEinspielen: () => aufruf("update_einspielen", {}),
    folderFavorit: (a) => aufruf("folder_favorit", { folder: a.folder, favorit: a.favorit, konto: kontoOderNull(a.konto) }),
    folderReihenfolge: (a) => aufruf("folder_reihenfolge", { kennungen: a.kennungen }),
    eingeklappt: () => aufruf("eingeklappt", {}),
    setEingeklappt: (a) => aufruf("set_eingeklappt", { ja: a.ja }),
    aufbewahrung: () => aufruf("aufbewahrung", {}),
    setAufbewahrung: (a) => aufruf("set_aufbewahrung", { tage: a.tage }),
    werkzeugFreigeben: (a) => aufruf("werkzeug_freigeben", { marke: a.marke, ja: a.ja }),
    werkzeugRufen: (a) => aufruf("werkzeug_rufen", { plugin: a.plugin, werkzeug: a.werkzeug, argumente: a.argumente }),
    agentEntscheiden: (a) =>
      aufruf("agent_entscheiden", a.gespraech == null ? { id: a.id, erlauben: a.erlauben } : { id: a.id, erlauben: a.erlauben, gespraech: a.gespraech }),
    agentVergessen: (a) => aufruf("agent_vergessen", { id: a.id, revision: a.revision ?? null }),
    agentMerken: (a) => aufruf("agent_merken", { art: a.art, text: a.text }),
    agentEinstellen: (a) => aufruf("agent_einstellen", { einstellungen: a.einstellungen }),
    agentSenden: (a) =>
      aufruf("agent_senden", { text: a.text, gespraech: a.gespraech ?? 1, kontext: a.kontext ?? null, vorschlag: a.vorschlag ?? null }),
    anbindungPruefen: (a) => aufruf("anbindung_pruefen", { kennung: a.kennung, werkzeug: a.werkzeug, argumente: a.argumente }),
    anbindungEntdecken: (a) => aufruf("anbindung_entdecken", { kennung: a.kennung }),
    anbindungEntfernen: (a) => aufruf("anbindung_entfernen", { kennung: a.kennung }),
    anbindungSpeichern: (a) => aufruf("anbindung_speichern", { verbindung: a.verbindung, schluessel: a.schluessel ?? null, schluesselLoeschen: a.schluesselLoeschen ?? false }),
    anbindungenStand: () => aufruf("anbindungen_stand", {}),
    agentExport: (a = {}) => aufruf("agent_export", { gespraech: a.gespraech ?? 1 }),
    agentAbbrechen: (a = {}) => aufruf("agent_abbrechen", { gespraech: a.gespraech ?? 1 }),
    agentGespraechAendern: (a) => aufruf("agent_gespraech_aendern", { id: a.id, titel: a.titel, archiviert: a.archiviert }),
    agentGespraechNeu: (a) => aufruf("agent_gespraech_neu", { titel: a.titel }),
    agentBereinigungAusfuehren: (a) => aufruf("agent_bereinigung_ausfuehren", { gespraech: a.gespraech, marke: a.marke }),
    agentBereinigungVorschau: (a) => aufruf("agent_bereinigung_vorschau", { gespraech: a.gespraech }),
    agentAufbewahrungEinstellen: (a) => aufruf("agent_aufbewahrung_einstellen", { gespraech: a.gespraech, revision: a.revision, regel: a.regel }),
    agentErinnerungPruefen: (a) => aufruf("agent_erinnerung_pruefen", { gespraech: a.gespraech, id: a.id }),
    agentGedaechtnisPflegen: (a) => aufruf("agent_gedaechtnis_pflegen", { gespraech: a.gespraech, revision: a.revision, befehl: a.befehl }),
    agentErinnerungEntscheiden: (a) => aufruf("agent_erinnerung_entscheiden", { gespraech: a.gespraech, id: a.id, erwartet: a.erwartet, revision: a.revision, version: a.version, sperren: a.sperren }),
    agentErinnerungVerlauf: (a) => aufruf("agent_erinnerung_verlauf", { gespraech: a.gespraech, id: a.id }),
    agentGedaechtnisLesen: (a) => aufruf("agent_gedaechtnis_lesen", { gespraech: a.gespraech, nachricht: a.nachricht, start: a.start ?? 0 }),
    agentGedaechtnisSuchen: (a) => aufruf("agent_gedaechtnis_suchen", { gespraech: a.gespraech, frage: a.frage }),
    agentAbschnittSperren: (a) => aufruf("agent_abschnitt_sperren", { id: a.id, gesperrt: a.gesperrt, revision: a.revision ?? null }),
    agentThemaVerbinden: (a) => aufruf("agent_thema_verbinden", { gespraech: a.gespraech, thema: a.thema, revision: a.revision ?? null }),
    agentKontextEinstellen: (a) => aufruf("agent_kontext_einstellen", { einstellungen: a.einstellungen }),
    agentGedaechtnisStand: (a = {}) => aufruf("agent_gedaechtnis_stand", { gespraech: a.gespraech ?? 1 }),
    agentStand: (a = {}) => aufruf("agent_stand", { gespraech: a.gespraech ?? 1 }),
    werkzeugListe: (a) => aufruf("werkzeug_liste", { plugin: a.plugin }),
    smtpMailFeedback: (a) => aufruf("smtp_mail_feedback", { id: a.id, konto: kontoOderNull(a.konto), action: a.action }),
    signaturAngabenSetzen: (a) => aufruf("signatur_angaben_setzen", { angaben: a.angaben }),
    signaturAngaben: () => aufruf("signatur_angaben", {}),
    signaturenSetzen: (a) => aufruf("signaturen_setzen", { liste: a.liste }),
    signaturen: () => aufruf("signaturen", {}),
    erinnerungQuittieren: (a) => aufruf("erinnerung_quittieren", { konto: a.konto, schluessel: a.schluessel, schlummerMinuten: a.schlummerMinuten ?? null }),
    erinnerungEinstellen: (a) => aufruf("erinnerung_einstellen", { konto: kontoOderNull(a.konto), minuten: a.minuten }),
    erinnerungVorlauf: (a = {}) => aufruf("erinnerung_vorlauf", { konto: kontoOderNull(a.konto) }),
    erinnerungen: () => aufruf("erinnerungen", {}),
    mcpFensterinhalt: (a) => aufruf("mcp_fensterinhalt", { token: a.token }),
    mcpAntworten: (a) => aufruf("mcp_antworten", { marke: a.marke, ja: a.ja }),
    mcpFragen: () => aufruf("mcp_fragen", {}),
    mcpSchluessel: () => aufruf("mcp_schluessel", {}),
    mcpEinstellen: (a) => aufruf("mcp_einstellen", { config: a.config, neuerSchluessel: a.neuerSchluessel ?? false }),
    mcpStand: () => aufruf("mcp_stand", {}),
    windowsIdentitaet: () => aufruf("windows_identitaet", {}),
    datenschutzAnfordern: () => aufruf("datenschutz_anfordern", {}),
    datenschutzStand: () => aufruf("datenschutz_stand", {}),
  };
}

/** Command name and method name of every method, in the order of the command table. */
export const BEFEHLSNAMEN: readonly (readonly [string, keyof KernBefehle])[] = [
  ["sync_now", "sync"],
  ["sync_zubehoer", "syncZubehoer"],
  ["termin_speichern", "terminSpeichern"],
  ["termin_holen", "terminHolen"],
  ["einladung_beantworten", "einladungBeantworten"],
  ["termin_entfernen", "terminEntfernen"],
  ["folders", "folders"],
  ["messages", "messages"],
  ["message", "message"],
  ["suche", "suche"],
  ["status", "status"],
  ["assist", "assist"],
  ["assist_task", "assistTask"],
  ["schreibhilfe", "schreibhilfe"],
  ["schreibwunsch", "schreibwunsch"],
  ["has_model", "hasModel"],
  ["konto_verbinden", "kontoVerbinden"],
  ["exchange_verbinden", "exchangeVerbinden"],
  ["freigabe_starten", "freigabeStarten"],
  ["konto_aktuell", "kontoAktuell"],
  ["konto_trennen", "kontoTrennen"],
  ["trennen_verlust", "trennenVerlust"],
  ["konten", "konten"],
  ["konto_entfernen", "kontoEntfernen"],
  ["sync_fortschritt", "syncFortschritt"],
  ["senden", "senden"],
  ["sync_stand", "syncStand"],
  ["hinweis", "hinweis"],
  ["postausgang", "postausgang"],
  ["postausgang_erneut", "postausgangErneut"],
  ["postausgang_verwerfen", "postausgangVerwerfen"],
  ["geteiltes_postfach", "geteiltesPostfach"],
  ["gelesen", "gelesen"],
  ["beantwortet", "beantwortet"],
  ["verschieben", "verschieben"],
  ["loeschen", "loeschen"],
  ["markiert", "markiert"],
  ["kategorien_setzen", "kategorienSetzen"],
  ["kategorie_farben", "kategorieFarben"],
  ["kalender_farben", "kalenderFarben"],
  ["kalender_farbe_setzen", "kalenderFarbeSetzen"],
  ["kategorie_farbe_setzen", "kategorieFarbeSetzen"],
  ["kategorie_vergessen", "kategorieVergessen"],
  ["link_oeffnen", "linkOeffnen"],
  ["anhang_ablegen", "anhangAblegen"],
  ["anhang_oeffnen", "anhangOeffnen"],
  ["anhang_bereitstellen", "anhangBereitstellen"],
  ["anhang_ziehen", "anhangZiehen"],
  ["anhang_ansehen", "anhangAnsehen"],
  ["datei_ansehen", "dateiAnsehen"],
  ["dateiorte", "dateiorte"],
  ["ordner_lesen", "ordnerLesen"],
  ["anhang_von_platte", "anhangVonPlatte"],
  ["dokument_lesen", "dokumentLesen"],
  ["medien_sperren", "medienSperren"],
  ["ordner_zeigen", "ordnerZeigen"],
  ["regeln", "regeln"],
  ["regel_anlegen", "regelAnlegen"],
  ["regel_loeschen", "regelLoeschen"],
  ["entwurf_speichern", "entwurfSpeichern"],
  ["adressen", "adressen"],
  ["favoriten_reihe", "favoritenReihe"],
  ["favoriten_reihe_setzen", "favoritenReiheSetzen"],
  ["weiterleitung_vorbereiten", "weiterleitungVorbereiten"],
  ["weiterleitung_stand", "weiterleitungStand"],
  ["weiterleitung_erneut", "weiterleitungErneut"],
  ["weiterleitung_verwerfen", "weiterleitungVerwerfen"],
  ["weiterleitung_freigeben", "weiterleitungFreigeben"],
  ["meldungen_an", "meldungenAn"],
  ["meldungen_setzen", "meldungenSetzen"],
  ["einbett_modell_setzen", "einbettModellSetzen"],
  ["signaturkontakt_abgleich", "signaturkontaktAbgleich"],
  ["auftrag_stand", "auftragStand"],
  ["nachricht_zurueckholen", "nachrichtZurueckholen"],
  ["auftrag_verwerfen", "auftragVerwerfen"],
  ["postausgang_anstossen", "postausgangAnstossen"],
  ["ordner_nachziehen", "ordnerNachziehen"],
  ["rueckmeldung_umstaende", "rueckmeldungUmstaende"],
  ["rueckmeldung_senden", "rueckmeldungSenden"],
  ["rueckmeldung_ziel_setzen", "rueckmeldungZielSetzen"],
  ["protokoll_stand", "protokollStand"],
  ["protokoll_zeigen", "protokollZeigen"],
  ["protokoll_marke", "protokollMarke"],
  ["meldungen_postfaecher", "meldungenPostfaecher"],
  ["meldungen_fuer_setzen", "meldungenFuerSetzen"],
  ["fenster_oeffnen", "fensterOeffnen"],
  ["fenster_schliessen", "fensterSchliessen"],
  ["plugin_editor", "pluginEditor"],
  ["plugin_liste", "pluginListe"],
  ["plugin_entfernen", "pluginEntfernen"],
  ["plugin_einspielen", "pluginEinspielen"],
  ["plugin_hol_stand", "pluginHolStand"],
  ["plugin_pruefen", "pluginPruefen"],
  ["plugin_lizenzdatei", "pluginLizenzdatei"],
  ["plugin_nachschub", "pluginNachschub"],
  ["schriften_stand", "schriftenStand"],
  ["schriften_bauen", "schriftenBauen"],
  ["schriften_verwerfen", "schriftenVerwerfen"],
  ["ueber", "ueber"],
  ["bearbeitung_ablegen", "bearbeitungAblegen"],
  ["bearbeitung_beginnen", "bearbeitungBeginnen"],
  ["bearbeitung_neu", "bearbeitungNeu"],
  ["bearbeitung_datei", "bearbeitungDatei"],
  ["bearbeitung_stand", "bearbeitungStand"],
  ["bearbeitung_abschliessen", "bearbeitungAbschliessen"],
  ["bearbeitung_verwerfen", "bearbeitungVerwerfen"],
  ["klick_liest", "klickLiest"],
  ["klick_liest_setzen", "klickLiestSetzen"],
  ["ki_gesperrt", "kiGesperrt"],
  ["ki_gesperrt_setzen", "kiGesperrtSetzen"],
  ["ki_automatisch", "kiAutomatisch"],
  ["ki_automatisch_setzen", "kiAutomatischSetzen"],
  ["ki_laenge", "kiLaenge"],
  ["ki_laenge_setzen", "kiLaengeSetzen"],
  ["ki_umfaenge", "kiUmfaenge"],
  ["ki_umfang_setzen", "kiUmfangSetzen"],
  ["assist_vorhanden", "assistVorhanden"],
  ["entwurf_vermerken", "entwurfVermerken"],
  ["entwurf_vermerk", "entwurfVermerk"],
  ["entwuerfe_vorhanden", "entwuerfeVorhanden"],
  ["antwort_suchen", "antwortSuchen"],
  ["anreden", "anreden"],
  ["anrede", "anrede"],
  ["anrede_setzen", "anredeSetzen"],
  ["bin_ich_setzen", "binIchSetzen"],
  ["eigene_adressen", "eigeneAdressen"],
  ["anrede_vergessen", "anredeVergessen"],
  ["kontakte", "kontakte"],
  ["kontakte_suchen", "kontakteSuchen"],
  ["kontakt_zu_adresse", "kontaktZuAdresse"],
  ["termine", "termine"],
  ["kontaktordner", "kontaktordner"],
  ["kontaktordner_rang", "kontaktordnerRang"],
  ["kontakt_speichern", "kontaktSpeichern"],
  ["kontakt_entfernen", "kontaktEntfernen"],
  ["kontakt_verschieben", "kontaktVerschieben"],
  ["ordner_anlegen", "ordnerAnlegen"],
  ["ordner_leeren", "ordnerLeeren"],
  ["fassung", "fassung"],
  ["diktat_hier", "diktatHier"],
  ["diktat_lage", "diktatLage"],
  ["telefon_waehlt", "telefonWaehlt"],
  ["telefon_waehlt_setzen", "telefonWaehltSetzen"],
  ["signaturkontakt_uebernehmen", "signaturkontaktUebernehmen"],
  ["aufgaben", "aufgaben"],
  ["aufgaben_zu_nachricht", "aufgabenZuNachricht"],
  ["aufgabe_merken", "aufgabeMerken"],
  ["aufgabe_loeschen", "aufgabeLoeschen"],
  ["notizen", "notizen"],
  ["notiz_merken", "notizMerken"],
  ["notiz_loeschen", "notizLoeschen"],
  ["abwesenheit", "abwesenheit"],
  ["abwesenheit_setzen", "abwesenheitSetzen"],
  ["kann_abwesenheit", "kannAbwesenheit"],
  ["notiz_ablegen", "notizAblegen"],
  ["notizordner", "notizordner"],
  ["notizordner_rang", "notizordnerRang"],
  ["notizordner_anlegen", "notizordnerAnlegen"],
  ["notizordner_entfernen", "notizordnerEntfernen"],
  ["aufgabe_ablegen", "aufgabeAblegen"],
  ["aufgabenordner", "aufgabenordner"],
  ["aufgabenordner_rang", "aufgabenordnerRang"],
  ["aufgabenordner_anlegen", "aufgabenordnerAnlegen"],
  ["aufgabenordner_entfernen", "aufgabenordnerEntfernen"],
  ["bestand", "bestand"],
  ["modell_lesen", "modellLesen"],
  ["modell_setzen", "modellSetzen"],
  ["modell_pruefen", "modellPruefen"],
  ["verbrauch", "verbrauch"],
  ["modell_vergleichen", "modellVergleichen"],
  ["modell_denkmodus_setzen", "modellDenkmodusSetzen"],
  ["update_pruefen", "updatePruefen"],
  ["update_einspielen", "updateEinspielen"],
  ["folder_favorit", "folderFavorit"],
  ["folder_reihenfolge", "folderReihenfolge"],
  ["eingeklappt", "eingeklappt"],
  ["set_eingeklappt", "setEingeklappt"],
  ["aufbewahrung", "aufbewahrung"],
  ["set_aufbewahrung", "setAufbewahrung"],
  ["werkzeug_freigeben", "werkzeugFreigeben"],
  ["werkzeug_rufen", "werkzeugRufen"],
  ["agent_entscheiden", "agentEntscheiden"],
  ["agent_vergessen", "agentVergessen"],
  ["agent_merken", "agentMerken"],
  ["agent_einstellen", "agentEinstellen"],
  ["agent_senden", "agentSenden"],
  ["anbindung_pruefen", "anbindungPruefen"],
  ["anbindung_entdecken", "anbindungEntdecken"],
  ["anbindung_entfernen", "anbindungEntfernen"],
  ["anbindung_speichern", "anbindungSpeichern"],
  ["anbindungen_stand", "anbindungenStand"],
  ["agent_export", "agentExport"],
  ["agent_abbrechen", "agentAbbrechen"],
  ["agent_gespraech_aendern", "agentGespraechAendern"],
  ["agent_gespraech_neu", "agentGespraechNeu"],
  ["agent_bereinigung_ausfuehren", "agentBereinigungAusfuehren"],
  ["agent_bereinigung_vorschau", "agentBereinigungVorschau"],
  ["agent_aufbewahrung_einstellen", "agentAufbewahrungEinstellen"],
  ["agent_erinnerung_pruefen", "agentErinnerungPruefen"],
  ["agent_gedaechtnis_pflegen", "agentGedaechtnisPflegen"],
  ["agent_erinnerung_entscheiden", "agentErinnerungEntscheiden"],
  ["agent_erinnerung_verlauf", "agentErinnerungVerlauf"],
  ["agent_gedaechtnis_lesen", "agentGedaechtnisLesen"],
  ["agent_gedaechtnis_suchen", "agentGedaechtnisSuchen"],
  ["agent_abschnitt_sperren", "agentAbschnittSperren"],
  ["agent_thema_verbinden", "agentThemaVerbinden"],
  ["agent_kontext_einstellen", "agentKontextEinstellen"],
  ["agent_gedaechtnis_stand", "agentGedaechtnisStand"],
  ["agent_stand", "agentStand"],
  ["werkzeug_liste", "werkzeugListe"],
  ["smtp_mail_feedback", "smtpMailFeedback"],
  ["signatur_angaben_setzen", "signaturAngabenSetzen"],
  ["signatur_angaben", "signaturAngaben"],
  ["signaturen_setzen", "signaturenSetzen"],
  ["signaturen", "signaturen"],
  ["erinnerung_quittieren", "erinnerungQuittieren"],
  ["erinnerung_einstellen", "erinnerungEinstellen"],
  ["erinnerung_vorlauf", "erinnerungVorlauf"],
  ["erinnerungen", "erinnerungen"],
  ["mcp_fensterinhalt", "mcpFensterinhalt"],
  ["mcp_antworten", "mcpAntworten"],
  ["mcp_fragen", "mcpFragen"],
  ["mcp_schluessel", "mcpSchluessel"],
  ["mcp_einstellen", "mcpEinstellen"],
  ["mcp_stand", "mcpStand"],
  ["windows_identitaet", "windowsIdentitaet"],
  ["datenschutz_anfordern", "datenschutzAnfordern"],
  ["datenschutz_stand", "datenschutzStand"],
  ["notizentwuerfe", "notizentwuerfe"],
  ["notizentwurf_verwerfen", "notizentwurfVerwerfen"],
  ["entwuerfe", "entwuerfe"],
  ["entwurf_verwerfen", "entwurfVerwerfen"],
];
