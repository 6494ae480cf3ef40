#include "shell/befehle/kontakte.hpp"

#include "core/model_json.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_app::api::Api;

constexpr std::uint32_t suchgrenze = 200;

}  // namespace

Ergebnis kontakte(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  auto ordner = ruf.text_opt("ordner");
  return mit_leser(ruf, [&](Leser& l) { return antwort_aus(l.kontakte(sicht(konto), sicht(ordner)), als_pim_json); });
}

Ergebnis kontakte_suchen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  auto ordner = ruf.text_opt("ordner");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.kontakte_suchen(sicht(konto), ruf.text("suche"), sicht(ordner), suchgrenze), als_pim_json);
  });
}

Ergebnis kontakt_zu_adresse(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.kontakt_zu_adresse(sicht(konto), ruf.text("adresse")), [](const auto& k) -> Ergebnis {
      if (!k) return null_antwort();
      return korbel_app::dto::pim_json(*k);
    });
  });
}

Ergebnis kontaktordner(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) { return antwort_aus(l.kontaktordner(sicht(konto)), als_pim_json); });
}

Ergebnis kontaktordner_rang(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(
      ruf, [&](Leser& l) { return leer_oder_fehler(l.kontaktordner_rang(sicht(konto), ruf.texte("kennungen"))); });
}

Ergebnis kontakt_speichern(Ruf& ruf) {
  korbel_app::api::KontaktEingabe e;
  e.id = ruf.text_opt("id");
  e.name = ruf.text("name");
  e.firma = ruf.text_opt("firma");
  e.adressen = ruf.texte("adressen");
  e.telefone = ruf.texte("telefone");
  e.ordner = ruf.text_opt("ordner").value_or("");
  if (!ruf.json("anschrift").is_null()) {
    auto anschrift = ruf.lesen<korbel_core::model::Anschrift>("anschrift");
    if (!anschrift) return std::unexpected(anschrift.error());
    e.anschrift = std::move(*anschrift);
  }
  auto konto = ruf.text_opt("konto");
  const auto marke = ruf.text_opt("marke").value_or("");
  return im_kern(ruf, jobtexte("Das Speichern brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
                   // What the core reads before the server is asked; when that works, a later store failure means the server
                   // already holds the contact.
                   const auto schluessel = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
                   bool gelesen = api.ordner_aufloesen(schluessel, e.ordner).has_value();
                   if (e.id && gelesen) gelesen = api.store().kontakt(schluessel, *e.id).has_value();
                   return server_antwort(api.kontakt_speichern(konto, e, korbel_basis::unicode::trimmen(marke)),
                                         gelesen, "Der Kontakt ist im Postfach gespeichert", als_text);
                 }));
}

Ergebnis kontakt_entfernen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("Das Loeschen brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
                   const auto schluessel = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
                   auto bisher = api.store().kontakt(schluessel, korbel_basis::unicode::trimmen(ruf.text("id")));
                   bool gelesen =
                       bisher && (!*bisher || api.ordner_aufloesen(schluessel, (*bisher)->collection.text()));
                   return server_antwort(api.kontakt_entfernen(konto, ruf.text("id")), gelesen,
                                         "Der Kontakt ist im Postfach gelöscht", nullptr);
                 }));
}

Ergebnis kontakt_verschieben(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("Das Verschieben brach ab: {}"), [&](Api& api) -> Ergebnis {
    // The core reads the contact and both folders before the server moves it; when those reads work, a store
    // failure comes after the move.
    const auto schluessel = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
    const auto& nach = ruf.text("nach");
    auto bisher = api.store().kontakt(schluessel, korbel_basis::unicode::trimmen(ruf.text("id")));
    bool gelesen = bisher && *bisher && api.ordner_aufloesen(schluessel, nach) &&
                   api.ordner_aufloesen(schluessel, (*bisher)->collection.text());
    return server_antwort(api.kontakt_verschieben(konto, ruf.text("id"), nach), gelesen,
                          "Der Kontakt ist im Postfach verschoben", als_text);
  });
}

}  // namespace korbel::befehle
