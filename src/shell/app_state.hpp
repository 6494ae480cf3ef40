// AppState: the one application state of the desktop process. Start-up builds it once; every command
// reads it through the dispatcher. Each field is a shared handle (a value behind its own poisonable lock,
// or an atomic) that commands may copy into the jobs they start; no field is ever replaced.
//
// Lock order where two are held at once: `kern` first, then one of `fortschritt`, `hinweis`,
// `letzter_status`. `status` and `suche` take `leser` without holding `kern`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/api.hpp"
#include "app/dto.hpp"
#include "app/sicht/leser.hpp"
#include "basis/geschuetzt.hpp"

namespace korbel_agent::provider {
class LlmProvider;
}

// Parts of the state whose subsystems come later. Their handles stay empty until those subsystems make
// them at start-up (see README "Application state").
namespace korbel {
class Anmeldedienst;
namespace mcp {
class Zustand;
}
namespace werkzeug {
class Offene;
}
namespace editor {
struct Geladen;
class Schriften;
}  // namespace editor
struct PluginHolStandDto;
}  // namespace korbel
namespace korbel_app::uebernahme {
class Uebernahmen;
}
namespace korbel_app::bearbeitung {
class Bearbeitungen;
}

namespace korbel {

template <class T>
using Geteilt = std::shared_ptr<korbel_basis::Geschuetzt<T>>;

template <class T, class... A>
Geteilt<T> geteilt(A&&... a) {
  return std::make_shared<korbel_basis::Geschuetzt<T>>(T(std::forward<A>(a)...));
}

using Leser = korbel_app::sicht::Leser;
using Kern = korbel_app::api::Kern;
using ModellSlot = std::optional<std::shared_ptr<korbel_agent::provider::LlmProvider>>;
/// A long-running background loop (mail watcher, discovery); dropping or resetting it asks it to stop.
using Hintergrundgriff = std::jthread;
/// The editor package found at start, or the German text why it could not be loaded.
using EditorPaket = std::variant<std::shared_ptr<const editor::Geladen>, std::string>;

struct AppState {
  std::shared_ptr<mcp::Zustand> mcp;
  std::shared_ptr<Kern> kern;
  Geteilt<korbel_app::dto::FortschrittDto> fortschritt;
  std::shared_ptr<Anmeldedienst> anmeldedienst;
  std::filesystem::path verzeichnis;
  /// The same handle as `leser` when the second reader could not be opened.
  Geteilt<Leser> leser_hintergrund;
  std::shared_ptr<werkzeug::Offene> offene;
  Geteilt<Leser> leser;
  Geteilt<bool> modell_gesetzt;
  Geteilt<ModellSlot> modell;
  Geteilt<std::optional<std::string>> hinweis;
  /// Told each notice the window fetched (none: nobody waits for that).
  std::function<void(const std::string&)> hinweis_gezeigt;
  /// Why the program runs on a store in memory: the notice start-up set when the data directory's file could not
  /// be opened. Set before the dispatcher exists and never changed, so a later notice cannot take it away: the
  /// status answers it for the whole session.
  std::optional<std::string> fluechtig_grund;
  /// Why the data directory's file is damaged, once a call met a damaged page of it (none before; the handle may be
  /// missing where no start-up ran). The status answers it like `fluechtig_grund`.
  Geteilt<std::optional<std::string>> schaden_grund;
  std::shared_ptr<std::atomic<std::uint64_t>> stand;
  Geteilt<std::optional<Hintergrundgriff>> push_haupt;
  Geteilt<std::vector<Hintergrundgriff>> push_geteilt;
  Geteilt<std::optional<Hintergrundgriff>> entdeckung;
  Geteilt<std::optional<korbel_app::dto::StatusDto>> letzter_status;
  std::shared_ptr<std::atomic<std::uint64_t>> vordergrund;
  std::shared_ptr<korbel_app::uebernahme::Uebernahmen> uebernahmen;
  std::shared_ptr<korbel_app::bearbeitung::Bearbeitungen> bearbeitungen;
  std::shared_ptr<const EditorPaket> editor_paket;
  Geteilt<editor::Schriften> schriften;
  Geteilt<PluginHolStandDto> plugin_hol_stand;
};

/// The program's one application state, registered by start-up before the front-end starts; none before.
/// For work that reaches the state through the running application only (agent worker, MCP server task).
AppState* programmzustand();
void programmzustand_setzen(AppState* zustand);

/// Replaces the background notice; a poisoned notice is left as it is.
void hinweis_setzen(const Geteilt<std::optional<std::string>>& hinweis, std::string text);

/// Raises the change counter by one after background work changed what the lists show.
inline void stand_erhoehen(AppState& s) { s.stand->fetch_add(1, std::memory_order_seq_cst); }

}  // namespace korbel
