#include "hoeren/wav.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace korbel_hoeren {

namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t pos) {
  return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t pos) {
  return static_cast<std::uint32_t>(b[pos]) | (static_cast<std::uint32_t>(b[pos + 1]) << 8) |
         (static_cast<std::uint32_t>(b[pos + 2]) << 16) | (static_cast<std::uint32_t>(b[pos + 3]) << 24);
}

bool kennung(std::span<const std::uint8_t> b, std::size_t pos, const char (&k)[5]) {
  return std::memcmp(b.data() + pos, k, 4) == 0;
}

struct Format {
  std::uint16_t kanaele = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

}  // namespace

std::expected<std::vector<float>, HoerFehler> pcm_aus_wav(std::span<const std::uint8_t> wav) {
  if (wav.size() < 12 || !kennung(wav, 0, "RIFF") || !kennung(wav, 8, "WAVE")) {
    return std::unexpected(HoerFehler::aufnahme("das ist keine WAV-Datei"));
  }
  Format format;
  std::optional<std::span<const std::uint8_t>> daten;
  // 64-bit positions: a declared size near 4 GiB cannot wrap around.
  std::uint64_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::uint64_t groesse = u32(wav, pos + 4);
    const std::uint64_t anfang = pos + 8;
    const std::uint64_t ende = std::min<std::uint64_t>(anfang + groesse, wav.size());
    auto inhalt = wav.subspan(anfang, ende - anfang);
    if (kennung(wav, pos, "fmt ") && inhalt.size() >= 16) {
      format = {u16(inhalt, 2), u32(inhalt, 4), u16(inhalt, 14)};
    } else if (kennung(wav, pos, "data")) {
      daten = inhalt;
    }
    pos = anfang + groesse + (groesse & 1);
  }
  if (format.rate != abtastrate) {
    return std::unexpected(HoerFehler::aufnahme(fmt::format("sie hat {} Hz statt {} Hz", format.rate, abtastrate)));
  }
  if (format.kanaele != 1) {
    return std::unexpected(HoerFehler::aufnahme(fmt::format("sie hat {} Kanäle statt einem", format.kanaele)));
  }
  if (format.bits != 16) {
    return std::unexpected(HoerFehler::aufnahme(fmt::format("sie hat {} Bit statt 16", format.bits)));
  }
  if (!daten || daten->empty()) return std::unexpected(HoerFehler::leer());
  const std::size_t anzahl = daten->size() / 2;
  if (anzahl > hoechste_samples) return std::unexpected(HoerFehler::zu_lang());
  std::vector<float> samples(anzahl);
  for (std::size_t i = 0; i < anzahl; ++i) {
    samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(*daten, 2 * i))) / 32768.0f;
  }
  return samples;
}

}  // namespace korbel_hoeren
