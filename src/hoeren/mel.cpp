#include "hoeren/mel.hpp"

#include "hoeren/blas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace korbel_hoeren::mel {

namespace {

using Komplex = std::complex<double>;

// exp(-2πik/400) as (re, im) pairs.
const std::array<double, 2 * fft_laenge>& drehfaktoren() {
  static const auto w = [] {
    std::array<double, 2 * fft_laenge> t{};
    for (std::size_t k = 0; k < fft_laenge; ++k) {
      const double winkel = -2.0 * std::numbers::pi * static_cast<double>(k) / fft_laenge;
      t[2 * k] = std::cos(winkel);
      t[2 * k + 1] = std::sin(winkel);
    }
    return t;
  }();
  return w;
}

// Decimation in time over the factors of n (each 2 or 5 for n dividing 400): the p sub-sequences of stride
// p·stride are transformed into consecutive blocks of `aus`, then combined in place. Complex values are (re, im)
// pairs of doubles, written out by hand so that unoptimised builds stay quick.
void fft_rekursiv(const double* ein, std::size_t schritt, std::size_t n, double* aus) {
  if (n == 1) {
    aus[0] = ein[0];
    aus[1] = ein[1];
    return;
  }
  const std::size_t p = n % 2 == 0 ? 2 : 5;
  const std::size_t m = n / p;
  for (std::size_t r = 0; r < p; ++r) fft_rekursiv(ein + 2 * r * schritt, schritt * p, m, aus + 2 * r * m);
  const double* w = drehfaktoren().data();
  const std::size_t teiler = fft_laenge / n;  // W_n^x = W_400^(x·teiler)
  double tr[5], ti[5];
  for (std::size_t k = 0; k < m; ++k) {
    for (std::size_t r = 0; r < p; ++r) {
      const double* x = aus + 2 * (r * m + k);
      const double* f = w + 2 * ((r * k * teiler) % fft_laenge);
      tr[r] = x[0] * f[0] - x[1] * f[1];
      ti[r] = x[0] * f[1] + x[1] * f[0];
    }
    for (std::size_t q = 0; q < p; ++q) {
      double re = 0, im = 0;
      for (std::size_t r = 0; r < p; ++r) {
        const double* f = w + 2 * ((r * q * m * teiler) % fft_laenge);
        re += tr[r] * f[0] - ti[r] * f[1];
        im += tr[r] * f[1] + ti[r] * f[0];
      }
      aus[2 * (q * m + k)] = re;
      aus[2 * (q * m + k) + 1] = im;
    }
  }
}

double hz_zu_mel(double hz) {
  constexpr double linear = 200.0 / 3;
  const double logstufe = std::log(6.4) / 27.0;
  return hz < 1000.0 ? hz / linear : 15.0 + std::log(hz / 1000.0) / logstufe;
}

double mel_zu_hz(double mel) {
  constexpr double linear = 200.0 / 3;
  const double logstufe = std::log(6.4) / 27.0;
  return mel < 15.0 ? mel * linear : 1000.0 * std::exp(logstufe * (mel - 15.0));
}

std::vector<float> filterbank_berechnen(std::size_t baender) {
  constexpr double nyquist = 8000.0;
  // Band edges evenly spaced in mel from 0 Hz to the Nyquist frequency.
  std::vector<double> kanten(baender + 2);
  const double mel_hoch = hz_zu_mel(nyquist);
  for (std::size_t i = 0; i < kanten.size(); ++i) {
    const double mel = i + 1 == kanten.size() ? mel_hoch : mel_hoch * static_cast<double>(i) / (baender + 1);
    kanten[i] = mel_zu_hz(mel);
  }
  std::vector<float> bank(baender * frequenzen);
  for (std::size_t b = 0; b < baender; ++b) {
    const double unten = kanten[b], mitte = kanten[b + 1], oben = kanten[b + 2];
    const double hoehe = 2.0 / (oben - unten);  // unit area
    for (std::size_t k = 0; k < frequenzen; ++k) {
      const double f = static_cast<double>(k) * 16000.0 / fft_laenge;
      const double steigend = (f - unten) / (mitte - unten);
      const double fallend = (oben - f) / (oben - mitte);
      bank[b * frequenzen + k] = static_cast<float>(std::max(0.0, std::min(steigend, fallend)) * hoehe);
    }
  }
  return bank;
}

}  // namespace

void fft(std::span<const Komplex, fft_laenge> ein, std::span<Komplex, fft_laenge> aus) {
  // std::complex<double> is laid out as two doubles (re, im).
  fft_rekursiv(reinterpret_cast<const double*>(ein.data()), 1, fft_laenge, reinterpret_cast<double*>(aus.data()));
}

std::span<const float> filterbank(std::size_t baender) {
  static const std::vector<float> b80 = filterbank_berechnen(80);
  static const std::vector<float> b128 = filterbank_berechnen(128);
  if (baender == 80) return b80;
  if (baender == 128) return b128;
  return {};
}

std::vector<float> spektrogramm(std::span<const float> samples, std::size_t frames, std::span<const float> filter,
                                std::size_t baender) {
  static const auto fenster = [] {
    std::array<double, fft_laenge> w{};
    for (std::size_t n = 0; n < fft_laenge; ++n) {
      w[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / fft_laenge);
    }
    return w;
  }();
  const auto anzahl = static_cast<std::ptrdiff_t>(samples.size());
  auto sample = [&](std::ptrdiff_t i) -> double {
    if (i < 0) i = -i;  // mirrored start
    return i < anzahl ? samples[static_cast<std::size_t>(i)] : 0.0;
  };
  // Power spectra, one row of 201 bins per frame; frames wholly past the end stay silent.
  std::vector<float> leistung(frames * frequenzen, 0.0f);
  std::array<double, 2 * fft_laenge> ein{}, aus{};
  for (std::size_t t = 0; t < frames; ++t) {
    const auto anfang = static_cast<std::ptrdiff_t>(t * sprung) - static_cast<std::ptrdiff_t>(fft_laenge / 2);
    if (anfang >= anzahl) break;
    for (std::size_t n = 0; n < fft_laenge; ++n) {
      ein[2 * n] = sample(anfang + static_cast<std::ptrdiff_t>(n)) * fenster[n];
      ein[2 * n + 1] = 0.0;
    }
    fft_rekursiv(ein.data(), 1, fft_laenge, aus.data());
    for (std::size_t k = 0; k < frequenzen; ++k) {
      leistung[t * frequenzen + k] = static_cast<float>(aus[2 * k] * aus[2 * k] + aus[2 * k + 1] * aus[2 * k + 1]);
    }
  }
  std::vector<float> mel(baender * frames);
  if (frames == 0 || baender == 0) return mel;
  blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(baender), static_cast<int>(frames),
              static_cast<int>(frequenzen), 1.0f, filter.data(), static_cast<int>(frequenzen), leistung.data(),
              static_cast<int>(frequenzen), 0.0f, mel.data(), static_cast<int>(frames));
  float hoechstes = -INFINITY;
  for (auto& x : mel) {
    x = std::log10(std::max(x, 1e-10f));
    hoechstes = std::max(hoechstes, x);
  }
  for (auto& x : mel) x = (std::max(x, hoechstes - 8.0f) + 4.0f) / 4.0f;
  return mel;
}

}  // namespace korbel_hoeren::mel
