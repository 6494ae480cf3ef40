#pragma once
// Where a permitted tool call runs (read side, core or shell), the failure of a tool run, and the shared argument
// readers of the tools.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <expected>
#include <nlohmann/json.hpp>

#include "app/api/fehler.hpp"

namespace korbel_app::api {
class Api;
}
namespace korbel_app::sicht {
class Leser;
}

namespace korbel_app::werkzeugruf {

enum class Weg : int { Leser = 0, Kern = 1, Huelle = 2 };

// Destination of a tool call, from the name alone; unknown names go to the read side, which refuses them.
Weg weg(std::string_view name);

namespace ruffehler {
struct Kern {
  api::ApiError fehler;
};
struct Meldung {
  std::string text;
};
struct Huelle {
  std::string name;  // a tool the shell serves
};
}  // namespace ruffehler

class Ruffehler {
 public:
  using Art = std::variant<ruffehler::Kern, ruffehler::Meldung, ruffehler::Huelle>;
  Ruffehler(Art art) : art_(std::move(art)) {}  // NOLINT: implicit from each kind
  static Ruffehler meldung(std::string text) { return Ruffehler(ruffehler::Meldung{std::move(text)}); }
  const Art& art() const { return art_; }
  std::string text() const;

 private:
  Art art_;
};

// Trimmed string under `schluessel`, or empty text.
std::string text(const nlohmann::json& argumente, std::string_view schluessel);
// Trimmed non-empty string under `schluessel`, or "Das Feld „…" fehlt oder ist leer.".
std::expected<std::string, Ruffehler> pflicht(const nlohmann::json& argumente, std::string_view schluessel);
// JSON integer under `schluessel` that fits int64, or "Das Feld „…" fehlt oder ist keine Zahl.".
std::expected<int64_t, Ruffehler> zahl(const nlohmann::json& argumente, std::string_view schluessel);
// Non-empty trimmed strings of an array, or the comma-separated pieces of a string.
std::vector<std::string> liste(const nlohmann::json& argumente, std::string_view schluessel);
// `grenze` as 1 to 100, the default when missing or not a non-negative integer.
uint32_t grenze(const nlohmann::json& argumente, uint32_t standard);
// Plain text as HTML paragraphs, one <div> per line.
std::string absaetze(std::string_view klartext);

// "zeit.umrechnen": a local time in an IANA zone to an instant or back; ambiguous or missing local times are refused.
std::expected<nlohmann::json, Ruffehler> zeit_umrechnen(const nlohmann::json& argumente);

// Runs one of the core's tools (calendar, office functions, mail folders, contacts, tasks, notes). The caller holds
// the core's lock, then the reader's, and has already checked the rights and any approval. Result keys are sorted.
std::expected<nlohmann::json, Ruffehler> am_kern(api::Api& kern, sicht::Leser& leser, std::string_view name,
                                                 const nlohmann::json& argumente, int64_t jetzt_ms);

// Runs one of the read side's tools (mail, calendar span, contact, task and note readers, time) on `leser`. Mail
// changes are only queued in the outbox under `jetzt_ms`. The caller holds the reader's lock and has already checked
// the rights and any approval. Result keys are sorted.
std::expected<nlohmann::json, Ruffehler> am_leser(sicht::Leser& leser, std::string_view name,
                                                  const nlohmann::json& argumente, int64_t jetzt_ms);

}  // namespace korbel_app::werkzeugruf
