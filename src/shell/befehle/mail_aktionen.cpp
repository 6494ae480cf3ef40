// The local mail actions: the store changes at once under the UI reader, the same change waits in the outbox,
// and a detached replay carries it to the server afterwards. The answer never waits for a server.
#include <fmt/format.h>

#include "core/mutation_json.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/mail.hpp"
#include "shell/befehle/mail_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_core::model::Antwort;

std::optional<std::string_view> sicht(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

// A marking action: reader operation `aendern(Leser&, konto, jetzt)`, answered null, then the quiet replay.
template <class F>
Ergebnis markieren(Ruf& ruf, F&& aendern) {
  const auto konto = mail::getrimmt(ruf.text_opt("konto"));
  auto r = mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(aendern(l, sicht(konto), mail::jetzt_ms())); });
  if (r) mail::postausgang_nachziehen(ruf, mail::Nachzug::still);
  return r;
}

// A move or deletion: answers the entry's client token; the replay raises the counter when anything went out.
template <class F>
Ergebnis wegnehmen(Ruf& ruf, F&& aendern) {
  const auto konto = mail::getrimmt(ruf.text_opt("konto"));
  auto r = mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(aendern(l, sicht(konto), mail::jetzt_ms()),
                       [](const std::string& marke) { return json_antwort(marke); });
  });
  if (r) mail::postausgang_nachziehen(ruf, mail::Nachzug::zaehlen);
  return r;
}

// A deletion for good cannot be taken back; the mail view learns that from an empty token.
korbel_app::api::ApiErgebnis<std::string> ohne_rueckweg(Leser& l, std::optional<std::string_view> konto,
                                                        std::string marke) {
  std::string k;
  if (konto) {
    k = *konto;
  } else {
    auto aktuell = l.konto();
    if (!aktuell) return std::unexpected(std::move(aktuell.error()));
    k = aktuell->value_or("");
  }
  auto offen = l.store().outbox_offen(k);
  if (!offen) return std::unexpected(korbel_app::api::ApiError(std::move(offen.error())));
  for (const auto& e : *offen) {
    if (e.client_token != marke) continue;
    auto m = korbel_core::backend::mutation_aus_json(e.payload);
    if (m && std::holds_alternative<korbel_core::backend::Mutation::Delete>(m->wert)) return std::string();
  }
  return marke;
}

std::optional<Antwort> antwortart(std::string_view art) {
  if (art == "geantwortet") return Antwort::geantwortet;
  if (art == "allen") return Antwort::allen_geantwortet;
  if (art == "weitergeleitet") return Antwort::weitergeleitet;
  return std::nullopt;
}

}  // namespace

Ergebnis gelesen(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const bool wert = ruf.wahr("gelesen");
  return markieren(ruf, [&](Leser& l, auto konto, auto jetzt) { return l.gelesen_setzen(konto, id, wert, jetzt); });
}

Ergebnis markiert(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const bool wert = ruf.wahr("markiert");
  return markieren(ruf, [&](Leser& l, auto konto, auto jetzt) { return l.markiert_setzen(konto, id, wert, jetzt); });
}

Ergebnis beantwortet(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const std::string& art = ruf.text("art");
  const auto antwort = antwortart(art);
  if (!antwort) return std::unexpected(fmt::format("Unbekannte Antwortart „{}“.", art));
  return markieren(ruf, [&](Leser& l, auto konto, auto jetzt) { return l.antwort_setzen(konto, id, *antwort, jetzt); });
}

Ergebnis kategorien_setzen(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const auto& kategorien = ruf.texte("kategorien");
  return markieren(ruf,
                   [&](Leser& l, auto konto, auto jetzt) { return l.kategorien_setzen(konto, id, kategorien, jetzt); });
}

Ergebnis verschieben(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  const std::string& ziel = ruf.text("ziel");
  return wegnehmen(ruf, [&](Leser& l, auto konto, auto jetzt) { return l.verschieben(konto, id, ziel, jetzt); });
}

Ergebnis loeschen(Ruf& ruf) {
  const std::string& id = ruf.text("id");
  return wegnehmen(ruf, [&](Leser& l, auto konto, auto jetzt) -> korbel_app::api::ApiErgebnis<std::string> {
    auto marke = l.loeschen(konto, id, jetzt);
    if (!marke) return marke;
    return ohne_rueckweg(l, konto, std::move(*marke));
  });
}

}  // namespace korbel::befehle
