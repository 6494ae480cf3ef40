#include "shell/befehle/notizen.hpp"

#include <nlohmann/json.hpp>

#include "app/erinnerungen.hpp"
#include "basis/json/baum.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_app::api::Api;
using korbel_basis::unicode::trimmen;

constexpr std::uint32_t listengrenze = 200;

}  // namespace

Ergebnis notizen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  auto suche = ruf.text_opt("suche");
  const std::string anfrage = suche ? std::string(trimmen(*suche)) : std::string();
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(
        anfrage.empty() ? l.notizen(sicht(konto), listengrenze) : l.notizen_suchen(sicht(konto), anfrage, listengrenze),
        als_pim_json);
  });
}

Ergebnis notizordner(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) { return antwort_aus(l.notizordner(sicht(konto)), als_pim_json); });
}

Ergebnis notizordner_rang(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(
      ruf, [&](Leser& l) { return leer_oder_fehler(l.notizordner_rang(sicht(konto), ruf.texte("kennungen"))); });
}

Ergebnis notiz_merken(Ruf& ruf) {
  const auto& titel = ruf.text("titel");
  const auto& text = ruf.text("text");
  if (trimmen(titel).empty() && trimmen(text).empty()) return std::unexpected(std::string("Die Notiz ist leer."));
  auto id = ruf.text_opt("id");
  auto html = ruf.text_opt("html").value_or("");
  const bool nur_lokal = ruf.wahr_opt("nurLokal").value_or(false);
  auto konto = ruf.text_opt("konto");
  auto marke = ruf.text_opt("marke").value_or("");
  auto speichern = aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
    const std::string kennung(trimmen(id.value_or("")));
    bool server = false;
    if (!(kennung.empty() && nur_lokal)) {
      auto weg = sammelweg(api, konto, kennung, notizen_art);
      if (!weg) return std::unexpected(weg.error());
      server = *weg;
    } else if (auto backend = api.backend_von(konto); !backend) {
      return std::unexpected(fehlertext(backend.error()));
    }
    const auto schluessel = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
    bool gelesen = kennung.empty() || api.store().notiz(schluessel, kennung).has_value();
    return server_antwort(api.notiz_speichern(konto, id, trimmen(titel), text, html, nur_lokal,
                                              korbel_app::erinnerungen::jetzt_ms(), trimmen(marke)),
                          server && gelesen, "Die Notiz ist im Postfach gespeichert", als_text);
  });
  return im_kern_gezaehlt(ruf, jobtexte("Das Speichern brach ab: {}"), std::move(speichern));
}

Ergebnis notizentwuerfe(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("{}"), [&](Api& api) -> Ergebnis {
    auto liste = api.notizentwuerfe(konto);
    if (!liste) return std::unexpected(fehlertext(liste.error()));
    auto aus = nlohmann::ordered_json::array();
    for (const auto& e : *liste) {
      aus.push_back({{"marke", e.marke},
                     {"id", e.id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.id)},
                     {"titel", e.titel},
                     {"text", e.text},
                     {"html", e.html},
                     {"nurLokal", e.nur_lokal},
                     {"fehler", e.fehler},
                     {"geaendertMs", e.geaendert_ms}});
    }
    return aus.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  });
}

Ergebnis entwuerfe(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  auto art = ruf.text_opt("art");
  return im_kern(ruf, jobtexte("{}"), [&](Api& api) -> Ergebnis {
    auto liste = api.entwuerfe(konto, art);
    if (!liste) return std::unexpected(fehlertext(liste.error()));
    auto aus = nlohmann::ordered_json::array();
    for (const auto& e : *liste) {
      // Content that no longer reads is still listed, so that it can be dropped.
      auto inhalt = korbel_basis::json::lesen(e.inhalt);
      aus.push_back({{"marke", e.marke},
                     {"art", e.art},
                     {"id", e.id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.id)},
                     {"inhalt", inhalt && inhalt->is_object() ? nlohmann::ordered_json(*inhalt)
                                                              : nlohmann::ordered_json::object()},
                     {"fehler", e.fehler},
                     {"abgewiesen", e.abgewiesen},
                     {"geaendertMs", e.geaendert_ms}});
    }
    return aus.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  });
}

Ergebnis entwurf_verwerfen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("{}"), [&](Api& api) -> Ergebnis {
    auto weg = api.entwurf_verwerfen(konto, trimmen(ruf.text("marke")));
    if (!weg) return std::unexpected(fehlertext(weg.error()));
    return json_antwort(*weg);
  });
}

Ergebnis notiz_loeschen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  auto loeschen = aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
    const auto& id = ruf.text("id");
    // What the store does not hold is removed nowhere: the core answers `weg` false.
    auto gelesen = api.store().notiz(korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto()), id);
    bool server = false;
    if (!gelesen || *gelesen) {
      auto weg = sammelweg(api, konto, id, notizen_art);
      if (!weg) return std::unexpected(weg.error());
      server = *weg;
    }
    return server_antwort(api.notiz_entfernen(konto, id), server && gelesen, "Die Notiz ist im Postfach gelöscht",
                          als_pim_json);
  });
  return im_kern_gezaehlt(ruf, jobtexte("Das Loeschen brach ab: {}"), std::move(loeschen));
}

Ergebnis notiz_ablegen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern_gezaehlt(ruf, jobtexte("Das Verschieben brach ab: {}"), [&](Api& api) -> Ergebnis {
    const auto& id = ruf.text("id");
    auto server = sammelweg(api, konto, id, notizen_art);
    if (!server) return std::unexpected(server.error());
    // As for tasks: when the core's read of the note works, a store failure on the server's path follows the move.
    auto bisher = api.store().notiz(korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto()), id);
    return server_antwort(api.notiz_ablegen(konto, id, ruf.text("ordner")), *server && bisher && *bisher,
                          "Die Notiz ist im Postfach verschoben", als_text);
  });
}

Ergebnis notizordner_anlegen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern_gezaehlt(ruf, jobtexte("Das Anlegen brach ab: {}"), [&](Api& api) {
    return server_antwort(api.notizordner_anlegen(konto, ruf.text("name")), true, "Der Ordner ist im Postfach angelegt",
                          als_pim_json);
  });
}

Ergebnis notizordner_entfernen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern_gezaehlt(ruf, jobtexte("Das Loeschen brach ab: {}"), [&](Api& api) {
    return server_antwort(api.notizordner_entfernen(konto, ruf.text("id")), true, "Der Ordner ist im Postfach gelöscht",
                          nullptr);
  });
}

}  // namespace korbel::befehle
