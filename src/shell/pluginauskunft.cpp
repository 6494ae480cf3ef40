#include "shell/pluginauskunft.hpp"

#include "app/plugin/ablage.hpp"
#include "shell/pluginseiten.hpp"

namespace korbel::werkzeug {

std::expected<PluginStand, std::string> Ablageauskunft::laden(std::string_view kennung) const {
  auto p = korbel_app::plugin::laden(kennung);
  if (!p) return std::unexpected(p.error().text());
  return PluginStand{p->manifest.ui.has_value(), p->manifest.rechte, korbel_app::plugin::als_json(p->manifest)};
}

std::optional<std::string> Ablageauskunft::registriert(std::string_view kennung) const {
  for (const auto& [schema, paket] : pluginseiten::pakete()) {
    if (paket.manifest.kennung == kennung) return korbel_app::plugin::als_json(paket.manifest);
  }
  return std::nullopt;
}

}  // namespace korbel::werkzeug
