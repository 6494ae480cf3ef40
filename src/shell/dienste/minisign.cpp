#include "shell/dienste/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "basis/base64.hpp"
#include "plattform/datei.hpp"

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

namespace {

// A signature file read: the signature over the data (or over its BLAKE2b-512 hash), the trusted comment and the
// signature over both.
struct Signatur {
  std::string sig;
  std::string global;
  std::string_view vermerk;
  bool vorab_gehasht = false;
  const unsigned char* unterschrift() const { return roh(sig) + 10; }
};

std::expected<Signatur, std::string> signatur_lesen(const Schluessel& s, std::string_view text) {
  if (!sodium_bereit()) return std::unexpected(std::string("Die Signaturprüfung ließ sich nicht einrichten."));
  auto z = zeilen(text);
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
  return Signatur{std::move(*sig), std::move(*global), z[2].substr(vertraut.size()), vorab_gehasht};
}

// The check of the signature over the data (`ok` the libsodium result), then of the trusted comment.
std::expected<std::string, std::string> abschliessen(const Schluessel& s, const Signatur& sig, int ok) {
  if (ok != 0) return std::unexpected(std::string("Die Signatur passt nicht zu den Daten."));
  std::string kommentar(reinterpret_cast<const char*>(sig.unterschrift()), 64);
  kommentar += sig.vermerk;
  if (::crypto_sign_verify_detached(roh(sig.global), roh(kommentar), kommentar.size(), s.oeffentlich.data()) != 0)
    return std::unexpected(std::string("Die Signatur des vertrauenswürdigen Kommentars passt nicht."));
  return std::string(sig.vermerk);
}

std::string lesefehler(int nummer) {
  return "Die heruntergeladene Datei lässt sich nicht lesen: " + korbel_plattform::datei::fehlertext(nummer) + ".";
}

}  // namespace

std::expected<std::string, std::string> pruefen(const Schluessel& s, std::string_view daten,
                                                std::string_view signatur) {
  auto sig = signatur_lesen(s, signatur);
  if (!sig) return std::unexpected(sig.error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(daten.data());
  int ok = 0;
  if (sig->vorab_gehasht) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    ::crypto_generichash(hash.data(), hash.size(), bytes, daten.size(), nullptr, 0);
    ok = ::crypto_sign_verify_detached(sig->unterschrift(), hash.data(), hash.size(), s.oeffentlich.data());
  } else {
    ok = ::crypto_sign_verify_detached(sig->unterschrift(), bytes, daten.size(), s.oeffentlich.data());
  }
  return abschliessen(s, *sig, ok);
}

std::expected<std::string, std::string> datei_pruefen(const Schluessel& s, int fd, std::string_view signatur) {
  auto sig = signatur_lesen(s, signatur);
  if (!sig) return std::unexpected(sig.error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(lesefehler(errno));
  const auto groesse = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  int ok = 0;
  if (sig->vorab_gehasht) {
    // The hash is taken piece by piece: memory stays the same however large the file.
    crypto_generichash_state zustand;
    ::crypto_generichash_init(&zustand, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> puffer(std::size_t{1} << 16);
    off_t stelle = 0;
    for (;;) {
      const auto n = ::pread(fd, puffer.data(), puffer.size(), stelle);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(lesefehler(errno));
      if (n == 0) break;
      ::crypto_generichash_update(&zustand, puffer.data(), static_cast<std::size_t>(n));
      stelle += n;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    ::crypto_generichash_final(&zustand, hash.data(), hash.size());
    ok = ::crypto_sign_verify_detached(sig->unterschrift(), hash.data(), hash.size(), s.oeffentlich.data());
  } else if (groesse == 0) {
    ok = ::crypto_sign_verify_detached(sig->unterschrift(), nullptr, 0, s.oeffentlich.data());
  } else {
    // The plain signature needs the whole data at once: mapped from the file, in the page cache rather than on the heap.
    void* bild = ::mmap(nullptr, groesse, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bild == MAP_FAILED) return std::unexpected(lesefehler(errno));
    ok = ::crypto_sign_verify_detached(sig->unterschrift(), static_cast<const unsigned char*>(bild), groesse,
                                       s.oeffentlich.data());
    ::munmap(bild, groesse);
  }
  return abschliessen(s, *sig, ok);
}

}  // namespace korbel::minisign
