#pragma once
// Salutation analysis: whether a correspondent writes with "du" or with "Sie", read from the text of one received
// message by fixed, weighted rules (no model takes part), with the evidence found.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_agent::anrede {

enum class Anrede : std::uint8_t { du, sie };

// One piece of evidence.
struct Merkmal {
  std::string text;  // for display
  std::uint32_t gewicht = 0;
  bool sie = false;  // speaks for "Sie"
  friend bool operator==(const Merkmal&, const Merkmal&) = default;
};

enum class Sicherheit : std::uint8_t { Sicher, Vermutet, Offen };

struct AnredeBefund {
  std::vector<Merkmal> merkmale;
  Sicherheit sicherheit = Sicherheit::Offen;
  bool sie = false;  // meaningless when Offen

  Anrede form() const noexcept { return sie ? Anrede::sie : Anrede::du; }
};

// The finding on one message text; never fails, an empty text is Offen.
AnredeBefund anrede(std::string_view text);

// A copy of the text without its quoted history.
std::string ohne_zitat(std::string_view text);

}  // namespace korbel_agent::anrede
