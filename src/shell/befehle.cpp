#include "shell/befehle.hpp"

#include <array>
#include <stdexcept>

#include "shell/befehle/anbindungen.hpp"
#include "shell/befehle/anhaenge.hpp"
#include "shell/befehle/anreden.hpp"
#include "shell/befehle/bearbeitung.hpp"
#include "shell/befehle/schriften.hpp"
#include "shell/befehle/dateien.hpp"
#include "shell/befehle/assistent.hpp"
#include "shell/befehle/assistent_modell.hpp"
#include "shell/befehle/aufgaben.hpp"
#include "shell/befehle/diktat.hpp"
#include "shell/befehle/dokument.hpp"
#include "shell/befehle/dienste.hpp"
#include "shell/befehle/erinnerungen.hpp"
#include "shell/befehle/im_verteiler.hpp"
#include "shell/befehle/kalender.hpp"
#include "shell/befehle/kontakte.hpp"
#include "shell/befehle/notizen.hpp"
#include "shell/befehle/einstellungen.hpp"
#include "shell/befehle/fenster.hpp"
#include "shell/befehle/gedaechtnis.hpp"
#include "shell/befehle/mcp.hpp"
#include "shell/befehle/mitarbeiter.hpp"
#include "shell/befehle/konten.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/pim.hpp"
#include "shell/befehle/plugins.hpp"
#include "shell/befehle/pluginwerkzeuge.hpp"
#include "shell/befehle/spamfilter.hpp"
#include "shell/befehle/protokoll.hpp"
#include "shell/befehle/sync.hpp"
#include "shell/befehle/zustand.hpp"

