#include "app/uebernahme.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "basis/fnv.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::uebernahme {
namespace {

using api::ApiError;

constexpr const char* vergiftet =
    "Der Vorrat der übernommenen Anhänge ist nicht mehr lesbar — bitte das Verfassen-Fenster neu öffnen.";

std::atomic<std::uint64_t> zaehler{0};

ApiError unbekannt(const std::string& marke) {
  return ApiError::ablage(fmt::format(
      "Zu diesem Verfassen-Fenster liegen keine übernommenen Anhänge (mehr) bereit ({}). Das passiert, wenn es sehr "
      "lange offen stand. Schliesse es und leite die Nachricht neu weiter — dann gehen die Anhänge wieder mit.",
      marke));
}

ApiError fremder_anhang(std::string_view anhang, const std::string& marke) {
  return ApiError::ablage(fmt::format("Anhang {} gehört nicht zu {}.", anhang, marke));
}

std::int64_t alter(std::int64_t jetzt, std::int64_t zeit) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(jetzt, zeit, &d)) {
    return jetzt > zeit ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return d;
}

template <class Karte>
void altes_wegraeumen(Karte& karte, std::int64_t jetzt) {
  std::erase_if(karte, [&](const auto& e) { return alter(jetzt, e.second.zeit) >= hoechstalter_ms; });
  while (karte.size() >= hoechstzahl) {
    auto aeltester = std::min_element(karte.begin(), karte.end(), [](const auto& a, const auto& b) {
      return a.second.zeit != b.second.zeit ? a.second.zeit < b.second.zeit : a.first < b.first;
    });
    karte.erase(aeltester);
  }
}

Posten posten_aus(const dto::AnhangDto& a) { return Posten{a.id, a.name, a.art, {}, {}, a.groesse, Zustand::offen}; }

template <class V>
auto finden(V& vorrat, std::string_view anhang) {
  return std::find_if(vorrat.posten.begin(), vorrat.posten.end(), [&](const Posten& p) { return p.anhang == anhang; });
}

template <class Karte>
std::uint64_t belegt(const Karte& karte) {
  std::uint64_t n = 0;
  for (const auto& [_, v] : karte) {
    for (const auto& p : v.posten) n += p.daten.size();
  }
  return n;
}

std::uint64_t belegt(const Vorrat& v) {
  std::uint64_t n = 0;
  for (const auto& p : v.posten) n += p.daten.size();
  return n;
}

std::uint64_t mb_aufgerundet(std::uint64_t bytes) { return (bytes + 1024 * 1024 - 1) / (1024 * 1024); }

// Why `neu` more bytes do not fit: the cap of one message (`im_vorrat` held by its store already), or else the cap
// of all open compose windows together (`ueberall` held by all stores). None when they fit.
std::optional<std::string> kein_platz(const Grenzen& g, std::uint64_t neu, std::uint64_t im_vorrat,
                                      std::uint64_t ueberall) {
  if (im_vorrat + neu > g.vorrat) {
    return fmt::format("Der Anhang ist mit {} MB zu groß — zusammen nimmt eine Weiterleitung höchstens {} MB mit.",
                       mb_aufgerundet(neu), g.vorrat / (1024 * 1024));
  }
  if (ueberall + neu > g.alle) {
    return fmt::format(
        "Für den Anhang mit {} MB ist gerade kein Platz — die offenen Verfassen-Fenster halten zusammen schon {} MB "
        "an Anhängen bereit, mehr als {} MB werden es nicht. Sende oder schließe eines davon und versuche es dann "
        "noch einmal.",
        mb_aufgerundet(neu), ueberall / (1024 * 1024), g.alle / (1024 * 1024));
  }
  return std::nullopt;
}

}  // namespace

std::string_view text(Zustand z) {
  switch (z) {
    case Zustand::offen: return "offen";
    case Zustand::holt: return "holt";
    case Zustand::bereit: return "bereit";
    case Zustand::fehler: return "fehler";
    case Zustand::verworfen: return "verworfen";
  }
  return "offen";
}

std::string marke_bilden(std::string_view quelle, std::int64_t jetzt_ms) {
  const auto n = zaehler.fetch_add(1);
  return fmt::format("wl-{:016x}-{}-{}", korbel_basis::fnv::fnv1a_64(quelle), jetzt_ms, n);
}

