#pragma once
// Calendar reminders on the local copy of the calendar: the per-account settings with their acknowledgements
// (stored as one JSON text per account), the rule that finds the due reminders, and the local-midnight rule
// for all-day events. No thread and no lock: the caller holds the core lock and passes the core's store.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "store/store.hpp"

namespace date {
class time_zone;
}

namespace korbel_app::erinnerungen {

// The per-account store key of the settings.
inline constexpr std::string_view schluessel_einstellungen = "kalender.erinnerungen.v1";

// What is known about one reminder.
struct Quittung {
  std::int64_t bisMs = 0;      // not listed before this time (snooze)
  std::int64_t zuletztMs = 0;  // first found due; drives the removal after 7 days
  bool erledigt = false;       // acknowledged for good
  bool gemeldet = false;       // a desktop notification was shown
  friend bool operator==(const Quittung&, const Quittung&) = default;
};

// One due reminder as the UI and the desktop notification show it.
struct Erinnerung {
  std::string schluessel;
  std::string konto;
  std::string titel;
  std::int64_t beginnMs = 0;  // all-day: the instant of local midnight
  bool ganztaegig = false;
  std::optional<std::string> ort;
  bool gemeldet = false;
  friend bool operator==(const Erinnerung&, const Erinnerung&) = default;
};

// The JSON object of one reminder (keys in field order).
std::string erinnerung_json(const Erinnerung& e);
// A list of reminders as a JSON array.
std::string erinnerungen_json(std::span<const Erinnerung> liste);

// The time zone the all-day rule uses; none means the computer's local zone.
using Zone = const date::time_zone*;

// The reminder settings of one account.
struct Speicher {
  std::int32_t minuten = -1;  // lead time; negative: off
  std::map<std::string, Quittung> quittungen;

  // The stored settings, or the default (15 minutes when `vorgabe`, else off) when nothing is stored.
  static std::expected<Speicher, std::string> lesen(korbel_store::Store& store, std::string_view konto, bool vorgabe);
  // Writes the settings back unless the stored text is already the same.
  std::expected<void, std::string> speichern(korbel_store::Store& store, std::string_view konto) const;
  std::expected<void, std::string> einstellen(std::int32_t neu);
  // Acknowledges for good (no snooze) or snoozes the reminder.
  std::expected<void, std::string> quittieren(std::string_view schluessel, std::optional<std::uint32_t> schlummer,
                                              std::int64_t jetzt_ms);
  // Records that a notification was shown; an unknown key changes nothing.
  void gemeldet(std::string_view schluessel);
  // The due reminders among `termine` at `jetzt_ms`; drops acknowledgements older than 7 days and records the
  // newly due ones.
  std::vector<Erinnerung> faellig(std::span<const korbel_core::model::CalendarEvent> termine, std::int64_t jetzt_ms,
                                  Zone zone = nullptr);

  // The stored form: compact JSON, members in their fixed order.
  std::string als_json() const;
  friend bool operator==(const Speicher&, const Speicher&) = default;
};

struct Geladen {
  Speicher speicher;
  std::vector<Erinnerung> faellig;
};

// The account's settings and its due reminders (events of the 48 hours around now); nothing is written.
std::expected<Geladen, std::string> laden(korbel_store::Store& store, std::string_view konto, bool vorgabe,
                                          std::int64_t jetzt_ms, Zone zone = nullptr);

// The key of a reminder: the JSON array [account, id, stored start].
std::string schluessel(std::string_view konto, std::string_view id, std::int64_t beginn_ms);

// The local midnight an all-day instant stands for (midnight UTC of a date, or local midnight of it).
std::int64_t ortsdatum(std::int64_t ms, Zone zone = nullptr);

// The system clock in epoch milliseconds, 0 before 1970.
std::int64_t jetzt_ms();

}  // namespace korbel_app::erinnerungen