namespace korbel {
namespace {

constexpr std::size_t MiB = 1u << 20;

// One row as written below: index, name, owning subsystem, arguments ("key type" with a trailing "?" for
// optional ones), what the shell supplies (S state, A application, W window), class, body, size limit.
struct Zeile {
  std::uint16_t index;
  std::string_view name;
  std::uint8_t subsystem;
  std::string_view argumente;
  std::string_view shell;
  Klasse klasse;
  Rumpf rumpf = nullptr;
  std::size_t grenze = grenze_ueblich;
};

// clang-format off
constexpr Zeile zeilen[] = {
    {0, "sync_now", 10, "", "S", Klasse::job, &befehle::sync_now},
    {1, "sync_zubehoer", 10, "konto text?", "S", Klasse::job, &befehle::sync_zubehoer},
    {2, "termin_speichern", 11, "id text?, titel text, beginnMs int64, endeMs int64, ganztaegig bool, ort text?, nachricht text?, teilnehmer [text]?, serie text?, konto text?, marke text?", "S", Klasse::job, &befehle::termin_speichern, 16 * MiB},
    {3, "termin_holen", 11, "id text, konto text?", "S", Klasse::job, &befehle::termin_holen},
    {4, "einladung_beantworten", 11, "id text, antwort text, kommentar text?, senden bool, konto text?", "S", Klasse::job, &befehle::einladung_beantworten},
    {5, "termin_entfernen", 11, "id text, konto text?", "S", Klasse::job, &befehle::termin_entfernen},
    {6, "folders", 8, "konto text?", "S", Klasse::job, &befehle::folders},
    {7, "messages", 8, "folder text?, konto text?, erste uint32?, ab uint32?", "S", Klasse::job, &befehle::messages},
    {8, "message", 8, "id text, konto text?", "S", Klasse::direkt_bg, &befehle::message},
    {9, "suche", 8, "query text, bereich text, konto text?, ordner text?, vonMs int64?, bisMs int64?, nurAnhang bool?, vonAdresse text?, nurBetreff bool?, nachDatum bool?", "S", Klasse::direkt, &befehle::suche},
    {10, "status", 23, "", "S", Klasse::direkt, &befehle::status},
    {11, "assist", 13, "id text, konto text?, erzwingen bool?", "S", Klasse::aufgabe, &befehle::assist},
    {12, "assist_task", 13, "id text, task AssistTask, konto text?", "S", Klasse::aufgabe, &befehle::assist_task},
    {13, "schreibhilfe", 13, "hilfe Schreibhilfe, text text, betreff text?, empfaenger text?, konto text?", "S", Klasse::aufgabe, &befehle::schreibhilfe},
    {14, "schreibwunsch", 13, "anweisung text, vorlage text?, konto text?", "S", Klasse::aufgabe, &befehle::schreibwunsch},
    {15, "has_model", 13, "", "S", Klasse::direkt, &befehle::has_model},
    {16, "konto_verbinden", 10, "adresse text?, aufbewahrungTage uint32", "S", Klasse::job, &befehle::konto_verbinden},
    {17, "exchange_verbinden", 10, "server text, adresse text, benutzer text, kennwort text, windowsAnmeldung bool?, aufbewahrungTage uint32", "S", Klasse::aufgabe, &befehle::exchange_verbinden},
    {18, "freigabe_starten", 10, "adresse text", "S", Klasse::job, &befehle::freigabe_starten},
    {19, "konto_aktuell", 10, "", "S", Klasse::direkt, &befehle::konto_aktuell},
    {20, "konto_trennen", 10, "", "S", Klasse::direkt, &befehle::konto_trennen},
    {21, "trennen_verlust", 10, "", "S", Klasse::direkt, &befehle::trennen_verlust},
    {22, "konten", 10, "", "S", Klasse::direkt, &befehle::konten},
    {23, "konto_entfernen", 10, "adresse text", "S", Klasse::job, &befehle::konto_entfernen},
    {24, "sync_fortschritt", 10, "", "S", Klasse::direkt, &befehle::sync_fortschritt},
    {25, "senden", 8, "an [text], cc [text]?, bcc [text]?, betreff text, html text, anhaenge [AnhangEingang]?, konto text?, uebernahme text?, bezug text?, bezugKonto text?", "S", Klasse::aufgabe_bg, &befehle::senden, 64 * MiB},
    {26, "sync_stand", 10, "", "S", Klasse::direkt, &befehle::sync_stand},
    {27, "hinweis", 23, "", "S", Klasse::direkt, &befehle::hinweis},
    {28, "postausgang", 8, "", "S", Klasse::direkt, &befehle::postausgang},
    {29, "postausgang_erneut", 8, "marke text", "S", Klasse::aufgabe_bg, &befehle::postausgang_erneut},
    {30, "postausgang_verwerfen", 8, "marke text", "S", Klasse::direkt, &befehle::postausgang_verwerfen},
    {31, "geteiltes_postfach", 10, "adresse text, hauptkonto text?", "S", Klasse::aufgabe_bg, &befehle::geteiltes_postfach},
    {32, "gelesen", 8, "id text, konto text?, gelesen bool", "S", Klasse::aufgabe_bg, &befehle::gelesen},
    {33, "beantwortet", 8, "id text, konto text?, art text", "S", Klasse::aufgabe_bg, &befehle::beantwortet},
    {34, "verschieben", 8, "id text, konto text?, ziel text", "S", Klasse::aufgabe_bg, &befehle::verschieben},
    {35, "loeschen", 8, "id text, konto text?", "S", Klasse::aufgabe_bg, &befehle::loeschen},
    {36, "markiert", 8, "id text, konto text?, markiert bool", "S", Klasse::aufgabe_bg, &befehle::markiert},
    {37, "kategorien_setzen", 8, "id text, konto text?, kategorien [text]", "S", Klasse::aufgabe_bg, &befehle::kategorien_setzen},
    {38, "kategorie_farben", 8, "", "S", Klasse::job, &befehle::kategorie_farben},
    {39, "kalender_farben", 11, "", "S", Klasse::job, &befehle::kalender_farben},
    {40, "kalender_farbe_setzen", 11, "adresse text, farbe text?", "S", Klasse::job, &befehle::kalender_farbe_setzen},
    {41, "kategorie_farbe_setzen", 8, "name text, farbe text", "S", Klasse::direkt, &befehle::kategorie_farbe_setzen},
    {42, "kategorie_vergessen", 8, "name text", "S", Klasse::direkt, &befehle::kategorie_vergessen},
    {43, "link_oeffnen", 21, "url text", "", Klasse::direkt, &befehle::link_oeffnen},
    {44, "anhang_ablegen", 21, "id text, konto text?, anhang text, name text, ordner text, wunschname text?, ueberschreiben bool", "S", Klasse::job, &befehle::anhang_ablegen},
    {45, "anhang_oeffnen", 21, "id text, konto text?, anhang text, name text", "S", Klasse::job, &befehle::anhang_oeffnen},
    {46, "anhang_bereitstellen", 21, "id text, konto text?, anhang text, name text", "S", Klasse::job, &befehle::anhang_bereitstellen},
    {47, "anhang_ziehen", 21, "pfad text", "W", Klasse::job, &befehle::anhang_ziehen},
    {48, "anhang_ansehen", 21, "id text, konto text?, anhang text, name text", "S", Klasse::job, &befehle::anhang_ansehen},
    {49, "datei_ansehen", 21, "name text, inhalt bytes", "", Klasse::job, &befehle::datei_ansehen, 64 * MiB},
    {50, "dokument_zeigbar", 21, "name text", "", Klasse::direkt, &befehle::dokument_zeigbar},
    {51, "dateiorte", 21, "", "", Klasse::direkt, &befehle::dateiorte},
    {52, "ordner_lesen", 21, "pfad text", "", Klasse::job, &befehle::ordner_lesen},
    {53, "anhang_von_platte", 21, "pfad text", "", Klasse::job, &befehle::anhang_von_platte},
    {54, "dokument_lesen", 21, "pfad text", "", Klasse::job, &befehle::dokument_lesen},
    {55, "medien_sperren", 21, "url text", "", Klasse::direkt, &befehle::medien_sperren},
    {56, "ordner_zeigen", 21, "pfad text", "", Klasse::direkt, &befehle::ordner_zeigen},
    {57, "regeln", 8, "konto text?", "S", Klasse::job, &befehle::regeln},
    {58, "regel_anlegen", 8, "konto text?, name text, von text, ziel text", "S", Klasse::job, &befehle::regel_anlegen},
    {59, "regel_loeschen", 8, "konto text?, id text", "S", Klasse::job, &befehle::regel_loeschen},
    {60, "entwurf_speichern", 8, "an [text], cc [text]?, bcc [text]?, betreff text, html text, anhaenge [AnhangEingang]?, konto text?, uebernahme text?, bezug text?, bezugKonto text?", "S", Klasse::aufgabe_bg, &befehle::entwurf_speichern, 64 * MiB},
    {61, "adressen", 8, "", "S", Klasse::job, &befehle::adressen},
    {62, "favoriten_reihe", 23, "", "S", Klasse::direkt, &befehle::favoriten_reihe},
    {63, "favoriten_reihe_setzen", 23, "reihe [text]", "S", Klasse::direkt, &befehle::favoriten_reihe_setzen},
    {64, "weiterleitung_vorbereiten", 21, "id text, konto text?", "S", Klasse::direkt_bg, &befehle::weiterleitung_vorbereiten},
    {65, "weiterleitung_stand", 8, "marke text", "S", Klasse::direkt, &befehle::weiterleitung_stand},
    {66, "weiterleitung_erneut", 8, "marke text", "S", Klasse::direkt_bg, &befehle::weiterleitung_erneut},
    {67, "weiterleitung_verwerfen", 8, "marke text, anhang text", "S", Klasse::direkt, &befehle::weiterleitung_verwerfen},
    {68, "weiterleitung_freigeben", 8, "marke text", "S", Klasse::direkt, &befehle::weiterleitung_freigeben},
    {69, "meldungen_an", 23, "", "S", Klasse::direkt, &befehle::meldungen_an},
    {70, "meldungen_setzen", 23, "an bool", "S", Klasse::direkt, &befehle::meldungen_setzen},
    {71, "einbett_modell_setzen", 13, "modell text", "S", Klasse::aufgabe, &befehle::einbett_modell_setzen},
    {72, "signaturkontakt_abgleich", 11, "id text?, kontakt Signaturkontakt, konto text?", "S", Klasse::direkt, &befehle::signaturkontakt_abgleich},
    {73, "auftrag_stand", 8, "marke text", "S", Klasse::direkt, &befehle::auftrag_stand},
    {74, "nachricht_zurueckholen", 8, "id text, konto text?", "S", Klasse::job, &befehle::nachricht_zurueckholen},
    {75, "auftrag_verwerfen", 8, "marke text", "S", Klasse::direkt, &befehle::auftrag_verwerfen},
    {76, "postausgang_anstossen", 8, "", "S", Klasse::job, &befehle::postausgang_anstossen},
    {77, "ordner_nachziehen", 8, "ordner text, konto text?", "S", Klasse::job, &befehle::ordner_nachziehen},
    {78, "rueckmeldung_umstaende", 23, "", "SA", Klasse::direkt, &befehle::rueckmeldung_umstaende},
    {79, "rueckmeldung_senden", 23, "titel text, text text, art text, mitProtokoll bool", "SA", Klasse::aufgabe, &befehle::rueckmeldung_senden},
    {80, "rueckmeldung_ziel_setzen", 23, "ziel text", "S", Klasse::direkt, &befehle::rueckmeldung_ziel_setzen},
    {81, "protokoll_stand", 23, "", "", Klasse::direkt, &befehle::protokoll_stand},
    {82, "protokoll_zeigen", 23, "", "", Klasse::direkt, &befehle::protokoll_zeigen},
    {83, "protokoll_marke", 23, "text text", "", Klasse::direkt, &befehle::protokoll_marke},
    {84, "meldungen_postfaecher", 23, "", "S", Klasse::direkt, &befehle::meldungen_postfaecher},
    {85, "meldungen_fuer_setzen", 23, "adresse text, an bool", "S", Klasse::direkt, &befehle::meldungen_fuer_setzen},
    {86, "fenster_oeffnen", 23, "pfad text, titel text, art text", "A", Klasse::aufgabe, &befehle::fenster_oeffnen},
    {87, "fenster_schliessen", 23, "", "W", Klasse::direkt, &befehle::fenster_schliessen},
    {88, "plugin_editor", 22, "", "S", Klasse::direkt, &befehle::plugin_editor},
    {89, "plugin_liste", 22, "", "S", Klasse::direkt, &befehle::plugin_liste},
    {90, "plugin_entfernen", 22, "kennung text", "", Klasse::job, &befehle::plugin_entfernen},
    {91, "plugin_einspielen", 22, "quelle text", "S", Klasse::direkt_bg, &befehle::plugin_einspielen},
    {92, "plugin_hol_stand", 22, "", "S", Klasse::direkt, &befehle::plugin_hol_stand},
    {93, "plugin_pruefen", 22, "kennung text", "", Klasse::job, &befehle::plugin_pruefen},
    {94, "plugin_lizenzdatei", 22, "kennung text, datei text", "", Klasse::job, &befehle::plugin_lizenzdatei},
    {95, "plugin_nachschub", 22, "kennung text", "", Klasse::job, &befehle::plugin_nachschub},
    {96, "schriften_stand", 22, "", "S", Klasse::direkt, &befehle::schriften_stand},
    {97, "schriften_bauen", 22, "", "S", Klasse::job, &befehle::schriften_bauen},
    {98, "schriften_verwerfen", 22, "", "S", Klasse::direkt, &befehle::schriften_verwerfen},
    {99, "ueber", 23, "", "", Klasse::direkt, &befehle::ueber},
    {100, "bearbeitung_ablegen", 21, "schluessel text, ordner text, name text, ueberschreiben bool", "S", Klasse::aufgabe, &befehle::bearbeitung_ablegen},
    {101, "bearbeitung_beginnen", 21, "id text, konto text?, anhang text, name text", "S", Klasse::job, &befehle::bearbeitung_beginnen},
    {102, "bearbeitung_neu", 21, "endung text, name text?", "S", Klasse::direkt, &befehle::bearbeitung_neu},
    {103, "bearbeitung_datei", 21, "pfad text", "S", Klasse::job, &befehle::bearbeitung_datei},
    {104, "bearbeitung_stand", 21, "schluessel text", "S", Klasse::direkt, &befehle::bearbeitung_stand},
    {105, "bearbeitung_abschliessen", 21, "schluessel text", "S", Klasse::direkt, &befehle::bearbeitung_abschliessen},
    {106, "bearbeitung_verwerfen", 21, "schluessel text", "S", Klasse::direkt, &befehle::bearbeitung_verwerfen},
    {107, "klick_liest", 23, "", "S", Klasse::direkt, &befehle::klick_liest},
    {108, "klick_liest_setzen", 23, "an bool", "S", Klasse::direkt, &befehle::klick_liest_setzen},
    {109, "ki_gesperrt", 13, "", "S", Klasse::direkt, &befehle::ki_gesperrt},
    {110, "ki_gesperrt_setzen", 13, "liste [text]", "S", Klasse::direkt, &befehle::ki_gesperrt_setzen},
    {111, "ki_automatisch", 13, "", "S", Klasse::direkt, &befehle::ki_automatisch},
    {112, "ki_automatisch_setzen", 13, "an bool", "S", Klasse::direkt, &befehle::ki_automatisch_setzen},
    {113, "ki_laenge", 13, "", "S", Klasse::direkt, &befehle::ki_laenge},
    {114, "ki_laenge_setzen", 13, "laenge text", "S", Klasse::direkt, &befehle::ki_laenge_setzen},
    {115, "ki_umfaenge", 13, "", "S", Klasse::direkt, &befehle::ki_umfaenge},
    {116, "ki_umfang_setzen", 13, "konto text, umfang text?", "S", Klasse::direkt, &befehle::ki_umfang_setzen},
    {117, "assist_vorhanden", 13, "folder text, konto text?", "S", Klasse::direkt, &befehle::assist_vorhanden},
    {118, "entwurf_vermerken", 8, "id text, konto text?, betreff text, text text", "S", Klasse::direkt, &befehle::entwurf_vermerken},
    {119, "entwurf_vermerk", 8, "id text, konto text?", "S", Klasse::direkt, &befehle::entwurf_vermerk},
    {120, "entwuerfe_vorhanden", 8, "folder text, konto text?", "S", Klasse::direkt, &befehle::entwuerfe_vorhanden},
    {121, "antwort_suchen", 8, "id text, konto text?", "S", Klasse::direkt, &befehle::antwort_suchen},
    {122, "anreden", 11, "konto text?", "S", Klasse::direkt, &befehle::anreden},
    {123, "anrede", 11, "adresse text, konto text?", "S", Klasse::direkt, &befehle::anrede},
    {124, "anrede_setzen", 11, "adresse text, anrede text, konto text?", "S", Klasse::direkt, &befehle::anrede_setzen},
    {125, "bin_ich_setzen", 11, "adressen [text], wert bool", "S", Klasse::direkt, &befehle::bin_ich_setzen},
    {126, "eigene_adressen", 8, "", "S", Klasse::direkt, &befehle::eigene_adressen},
    {127, "anrede_vergessen", 11, "adresse text, konto text?", "S", Klasse::direkt, &befehle::anrede_vergessen},
    {128, "kontakte", 11, "ordner text?, konto text?", "S", Klasse::direkt, &befehle::kontakte},
    {129, "kontakte_suchen", 11, "suche text, ordner text?, konto text?", "S", Klasse::direkt, &befehle::kontakte_suchen},
    {130, "kontakt_zu_adresse", 11, "adresse text, konto text?", "S", Klasse::direkt, &befehle::kontakt_zu_adresse},
    {131, "termine", 11, "vonMs int64, bisMs int64, konto text?", "S", Klasse::direkt, &befehle::termine},
    {132, "kontaktordner", 11, "konto text?", "S", Klasse::direkt, &befehle::kontaktordner},
    {133, "kontaktordner_rang", 11, "kennungen [text], konto text?", "S", Klasse::direkt, &befehle::kontaktordner_rang},
    {134, "kontakt_speichern", 11, "id text?, name text, firma text?, adressen [text], telefone [text], anschrift Anschrift?, ordner text?, konto text?, marke text?", "S", Klasse::job, &befehle::kontakt_speichern},
    {135, "kontakt_entfernen", 11, "id text, konto text?", "S", Klasse::job, &befehle::kontakt_entfernen},
    {136, "kontakt_verschieben", 11, "id text, nach text, konto text?", "S", Klasse::job, &befehle::kontakt_verschieben},
    {137, "ordner_anlegen", 8, "name text, eltern text?, konto text?", "S", Klasse::job, &befehle::ordner_anlegen},
    {138, "ordner_leeren", 8, "ordner text, konto text?", "S", Klasse::job, &befehle::ordner_leeren},
    {139, "fassung", 23, "", "A", Klasse::direkt, &befehle::fassung},
    {140, "diktat_hier", 13, "aufnahme bytes", "", Klasse::job, &befehle::diktat_hier, 128 * MiB},
    {141, "diktat_lage", 13, "", "", Klasse::direkt, &befehle::diktat_lage},
    {142, "telefon_waehlt", 23, "", "S", Klasse::direkt, &befehle::telefon_waehlt},
    {143, "telefon_waehlt_setzen", 23, "an bool", "S", Klasse::direkt, &befehle::telefon_waehlt_setzen},
    {144, "signaturkontakt_uebernehmen", 11, "id text?, kontakt Signaturkontakt, ordner text?, konto text?", "S", Klasse::job, &befehle::signaturkontakt_uebernehmen},
    {145, "aufgaben", 11, "nurOffene bool, konto text?", "S", Klasse::direkt, &befehle::aufgaben},
    {146, "aufgaben_zu_nachricht", 11, "nachricht text, konto text?", "S", Klasse::direkt, &befehle::aufgaben_zu_nachricht},
    {147, "aufgabe_merken", 11, "id text?, titel text, faelligMs int64?, erledigt bool, quelle text?, ordner text?, konto text?, marke text?", "S", Klasse::job, &befehle::aufgabe_merken},
    {148, "aufgabe_loeschen", 11, "id text, konto text?", "S", Klasse::job, &befehle::aufgabe_loeschen},
    {149, "notizen", 11, "suche text?, konto text?", "S", Klasse::direkt, &befehle::notizen},
    {150, "notiz_merken", 11, "id text?, titel text, text text, html text?, konto text?, nurLokal bool?, marke text?", "S", Klasse::job, &befehle::notiz_merken, 16 * MiB},
    {151, "notiz_loeschen", 11, "id text, konto text?", "S", Klasse::job, &befehle::notiz_loeschen},
    {152, "abwesenheit", 8, "konto text?", "S", Klasse::job, &befehle::abwesenheit},
    {153, "abwesenheit_setzen", 8, "neu AbwesenheitDto, konto text?, basis AbwesenheitDto?", "S", Klasse::job, &befehle::abwesenheit_setzen, 4 * MiB},
    {154, "kann_abwesenheit", 8, "konto text?", "S", Klasse::job, &befehle::kann_abwesenheit},
    {155, "notiz_ablegen", 11, "id text, ordner text, konto text?", "S", Klasse::job, &befehle::notiz_ablegen},
    {156, "notizordner", 11, "konto text?", "S", Klasse::direkt, &befehle::notizordner},
    {157, "notizordner_rang", 11, "kennungen [text], konto text?", "S", Klasse::direkt, &befehle::notizordner_rang},
    {158, "notizordner_anlegen", 11, "name text, konto text?", "S", Klasse::job, &befehle::notizordner_anlegen},
    {159, "notizordner_entfernen", 11, "id text, konto text?", "S", Klasse::job, &befehle::notizordner_entfernen},
    {160, "aufgabe_ablegen", 11, "id text, ordner text, konto text?", "S", Klasse::job, &befehle::aufgabe_ablegen},
    {161, "aufgabenordner", 11, "konto text?", "S", Klasse::direkt, &befehle::aufgabenordner},
    {162, "aufgabenordner_rang", 11, "kennungen [text], konto text?", "S", Klasse::direkt, &befehle::aufgabenordner_rang},
    {163, "aufgabenordner_anlegen", 11, "name text, konto text?", "S", Klasse::job, &befehle::aufgabenordner_anlegen},
    {164, "aufgabenordner_entfernen", 11, "id text, konto text?", "S", Klasse::job, &befehle::aufgabenordner_entfernen},
    {165, "bestand", 8, "konto text?", "S", Klasse::direkt, &befehle::bestand},
    {166, "modell_lesen", 13, "", "S", Klasse::direkt, &befehle::modell_lesen},
    {167, "modell_setzen", 13, "url text, modell text, schluessel text?", "S", Klasse::aufgabe, &befehle::modell_setzen},
    {168, "modell_pruefen", 13, "", "S", Klasse::aufgabe, &befehle::modell_pruefen},
    {169, "verbrauch", 13, "abMs int64", "S", Klasse::direkt, &befehle::verbrauch},
    {170, "modell_vergleichen", 13, "", "S", Klasse::aufgabe, &befehle::modell_vergleichen},
    {171, "modell_denkmodus_setzen", 13, "denken bool", "S", Klasse::direkt, &befehle::modell_denkmodus_setzen},
    {172, "update_pruefen", 23, "", "A", Klasse::aufgabe, &befehle::update_pruefen},
    {173, "update_einspielen", 23, "", "A", Klasse::aufgabe, &befehle::update_einspielen},
    {174, "folder_favorit", 23, "folder text, favorit bool, konto text?", "S", Klasse::direkt, &befehle::folder_favorit},
    {175, "folder_reihenfolge", 23, "kennungen [text]", "S", Klasse::direkt, &befehle::folder_reihenfolge},
    {176, "eingeklappt", 23, "", "S", Klasse::direkt, &befehle::eingeklappt},
    {177, "set_eingeklappt", 23, "ja bool", "S", Klasse::direkt, &befehle::set_eingeklappt},
    {178, "aufbewahrung", 23, "", "S", Klasse::direkt, &befehle::aufbewahrung},
    {179, "set_aufbewahrung", 23, "tage uint32", "S", Klasse::direkt, &befehle::set_aufbewahrung},
    {180, "werkzeug_freigeben", 20, "marke text, ja bool", "S", Klasse::job, &befehle::werkzeug_freigeben},
    {181, "werkzeug_rufen", 20, "plugin text, werkzeug text, argumente JSON", "S", Klasse::job, &befehle::werkzeug_rufen, 16 * MiB},
    {182, "werkzeug_rechte", 20, "plugin text", "", Klasse::direkt, &befehle::werkzeug_rechte},
    {183, "agent_entscheiden", 20, "id int64, erlauben bool, gespraech int64?", "SW", Klasse::job, &befehle::agent_entscheiden},
    {184, "agent_vergessen", 20, "id int64, revision int64?", "SW", Klasse::job, &befehle::agent_vergessen},
    {185, "agent_merken", 20, "art text, text text", "SW", Klasse::job, &befehle::agent_merken},
    {186, "agent_einstellen", 20, "einstellungen Einstellungen", "SW", Klasse::job, &befehle::agent_einstellen},
    {187, "agent_senden", 20, "text text, gespraech int64?, kontext JSON?, vorschlag int64?", "SW", Klasse::job, &befehle::agent_senden, 16 * MiB},
    {188, "anbindung_pruefen", 20, "kennung text, werkzeug text, argumente JSON", "SW", Klasse::job, &befehle::anbindung_pruefen, 16 * MiB},
    {189, "anbindung_entdecken", 20, "kennung text", "SW", Klasse::job, &befehle::anbindung_entdecken},
    {190, "anbindung_entfernen", 20, "kennung text", "SW", Klasse::job, &befehle::anbindung_entfernen},
    {191, "anbindung_speichern", 20, "verbindung Verbindung, schluessel text?, schluesselLoeschen bool", "SW", Klasse::job, &befehle::anbindung_speichern},
    {192, "anbindungen_stand", 20, "", "SW", Klasse::job, &befehle::anbindungen_stand},
    {193, "agent_export", 20, "gespraech int64?", "SW", Klasse::job, &befehle::agent_export},
    {194, "agent_abbrechen", 20, "gespraech int64?", "SW", Klasse::job, &befehle::agent_abbrechen},
    {195, "agent_gespraech_aendern", 20, "id int64, titel text, archiviert bool", "SW", Klasse::job, &befehle::agent_gespraech_aendern},
    {196, "agent_gespraech_neu", 20, "titel text", "SW", Klasse::job, &befehle::agent_gespraech_neu},
    {197, "agent_bereinigung_ausfuehren", 20, "gespraech int64, marke text", "SW", Klasse::job, &befehle::agent_bereinigung_ausfuehren},
    {198, "agent_bereinigung_vorschau", 20, "gespraech int64", "SW", Klasse::job, &befehle::agent_bereinigung_vorschau},
    {199, "agent_aufbewahrung_einstellen", 20, "gespraech int64, revision int64, regel Regel", "SW", Klasse::job, &befehle::agent_aufbewahrung_einstellen},
    {200, "agent_erinnerung_pruefen", 20, "gespraech int64, id int64", "SW", Klasse::job, &befehle::agent_erinnerung_pruefen},
    {201, "agent_gedaechtnis_pflegen", 20, "gespraech int64, revision int64, befehl Befehl", "SW", Klasse::job, &befehle::agent_gedaechtnis_pflegen},
    {202, "agent_erinnerung_entscheiden", 20, "gespraech int64, id int64, erwartet int64, revision int64, version int64, sperren bool", "SW", Klasse::job, &befehle::agent_erinnerung_entscheiden},
    {203, "agent_erinnerung_verlauf", 20, "gespraech int64, id int64", "SW", Klasse::job, &befehle::agent_erinnerung_verlauf},
    {204, "agent_gedaechtnis_lesen", 20, "gespraech int64, nachricht int64, start uint64", "SW", Klasse::job, &befehle::agent_gedaechtnis_lesen},
    {205, "agent_gedaechtnis_suchen", 20, "gespraech int64, frage text", "SW", Klasse::job, &befehle::agent_gedaechtnis_suchen},
    {206, "agent_abschnitt_sperren", 20, "id int64, gesperrt bool, revision int64?", "SW", Klasse::job, &befehle::agent_abschnitt_sperren},
    {207, "agent_thema_verbinden", 20, "gespraech int64, thema int64, revision int64?", "SW", Klasse::job, &befehle::agent_thema_verbinden},
    {208, "agent_kontext_einstellen", 20, "einstellungen KontextEinstellungen", "SW", Klasse::job, &befehle::agent_kontext_einstellen},
    {209, "agent_gedaechtnis_stand", 20, "gespraech int64", "SW", Klasse::job, &befehle::agent_gedaechtnis_stand},
    {210, "agent_stand", 20, "gespraech int64?", "SW", Klasse::job, &befehle::agent_stand},
    {211, "werkzeug_liste", 20, "plugin text", "", Klasse::direkt, &befehle::werkzeug_liste},
    {212, "smtp_mail_feedback", 18, "id text, konto text?, action text", "S", Klasse::job, &befehle::smtp_mail_feedback},
    {213, "signatur_angaben_setzen", 11, "angaben SignaturAngabenDto", "S", Klasse::direkt, &befehle::signatur_angaben_setzen, 16 * MiB},
    {214, "signatur_angaben", 11, "", "S", Klasse::direkt, &befehle::signatur_angaben},
    {215, "signaturen_setzen", 11, "liste [SignaturDto]", "S", Klasse::direkt, &befehle::signaturen_setzen, 64 * MiB},
    {216, "signaturen", 11, "", "S", Klasse::direkt, &befehle::signaturen},
    {217, "erinnerung_quittieren", 11, "konto text, schluessel text, schlummerMinuten uint32?", "S", Klasse::job, &befehle::erinnerung_quittieren},
    {218, "erinnerung_einstellen", 11, "konto text?, minuten int32", "S", Klasse::job, &befehle::erinnerung_einstellen},
    {219, "erinnerung_vorlauf", 11, "konto text?", "S", Klasse::job, &befehle::erinnerung_vorlauf},
    {220, "erinnerungen", 11, "", "S", Klasse::job, &befehle::erinnerungen},
    {221, "mcp_fensterinhalt", 20, "token text", "SW", Klasse::direkt, &befehle::mcp_fensterinhalt},
    {222, "mcp_antworten", 20, "marke text, ja bool", "SW", Klasse::direkt, &befehle::mcp_antworten},
    {223, "mcp_fragen", 20, "", "SW", Klasse::direkt, &befehle::mcp_fragen},
    {224, "mcp_schluessel", 20, "", "SW", Klasse::job, &befehle::mcp_schluessel},
    {225, "mcp_einstellen", 20, "config Konfig, neuerSchluessel bool", "AW", Klasse::job, &befehle::mcp_einstellen},
    {226, "mcp_stand", 20, "", "SW", Klasse::direkt, &befehle::mcp_stand},
    {227, "windows_identitaet", 10, "", "", Klasse::job, &befehle::windows_identitaet},
    {228, "datenschutz_anfordern", 23, "", "S", Klasse::job, &befehle::datenschutz_anfordern},
    {229, "datenschutz_stand", 23, "", "S", Klasse::direkt, &befehle::datenschutz_stand},
    {230, "notizentwuerfe", 11, "konto text?", "S", Klasse::job, &befehle::notizentwuerfe},
    {231, "notizentwurf_verwerfen", 11, "marke text, konto text?", "S", Klasse::job, &befehle::entwurf_verwerfen},
    {232, "entwuerfe", 11, "art text?, konto text?", "S", Klasse::job, &befehle::entwuerfe},
    {233, "entwurf_verwerfen", 11, "marke text, konto text?", "S", Klasse::job, &befehle::entwurf_verwerfen},
};
// clang-format on

Typ typ_von(std::string_view wort, std::string& typname) {
  if (wort == "text") return Typ::text;
  if (wort == "bool") return Typ::wahr;
  if (wort == "int64") return Typ::int64;
  if (wort == "int32") return Typ::int32;
  if (wort == "uint32") return Typ::uint32;
  if (wort == "uint64") return Typ::uint64;
  if (wort == "bytes") return Typ::bytes;
  if (wort == "[text]") return Typ::texte;
  if (wort == "JSON") return Typ::json;
  if (wort.size() > 2 && wort.front() == '[' && wort.back() == ']') {
    typname = wort.substr(1, wort.size() - 2);
    return Typ::objekte;
  }
  if (!wort.empty() && wort.front() >= 'A' && wort.front() <= 'Z') {
    typname = wort;
    return Typ::objekt;
  }
  throw std::logic_error("unbekannter Parametertyp in der Befehlstabelle");
}

std::vector<Parameter> parameter_von(std::string_view text) {
  std::vector<Parameter> aus;
  while (!text.empty()) {
    auto komma = text.find(", ");
    auto teil = text.substr(0, komma);
    text = komma == std::string_view::npos ? std::string_view{} : text.substr(komma + 2);
    auto blank = teil.find(' ');
    Parameter p;
    p.schluessel = teil.substr(0, blank);
    auto wort = teil.substr(blank + 1);
    if (wort.ends_with('?')) {
      p.optional = true;
      wort.remove_suffix(1);
    }
    p.typ = typ_von(wort, p.typname);
    aus.push_back(std::move(p));
  }
  return aus;
}

std::vector<Befehl> tabelle_bauen() {
  std::vector<Befehl> tabelle;
  tabelle.reserve(std::size(zeilen));
  for (const auto& z : zeilen) {
    Befehl b;
    b.index = z.index;
    b.name = z.name;
    b.subsystem = z.subsystem;
    b.parameter = parameter_von(z.argumente);
    b.braucht_zustand = z.shell.find('S') != std::string_view::npos;
    b.braucht_anwendung = z.shell.find('A') != std::string_view::npos;
    b.braucht_fenster = z.shell.find('W') != std::string_view::npos;
    b.klasse = z.klasse;
    b.rumpf = z.rumpf;
    b.grenze = z.grenze;
    tabelle.push_back(std::move(b));
  }
  return tabelle;
}

constexpr std::size_t kuerzester = 5;
constexpr std::size_t laengster = 29;

// The table's indices grouped by name length, so a lookup compares only names of the caller's length.
struct Nachschlag {
  std::array<std::vector<std::uint16_t>, laengster + 1> nach_laenge;
};

const std::vector<Befehl>& tabelle() {
  static const std::vector<Befehl> t = tabelle_bauen();
  return t;
}

const Nachschlag& nachschlag() {
  static const Nachschlag n = [] {
    Nachschlag aus;
    for (const auto& b : tabelle()) aus.nach_laenge.at(b.name.size()).push_back(b.index);
    return aus;
  }();
  return n;
}

}  // namespace

std::span<const Befehl> befehlstabelle() { return tabelle(); }

const Befehl* befehl_finden(std::string_view name) noexcept {
  if (name.size() < kuerzester || name.size() > laengster) return nullptr;
  const auto& t = tabelle();
  for (auto i : nachschlag().nach_laenge[name.size()]) {
    if (t[i].name == name) return &t[i];
  }
  return nullptr;
}

}  // namespace korbel
