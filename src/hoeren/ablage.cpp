// The process-wide cache of the last loaded speech model.
#include <array>
#include <optional>
#include <system_error>

#include "basis/geschuetzt.hpp"
#include "hoeren/hoerer.hpp"

namespace korbel_hoeren {

namespace fs = std::filesystem;

namespace {

// A model is the same as long as its three files keep their paths, modification times and sizes.
struct Stand {
  std::array<fs::path, 3> pfade;
  std::array<fs::file_time_type, 3> zeiten;
  std::array<std::uintmax_t, 3> groessen{};
  friend bool operator==(const Stand&, const Stand&) = default;
};

std::optional<Stand> stand(const fs::path& gewichte, const fs::path& wortschatz, const fs::path& aufbau) {
  Stand s{{gewichte, wortschatz, aufbau}, {}, {}};
  for (std::size_t i = 0; i < 3; ++i) {
    std::error_code ec;
    s.zeiten[i] = fs::last_write_time(s.pfade[i], ec);
    if (ec) return std::nullopt;
    s.groessen[i] = fs::file_size(s.pfade[i], ec);
    if (ec) return std::nullopt;
  }
  return s;
}

struct Ablage {
  std::optional<Stand> stand;
  std::shared_ptr<const Hoerer> hoerer;
};

korbel_basis::Geschuetzt<Ablage>& ablage() {
  static korbel_basis::Geschuetzt<Ablage> a;
  return a;
}

}  // namespace

std::expected<std::shared_ptr<const Hoerer>, HoerFehler> Hoerer::geteilt(const fs::path& gewichte,
                                                                         const fs::path& wortschatz,
                                                                         const fs::path& aufbau) {
  auto zugriff = ablage().sperren();
  if (!zugriff) return std::unexpected(HoerFehler::rechnen(zugriff.error().text()));
  Ablage& a = **zugriff;
  const auto jetzt = stand(gewichte, wortschatz, aufbau);
  if (jetzt && a.stand == jetzt && a.hoerer) return a.hoerer;
  // Let go of the old model before loading the next, so that two never sit in memory because of the cache.
  a = {};
  auto geladen = laden(gewichte, wortschatz, aufbau);
  if (!geladen) return std::unexpected(std::move(geladen.error()));
  a.hoerer = std::make_shared<const Hoerer>(std::move(*geladen));
  a.stand = jetzt;
  return a.hoerer;
}

void Hoerer::ablage_leeren() {
  if (auto zugriff = ablage().sperren()) **zugriff = {};
}

}  // namespace korbel_hoeren
