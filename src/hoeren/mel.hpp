#pragma once
// The log-mel front end of Whisper models: 400-point FFT of Hann-windowed frames every 160 samples (100 frames per
// second at 16 kHz), power spectra through a mel filter bank, then log10 limited to 8 decades below the maximum
// and scaled by (x + 4) / 4.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace korbel_hoeren::mel {

inline constexpr std::size_t fft_laenge = 400;
inline constexpr std::size_t sprung = 160;
inline constexpr std::size_t frequenzen = fft_laenge / 2 + 1;  // 201 bins of 40 Hz

// The discrete Fourier transform of 400 values (mixed radix 2 and 5).
void fft(std::span<const std::complex<double>, fft_laenge> ein, std::span<std::complex<double>, fft_laenge> aus);

// The mel filter bank for 16 kHz and a 400-point FFT on the Slaney mel scale with Slaney area normalisation
// (each triangle has unit area over frequency in Hz): `baender` × 201 values, band after band. Built once per
// band count; only 80 and 128 bands are provided, other counts give an empty span.
std::span<const float> filterbank(std::size_t baender);

// The normalised log-mel spectrogram of `samples` over `frames` frames (frame t centred on sample 160·t; the
// start is mirrored, samples past the end count as silence): `baender` rows of `frames` values.
std::vector<float> spektrogramm(std::span<const float> samples, std::size_t frames, std::span<const float> filter,
                                std::size_t baender);

}  // namespace korbel_hoeren::mel
