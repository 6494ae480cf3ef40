#include "app/sicht/leser.hpp"

#include <system_error>

namespace korbel_app::sicht {

api::ApiErgebnis<Leser> Leser::oeffnen(const std::filesystem::path& datenverzeichnis) {
  std::error_code ec;
  std::filesystem::create_directories(datenverzeichnis, ec);
  if (ec) return std::unexpected(api::ApiError::ablage(ec.message()));
  auto store = korbel_store::Store::open((datenverzeichnis / "korbel.db").string());
  if (!store) return std::unexpected(api::ApiError(std::move(store.error())));
  return Leser(std::move(*store));
}

api::ApiErgebnis<Leser> Leser::fluechtig() {
  auto store = korbel_store::Store::open_in_memory();
  if (!store) return std::unexpected(api::ApiError(std::move(store.error())));
  return Leser(std::move(*store));
}

}  // namespace korbel_app::sicht
