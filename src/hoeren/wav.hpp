#pragma once
// Reading a dictation recording: a RIFF/WAVE file of 16 kHz, one channel, 16-bit samples.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "hoeren/fehler.hpp"

namespace korbel_hoeren {

inline constexpr std::uint32_t abtastrate = 16000;
// The longest recording a dictation accepts; longer ones are refused with HoerFehler::zu_lang().
inline constexpr std::size_t hoechste_sekunden = 600;
inline constexpr std::size_t hoechste_samples = hoechste_sekunden * abtastrate;
// The largest WAV file worth decoding: the longest recording plus generous room for other chunks. Callers that
// receive recordings from outside refuse larger ones before decoding, with HoerFehler::zu_lang().
inline constexpr std::size_t hoechste_wav_bytes = hoechste_samples * 2 + 64 * 1024;

// The samples of a WAV file as floats in [-1, 1), or the refusal (Fall::Aufnahme with the reason, Fall::Leer
// without a "data" chunk or with an empty one). A "data" chunk of a single byte gives no samples.
// Never reads outside `wav`.
std::expected<std::vector<float>, HoerFehler> pcm_aus_wav(std::span<const std::uint8_t> wav);

}  // namespace korbel_hoeren
