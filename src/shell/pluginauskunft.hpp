// What the tool layer learns about installed plug-ins: the manifest on disk now, and the one its pages were
// registered with at start.
#pragma once

#include "shell/werkzeug.hpp"

namespace korbel::werkzeug {

class Ablageauskunft : public PluginAuskunft {
 public:
  std::expected<PluginStand, std::string> laden(std::string_view kennung) const override;
  std::optional<std::string> registriert(std::string_view kennung) const override;
};

}  // namespace korbel::werkzeug
