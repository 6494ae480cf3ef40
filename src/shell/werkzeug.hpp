#pragma once
// Plug-in tool calls in the shell: a plug-in's rights, the approval question of a consequential call, the
// registry of calls waiting for the user's consent, and the answer shapes of the plug-in tool command.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/werkzeuge.hpp"
#include "basis/uhr.hpp"

namespace korbel::werkzeug {

// What the tool layer needs to know about an installed plug-in.
struct PluginStand {
  bool hat_ui = false;
  std::vector<std::string> rechte;  // the manifest's `rechte` names
  std::string manifest;             // the manifest as loaded now, canonical text
};

// The plug-in loader and the page registry of start-up, behind an interface so the check runs without them.
class PluginAuskunft {
 public:
  virtual ~PluginAuskunft() = default;
  virtual std::expected<PluginStand, std::string> laden(std::string_view kennung) const = 0;
  // The manifest this plug-in's pages were registered with at start-up, if any.
  virtual std::optional<std::string> registriert(std::string_view kennung) const = 0;
};

// The rights a plug-in holds; a plug-in whose pages changed since start-up holds none until a restart.
std::expected<std::vector<korbel_app::werkzeuge::Recht>, std::string> rechte_von(std::string_view kennung,
                                                                                 const PluginAuskunft& auskunft);

// The German question shown before a consequential call runs. Never fails; missing arguments give empty parts.
std::string frage_text(std::string_view name, const nlohmann::json& argumente);

struct Rueckfrage {
  std::string marke;
  std::string werkzeug;
  std::string text;
};
nlohmann::ordered_json als_json(const Rueckfrage& frage);

// Answer of a plug-in tool call: a result, or a question; the absent one is written as null.
struct Rufantwort {
  std::optional<nlohmann::json> ergebnis;
  std::optional<Rueckfrage> rueckfrage;
};
nlohmann::ordered_json als_json(const Rufantwort& antwort);

// One plug-in call waiting for approval; its arguments are the ones that run on consent.
struct Offen {
  std::string kennung;  // the plug-in
  std::string werkzeug;
  nlohmann::json argumente;
  int64_t zeit_ms = 0;
};

// Where an answer to a question came from; only the main window may give consent.
enum class Herkunft { Hauptfenster, Pluginseite };

// The registry of open calls. Marks are random (128 bits), so consent for one call can never run another.
class Offene {
 public:
  static constexpr int64_t kLebensdauerMs = 300'000;

  explicit Offene(korbel_basis::Uhr uhr = korbel_basis::system_uhr()) : uhr_(std::move(uhr)) {}

  // Stores the call under a fresh mark and gives the question for it; drops calls that are too old first.
  Rueckfrage einstellen(Offen offen);
  // An answer, consent or refusal: removes the call whatever its age and gives it back with its stored arguments,
  // unless it is no longer open or the answer does not come from the main window. Age counts only when a new call
  // is stored, so a question stays answerable for at least `kLebensdauerMs`.
  std::expected<Offen, std::string> beantworten(std::string_view marke, Herkunft herkunft);
  // Refusal: removes the call; false when it was not open.
  bool ablehnen(std::string_view marke);
  size_t anzahl() const;

 private:
  korbel_basis::Uhr uhr_;
  mutable std::mutex mutex_;
  std::map<std::string, Offen, std::less<>> offen_;
};

// "wz-" followed by 32 lower-case hex digits of fresh random bits.
std::string neue_marke();

}  // namespace korbel::werkzeug
