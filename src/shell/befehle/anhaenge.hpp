// The attachment and file commands: saving, opening, providing and dragging an attachment, opening links and
// showing folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/befehl.hpp"

namespace korbel::befehle {

/// The bytes of the attachment named by the call's `konto`, `id` and `anhang`, fetched through the core while
/// holding it. Command rows of class job run this on the blocking pool already.
std::expected<std::string, std::string> anhang_holen(Ruf& ruf);

Ergebnis anhang_ablegen(Ruf& ruf);
Ergebnis anhang_oeffnen(Ruf& ruf);
Ergebnis anhang_bereitstellen(Ruf& ruf);
Ergebnis anhang_ziehen(Ruf& ruf);
/// How long `anhang_ziehen` waits for the UI thread to begin the drag.
inline constexpr std::chrono::milliseconds kZiehFrist{10'000};
/// Has the running front-end begin dragging `datei` (already checked) out of the window `fenster`, on its UI
/// thread; waits at most `frist` for the drag to begin.
Ergebnis datei_ziehen_lassen(const std::string& fenster, const std::filesystem::path& datei,
                             std::chrono::milliseconds frist);
Ergebnis link_oeffnen(Ruf& ruf);
Ergebnis ordner_zeigen(Ruf& ruf);

}  // namespace korbel::befehle
