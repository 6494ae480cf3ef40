#include "core/zeit.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace korbel_core::zeit {
namespace {

constexpr int64_t sekunden_pro_tag = 86'400;

// Division rounding toward negative infinity (b > 0), so instants before 1970 split like those after.
constexpr int64_t abrunden_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && a < 0) {
    --q;
  }
  return q;
}

struct Datum {
  int64_t jahr;
  uint32_t monat;
  uint32_t tag;
};

// Days-to-civil over 400-year eras of 146,097 days, counted from 0000-03-01 so leap days fall at era ends.
Datum datum_aus_tagen(int64_t tage) {
  const int64_t z = tage + 719'468;
  const int64_t era = abrunden_div(z, 146'097);
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto tag = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto monat = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (monat <= 2 ? 1 : 0), monat, tag};
}

struct Zerlegt {
  int64_t tagnummer;
  Datum datum;
  int64_t stunde;
  int64_t minute;
  int64_t sekunde;
};

Zerlegt zerlegen(int64_t ms) {
  const int64_t sekunden = abrunden_div(ms, 1'000);
  const int64_t tagnummer = abrunden_div(sekunden, sekunden_pro_tag);
  const int64_t im_tag = sekunden - tagnummer * sekunden_pro_tag;
  return {tagnummer, datum_aus_tagen(tagnummer), im_tag / 3'600, im_tag % 3'600 / 60, im_tag % 60};
}

// A decimal integer with an optional sign, as found in fixed columns; only used on slices of a few bytes, so
// the value cannot overflow. Anything but an optional sign followed by at least one ASCII digit is refused.
std::optional<int64_t> ganzzahl(std::string_view feld) {
  static_assert(std::numeric_limits<int64_t>::digits10 >= 18);
  if (feld.size() > 18) {
    return std::nullopt;
  }
  bool negativ = false;
  if (!feld.empty() && (feld.front() == '+' || feld.front() == '-')) {
    negativ = feld.front() == '-';
    feld.remove_prefix(1);
  }
  if (feld.empty()) {
    return std::nullopt;
  }
  int64_t wert = 0;
  for (const char c : feld) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    wert = wert * 10 + (c - '0');
  }
  return negativ ? -wert : wert;
}

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

// Offset in minutes east of UTC from a zone designator, or none.
std::optional<int64_t> versatz_minuten(std::string_view zone) {
  if (zone == "Z" || zone == "z") {
    return 0;
  }
  if (zone.empty() || (zone.front() != '+' && zone.front() != '-')) {
    return std::nullopt;
  }
  const int64_t vorzeichen = zone.front() == '-' ? -1 : 1;
  const std::string_view rest = zone.substr(1);
  std::string_view stunden_text = rest.substr(0, 2);
  std::string_view minuten_text;
  switch (rest.size()) {
    case 2: break;
    case 4: minuten_text = rest.substr(2); break;
    case 5:
    case 6:
      if (rest[2] != ':') {
        return std::nullopt;
      }
      minuten_text = rest.substr(3);
      break;
    default: return std::nullopt;
  }
  const auto stunden = ganzzahl(stunden_text);
  const auto minuten = minuten_text.empty() ? std::optional<int64_t>(0) : ganzzahl(minuten_text);
  // A sign inside the fields ("+-5") would turn the zone around; such a designator is malformed.
  if (!stunden || !minuten || *stunden < 0 || *minuten < 0 || *minuten > 59) {
    return std::nullopt;
  }
  const int64_t versatz = vorzeichen * (*stunden * 60 + *minuten);
  if (versatz < -720 || versatz > 840) {
    return std::nullopt;
  }
  return versatz;
}

}  // namespace

std::string iso_aus_zeit(int64_t ms) {
  const Zerlegt z = zerlegen(ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", z.datum.jahr, z.datum.monat, z.datum.tag, z.stunde,
                     z.minute, z.sekunde);
}

std::string rfc2822_aus_zeit(int64_t ms) {
  static constexpr std::array<std::string_view, 7> wochentage{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<std::string_view, 12> monate{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Zerlegt z = zerlegen(ms);
  const int64_t wochentag = (z.tagnummer % 7 + 7) % 7;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", wochentage[static_cast<size_t>(wochentag)],
                     z.datum.tag, monate[z.datum.monat - 1], z.datum.jahr, z.stunde, z.minute, z.sekunde);
}

uint32_t tage_im_monat(int64_t jahr, uint32_t monat) {
  static constexpr std::array<uint32_t, 12> tage{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (monat < 1 || monat > 12) {
    return 0;
  }
  const bool schaltjahr = jahr % 4 == 0 && (jahr % 100 != 0 || jahr % 400 == 0);
  return monat == 2 && schaltjahr ? 29 : tage[monat - 1];
}

int64_t tage_seit_epoche(int64_t jahr, uint32_t monat, uint32_t tag) {
  // 128-bit intermediates keep arbitrary years free of overflow; only the final value is narrowed.
  __extension__ using I128 = __int128;
  const I128 y = static_cast<I128>(jahr) - (monat <= 2 ? 1 : 0);
  I128 era = y / 400;
  if (y % 400 != 0 && y < 0) {
    --era;
  }
  const I128 yoe = y - era * 400;
  const I128 m = monat > 2 ? static_cast<I128>(monat) - 3 : static_cast<I128>(monat) + 9;
  const I128 doy = (153 * m + 2) / 5 + static_cast<I128>(tag) - 1;
  const I128 doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  const I128 ergebnis = era * 146'097 + doe - 719'468;
  constexpr I128 kleinste = std::numeric_limits<int64_t>::min();
  constexpr I128 groesste = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ergebnis < kleinste ? kleinste : ergebnis > groesste ? groesste : ergebnis);
}

std::optional<int64_t> wanduhr_aus_iso(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto jahr = ganzzahl(text.substr(0, 4));
  const auto monat = ganzzahl(text.substr(5, 2));
  const auto tag = ganzzahl(text.substr(8, 2));
  const auto stunde = ganzzahl(text.substr(11, 2));
  const auto minute = ganzzahl(text.substr(14, 2));
  const auto sekunde = ganzzahl(text.substr(17, 2));
  if (!jahr || !monat || !tag || !stunde || !minute || !sekunde) {
    return std::nullopt;
  }
  if (*monat < 1 || *monat > 12) {
    return std::nullopt;
  }
  const auto monat_u = static_cast<uint32_t>(*monat);
  // Negative time fields ("-1" in the hour columns) are malformed, not a time before midnight.
  if (*tag < 1 || *tag > tage_im_monat(*jahr, monat_u) || *stunde < 0 || *stunde > 23 || *minute < 0 || *minute > 59 ||
      *sekunde < 0 || *sekunde > 60) {
    return std::nullopt;
  }
  const int64_t tage = tage_seit_epoche(*jahr, monat_u, static_cast<uint32_t>(*tag));
  return (tage * sekunden_pro_tag + *stunde * 3'600 + *minute * 60 + *sekunde) * 1'000;
}

std::optional<int64_t> zeit_aus_iso(std::string_view text) {
  const auto wanduhr = wanduhr_aus_iso(text);
  if (!wanduhr || text.size() < 20) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (text[pos] == '.') {
    ++pos;
    while (pos < text.size() && ist_ziffer(text[pos])) {
      ++pos;
    }
    if (pos == text.size()) {
      return std::nullopt;
    }
  }
  const auto versatz = versatz_minuten(text.substr(pos));
  if (!versatz) {
    return std::nullopt;
  }
  return *wanduhr - *versatz * 60'000;
}

}  // namespace korbel_core::zeit
