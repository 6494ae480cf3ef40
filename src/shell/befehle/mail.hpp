// The mail commands: one body per command, named like it (see befehle.cpp for their rows).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "app/mime.hpp"
#include "app/sicht/leser.hpp"
#include "shell/app_state.hpp"
#include "shell/befehl.hpp"

namespace korbel::befehle {

// Folders, lists, messages, search, addresses, categories.
Ergebnis folders(Ruf& ruf);
Ergebnis messages(Ruf& ruf);
Ergebnis message(Ruf& ruf);
Ergebnis bestand(Ruf& ruf);
Ergebnis suche(Ruf& ruf);
Ergebnis antwort_suchen(Ruf& ruf);
Ergebnis eigene_adressen(Ruf& ruf);
Ergebnis adressen(Ruf& ruf);
Ergebnis kategorie_farben(Ruf& ruf);

// Local actions.
Ergebnis gelesen(Ruf& ruf);
Ergebnis markiert(Ruf& ruf);
Ergebnis beantwortet(Ruf& ruf);
Ergebnis kategorien_setzen(Ruf& ruf);
Ergebnis verschieben(Ruf& ruf);
Ergebnis loeschen(Ruf& ruf);

// Sending, drafts and the outbox.
Ergebnis senden(Ruf& ruf);
Ergebnis entwurf_speichern(Ruf& ruf);
Ergebnis postausgang(Ruf& ruf);
Ergebnis postausgang_erneut(Ruf& ruf);
Ergebnis postausgang_verwerfen(Ruf& ruf);
Ergebnis postausgang_anstossen(Ruf& ruf);
Ergebnis auftrag_stand(Ruf& ruf);
Ergebnis auftrag_verwerfen(Ruf& ruf);
Ergebnis entwurf_vermerken(Ruf& ruf);
Ergebnis entwurf_vermerk(Ruf& ruf);
Ergebnis entwuerfe_vorhanden(Ruf& ruf);

// At the server through the core.
Ergebnis ordner_anlegen(Ruf& ruf);
Ergebnis ordner_leeren(Ruf& ruf);
Ergebnis ordner_nachziehen(Ruf& ruf);
Ergebnis nachricht_zurueckholen(Ruf& ruf);
Ergebnis regeln(Ruf& ruf);
Ergebnis regel_anlegen(Ruf& ruf);
Ergebnis regel_loeschen(Ruf& ruf);
Ergebnis kann_abwesenheit(Ruf& ruf);
Ergebnis abwesenheit(Ruf& ruf);
Ergebnis abwesenheit_setzen(Ruf& ruf);

// Attachments taken over into a compose window.
Ergebnis weiterleitung_vorbereiten(Ruf& ruf);
Ergebnis weiterleitung_stand(Ruf& ruf);
Ergebnis weiterleitung_erneut(Ruf& ruf);
Ergebnis weiterleitung_verwerfen(Ruf& ruf);
Ergebnis weiterleitung_freigeben(Ruf& ruf);

/// The attachments taken over under a compose window's key, ready to go out; none without a key (or a blank
/// one). A key the registry does not know, or attachments not ready yet, give the German text.
std::expected<std::vector<korbel_app::mime::NeuerAnhang>, std::string> uebernommene_anhaenge(
    AppState& s, const std::optional<std::string>& schluessel);
/// Drops the take-over of exactly that key; an unknown key is ignored.
void uebernahme_freigeben(AppState& s, const std::string& schluessel);

/// One attachment the compose window sends itself: file name, media type, content in standard Base64. Views into
/// the call's arguments, which outlive the build (a 25 MB attachment is not copied once more).
struct AnhangEingang {
  std::string_view name, art, daten;
};

/// The outgoing message: the taken-over attachments first, then the window's own ones decoded; the text of the
/// first one that is no Base64. Nothing else is checked here.
std::expected<korbel_app::sicht::NeueSendung, std::string> sendung_bauen(
    std::vector<std::string> an, std::vector<std::string> cc, std::vector<std::string> bcc, std::string betreff,
    std::string html, std::span<const AnhangEingang> eingaenge, std::vector<korbel_app::mime::NeuerAnhang> uebernommen);

}  // namespace korbel::befehle
