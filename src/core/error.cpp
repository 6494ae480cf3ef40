#include "core/error.hpp"

#include <fmt/core.h>

#include "basis/json/fehler.hpp"
#include "core/wartezeit.hpp"

namespace korbel_core::error {
namespace {

template <class... F>
struct Besuch : F... {
  using F::operator()...;
};
template <class... F>
Besuch(F...) -> Besuch<F...>;

std::string zitiert(const std::string& text) { return korbel_basis::json::debug_zitat(text); }

}  // namespace

std::string Error::text() const {
  return std::visit(
      Besuch{
          [](const Network& e) { return "Netzwerkfehler: " + e.text; },
          [](const Timeout& e) { return fmt::format("Zeitüberschreitung nach {} ms", e.ms); },
          [](const Server& e) { return fmt::format("Der Server meldet einen Fehler ({}): {}", e.status, e.message); },
          [](const RateLimited& e) {
            return fmt::format("Zu viele Anfragen, frühestens in {} s erneut", wartezeit_begrenzt(e.retry_after_secs));
          },
          [](const Auth& e) { return "Anmeldung erforderlich: " + e.text; },
          [](const NotFound& e) { return "Nicht gefunden: " + e.text; },
          [](const Protocol& e) { return "Unerwartete Antwort des Anbieters: " + e.text; },
          [](const Unsupported& e) { return "Nicht unterstützt: " + e.text; },
          [](const Other& e) { return e.text; },
      },
      art_);
}

std::string Error::debug() const {
  return std::visit(Besuch{
                        [](const Network& e) { return "Network(" + zitiert(e.text) + ")"; },
                        [](const Timeout& e) { return fmt::format("Timeout({})", e.ms); },
                        [](const Server& e) {
                          return fmt::format("Server {{ status: {}, message: {} }}", e.status, zitiert(e.message));
                        },
                        [](const RateLimited& e) {
                          return fmt::format("RateLimited {{ retry_after_secs: {} }}", e.retry_after_secs);
                        },
                        [](const Auth& e) { return "Auth(" + zitiert(e.text) + ")"; },
                        [](const NotFound& e) { return "NotFound(" + zitiert(e.text) + ")"; },
                        [](const Protocol& e) { return "Protocol(" + zitiert(e.text) + ")"; },
                        [](const Unsupported& e) { return "Unsupported(" + zitiert(e.text) + ")"; },
                        [](const Other& e) { return "Other(" + zitiert(e.text) + ")"; },
                    },
                    art_);
}

bool Error::ist_voruebergehend() const noexcept {
  if (ist<Network>() || ist<Timeout>() || ist<RateLimited>()) return true;
  if (const auto* s = als<Server>()) return s->status >= 500;
  return false;
}

bool Error::nicht_erreicht() const noexcept {
  if (ist<Network>() || ist<Timeout>() || ist<RateLimited>()) return true;
  if (const auto* s = als<Server>()) return s->status == 502 || s->status == 503 || s->status == 504;
  return false;
}

bool Error::ausgang_ungewiss() const noexcept {
  return ist<Network>() || ist<Timeout>() || ist<Protocol>() || ist<Other>();
}

}  // namespace korbel_core::error
