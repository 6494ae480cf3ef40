#include "app/bearbeitung.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "basis/json/schreiber.hpp"

namespace korbel_app::bearbeitung {
namespace {

using api::ApiError;

constexpr const char* vergiftet =
    "Die Ablage der Editor-Sitzungen ist nicht mehr lesbar — bitte das Editor-Fenster neu öffnen.";
constexpr std::uint64_t MB = 1'048'576;

std::int64_t alter(std::int64_t jetzt, std::int64_t zeit) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(jetzt, zeit, &d)) {
    return jetzt > zeit ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return d;
}

std::uint64_t groesse(const Sitzung& s) { return s.quelle.size() + (s.ergebnis ? s.ergebnis->size() : 0); }

std::uint64_t belegt(const std::unordered_map<std::string, Sitzung>& karte) {
  std::uint64_t n = 0;
  for (const auto& [_, s] : karte) n += groesse(s);
  return n;
}

std::optional<std::string_view> endung(std::string_view name) {
  const auto punkt = name.rfind('.');
  if (punkt == std::string_view::npos) return std::nullopt;
  auto e = name.substr(punkt + 1);
  if (e.empty() || e.size() > 8) return std::nullopt;
  return e;
}

}  // namespace

std::string stand_json(const BearbeitungStandDto& d) {
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("schluessel").text(d.schluessel);
  s.schluessel("name").text(d.name);
  s.schluessel("art").text(d.art);
  s.schluessel("gespeichert").wahr(d.gespeichert);
  s.schluessel("groesse").zahl_u(d.groesse);
  s.schluessel("nachricht");
  d.nachricht ? s.text(*d.nachricht) : s.null();
  s.schluessel("konto");
  d.konto ? s.text(*d.konto) : s.null();
  s.ende();
  return std::move(s).ergebnis();
}

std::optional<std::string> schluessel_bilden() {
  std::array<unsigned char, 16> zufall{};
  if (RAND_bytes(zufall.data(), static_cast<int>(zufall.size())) != 1) return std::nullopt;
  std::string aus;
  for (auto b : zufall) aus += fmt::format("{:02x}", b);
  return aus;
}

