#include "shell/befehle/kalender.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_app::api::Api;
using korbel_core::backend::Einladungsantwort;

using korbel_basis::unicode::trimmen;

bool leer(std::string_view t) { return trimmen(t).empty(); }

std::string gross(std::string_view t) {
  std::string g(t);
  for (auto& c : g) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return g;
}

std::optional<Einladungsantwort> antwort_art(std::string_view antwort) {
  if (antwort == "zusagen") return Einladungsantwort::zusagen;
  if (antwort == "vorbehalt") return Einladungsantwort::vorbehalt;
  if (antwort == "absagen") return Einladungsantwort::absagen;
  return std::nullopt;
}

const Jobtexte farben_abbruch = jobtexte("Die Kalenderfarben liessen sich nicht holen: {}");
const Jobtexte farbe_abbruch = jobtexte("Die Farbe liess sich nicht setzen: {}");

}  // namespace

std::string bis_als_datum(std::string_view regel) {
  std::string neu;
  std::size_t anfang = 0;
  while (true) {
    auto ende = std::min(regel.find(';', anfang), regel.size());
    std::string teil(regel.substr(anfang, ende - anfang));
    auto gleich = teil.find('=');
    if (gleich != std::string::npos && gross(trimmen(std::string_view(teil).substr(0, gleich))) == "UNTIL") {
      auto wert = trimmen(std::string_view(teil).substr(gleich + 1));
      bool datum_zeit = wert.size() > 8 && (wert[8] == 'T' || wert[8] == 't');
      for (std::size_t i = 0; datum_zeit && i < 8; ++i) {
        datum_zeit = std::isdigit(static_cast<unsigned char>(wert[i])) != 0;
      }
      if (datum_zeit) teil = "UNTIL=" + std::string(wert.substr(0, 8));
    }
    if (anfang > 0) neu += ';';
    neu += teil;
    if (ende == regel.size()) return neu;
    anfang = ende + 1;
  }
}

Ergebnis termine(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.termine(sicht(konto), ruf.int64("vonMs"), ruf.int64("bisMs")), als_pim_json);
  });
}

Ergebnis termin_holen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("Das Nachschlagen brach ab: {}"), [&](Api& api) {
    return antwort_aus(api.termin_holen(konto, ruf.text("id")), [](const auto& t) -> Ergebnis {
      if (!t) return null_antwort();
      return korbel_app::dto::pim_json(*t);
    });
  });
}

Ergebnis termin_speichern(Ruf& ruf) {
  korbel_app::api::TerminEingabe e;
  e.id = ruf.text_opt("id");
  e.titel = ruf.text("titel");
  e.beginnMs = ruf.int64("beginnMs");
  e.endeMs = ruf.int64("endeMs");
  e.ganztaegig = ruf.wahr("ganztaegig");
  e.ort = ruf.text_opt("ort");
  e.nachricht = ruf.text_opt("nachricht");
  e.teilnehmer = ruf.texte_opt("teilnehmer").value_or(std::vector<std::string>{});
  e.serie = ruf.text_opt("serie");
  if (e.serie && e.ganztaegig) e.serie = bis_als_datum(*e.serie);
  // A rule given as empty (or blank) text asks for a single event. The core would keep a stored series as it is,
  // so for a series that is refused below instead of answered as a success that changed nothing.
  const bool einmalig = e.serie && leer(*e.serie);
  auto konto = ruf.text_opt("konto");
  const auto marke = ruf.text_opt("marke").value_or("");
  return im_kern(
      ruf, jobtexte("Das Speichern brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
        const auto schluessel = korbel_app::api::konto_oder_verbundenes(konto, api.hauptkonto());
        bool gelesen = true;
        if (e.id && !leer(*e.id)) {
          auto bisher = api.store().termin(schluessel, *e.id);
          gelesen = bisher.has_value();
          if (bisher && *bisher && einmalig && (*bisher)->wiederholung && !leer(*(*bisher)->wiederholung)) {
            return std::unexpected(std::string(
                "Eine Terminserie lässt sich hier nicht in einen einzelnen Termin umwandeln; ihre Wiederholung bleibt "
                "unverändert. Lösche die Serie und lege den Termin neu an, wenn er nur einmal stattfinden soll."));
          }
        }
        return server_antwort(api.termin_speichern(konto, e, trimmen(marke)), gelesen,
                              "Der Termin ist im Postfach gespeichert", als_text);
      }));
}

Ergebnis termin_entfernen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("Das Loeschen brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
                   // The core reads nothing before the server deletes: a store failure comes after the server's deletion.
                   return server_antwort(api.termin_entfernen(konto, ruf.text("id")), true,
                                         "Der Termin ist im Postfach gelöscht", nullptr);
                 }));
}

Ergebnis einladung_beantworten(Ruf& ruf) {
  const auto& antwort = ruf.text("antwort");
  auto art = antwort_art(antwort);
  if (!art) return std::unexpected("Unbekannte Antwort auf eine Einladung: „" + antwort + "“.");
  auto konto = ruf.text_opt("konto");
  auto kommentar = ruf.text_opt("kommentar");
  auto stand = ruf.zustand().stand;
  return im_kern(ruf, jobtexte("Die Antwort brach ab: {}"), aufbewahrend(ruf, [&](Api& api) -> Ergebnis {
                   // The core reads nothing before the server answers: a store failure comes after the answer went out.
                   auto r = api.einladung_beantworten(konto, ruf.text("id"), *art, kommentar, ruf.wahr("senden"));
                   if (!r)
                     return server_antwort(std::move(r), true, "Die Antwort ist beim Postfach angekommen", nullptr);
                   // Raised while the core is still held, so the next poll already sees the recorded answer.
                   if (stand) stand->fetch_add(1, std::memory_order_seq_cst);
                   return null_antwort();
                 }));
}

Ergebnis kalender_farben(Ruf& ruf) {
  return im_job(*ruf.zustand().leser, farben_abbruch, [](Leser& l) {
    return antwort_aus(l.kalender_farben(), [](const std::map<std::string, std::string>& farben) -> Ergebnis {
      korbel_basis::json::Schreiber s;
      s.objekt();
      for (const auto& [name, farbe] : farben) s.schluessel(name).text(farbe);
      s.ende();
      return std::move(s).ergebnis();
    });
  });
}

Ergebnis kalender_farbe_setzen(Ruf& ruf) {
  auto farbe = ruf.text_opt("farbe");
  return im_job(*ruf.zustand().leser, farbe_abbruch,
                [&](Leser& l) { return leer_oder_fehler(l.kalender_farbe_setzen(ruf.text("adresse"), sicht(farbe))); });
}

}  // namespace korbel::befehle
