// Checking minisign signatures (Ed25519, plain or over the BLAKE2b-512 hash of the data) with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korbel::minisign {

struct Schluessel {
  std::array<std::uint8_t, 8> kennung{};
  std::array<std::uint8_t, 32> oeffentlich{};
};

/// A public key given as Base64 of the whole key file (comment line and key line), or as the key line alone.
std::expected<Schluessel, std::string> schluessel_lesen(std::string_view text);

/// Checks the signature file `signatur` over `daten`, including the signed trusted comment, and answers that
/// comment (the text after "trusted comment: "). The error is German.
std::expected<std::string, std::string> pruefen(const Schluessel& s, std::string_view daten, std::string_view signatur);
/// The same over the whole file open for reading at `fd`, read from the disk piece by piece (a signature over the
/// hash) or mapped (a plain one), never copied into memory whole.
std::expected<std::string, std::string> datei_pruefen(const Schluessel& s, int fd, std::string_view signatur);

}  // namespace korbel::minisign
