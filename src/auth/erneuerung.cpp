#include "auth/erneuerung.hpp"

#include <algorithm>

#include "basis/sha256.hpp"

namespace korbel_auth::erneuerung {
namespace {

// Redeemed refresh tokens remembered per account; enough for every cache that may still hold an older one.
constexpr std::size_t gemerkte_tokens = 16;

std::string fingerabdruck(std::string_view token) { return korbel_basis::sha256::hex(token); }

}  // namespace

Erneuerer::Erneuerer(std::shared_ptr<const flow::Anmelder> anmelder,
                     std::shared_ptr<speicher::Anmeldespeicher> speicher, korbel_basis::Uhr uhr)
    : anmelder_(std::move(anmelder)), speicher_(std::move(speicher)), uhr_(std::move(uhr)) {}

std::shared_ptr<Erneuerer::Konto> Erneuerer::konto_fuer(std::string_view konto) {
  std::lock_guard lock(konten_sperre_);
  auto it = konten_.find(konto);
  if (it == konten_.end()) it = konten_.emplace(std::string(konto), std::make_shared<Konto>()).first;
  return it->second;
}

std::expected<flow::Anmeldung, AuthError> Erneuerer::erneuern(std::string_view konto, const flow::Anmeldung& bekannt) {
  const auto eintrag = konto_fuer(konto);
  std::lock_guard lock(eintrag->sperre);
  const auto jetzt = [&] { return std::max<std::int64_t>(uhr_(), 0); };
  const auto& zuletzt = eintrag->zuletzt;
  const bool ueberholt = zuletzt && (bekannt.refresh_token == zuletzt->refresh_token ||
                                     std::ranges::find(eintrag->eingeloest, fingerabdruck(bekannt.refresh_token)) !=
                                         eintrag->eingeloest.end());
  if (ueberholt && jetzt() + vorlauf_ms < zuletzt->laeuft_ab_ms) return *zuletzt;
  // A rotating service has voided the refresh tokens redeemed here; only the newest one still counts.
  const flow::Anmeldung basis = ueberholt ? *zuletzt : bekannt;
  auto neu = anmelder_->erneuern(basis, jetzt());
  if (!neu) return neu;
  if (auto r = speicher_->ablegen(konto, *neu); !r) return std::unexpected(std::move(r.error()));
  if (neu->refresh_token != basis.refresh_token) {
    eintrag->eingeloest.push_back(fingerabdruck(basis.refresh_token));
    if (eintrag->eingeloest.size() > gemerkte_tokens) eintrag->eingeloest.pop_front();
  }
  eintrag->zuletzt = *neu;
  return neu;
}

}  // namespace korbel_auth::erneuerung
