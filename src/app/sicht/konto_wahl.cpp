#include "app/sicht/konto_wahl.hpp"

#include "basis/unicode.hpp"

namespace korbel_app::sicht::konto_wahl {

namespace unicode = korbel_basis::unicode;

api::ApiErgebnis<std::string> aktuell(korbel_store::Store& store) {
  auto wert = store.meta("ms_konto");
  if (!wert) return std::unexpected(api::ApiError(std::move(wert.error())));
  if (!*wert || unicode::trimmen(**wert).empty()) return std::string();
  return std::move(**wert);
}

api::ApiErgebnis<std::string> wie_gegeben(korbel_store::Store& store, std::optional<std::string_view> konto) {
  if (konto) return std::string(*konto);
  return aktuell(store);
}

api::ApiErgebnis<std::string> getrimmt(korbel_store::Store& store, std::optional<std::string_view> konto) {
  if (konto) {
    const auto t = unicode::trimmen(*konto);
    if (!t.empty()) return std::string(t);
  }
  return aktuell(store);
}

}  // namespace korbel_app::sicht::konto_wahl
