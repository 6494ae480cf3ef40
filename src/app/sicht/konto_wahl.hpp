#pragma once
// How the reader's operations pick their account: the current one from the setting `ms_konto` (read anew on every
// call, kept as stored, the empty text when missing or blank), or the one the caller names.
#include <optional>
#include <string>
#include <string_view>

#include "app/api/fehler.hpp"
#include "store/store.hpp"

// Binds the value of an expected-returning expression, or returns its error as ApiError.
#define KORBEL_PIM_LESEN(ziel, ausdruck)                                                           \
  auto ziel##_e = (ausdruck);                                                                      \
  if (!ziel##_e) return std::unexpected(::korbel_app::api::ApiError(std::move(ziel##_e.error()))); \
  auto ziel = std::move(*ziel##_e)
// Returns the error of an expected-returning expression as ApiError.
#define KORBEL_PIM_PRUEFEN(ausdruck) \
  if (auto r_ = (ausdruck); !r_) return std::unexpected(::korbel_app::api::ApiError(std::move(r_.error())))

namespace korbel_app::sicht::konto_wahl {

api::ApiErgebnis<std::string> aktuell(korbel_store::Store& store);
// The given account as passed, else the current one.
api::ApiErgebnis<std::string> wie_gegeben(korbel_store::Store& store, std::optional<std::string_view> konto);
// The given account trimmed when it is not blank, else the current one.
api::ApiErgebnis<std::string> getrimmt(korbel_store::Store& store, std::optional<std::string_view> konto);

}  // namespace korbel_app::sicht::konto_wahl
