#pragma once
// The editor's handles in the application state. Start-up fills them; states built without them (tests,
// tools) get them here, once: an empty session registry, the package looked up now, no catalogue.
#include <memory>

#include "shell/app_state.hpp"
#include "shell/editor/seiten.hpp"

namespace korbel::editor {

std::shared_ptr<korbel_app::bearbeitung::Bearbeitungen> bearbeitungen_von(AppState& s);
std::shared_ptr<const EditorPaket> paket_von(AppState& s);
Geteilt<Schriften> schriften_von(AppState& s);

/// The package found at start in the plug-in root (or in `wurzel`), or the German text why not.
EditorPaket paket_suchen();
EditorPaket paket_suchen_in(const std::filesystem::path& wurzel);

}  // namespace korbel::editor