template <class F>
auto Uebernahmen::mit_vorrat(const std::string& marke, F&& f)
    -> decltype(f(std::declval<Vorrat&>(), std::declval<Karte&>())) {
  auto z = karte_.sperren();
  if (!z) return std::unexpected(ApiError::ablage(vergiftet));
  auto it = (*z)->find(marke);
  if (it == (*z)->end()) return std::unexpected(unbekannt(marke));
  return f(it->second, **z);
}

Ergebnis<std::string> Uebernahmen::anlegen(std::optional<std::string> konto, std::string nachricht,
                                           const std::vector<dto::AnhangDto>& anhaenge, bool liste_fehlt,
                                           std::int64_t jetzt_ms) {
  auto z = karte_.sperren();
  if (!z) return std::unexpected(ApiError::ablage(vergiftet));
  altes_wegraeumen(**z, jetzt_ms);
  auto marke = marke_bilden(nachricht, jetzt_ms);
  Vorrat v{std::move(nachricht), {}, std::move(konto), jetzt_ms, liste_fehlt};
  for (const auto& a : anhaenge) v.posten.push_back(posten_aus(a));
  (*z)->emplace(marke, std::move(v));
  return marke;
}

Ergebnis<std::string> Uebernahmen::aus_datei(std::string name, std::string art, std::string&& daten,
                                             std::int64_t jetzt_ms) {
  auto z = karte_.sperren();
  if (!z) return std::unexpected(ApiError::ablage(vergiftet));
  altes_wegraeumen(**z, jetzt_ms);
  if (auto klage = kein_platz(grenzen_, daten.size(), 0, belegt(**z))) {
    return std::unexpected(ApiError::ablage(*klage));
  }
  auto marke = marke_bilden("bearbeitung:" + name, jetzt_ms);
  Posten p{"bearbeitung", std::move(name), std::move(art), std::move(daten), {}, 0, Zustand::bereit};
  p.groesse = p.daten.size();
  Vorrat v{"", {}, std::nullopt, jetzt_ms, false};
  v.posten.push_back(std::move(p));
  (*z)->emplace(marke, std::move(v));
  return marke;
}

Ergebnis<Auftrag> Uebernahmen::auftrag(const std::string& marke) {
  return mit_vorrat(marke, [](Vorrat& v, Karte&) -> Ergebnis<Auftrag> {
    return Auftrag{v.nachricht, v.konto, v.liste_fehlt};
  });
}

Ergebnis<std::optional<Offener>> Uebernahmen::naechster_offener(const std::string& marke) {
  return mit_vorrat(marke, [](Vorrat& v, Karte&) -> Ergebnis<std::optional<Offener>> {
    for (auto& p : v.posten) {
      if (p.zustand == Zustand::offen) {
        p.zustand = Zustand::holt;
        return Offener{p.anhang, p.name};
      }
    }
    return std::nullopt;
  });
}

Ergebnis<void> Uebernahmen::eingetroffen(const std::string& marke, std::string_view anhang, std::string art,
                                         std::string daten) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte& karte) -> Ergebnis<void> {
    auto it = finden(v, anhang);
    if (it == v.posten.end()) return std::unexpected(fremder_anhang(anhang, marke));
    if (it->zustand == Zustand::verworfen) return {};
    // Bytes count against the store's and the registry's limit; what would overflow them fails visibly.
    const auto alt = it->daten.size();
    if (auto klage = kein_platz(grenzen_, daten.size(), belegt(v) - alt, belegt(karte) - alt)) {
      it->daten.clear();
      it->klage = std::move(*klage);
      it->zustand = Zustand::fehler;
      return {};
    }
    it->groesse = daten.size();
    if (!korbel_basis::unicode::trimmen(art).empty()) it->art = std::move(art);
    it->daten = std::move(daten);
    it->klage.clear();
    it->zustand = Zustand::bereit;
    return {};
  });
}

Ergebnis<void> Uebernahmen::gescheitert(const std::string& marke, std::string_view anhang, std::string text) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<void> {
    auto it = finden(v, anhang);
    if (it == v.posten.end()) return std::unexpected(fremder_anhang(anhang, marke));
    if (it->zustand == Zustand::verworfen) return {};
    it->daten.clear();
    it->klage = std::move(text);
    it->zustand = Zustand::fehler;
    return {};
  });
}

