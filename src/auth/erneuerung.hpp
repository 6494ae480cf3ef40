#pragma once
// Refreshing the sign-in of an account, one refresh at a time per account. Several token sources may find the
// same account's access token due at once (the main mailbox and shared mailboxes opened with its sign-in); with a
// rotating refresh token only the first of parallel refreshes would succeed, and parallel keychain writes would
// interleave the pieces of two records. The account's lock therefore covers the grant and the keychain write,
// and a caller that waited for it takes the sign-in its predecessor just made.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "auth/fehler.hpp"
#include "auth/flow.hpp"
#include "auth/speicher.hpp"
#include "basis/uhr.hpp"

namespace korbel_auth::erneuerung {

// Validity an access token must still have to be handed out without a refresh.
inline constexpr std::int64_t vorlauf_ms = 300'000;

// Shared by every token source of the process; safe for concurrent use.
class Erneuerer {
 public:
  Erneuerer(std::shared_ptr<const flow::Anmelder> anmelder, std::shared_ptr<speicher::Anmeldespeicher> speicher,
            korbel_basis::Uhr uhr = korbel_basis::system_uhr());

  // A sign-in of `konto` whose access token is valid for more than vorlauf_ms: the one another caller made while
  // this one waited, when `bekannt` (a cached sign-in or the stored record) holds a refresh token already redeemed
  // here; otherwise a fresh refresh of `bekannt` (a new interactive sign-in, for instance). The new refresh
  // token is stored under `konto`, the name the record is read with, before the lock is released.
  std::expected<flow::Anmeldung, AuthError> erneuern(std::string_view konto, const flow::Anmeldung& bekannt);

 private:
  struct Konto {
    std::mutex sperre;
    std::optional<flow::Anmeldung> zuletzt;  // the newest sign-in made here
    std::deque<std::string> eingeloest;      // digests of the refresh tokens redeemed here, newest last
  };
  std::shared_ptr<Konto> konto_fuer(std::string_view konto);

  std::shared_ptr<const flow::Anmelder> anmelder_;
  std::shared_ptr<speicher::Anmeldespeicher> speicher_;
  korbel_basis::Uhr uhr_;
  std::mutex konten_sperre_;
  std::map<std::string, std::shared_ptr<Konto>, std::less<>> konten_;
};

}  // namespace korbel_auth::erneuerung
