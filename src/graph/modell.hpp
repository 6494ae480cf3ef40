#pragma once
// Pure mappings between Microsoft Graph JSON and the core's model types: messages, mail folders, addresses, time
// values, recurrence, events, contacts, tasks and notes. No request, no state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model.hpp"
#include "core/wiederholung.hpp"

namespace korbel_graph::modell {

using nlohmann::json;

// ---- mail ----
std::optional<korbel_core::model::Message> message_aus_json(const json& j, std::string_view konto);
std::optional<korbel_core::model::Folder> folder_aus_json(const json& j, std::string_view konto);
// The user's own answer to the event `ereignis` (its responseStatus; the organiser's own event says so).
korbel_core::model::Zusage zusage_aus(const json& ereignis);
std::optional<korbel_core::model::Address> adresse_aus_json(const json& j);
korbel_core::model::FolderRole rolle_aus(const std::optional<std::string>& bekannt, std::string_view anzeige);

// ---- time ----
struct Wanduhr {
  std::int64_t ms = 0;                    // the written date and time taken as UTC, whole seconds
  std::optional<std::int32_t> versatz{};  // minutes east of UTC, when the text carries an offset
};
std::expected<std::int32_t, std::string> versatz_minuten(std::string_view text);
std::expected<Wanduhr, std::string> wanduhr(const json& datum_zeit);
// A dateTimeTimeZone object as epoch milliseconds: its own offset, else UTC ("UTC", absent or not a string).
std::expected<std::int64_t, std::string> zeit_aus_graph(const json& datum_zeit);
// The UTC midnight nearest to a wall-clock reading moved by its own offset.
std::expected<std::int64_t, std::string> tag_aus_graph(const json& datum_zeit);
// {"dateTime": "YYYY-MM-DDTHH:MM:SS", "timeZone": "UTC"}.
json zeit_nach_graph(std::int64_t ms);

// ---- recurrence ----
std::optional<korbel_core::wiederholung::Wiederholung> wiederholung_aus_json(const json& ereignis);
// The series' day, month and weekday are those of its start in `zeitzone` (a fixed offset in minutes east of
// UTC that the series is kept in; 0 for UTC).
json wiederholung_nach_json(const korbel_core::wiederholung::Wiederholung& w, std::int64_t start,
                            std::int32_t zeitzone_minuten = 0);

// ---- calendar ----
struct Kalender {
  std::string id;
  bool standard = false;
};
std::optional<Kalender> kalender_aus_json(const json& j);
std::expected<korbel_core::model::CalendarEvent, std::string> termin_aus_json(const json& j, std::string_view konto,
                                                                              const std::string& kalender);
json termin_nach_json(const korbel_core::model::CalendarEvent& e);
json teilnehmer_nach_json(const std::vector<korbel_core::model::Address>& teilnehmer);

// ---- contacts ----
std::optional<korbel_core::model::Contact> kontakt_aus_json(const json& j, std::string_view konto,
                                                            std::string_view ordner);
json kontakt_nach_json(const korbel_core::model::Contact& c);
std::optional<korbel_core::model::Sammelordner> kontaktordner_aus_json(const json& j, std::string_view konto);

// ---- tasks ----
struct Aufgabenliste {
  std::string id;
  std::string name;
  bool standard = false;
  bool markierte_mails = false;  // the list of flagged e-mails, not a task folder here
};
std::optional<Aufgabenliste> aufgabenliste_aus_json(const json& j);
std::expected<korbel_core::model::Task, std::string> aufgabe_aus_json(const json& j, std::string_view konto,
                                                                      const std::string& liste);
json aufgabe_nach_json(const korbel_core::model::Task& t);

// ---- notes ----
std::optional<korbel_core::model::Note> notiz_aus_json(const json& j, std::string_view konto);
json notiz_nach_json(const korbel_core::model::Note& n);

// ---- small readers shared by the mappings ----
const json* feld(const json& j, std::string_view name);
std::optional<std::string> text_feld(const json& j, std::string_view name);
const json* zeiger(const json& j, const char* pfad);
bool ist_html(const json& inhaltstyp);
// A meeting request, response or cancellation (`@odata.type` beginning with "#microsoft.graph.eventMessage").
bool ist_besprechung(const json& j);
bool leer_oder_blank(std::string_view text);

}  // namespace korbel_graph::modell
