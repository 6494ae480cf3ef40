#include "shell/befehle/aufgaben.hpp"

#include "app/erinnerungen.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_app::api::Api;

constexpr std::uint32_t listengrenze = 500;

}  // namespace

Ergebnis aufgaben(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  const bool offen = ruf.wahr("nurOffene");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(offen ? l.aufgaben_offen(sicht(konto), listengrenze) : l.aufgaben(sicht(konto), listengrenze),
                       als_pim_json);
  });
}

Ergebnis aufgaben_zu_nachricht(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.aufgaben_zu_nachricht(sicht(konto), ruf.text("nachricht")), als_pim_json);
  });
}

Ergebnis aufgabenordner(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) { return antwort_aus(l.aufgabenordner(sicht(konto)), als_pim_json); });
}

Ergebnis aufgabenordner_rang(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(
      ruf, [&](Leser& l) { return leer_oder_fehler(l.aufgabenordner_rang(sicht(konto), ruf.texte("kennungen"))); });
}

Ergebnis aufgabe_merken(Ruf& ruf) {
  korbel_app::api::AufgabeEingabe e;
  e.titel = std::string(korbel_basis::unicode::trimmen(ruf.text("titel")));
  if (e.titel.empty())
    return std::unexpected(std::string("Eine Aufgabe ohne Titel wäre in der Liste nicht wiederzufinden."));
  e.id = ruf.text_opt("id");
  e.faelligMs = ruf.int64_opt("faelligMs");
  e.erledigt = ruf.wahr("erledigt");
  e.quelle = ruf.text_opt("quelle");
  e.ordner = ruf.text_opt("ordner");
  auto konto = ruf.text_opt("konto");
  const std::string marke(korbel_basis::unicode::trimmen(ruf.text_opt("marke").value_or("")));
  return im_kern_gezaehlt(
      ruf, jobtexte("Das Speichern brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
        const std::string id = e.id.value_or("");
        auto server = sammelweg(api, konto, id, aufgaben_art);
        if (!server) return std::unexpected(server.error());
        const auto schluessel = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
        bool gelesen = id.empty() || api.store().aufgabe(schluessel, korbel_basis::unicode::trimmen(id)).has_value();
        return server_antwort(api.aufgabe_speichern(konto, e, korbel_app::erinnerungen::jetzt_ms(), marke),
                              *server && gelesen, "Die Aufgabe ist im Postfach gespeichert", als_text);
      }));
}

Ergebnis aufgabe_loeschen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern_gezaehlt(
      ruf, jobtexte("Das Loeschen brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
        const auto& id = ruf.text("id");
        // What the store does not hold is removed nowhere: the core answers false without asking a server.
        auto gelesen = api.store().aufgabe(korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto()), id);
        bool server = false;
        if (!gelesen || *gelesen) {
          auto weg = sammelweg(api, konto, id, aufgaben_art);
          if (!weg) return std::unexpected(weg.error());
          server = *weg;
        }
        return server_antwort(api.aufgabe_entfernen(konto, id), server && gelesen,
                              "Die Aufgabe ist im Postfach gelöscht", [](bool weg) { return json_antwort(weg); });
      }));
}

Ergebnis aufgabe_ablegen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern_gezaehlt(ruf, jobtexte("Das Verschieben brach ab: {}"), [&](Api& api) -> Ergebnis {
    const auto& id = ruf.text("id");
    auto server = sammelweg(api, konto, id, aufgaben_art);
    if (!server) return std::unexpected(server.error());
    // The core reads the task before the server moves it; when that read works, a store failure on the server's
    // path comes after the move.
    auto bisher = api.store().aufgabe(korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto()), id);
    return server_antwort(api.aufgabe_ablegen(konto, id, ruf.text("ordner")), *server && bisher && *bisher,
                          "Die Aufgabe ist im Postfach verschoben", als_text);
  });
}

Ergebnis aufgabenordner_anlegen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  // The core asks the server first; its store failure comes after the folder exists there.
  return im_kern_gezaehlt(ruf, jobtexte("Das Anlegen brach ab: {}"), [&](Api& api) {
    return server_antwort(api.aufgabenordner_anlegen(konto, ruf.text("name")), true,
                          "Der Ordner ist im Postfach angelegt", als_pim_json);
  });
}

Ergebnis aufgabenordner_entfernen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern_gezaehlt(ruf, jobtexte("Das Loeschen brach ab: {}"), [&](Api& api) {
    return server_antwort(api.aufgabenordner_entfernen(konto, ruf.text("id")), true,
                          "Der Ordner ist im Postfach gelöscht", nullptr);
  });
}

}  // namespace korbel::befehle
