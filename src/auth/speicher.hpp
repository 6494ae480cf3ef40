#pragma once
// The store that keeps a sign-in across restarts in the desktop keychain. Only the refresh token is kept, as the
// compact JSON record {"refresh_token":"…"}, cut into pieces of at most 2,496 bytes of UTF-16 and spread over up
// to 32 keychain items of the service "KORBEL": the header item under the account name ("korbel/2 N G\n" and the
// first piece) and the piece items of generation G: "NAME#1" … "NAME#31" for a, "NAME#b1" … "NAME#b31" for b.
// A write puts its pieces into the generation the header does not name, switches with the header (its one last
// write, which names them) and only then removes the other generation's pieces, so a reader sees the old record
// or the whole new one, whenever the writer stops. Records of the older form "korbel/1 N\n" (their pieces are
// generation a) still read and take the new form at their next write. Writers of one account take turns.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/fehler.hpp"
#include "auth/flow.hpp"

namespace korbel_plattform::schluesselbund {
class Schluesselbund;
}

namespace korbel_auth::speicher {

inline constexpr std::string_view dienstname = "KORBEL";
inline constexpr std::size_t hoechste_stuecke = 32;
inline constexpr std::size_t stueckgroesse_utf16 = 2496;

// The stored sign-ins, keyed by account name of free form.
class TokenSpeicher {
 public:
  virtual ~TokenSpeicher() = default;
  // The record under the name as an Anmeldung without access token and with expiry 0; none when absent.
  virtual std::expected<std::optional<flow::Anmeldung>, AuthError> lesen(std::string_view konto) = 0;
  // Creates or replaces the record under the sign-in's own `konto`.
  virtual std::expected<void, AuthError> schreiben(const flow::Anmeldung& anmeldung) = 0;
  virtual std::expected<void, AuthError> loeschen(std::string_view konto) = 0;
};

// The two sets of piece item names.
enum class Generation : char { A = 'a', B = 'b' };

// One keychain item of the store.
struct Eintrag {
  std::string dienst;
  std::string konto;
};

class Anmeldespeicher final : public TokenSpeicher {
 public:
  explicit Anmeldespeicher(std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> schluesselbund);

  std::expected<std::optional<flow::Anmeldung>, AuthError> lesen(std::string_view konto) override;
  std::expected<void, AuthError> schreiben(const flow::Anmeldung& anmeldung) override;
  std::expected<void, AuthError> loeschen(std::string_view konto) override;
  // Creates or replaces the record under `konto`, whatever the sign-in's own account says (a refresh whose ID
  // token spells the account differently stays under the name it was read with).
  std::expected<void, AuthError> ablegen(std::string_view konto, const flow::Anmeldung& anmeldung);

  // Item n of an account: 0 the header, else piece item n of the generation.
  Eintrag eintrag(std::string_view konto, std::size_t n, Generation g = Generation::A) const;
  std::expected<std::optional<std::string>, AuthError> stueck_lesen(std::string_view konto, std::size_t n,
                                                                    Generation g = Generation::A);
  // Deletes item n; tells whether it existed.
  std::expected<bool, AuthError> stueck_loeschen(std::string_view konto, std::size_t n, Generation g = Generation::A);

 private:
  std::expected<void, AuthError> stueck_schreiben(std::string_view konto, std::size_t n, Generation g,
                                                  std::string_view text);
  // The record's JSON text; none when there is no header item.
  std::expected<std::optional<std::string>, AuthError> text_lesen(std::string_view konto);
  // Deletes the generation's piece items from `ab` upwards (schluesselbund::reihe_entfernen).
  std::expected<void, AuthError> generation_raeumen(std::string_view konto, Generation g, std::size_t ab,
                                                    bool mit_luecken);

  std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> schluesselbund_;
};

// The record cut into pieces of at most `groesse` bytes of UTF-16; a character is never split.
std::vector<std::string> zerlegen(std::string_view text, std::size_t groesse = stueckgroesse_utf16);

}  // namespace korbel_auth::speicher
