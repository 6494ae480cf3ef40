// The performance-log commands: its state (`ProtokollDto`), showing its folder, and the user's marker lines.
#pragma once

#include <cstdint>
#include <string>

#include "shell/befehl.hpp"

namespace korbel {

/// The state of the performance log: its path as display text (empty without one), the lines handed to it
/// since start and the longest UI-thread stall in milliseconds.
struct ProtokollDto {
  std::string pfad;
  std::uint64_t zeilen = 0;
  std::int64_t laengsteBlockadeMs = 0;
};

/// {"pfad":…,"zeilen":…,"laengsteBlockadeMs":…}
std::string protokoll_json(const ProtokollDto& d);

namespace befehle {
Ergebnis protokoll_stand(Ruf& ruf);
Ergebnis protokoll_zeigen(Ruf& ruf);
Ergebnis protokoll_marke(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
