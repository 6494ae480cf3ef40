// Plug-in commands: the installed list, licence texts, installing (in the background, with progress), checking,
// update offers and removal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/app_state.hpp"

#include "shell/befehl.hpp"

namespace korbel {

/// The state of the latest plug-in installation; one per process.
struct PluginHolStandDto {
  bool laeuft = false;
  std::string phase = {};
  std::uint64_t geholt = 0;
  std::uint64_t gesamt = 0;
  std::string text = {};
  std::string klage = {};
  std::string fassung = {};
  bool neustart = false;
  /// The publisher key's fingerprint of the latest successful installation, and whether it was trusted anew.
  std::string herausgeber = {};
  bool neu_vertraut = false;
};

std::string als_json(const PluginHolStandDto& d);

/// Runs the background installation `arbeit`; whatever way it ends, the state no longer says it runs: a fault
/// that escapes it is recorded as a failed installation.
void einspielen_ueberwacht(const Geteilt<PluginHolStandDto>& stand, const std::function<void()>& arbeit);

namespace befehle {
Ergebnis plugin_liste(Ruf& ruf);
Ergebnis plugin_lizenzdatei(Ruf& ruf);
Ergebnis plugin_einspielen(Ruf& ruf);
Ergebnis plugin_hol_stand(Ruf& ruf);
Ergebnis plugin_pruefen(Ruf& ruf);
Ergebnis plugin_nachschub(Ruf& ruf);
Ergebnis plugin_entfernen(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
