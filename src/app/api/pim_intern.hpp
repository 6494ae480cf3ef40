#pragma once
// Helpers shared by the core's calendar, contact, task and note writes; not part of the core's interface.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/api.hpp"

namespace korbel_app::api::pim {

// The calendar window the local copy holds: 31 days back, 366 days ahead of now.
inline constexpr std::int64_t kalender_zurueck = 2'678'400'000;
inline constexpr std::int64_t kalender_voraus = 31'622'400'000;

inline std::unexpected<ApiError> ungueltig(std::string text) {
  return std::unexpected(ApiError::ungueltig(std::move(text)));
}

inline std::unexpected<ApiError> speicher(korbel_store::StoreError fehler) {
  return std::unexpected(ApiError(std::move(fehler)));
}

inline std::unexpected<ApiError> anbieter(korbel_core::error::Error fehler) {
  return std::unexpected(ApiError::anbieter(std::move(fehler)));
}

}  // namespace korbel_app::api::pim
