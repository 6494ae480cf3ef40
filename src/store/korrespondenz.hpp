#pragma once
// Records of what the store learns about correspondents: recipient suggestions and the remembered form of address
// ("du" or "Sie") per account and address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korbel_store {

// One recipient suggestion.
struct BekannteAdresse {
  std::string adresse;
  std::optional<std::string> name;
  friend bool operator==(const BekannteAdresse&, const BekannteAdresse&) = default;
};

enum class Anrede { du, sie };

// Where a remembered form came from: set by the user, or inferred from earlier mail.
enum class AnredeHerkunft { gesetzt, erschlossen };

// "erschlossen" (trimmed, any ASCII case) names erschlossen; every other text names gesetzt.
AnredeHerkunft anrede_herkunft_aus_text(std::string_view text);
// "du" / "sie" and "gesetzt" / "erschlossen", the spellings of the table.
std::string_view anrede_text(Anrede a) noexcept;
std::string_view anrede_herkunft_text(AnredeHerkunft h) noexcept;

struct AnredeEintrag {
  std::string adresse;  // the normalised key of the address
  Anrede anrede = Anrede::sie;
  AnredeHerkunft herkunft = AnredeHerkunft::gesetzt;
  int64_t wann_ms = 0;
  friend bool operator==(const AnredeEintrag&, const AnredeEintrag&) = default;
};

}  // namespace korbel_store
