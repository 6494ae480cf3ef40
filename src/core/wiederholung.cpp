#include "core/wiederholung.hpp"

#include "basis/unicode.hpp"
#include "core/zeit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace korbel_core::wiederholung {
namespace {

constexpr std::array<std::string_view, 4> frequenz_namen{"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
constexpr std::array<std::string_view, 7> tag_codes{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

using korbel_basis::unicode::trimmen;

std::string ascii_gross(std::string_view text) {
  std::string gross(text);
  for (char& c : gross) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return gross;
}

// Unsigned 32-bit decimal with an optional leading "+"; a "-", other characters or overflow give none.
std::optional<uint32_t> u32_lesen(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t wert = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    wert = wert * 10 + static_cast<uint64_t>(c - '0');
    if (wert > std::numeric_limits<uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<uint32_t>(wert);
}

std::optional<Frequenz> frequenz_lesen(std::string_view wert) {
  const std::string gross = ascii_gross(wert);
  for (size_t i = 0; i < frequenz_namen.size(); ++i) {
    if (gross == frequenz_namen[i]) {
      return static_cast<Frequenz>(i);
    }
  }
  return std::nullopt;
}

// Appends the days of one BYDAY value; codes are upper case and plain (no ordinal such as "1MO").
bool tage_lesen(std::string_view wert, std::vector<Wochentag>& tage) {
  while (true) {
    const size_t komma = wert.find(',');
    const std::string_view stueck = trimmen(wert.substr(0, komma));
    const auto treffer = std::find(tag_codes.begin(), tag_codes.end(), stueck);
    if (treffer == tag_codes.end()) {
      return false;
    }
    tage.push_back(static_cast<Wochentag>(treffer - tag_codes.begin()));
    if (komma == std::string_view::npos) {
      return true;
    }
    wert.remove_prefix(komma + 1);
  }
}

// UNTIL keeps only its ASCII digits: a date (8 digits) means midnight UTC, date and time (14) that second in
// UTC, whatever separators or zone the text carried.
std::optional<int64_t> ende_lesen(std::string_view wert) {
  std::string ziffern;
  for (const char c : wert) {
    if (c >= '0' && c <= '9') {
      ziffern.push_back(c);
      if (ziffern.size() == 14) {
        break;
      }
    }
  }
  if (ziffern.size() < 8) {
    return std::nullopt;
  }
  if (ziffern.size() < 14) {
    ziffern.resize(8);
    ziffern += "000000";
  }
  const std::string_view z = ziffern;
  const std::string iso = fmt::format("{}-{}-{}T{}:{}:{}Z", z.substr(0, 4), z.substr(4, 2), z.substr(6, 2),
                                      z.substr(8, 2), z.substr(10, 2), z.substr(12, 2));
  return zeit::zeit_aus_iso(iso);
}

}  // namespace

std::string_view rrule_name(Frequenz frequenz) {
  const auto i = static_cast<size_t>(frequenz);
  return i < frequenz_namen.size() ? frequenz_namen[i] : frequenz_namen[0];
}

std::string_view rrule_code(Wochentag tag) {
  const auto i = static_cast<size_t>(tag);
  return i < tag_codes.size() ? tag_codes[i] : std::string_view{};
}

std::vector<Wochentag> tage_geordnet(std::span<const Wochentag> tage) {
  std::vector<Wochentag> geordnet;
  for (const Wochentag tag : tage) {
    if (static_cast<size_t>(tag) < tag_codes.size()) {
      geordnet.push_back(tag);
    }
  }
  std::sort(geordnet.begin(), geordnet.end());
  geordnet.erase(std::unique(geordnet.begin(), geordnet.end()), geordnet.end());
  return geordnet;
}

std::string Wiederholung::rrule() const {
  std::string text = "FREQ=";
  text += rrule_name(frequenz);
  if (intervall >= 2) {
    text += fmt::format(";INTERVAL={}", intervall);
  }
  if (frequenz == Frequenz::Woechentlich) {
    const std::vector<Wochentag> geordnet = tage_geordnet(tage);
    for (size_t i = 0; i < geordnet.size(); ++i) {
      text += i == 0 ? ";BYDAY=" : ",";
      text += rrule_code(geordnet[i]);
    }
  }
  if (const auto* anzahl = std::get_if<NachAnzahl>(&ende)) {
    text += fmt::format(";COUNT={}", anzahl->anzahl);
  } else if (const auto* bis = std::get_if<Bis>(&ende)) {
    text += ";UNTIL=";
    for (const char c : zeit::iso_aus_zeit(bis->zeit_ms)) {
      if ((c >= '0' && c <= '9') || c == 'T' || c == 'Z') {
        text.push_back(c);
      }
    }
  }
  return text;
}

std::optional<Wiederholung> Wiederholung::aus_rrule(std::string_view text) {
  text = trimmen(text);
  constexpr std::string_view praefix = "RRULE:";
  while (text.starts_with(praefix)) {
    text.remove_prefix(praefix.size());
  }

  Wiederholung regel;
  bool frequenz_gesehen = false;
  while (!text.empty()) {
    const size_t semikolon = text.find(';');
    const std::string_view teil = text.substr(0, semikolon);
    text = semikolon == std::string_view::npos ? std::string_view{} : text.substr(semikolon + 1);
    if (teil.empty()) {
      continue;
    }
    const size_t gleich = teil.find('=');
    if (gleich == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string schluessel = ascii_gross(trimmen(teil.substr(0, gleich)));
    const std::string_view wert = trimmen(teil.substr(gleich + 1));
    if (schluessel == "FREQ") {
      const auto frequenz = frequenz_lesen(wert);
      if (!frequenz) {
        return std::nullopt;
      }
      regel.frequenz = *frequenz;
      frequenz_gesehen = true;
    } else if (schluessel == "INTERVAL") {
      const auto intervall = u32_lesen(wert);
      if (!intervall) {
        return std::nullopt;
      }
      regel.intervall = *intervall;
    } else if (schluessel == "BYDAY") {
      if (!tage_lesen(wert, regel.tage)) {
        return std::nullopt;
      }
    } else if (schluessel == "COUNT") {
      const auto anzahl = u32_lesen(wert);
      if (!anzahl) {
        return std::nullopt;
      }
      regel.ende = NachAnzahl{*anzahl};
    } else if (schluessel == "UNTIL") {
      const auto bis = ende_lesen(wert);
      if (!bis) {
        return std::nullopt;
      }
      regel.ende = Bis{*bis};
    } else {
      return std::nullopt;
    }
  }

  if (!frequenz_gesehen || regel.intervall == 0 || (!regel.tage.empty() && regel.frequenz != Frequenz::Woechentlich)) {
    return std::nullopt;
  }
  return regel;
}

}  // namespace korbel_core::wiederholung