Ergebnis<void> Uebernahmen::liste_nachtragen(const std::string& marke, const std::vector<dto::AnhangDto>& anhaenge) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<void> {
    v.liste_fehlt = false;
    for (const auto& a : anhaenge) {
      if (finden(v, a.id) == v.posten.end()) v.posten.push_back(posten_aus(a));
    }
    return {};
  });
}

Ergebnis<void> Uebernahmen::liste_gescheitert(const std::string& marke, std::string text) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<void> {
    v.liste_fehlt = false;
    if (finden(v, "") == v.posten.end()) {
      v.posten.push_back(Posten{"", "Anhangliste", "", "", std::move(text), 0, Zustand::fehler});
    }
    return {};
  });
}

Ergebnis<dto::UebernahmeStandDto> Uebernahmen::stand(const std::string& marke) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<dto::UebernahmeStandDto> {
    dto::UebernahmeStandDto s;
    s.marke = marke;
    bool laeuft = v.liste_fehlt, fehler = false;
    for (const auto& p : v.posten) {
      s.anhaenge.push_back({p.anhang, p.name, p.groesse, p.art, std::string(text(p.zustand)), p.klage});
      laeuft = laeuft || p.zustand == Zustand::offen || p.zustand == Zustand::holt;
      fehler = fehler || p.zustand == Zustand::fehler;
    }
    s.laeuft = laeuft;
    s.sendbar = !laeuft && !fehler;
    if (v.liste_fehlt) {
      s.klage =
          "Diese Nachricht trägt Anhänge, deren Liste hier noch fehlt — Vexo Pavon schlägt sie beim Anbieter "
          "nach. Sie erscheinen gleich.";
    }
    return s;
  });
}

Ergebnis<std::uint64_t> Uebernahmen::erneut(const std::string& marke) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<std::uint64_t> {
    const auto vorher = v.posten.size();
    std::erase_if(v.posten, [](const Posten& p) { return p.anhang.empty() && p.zustand == Zustand::fehler; });
    std::uint64_t n = 0;
    if (v.posten.size() != vorher) {
      v.liste_fehlt = true;
      n = 1;
    }
    for (auto& p : v.posten) {
      if (p.zustand == Zustand::fehler) {
        p.zustand = Zustand::offen;
        p.klage.clear();
        ++n;
      }
    }
    return n;
  });
}

Ergebnis<std::vector<mime::NeuerAnhang>> Uebernahmen::abholen(const std::string& marke) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<std::vector<mime::NeuerAnhang>> {
    if (v.liste_fehlt) {
      return std::unexpected(ApiError::ablage(
          "Die Anhänge dieser Nachricht werden gerade nachgeschlagen — einen Moment, dann geht sie mit allem hinaus."));
    }
    for (const auto& p : v.posten) {
      if (p.zustand == Zustand::offen || p.zustand == Zustand::holt) {
        return std::unexpected(ApiError::ablage(fmt::format(
            "„{}“ wird noch geholt — einen Moment, dann geht die Nachricht mit allen Anhängen hinaus.", p.name)));
      }
    }
    for (const auto& p : v.posten) {
      if (p.zustand == Zustand::fehler) {
        return std::unexpected(ApiError::ablage(fmt::format(
            "„{}“ liess sich nicht holen: {} — Vexo Pavon schickt die Weiterleitung nicht stillschweigend ohne ihn "
            "hinaus. Entweder noch einmal versuchen oder den Anhang aus der Liste nehmen.",
            p.name, p.klage)));
      }
    }
    std::vector<mime::NeuerAnhang> r;
    for (const auto& p : v.posten) {
      if (p.zustand == Zustand::bereit) r.push_back({p.name, p.art, p.daten});
    }
    return r;
  });
}

Ergebnis<void> Uebernahmen::verwerfen(const std::string& marke, std::string_view anhang) {
  return mit_vorrat(marke, [&](Vorrat& v, Karte&) -> Ergebnis<void> {
    auto it = finden(v, anhang);
    if (it == v.posten.end()) return std::unexpected(fremder_anhang(anhang, marke));
    it->daten.clear();
    it->klage.clear();
    it->zustand = Zustand::verworfen;
    return {};
  });
}

void Uebernahmen::freigeben(const std::string& marke) {
  auto z = karte_.sperren();
  if (z) (*z)->erase(marke);
}

}  // namespace korbel_app::uebernahme
