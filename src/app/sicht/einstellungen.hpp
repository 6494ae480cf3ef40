#pragma once
// The values of the UI preferences the reader keeps in the store: the assistant's scope per mailbox, the length of
// its texts, and the colour form "#rrggbb".
#include <cstdint>
#include <string_view>

namespace korbel_app::sicht {

// The assistant's scope for one mailbox: nothing, only when the user starts it, or also in the background.
class KiUmfang {
 public:
  enum Wert : std::uint8_t { Aus, Knopf, Voll };

  constexpr KiUmfang(Wert wert = Knopf) noexcept : wert_(wert) {}  // NOLINT: implicit from a value on purpose

  // Trimmed and compared in ASCII lower case: "aus" and "voll" name themselves, every other text gives Knopf.
  static KiUmfang aus_text(std::string_view text) noexcept;
  // "aus", "knopf", "voll".
  std::string_view text() const noexcept;

  constexpr Wert wert() const noexcept { return wert_; }
  friend constexpr bool operator==(KiUmfang, KiUmfang) noexcept = default;

 private:
  Wert wert_;
};

// The preferred length of the assistant's texts.
class KiLaenge {
 public:
  enum Wert : std::uint8_t { Kurz, Mittel, Lang };

  constexpr KiLaenge(Wert wert = Mittel) noexcept : wert_(wert) {}  // NOLINT: implicit from a value on purpose

  // Exactly "kurz" or "lang"; every other text gives Mittel.
  static KiLaenge aus_text(std::string_view text) noexcept;
  // "kurz", "mittel", "lang".
  std::string_view text() const noexcept;

  constexpr Wert wert() const noexcept { return wert_; }
  friend constexpr bool operator==(KiLaenge, KiLaenge) noexcept = default;

 private:
  Wert wert_;
};

// True exactly for "#" followed by six hexadecimal digits (either case).
bool ist_farbwert(std::string_view text) noexcept;

}  // namespace korbel_app::sicht
