// The take-over of attachments into a compose window (a forwarded message's attachments, an edited file): the
// commands around the registry, and what sending and saving a draft take from it.
#include <fmt/format.h>

#include "app/api/fehler.hpp"
#include "app/dto/mail.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"
#include "shell/dateien/weiterleitung.hpp"

namespace korbel::befehle {
namespace {

namespace dto = korbel_app::dto;

Ergebnis stand_antwort(AppState& s, const std::string& marke) {
  auto st = uebernahmen_von(s)->stand(marke);
  if (!st) return std::unexpected(fehlertext(st.error()));
  return dto::dto_json(*st);
}

Weiterleitungsgriffe griffe(AppState& s) { return {s.kern, s.leser, uebernahmen_von(s), kerntakt()}; }

}  // namespace

std::expected<std::vector<korbel_app::mime::NeuerAnhang>, std::string> uebernommene_anhaenge(
    AppState& s, const std::optional<std::string>& schluessel) {
  const auto key = mail::getrimmt(schluessel);
  if (!key) return std::vector<korbel_app::mime::NeuerAnhang>{};
  auto r = uebernahmen_von(s)->abholen(*key);
  if (!r) return std::unexpected(fehlertext(r.error()));
  return std::move(*r);
}

void uebernahme_freigeben(AppState& s, const std::string& schluessel) { uebernahmen_von(s)->freigeben(schluessel); }

Ergebnis weiterleitung_vorbereiten(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto konto = ruf.text_opt("konto");
  auto& s = ruf.zustand();
  std::vector<dto::AnhangDto> anhaenge;
  bool liste_fehlt = false;
  auto gelesen = mit_leser(ruf, [&](Leser& l) -> Ergebnis {
    auto d = konto ? l.message_von(*konto, id) : l.message(id);
    if (!d) return std::unexpected(fehlertext(d.error()));
    if (!*d) {
      return std::unexpected(
          fmt::format("Die Nachricht {} liegt hier nicht ab — ihre Anhänge lassen sich nicht übernehmen.", id));
    }
    anhaenge = std::move((*d)->anhaenge);
    liste_fehlt = anhaenge.empty() && (*d)->hasAttachments;
    return null_antwort();
  });
  if (!gelesen) return gelesen;
  auto marke = uebernahmen_von(s)->anlegen(konto, id, anhaenge, liste_fehlt, mail::jetzt_ms());
  if (!marke) return std::unexpected(fehlertext(marke.error()));
  auto g = griffe(s);
  ruf.hintergrund([g, m = *marke] { uebernahme_holen(g, m); });
  return stand_antwort(s, *marke);
}

Ergebnis weiterleitung_stand(Ruf& ruf) { return stand_antwort(ruf.zustand(), ruf.text("marke")); }

Ergebnis weiterleitung_erneut(Ruf& ruf) {
  auto& s = ruf.zustand();
  const std::string& marke = ruf.text("marke");
  auto n = uebernahmen_von(s)->erneut(marke);
  if (!n) return std::unexpected(fehlertext(n.error()));
  if (*n > 0) ruf.hintergrund([g = griffe(s), marke] { uebernahme_holen(g, marke); });
  return stand_antwort(s, marke);
}

Ergebnis weiterleitung_verwerfen(Ruf& ruf) {
  auto& s = ruf.zustand();
  const std::string& marke = ruf.text("marke");
  auto r = uebernahmen_von(s)->verwerfen(marke, ruf.text("anhang"));
  if (!r) return std::unexpected(fehlertext(r.error()));
  return stand_antwort(s, marke);
}

Ergebnis weiterleitung_freigeben(Ruf& ruf) {
  uebernahme_freigeben(ruf.zustand(), ruf.text("marke"));
  return null_antwort();
}

}  // namespace korbel::befehle
