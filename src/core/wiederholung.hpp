#pragma once
// The recurrence of a calendar series and its one text form, the RRULE subset FREQ, INTERVAL, BYDAY, COUNT and
// UNTIL (RFC 5545, without the "RRULE:" prefix). Events keep the text; backends translate to and from the record.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korbel_core::wiederholung {

enum class Frequenz : uint8_t { Taeglich, Woechentlich, Monatlich, Jaehrlich };

// Sunday first: this is also the order in which days are written.
enum class Wochentag : uint8_t { Sonntag, Montag, Dienstag, Mittwoch, Donnerstag, Freitag, Samstag };

// "DAILY", "WEEKLY", "MONTHLY", "YEARLY".
std::string_view rrule_name(Frequenz frequenz);
// "SU", "MO", "TU", "WE", "TH", "FR", "SA"; an out-of-range value gives "".
std::string_view rrule_code(Wochentag tag);

// The days in Wochentag order without repeats (out-of-range values are dropped): the form every writer uses.
std::vector<Wochentag> tage_geordnet(std::span<const Wochentag> tage);

// How a series ends.
struct Offen {
  bool operator==(const Offen&) const = default;
};
struct NachAnzahl {
  uint32_t anzahl = 0;  // number of occurrences
  bool operator==(const NachAnzahl&) const = default;
};
struct Bis {
  int64_t zeit_ms = 0;  // last possible start, epoch milliseconds
  bool operator==(const Bis&) const = default;
};
using Serienende = std::variant<Offen, NachAnzahl, Bis>;

struct Wiederholung {
  Frequenz frequenz = Frequenz::Taeglich;
  uint32_t intervall = 1;       // every n-th period; 0 and 1 both mean every period when written
  std::vector<Wochentag> tage;  // weekly rules only; written sorted and without repeats
  Serienende ende = Offen{};

  // The RRULE text, e.g. "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10". Copes with any field values.
  std::string rrule() const;

  // Reads an RRULE text (optionally prefixed with "RRULE:"); none when it uses anything outside the subset or
  // is inconsistent (no FREQ, INTERVAL=0, BYDAY with a non-weekly rule). UNTIL without a zone is taken as UTC.
  static std::optional<Wiederholung> aus_rrule(std::string_view text);

  bool operator==(const Wiederholung&) const = default;
};

}  // namespace korbel_core::wiederholung
