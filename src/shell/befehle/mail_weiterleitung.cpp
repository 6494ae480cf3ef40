// The take-over of attachments into a compose window (a forwarded message's attachments, an edited file). The
// registry that fetches them belongs to the attachment side; while a state has none, no key is known: every
// question about a key answers the unknown-key text, and a mail without a key goes out as usual.
#include <fmt/format.h>

#include "app/api/fehler.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"

namespace korbel::befehle {
namespace {

std::string unbekannt(std::string_view schluessel) {
  return korbel_app::api::ApiError::ablage(
             fmt::format("Zu diesem Verfassen-Fenster liegen keine übernommenen Anhänge (mehr) bereit ({}). Das "
                         "passiert, wenn es sehr lange offen stand. Schliesse es und leite die Nachricht neu weiter "
                         "— dann gehen die Anhänge wieder mit.",
                         schluessel))
      .text();
}

}  // namespace

std::expected<std::vector<korbel_app::mime::NeuerAnhang>, std::string> uebernommene_anhaenge(
    AppState&, const std::optional<std::string>& schluessel) {
  const auto key = mail::getrimmt(schluessel);
  if (!key) return std::vector<korbel_app::mime::NeuerAnhang>{};
  return std::unexpected(unbekannt(*key));
}

void uebernahme_freigeben(AppState&, const std::string&) {}

Ergebnis weiterleitung_stand(Ruf& ruf) { return std::unexpected(unbekannt(ruf.text("marke"))); }

Ergebnis weiterleitung_erneut(Ruf& ruf) { return std::unexpected(unbekannt(ruf.text("marke"))); }

Ergebnis weiterleitung_verwerfen(Ruf& ruf) {
  (void)ruf.text("anhang");
  return std::unexpected(unbekannt(ruf.text("marke")));
}

Ergebnis weiterleitung_freigeben(Ruf& ruf) {
  uebernahme_freigeben(ruf.zustand(), ruf.text("marke"));
  return null_antwort();
}

}  // namespace korbel::befehle
