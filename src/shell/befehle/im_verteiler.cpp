#include "shell/befehle/im_verteiler.hpp"

#include "agent/tasks/signaturkontakt.hpp"
#include "app/dto/pim.hpp"
#include "shell/befehle/lesersperre.hpp"

namespace korbel::befehle {
namespace {

using korbel_agent::tasks::Signaturkontakt;

// The signature's details as the UI sends them: every field a text, null or missing; unknown keys skipped.
std::expected<Signaturkontakt, std::string> signaturkontakt_lesen(const Ruf& ruf) {
  const auto& w = ruf.json("kontakt");
  if (!w.is_object()) return std::unexpected(ruf.typfehler("kontakt"));
  Signaturkontakt k;
  struct Feld {
    const char* schluessel;
    std::optional<std::string> Signaturkontakt::*ziel;
  };
  static constexpr Feld felder[] = {
      {"name", &Signaturkontakt::name},   {"firma", &Signaturkontakt::firma},
      {"rolle", &Signaturkontakt::rolle}, {"telefon", &Signaturkontakt::telefon},
      {"mobil", &Signaturkontakt::mobil}, {"fax", &Signaturkontakt::fax},
      {"email", &Signaturkontakt::email}, {"strasse", &Signaturkontakt::strasse},
      {"plz", &Signaturkontakt::plz},     {"ort", &Signaturkontakt::ort},
      {"land", &Signaturkontakt::land},   {"webseite", &Signaturkontakt::webseite},
  };
  for (const auto& f : felder) {
    auto it = w.find(f.schluessel);
    if (it == w.end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(ruf.typfehler("kontakt"));
    k.*f.ziel = it->get<std::string>();
  }
  return k;
}

}  // namespace

Ergebnis kategorie_farbe_setzen(Ruf& ruf) {
  return mit_leser(
      ruf, [&](Leser& l) { return leer_oder_fehler(l.kategorie_farbe_setzen(ruf.text("name"), ruf.text("farbe"))); });
}

Ergebnis kategorie_vergessen(Ruf& ruf) {
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.kategorie_vergessen(ruf.text("name"))); });
}

Ergebnis signatur_angaben_setzen(Ruf& ruf) {
  auto angaben = ruf.lesen<korbel_app::dto::SignaturAngabenDto>("angaben");
  if (!angaben) return std::unexpected(angaben.error());
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.signatur_angaben_setzen(*angaben)); });
}

Ergebnis signaturkontakt_abgleich(Ruf& ruf) {
  auto kontakt = signaturkontakt_lesen(ruf);
  if (!kontakt) return std::unexpected(kontakt.error());
  auto id = ruf.text_opt("id").value_or("");
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    std::optional<std::string_view> k;
    if (konto) k = *konto;
    return antwort_aus(l.signaturkontakt_abgleich(k, id, *kontakt),
                       [](const auto& d) -> Ergebnis { return korbel_app::dto::pim_json(d); });
  });
}

}  // namespace korbel::befehle
