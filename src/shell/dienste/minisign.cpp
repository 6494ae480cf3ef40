#include "shell/dienste/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "basis/base64.hpp"

namespace korbel::minisign {

namespace {

namespace b64 = korbel_basis::base64;

bool sodium_bereit() {
  static const bool bereit = ::sodium_init() >= 0;
  return bereit;
}

std::vector<std::string_view> zeilen(std::string_view text) {
  std::vector<std::string_view> aus;
  while (!text.empty()) {
    auto lf = text.find('\n');
    auto z = text.substr(0, lf);
    if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
    aus.push_back(z);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return aus;
}

const unsigned char* roh(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::expected<Schluessel, std::string> schluessel_lesen(std::string_view text) {
  std::string zeile(text);
  // The Base64 of a whole key file starts with the Base64 of "untrusted comment:".
  if (auto datei = b64::dekodieren(text); datei && datei->starts_with("untrusted comment:")) {
    auto z = zeilen(*datei);
    if (z.size() < 2) return std::unexpected(std::string("Der öffentliche Schlüssel ist unvollständig."));
    zeile = std::string(z[1]);
  }
  auto bytes = b64::dekodieren(zeile);
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("Der öffentliche Schlüssel ist kein minisign-Schlüssel."));
  Schluessel s;
  std::memcpy(s.kennung.data(), bytes->data() + 2, 8);
  std::memcpy(s.oeffentlich.data(), bytes->data() + 10, 32);
  return s;
}

std::expected<std::string, std::string> pruefen(const Schluessel& s, std::string_view daten,
                                                std::string_view signatur) {
  if (!sodium_bereit()) return std::unexpected(std::string("Die Signaturprüfung ließ sich nicht einrichten."));
  auto z = zeilen(signatur);
  constexpr std::string_view vertraut = "trusted comment: ";
  if (z.size() < 4 || !z[2].starts_with(vertraut))
    return std::unexpected(std::string("Die Signaturdatei ist unvollständig."));
  auto sig = b64::dekodieren(z[1]);
  auto global = b64::dekodieren(z[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return std::unexpected(std::string("Die Signaturdatei ist unlesbar."));
  const bool vorab_gehasht = sig->compare(0, 2, "ED") == 0;
  if (!vorab_gehasht && sig->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("Die Signatur verwendet ein unbekanntes Verfahren."));
  if (!std::equal(s.kennung.begin(), s.kennung.end(), roh(*sig) + 2))
    return std::unexpected(std::string("Die Signatur stammt von einem fremden Schlüssel."));
  const unsigned char* unterschrift = roh(*sig) + 10;
  int ok = 0;
  if (vorab_gehasht) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    ::crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(daten.data()), daten.size(),
                         nullptr, 0);
    ok = ::crypto_sign_verify_detached(unterschrift, hash.data(), hash.size(), s.oeffentlich.data());
  } else {
    ok = ::crypto_sign_verify_detached(unterschrift, reinterpret_cast<const unsigned char*>(daten.data()), daten.size(),
                                       s.oeffentlich.data());
  }
  if (ok != 0) return std::unexpected(std::string("Die Signatur passt nicht zu den Daten."));
  std::string kommentar(reinterpret_cast<const char*>(unterschrift), 64);
  kommentar += z[2].substr(vertraut.size());
  if (::crypto_sign_verify_detached(roh(*global), roh(kommentar), kommentar.size(), s.oeffentlich.data()) != 0)
    return std::unexpected(std::string("Die Signatur des vertrauenswürdigen Kommentars passt nicht."));
  return std::string(z[2].substr(vertraut.size()));
}

}  // namespace korbel::minisign
