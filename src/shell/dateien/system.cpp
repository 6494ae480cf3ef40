#include "shell/dateien/system.hpp"

#include <array>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "basis/unicode.hpp"

namespace korbel {
namespace {

namespace uc = korbel_basis::unicode;

std::mutex oeffner_sperre;
std::shared_ptr<korbel_plattform::oeffnen::Oeffner>& oeffner_slot() {
  static std::shared_ptr<korbel_plattform::oeffnen::Oeffner> slot;
  return slot;
}

bool beginnt_ohne_gross(std::string_view text, std::string_view anfang) {
  if (text.size() <= anfang.size()) return false;  // the scheme alone is no address
  for (std::size_t i = 0; i < anfang.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != anfang[i]) return false;
  }
  return true;
}

bool zulaessig(std::string_view url) {
  for (std::size_t pos = 0; pos < url.size();) {
    const auto s = uc::naechster_skalar(url, pos);
    if (s.wert < 0x20 || (s.wert >= 0x7F && s.wert <= 0x9F) || s.wert == U'"' || s.wert == U'\'') return false;
    pos += s.laenge;
  }
  static constexpr std::array<std::string_view, 4> schemata{"https://", "http://", "mailto:", "tel:"};
  for (auto schema : schemata) {
    if (beginnt_ohne_gross(url, schema)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<korbel_plattform::oeffnen::Oeffner> systemoeffner() {
  std::lock_guard lock(oeffner_sperre);
  auto& slot = oeffner_slot();
  if (!slot) slot = korbel_plattform::oeffnen::desktop();
  return slot;
}

void systemoeffner_setzen(std::shared_ptr<korbel_plattform::oeffnen::Oeffner> oeffner) {
  std::lock_guard lock(oeffner_sperre);
  oeffner_slot() = std::move(oeffner);
}

std::expected<void, std::string> link_oeffnen(std::string_view url) {
  const std::string_view getrimmt = uc::trimmen(url);
  if (!zulaessig(getrimmt)) {
    return std::unexpected(
        fmt::format("„{}“ ist keine Adresse, die Vexo Pavon öffnet.", uc::erste_skalare(getrimmt, 80)));
  }
  return im_standardprogramm_oeffnen(std::string(getrimmt));
}

std::expected<void, std::string> ordner_zeigen(std::string_view pfad) {
  std::error_code ec;
  const std::filesystem::path p{std::string(pfad)};
  if (pfad.empty() || !std::filesystem::is_directory(p, ec))
    return std::unexpected(std::string("Das ist kein Ordner."));
  auto r = systemoeffner()->ordner_zeigen(p);
  if (!r) return std::unexpected(fmt::format("Der Dateimanager liess sich nicht starten: {}", r.error()));
  return {};
}

std::expected<void, std::string> im_standardprogramm_oeffnen(const std::string& ziel) {
  auto r = systemoeffner()->standardprogramm(ziel);
  if (!r) return std::unexpected(fmt::format("Das Standardprogramm liess sich nicht starten: {}", r.error()));
  return {};
}

}  // namespace korbel
