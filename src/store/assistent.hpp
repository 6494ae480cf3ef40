#pragma once
// Records of the assistant's two ledgers in the store: cached results per message and kind, and token usage.
#include <cstdint>
#include <string>

namespace korbel_store {

// A cached assistant result.
struct AssistAblage {
  std::string art;
  std::string inhalt;
  std::string modell;
  int64_t wann_ms = 0;
  friend bool operator==(const AssistAblage&, const AssistAblage&) = default;
};

// Token usage of one account and occasion.
struct VerbrauchZeile {
  std::string konto;
  std::string anlass;
  int64_t eingabe_token = 0;
  int64_t ausgabe_token = 0;
  int64_t anzahl = 0;  // number of calls
  friend bool operator==(const VerbrauchZeile&, const VerbrauchZeile&) = default;
};

struct VerbrauchSumme {
  int64_t eingabe_token = 0;
  int64_t ausgabe_token = 0;
  int64_t anzahl = 0;
  friend bool operator==(const VerbrauchSumme&, const VerbrauchSumme&) = default;
};

}  // namespace korbel_store
