#include "shell/editor/zustand.hpp"

#include <mutex>

namespace korbel::editor {
namespace {
std::mutex sperre;
}

namespace {
EditorPaket als_stand(std::expected<Geladen, std::string> g) {
  if (!g) return g.error();
  return std::make_shared<const Geladen>(std::move(*g));
}
}  // namespace

EditorPaket paket_suchen() { return als_stand(laden()); }

EditorPaket paket_suchen_in(const std::filesystem::path& wurzel) { return als_stand(laden(wurzel)); }

std::shared_ptr<korbel_app::bearbeitung::Bearbeitungen> bearbeitungen_von(AppState& s) {
  std::lock_guard lock(sperre);
  if (!s.bearbeitungen) s.bearbeitungen = korbel_app::bearbeitung::Bearbeitungen::neu();
  return s.bearbeitungen;
}

std::shared_ptr<const EditorPaket> paket_von(AppState& s) {
  std::lock_guard lock(sperre);
  if (!s.editor_paket) s.editor_paket = std::make_shared<const EditorPaket>(paket_suchen());
  return s.editor_paket;
}

Geteilt<Schriften> schriften_von(AppState& s) {
  std::lock_guard lock(sperre);
  if (!s.schriften) s.schriften = geteilt<Schriften>();
  return s.schriften;
}

}  // namespace korbel::editor
