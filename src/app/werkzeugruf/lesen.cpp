// Routing of tool names and the argument readers.
#include <array>
#include <limits>

#include <fmt/format.h>

#include "app/werkzeugruf.hpp"

namespace korbel_app::werkzeugruf {
namespace {

constexpr std::array<std::string_view, 20> kKern{"buero.funktionen",
                                                 "mail.ordner_anlegen",
                                                 "kalender.lesen",
                                                 "kalender.anlegen",
                                                 "kalender.speichern",
                                                 "kalender.absagen",
                                                 "kalender.einladung_beantworten",
                                                 "kontakte.speichern",
                                                 "kontakte.entfernen",
                                                 "kontakte.verschieben",
                                                 "aufgaben.speichern",
                                                 "aufgaben.entfernen",
                                                 "aufgaben.verschieben",
                                                 "aufgaben.ordner_anlegen",
                                                 "aufgaben.ordner_entfernen",
                                                 "notizen.speichern",
                                                 "notizen.entfernen",
                                                 "notizen.verschieben",
                                                 "notizen.ordner_anlegen",
                                                 "notizen.ordner_entfernen"};

constexpr std::array<std::string_view, 10> kHuelle{
    "dateien.lesen",       "dateien.ordner",        "quarantaene.anmelden",  "quarantaene.verbinden",
    "quarantaene.trennen", "quarantaene.liste",     "quarantaene.freigeben", "quarantaene.whitelisten",
    "quarantaene.spam",    "quarantaene.blockieren"};

constexpr std::string_view kLeer = " \t\n\r\f\v";

std::string trimmen(std::string_view s) {
  auto anfang = s.find_first_not_of(kLeer);
  if (anfang == std::string_view::npos) return {};
  auto ende = s.find_last_not_of(kLeer);
  return std::string(s.substr(anfang, ende - anfang + 1));
}

const nlohmann::json* wert(const nlohmann::json& argumente, std::string_view schluessel) {
  if (!argumente.is_object()) return nullptr;
  auto it = argumente.find(schluessel);
  return it == argumente.end() ? nullptr : &*it;
}

}  // namespace

Weg weg(std::string_view name) {
  for (auto n : kKern) {
    if (n == name) return Weg::Kern;
  }
  for (auto n : kHuelle) {
    if (n == name) return Weg::Huelle;
  }
  return Weg::Leser;
}

std::string Ruffehler::text() const {
  if (const auto* kern = std::get_if<ruffehler::Kern>(&art_)) return kern->fehler.text();
  if (const auto* meldung = std::get_if<ruffehler::Meldung>(&art_)) return meldung->text;
  return fmt::format("„{}\" bedient die Hülle, nicht der Kern.", std::get<ruffehler::Huelle>(art_).name);
}

std::string text(const nlohmann::json& argumente, std::string_view schluessel) {
  const auto* w = wert(argumente, schluessel);
  if (w == nullptr || !w->is_string()) return {};
  return trimmen(w->get_ref<const std::string&>());
}

std::expected<std::string, Ruffehler> pflicht(const nlohmann::json& argumente, std::string_view schluessel) {
  auto t = text(argumente, schluessel);
  if (t.empty())
    return std::unexpected(Ruffehler::meldung(fmt::format("Das Feld „{}\" fehlt oder ist leer.", schluessel)));
  return t;
}

std::expected<int64_t, Ruffehler> zahl(const nlohmann::json& argumente, std::string_view schluessel) {
  const auto* w = wert(argumente, schluessel);
  if (w != nullptr && w->is_number_integer()) {
    if (w->is_number_unsigned()) {
      auto u = w->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    } else {
      return w->get<int64_t>();
    }
  }
  return std::unexpected(Ruffehler::meldung(fmt::format("Das Feld „{}\" fehlt oder ist keine Zahl.", schluessel)));
}

std::vector<std::string> liste(const nlohmann::json& argumente, std::string_view schluessel) {
  std::vector<std::string> ergebnis;
  const auto* w = wert(argumente, schluessel);
  if (w == nullptr) return ergebnis;
  if (w->is_array()) {
    for (const auto& element : *w) {
      if (!element.is_string()) continue;
      auto t = trimmen(element.get_ref<const std::string&>());
      if (!t.empty()) ergebnis.push_back(std::move(t));
    }
  } else if (w->is_string()) {
    std::string_view rest = w->get_ref<const std::string&>();
    while (true) {
      auto komma = rest.find(',');
      auto t = trimmen(rest.substr(0, komma));
      if (!t.empty()) ergebnis.push_back(std::move(t));
      if (komma == std::string_view::npos) break;
      rest.remove_prefix(komma + 1);
    }
  }
  return ergebnis;
}

uint32_t grenze(const nlohmann::json& argumente, uint32_t standard) {
  uint64_t n = standard;
  const auto* w = wert(argumente, "grenze");
  if (w != nullptr && w->is_number_unsigned()) {
    n = w->get<uint64_t>();
  } else if (w != nullptr && w->is_number_integer() && w->get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(w->get<int64_t>());
  }
  if (n == 0) return 1;
  if (n > 100) return 100;
  return static_cast<uint32_t>(n);
}

std::string absaetze(std::string_view klartext) {
  std::string html;
  while (true) {
    auto zeilenende = klartext.find('\n');
    auto zeile = klartext.substr(0, zeilenende);
    std::string maskiert;
    for (char c : zeile) {
      if (c == '&')
        maskiert += "&amp;";
      else if (c == '<')
        maskiert += "&lt;";
      else if (c == '>')
        maskiert += "&gt;";
      else
        maskiert += c;
    }
    if (maskiert.find_first_not_of(kLeer) == std::string::npos) {
      html += "<div><br></div>";
    } else {
      html += "<div>" + maskiert + "</div>";
    }
    if (zeilenende == std::string_view::npos) break;
    klartext.remove_prefix(zeilenende + 1);
  }
  return html;
}

}  // namespace korbel_app::werkzeugruf
