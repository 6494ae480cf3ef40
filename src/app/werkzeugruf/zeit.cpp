// Conversion between a local time in an IANA zone and an instant. The zone name is only looked up in the zone
// database's own list, never used to build a path.
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "app/werkzeugruf.hpp"
#include "basis/json/baum.hpp"

namespace korbel_app::werkzeugruf {
namespace {

using nlohmann::json;

constexpr int64_t kTagMs = 86'400'000;
// 0001-01-01 to 9999-12-31, the dates the texts can show.
constexpr int64_t kFruehestens = -62'135'596'800'000;
constexpr int64_t kSpaetestens = 253'402'300'799'999;

std::unexpected<Ruffehler> meldung(std::string text) { return std::unexpected(Ruffehler::meldung(std::move(text))); }

int64_t tage_aus_datum(int64_t j, unsigned m, unsigned t) {
  j -= m <= 2;
  const int64_t era = (j >= 0 ? j : j - 399) / 400;
  const auto yoe = static_cast<unsigned>(j - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void datum_aus_tagen(int64_t z, int64_t& j, unsigned& m, unsigned& t) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  t = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  j = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int64_t abrunden(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// RFC 3339 with seconds, a millisecond fraction only when there is one, and a numeric offset.
std::string rfc3339(int64_t ms, int32_t versatz_ms) {
  int64_t lokal = ms + versatz_ms;
  int64_t tage = abrunden(lokal, kTagMs);
  int64_t rest = lokal - tage * kTagMs;
  int64_t j;
  unsigned m, t;
  datum_aus_tagen(tage, j, m, t);
  auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", j, m, t, rest / 3'600'000, rest / 60'000 % 60,
                          rest / 1000 % 60);
  if (rest % 1000 != 0) text += fmt::format(".{:03}", rest % 1000);
  int32_t minuten = versatz_ms / 60'000;
  char zeichen = minuten < 0 ? '-' : '+';
  if (minuten < 0) minuten = -minuten;
  return text + fmt::format("{}{:02}:{:02}", zeichen, minuten / 60, minuten % 60);
}

std::unique_ptr<icu::TimeZone> zone_finden(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> namen(icu::TimeZone::createEnumeration(status));
  if (U_FAILURE(status) || !namen) return nullptr;
  auto gesucht = icu::UnicodeString::fromUTF8(name);
  while (const icu::UnicodeString* eintrag = namen->snext(status)) {
    if (U_FAILURE(status)) return nullptr;
    if (*eintrag == gesucht) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(gesucht));
  }
  return nullptr;
}

int32_t versatz(const icu::TimeZone& zone, int64_t ms) {
  int32_t roh = 0, sommer = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone.getOffset(static_cast<UDate>(ms), false, roh, sommer, status);
  return roh + sommer;
}

// Parses "JJJJ-MM-TTTHH:MM[:SS]" or "JJJJ-MM-TT" as wall-clock milliseconds.
std::optional<int64_t> ortszeit_lesen(const std::string& text) {
  int j = 0, m = 0, t = 0, h = 0, min = 0, s = 0, n = -1;
  bool passt = (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &j, &m, &t, &h, &min, &s, &n) == 6 &&
                n == static_cast<int>(text.size()) && text.size() == 19);
  if (!passt) {
    s = 0;
    n = -1;
    passt = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &j, &m, &t, &h, &min, &n) == 5 &&
            n == static_cast<int>(text.size()) && text.size() == 16;
  }
  if (!passt) {
    h = min = 0;
    n = -1;
    passt = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &j, &m, &t, &n) == 3 && n == static_cast<int>(text.size()) &&
            text.size() == 10;
  }
  if (!passt || m < 1 || m > 12 || t < 1 || h > 23 || min > 59 || s > 59) return std::nullopt;
  if (text.find_first_of(" +") != std::string::npos) return std::nullopt;
  auto tage = tage_aus_datum(j, static_cast<unsigned>(m), static_cast<unsigned>(t));
  int64_t jj;
  unsigned mm, tt;
  datum_aus_tagen(tage, jj, mm, tt);
  if (mm != static_cast<unsigned>(m)) return std::nullopt;  // 31 February and the like
  return tage * kTagMs + ((h * 60 + min) * 60 + s) * 1000LL;
}

}  // namespace

std::expected<json, Ruffehler> zeit_umrechnen(const json& a) {
  std::string zone_name = "Europe/Berlin";
  if (a.is_object() && a.contains("zeitzone") && a["zeitzone"].is_string())
    zone_name = a["zeitzone"].get<std::string>();
  auto zone = zone_finden(zone_name);
  if (!zone) return meldung("Unbekannte IANA-Zeitzone.");
  if (a.is_object() && a.contains("ortszeit") && a.contains("zeitMs")) {
    return meldung("Bitte entweder Ortszeit oder zeitMs angeben.");
  }
  int64_t ms = 0;
  if (auto z = zahl(a, "zeitMs")) {
    ms = *z;
    if (ms < kFruehestens || ms > kSpaetestens) return meldung("Dieser Zeitpunkt ist ungültig.");
  } else {
    auto text = pflicht(a, "ortszeit");
    if (!text) return std::unexpected(text.error());
    auto wand = ortszeit_lesen(*text);
    if (!wand) return meldung("Ortszeit bitte als JJJJ-MM-TTTHH:MM angeben.");
    std::set<int64_t> treffer;
    for (int64_t nachbar : {*wand - kTagMs, *wand + kTagMs}) {
      auto kandidat = *wand - versatz(*zone, nachbar);
      if (kandidat + versatz(*zone, kandidat) == *wand) treffer.insert(kandidat);
    }
    if (treffer.empty()) return meldung("Diese Ortszeit existiert wegen der Zeitumstellung nicht.");
    if (treffer.size() > 1) {
      return meldung(
          "Diese Ortszeit tritt bei der Zeitumstellung zweimal auf. Bitte den gewünschten Zeitpunkt mit eindeutigem "
          "UTC-Bezug klären.");
    }
    ms = *treffer.begin();
  }
  nlohmann::ordered_json ergebnis;
  ergebnis["ortszeit"] = rfc3339(ms, versatz(*zone, ms));
  ergebnis["utc"] = rfc3339(ms, 0);
  ergebnis["zeitMs"] = ms;
  ergebnis["zeitzone"] = zone_name;
  return korbel_basis::json::aus_eigenem_text(ergebnis.dump());
}

}  // namespace korbel_app::werkzeugruf
