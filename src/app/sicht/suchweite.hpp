#pragma once
// The scope of a mail search: one folder of one account, every folder of one account, or every account.
#include <cstdint>
#include <string_view>

namespace korbel_app::sicht {

class Suchweite {
 public:
  enum Wert : std::uint8_t { Ordner, Konto, Alles };

  constexpr Suchweite(Wert wert = Konto) noexcept : wert_(wert) {}  // NOLINT: implicit from a value on purpose

  // The user's choice: trimmed and compared without regard to ASCII case, "ordner" gives Ordner, "alles" gives
  // Alles, every other text (the empty one too) Konto. Never fails.
  static Suchweite aus_text(std::string_view text) noexcept;

  constexpr Wert wert() const noexcept { return wert_; }
  friend constexpr bool operator==(Suchweite, Suchweite) noexcept = default;

 private:
  Wert wert_;
};

}  // namespace korbel_app::sicht
