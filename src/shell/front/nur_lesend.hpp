// Which commands only read: a call of one of them whose answer is lost changed nothing, and the page may say the
// connection broke. Every other command writes (the store, the outbox, a server, a file, a setting) or may do so;
// its lost answer says that its outcome is open, since a page told "failed" would have the user do it again (a
// second answer to an invitation, a mail moved back and forth). A command missing here counts as writing. The page
// keeps the same list (`ui/src/api/bruecke.ts`, `NUR_LESEND`); a test holds both equal.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace korbel::front {

// clang-format off
inline constexpr std::array<std::string_view, 83> kNurLesend = {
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
};
// clang-format on

/// Whether a call of `befehl` only reads (see above); unknown names write.
inline bool nur_lesend(std::string_view befehl) { return std::ranges::find(kNurLesend, befehl) != kNurLesend.end(); }

/// The commands that hand a mail to the outbox: a lost answer points there.
inline bool zum_postausgang(std::string_view befehl) {
  return befehl == "senden" || befehl == "entwurf_speichern" || befehl == "postausgang_erneut";
}

}  // namespace korbel::front