std::string art_fuer(std::string_view name) {
  auto e = endung(name);
  if (!e) return "application/octet-stream";
  std::string k(*e);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> tabelle[] = {
      {"pdf", "application/pdf"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
  };
  for (const auto& [kuerzel, art] : tabelle) {
    if (k == kuerzel) return std::string(art);
  }
  return "application/octet-stream";
}

ApiError unbekannt(std::string_view schluessel, std::optional<Fortgrund> grund) {
  std::string satz;
  if (!grund) {
    satz = "Vielleicht wurde sie schon angehängt oder verworfen.";
  } else if (*grund == Fortgrund::veraltet) {
    satz = fmt::format("Es stand länger als {} Stunden offen, und so lange wird eine Bearbeitung nicht aufgehoben.",
                       hoechstalter_ms / 3'600'000);
  } else {
    satz = fmt::format(
        "Es waren zu viele Editor-Fenster gleichzeitig offen — zusammen mehr als {} MB, und dann weicht das älteste. "
        "Mit weniger offenen Fenstern passiert das nicht.",
        alle_hoechstens / MB);
  }
  return ApiError::ablage(fmt::format(
      "Zu diesem Editor-Fenster liegt keine Sitzung mehr vor ({}). {} Schliesse das Fenster und öffne die Datei neu.",
      schluessel, satz));
}

template <class F>
auto Bearbeitungen::mit_sitzung(const std::string& schluessel, F&& f)
    -> decltype(f(std::declval<Sitzung&>(), std::declval<Karte&>())) {
  auto z = sitzungen_.sperren();
  if (!z) return std::unexpected(ApiError::ablage(vergiftet));
  auto it = (*z)->find(schluessel);
  if (it == (*z)->end()) return std::unexpected(unbekannt(schluessel, warum_fort(schluessel)));
  return f(it->second, **z);
}

Ergebnis<std::string> Bearbeitungen::beginnen(std::string name, std::string art, std::optional<std::string> nachricht,
                                              std::optional<std::string> konto, std::string dokument,
                                              std::int64_t jetzt_ms) {
  if (dokument.size() > dokument_hoechstens) {
    return std::unexpected(ApiError::ablage(
        fmt::format("„{}“ ist {} MB gross — der eingebaute Editor nimmt bis {} MB.                  Öffne die Datei im "
                    "Standardprogramm.",
                    name, dokument.size() / MB, dokument_hoechstens / MB)));
  }
  if (dokument.empty()) {
    return std::unexpected(ApiError::ablage(fmt::format("„{}“ ist leer — da gibt es nichts zu bearbeiten.", name)));
  }
  auto schluessel = schluessel_bilden();
  if (!schluessel) {
    return std::unexpected(ApiError::ablage(
        "Der Zufallsgenerator des Systems gibt nichts her — ohne ihn lässt sich keine Editor-Sitzung sicher "
        "anlegen."));
  }
  auto z = sitzungen_.sperren();
  if (!z) return std::unexpected(ApiError::ablage(vergiftet));
  Karte& karte = **z;
  std::vector<std::pair<std::string, Fortgrund>> weg;
  for (auto it = karte.begin(); it != karte.end();) {
    if (alter(jetzt_ms, it->second.zeit) >= hoechstalter_ms) {
      weg.emplace_back(it->first, Fortgrund::veraltet);
      it = karte.erase(it);
    } else {
      ++it;
    }
  }
  std::uint64_t summe = belegt(karte);
  while ((!karte.empty() && dokument.size() + summe > alle_hoechstens) || karte.size() >= hoechstzahl) {
    auto aeltester = std::min_element(karte.begin(), karte.end(),
                                      [](const auto& a, const auto& b) { return a.second.zeit < b.second.zeit; });
    summe -= groesse(aeltester->second);
    weg.emplace_back(aeltester->first, Fortgrund::verdraengt);
    karte.erase(aeltester);
  }
  if (!weg.empty()) {
    if (auto f = fort_.sperren()) {
      for (auto& w : weg) (*f)->push_back(std::move(w));
      while ((*f)->size() > fort_hoechstens) (*f)->pop_front();
    }
  }
  karte.emplace(*schluessel, Sitzung{std::move(name), std::move(art), std::move(dokument), std::move(nachricht),
                                     std::move(konto), std::nullopt, jetzt_ms});
  return std::move(*schluessel);
}

Ergebnis<BearbeitungStandDto> Bearbeitungen::stand(const std::string& schluessel) {
  return mit_sitzung(schluessel, [&](Sitzung& s, Karte&) -> Ergebnis<BearbeitungStandDto> {
    return BearbeitungStandDto{
        schluessel,  s.name, s.art, s.ergebnis.has_value(), s.ergebnis ? s.ergebnis->size() : s.quelle.size(),
        s.nachricht, s.konto};
  });
}

Ergebnis<Quelle> Bearbeitungen::quelle(const std::string& schluessel) {
  return mit_sitzung(schluessel, [](Sitzung& s, Karte&) -> Ergebnis<Quelle> {
    return Quelle{s.name, s.art, s.quelle};
  });
}

Ergebnis<void> Bearbeitungen::ergebnis_ablegen(const std::string& schluessel, std::string datei) {
  return mit_sitzung(schluessel, [&](Sitzung& s, Karte& karte) -> Ergebnis<void> {
    if (datei.empty()) {
      return std::unexpected(ApiError::ablage(
          fmt::format("Der Editor hat für „{}“ eine leere Datei abgeliefert — das wird nicht angehängt.", s.name)));
    }
    if (datei.size() > dokument_hoechstens) {
      return std::unexpected(ApiError::ablage(fmt::format(
          "Die gespeicherte Fassung von „{}“ ist {} MB gross — der eingebaute Editor nimmt bis {} MB zurück.", s.name,
          datei.size() / MB, dokument_hoechstens / MB)));
    }
    const std::uint64_t alt = s.ergebnis ? s.ergebnis->size() : 0;
    if (belegt(karte) - alt + datei.size() > alle_hoechstens) {
      return std::unexpected(ApiError::ablage(fmt::format(
          "Die gespeicherte Fassung von „{}“ passt nicht mehr in die Ablage — alle Editor-Fenster zusammen halten "
          "höchstens {} MB. Schließe andere Editor-Fenster und speichere noch einmal.",
          s.name, alle_hoechstens / MB)));
    }
    s.ergebnis = std::move(datei);
    return {};
  });
}

Ergebnis<std::pair<std::string, std::string>> Bearbeitungen::ergebnis(const std::string& schluessel) {
  return mit_sitzung(schluessel, [](Sitzung& s, Karte&) -> Ergebnis<std::pair<std::string, std::string>> {
    if (!s.ergebnis) {
      return std::unexpected(ApiError::ablage(
          fmt::format("„{}“ wurde im Editor noch nicht gespeichert — erst dort speichern, dann ablegen.", s.name)));
    }
    return std::pair{s.name, *s.ergebnis};
  });
}

Ergebnis<std::string> Bearbeitungen::abschliessen(const std::string& schluessel, const Uebergabe& uebergeben) {
  return mit_sitzung(schluessel, [&](Sitzung& s, Karte& karte) -> Ergebnis<std::string> {
    if (!s.ergebnis) {
      return std::unexpected(ApiError::ablage(
          fmt::format("„{}“ wurde im Editor noch nicht gespeichert — erst speichern, dann anhängen.", s.name)));
    }
    auto antwort = uebergeben(s.name, s.art, std::move(*s.ergebnis));
    if (antwort) karte.erase(schluessel);
    return antwort;
  });
}

void Bearbeitungen::verwerfen(const std::string& schluessel) {
  if (auto z = sitzungen_.sperren()) (*z)->erase(schluessel);
}

std::optional<Fortgrund> Bearbeitungen::warum_fort(const std::string& schluessel) {
  auto f = fort_.sperren();
  if (!f) return std::nullopt;
  for (auto it = (*f)->rbegin(); it != (*f)->rend(); ++it) {
    if (it->first == schluessel) return it->second;
  }
  return std::nullopt;
}

}  // namespace korbel_app::bearbeitung
