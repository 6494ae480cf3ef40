#include "hoeren/mel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace korbel_hoeren::mel {
namespace {

using Komplex = std::complex<double>;

// The textbook transform, for comparison.
std::vector<Komplex> dft(const std::vector<Komplex>& x) {
  const std::size_t n = x.size();
  std::vector<Komplex> y(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j)
      y[k] += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * j % n) / double(n));
  }
  return y;
}

std::vector<float> sinus(double hz, std::size_t anzahl, double amplitude = 0.5) {
  std::vector<float> s(anzahl);
  for (std::size_t i = 0; i < anzahl; ++i)
    s[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 16000));
  return s;
}

TEST(Mel, FftMatchesThePlainTransform) {
  std::vector<Komplex> x(fft_laenge);
  for (std::size_t i = 0; i < fft_laenge; ++i)
    x[i] = Komplex(std::sin(0.37 * double(i * i % 97)), std::cos(double(i) * 1.3));
  std::vector<Komplex> y(fft_laenge);
  fft(std::span<const Komplex, fft_laenge>(x.data(), fft_laenge), std::span<Komplex, fft_laenge>(y.data(), fft_laenge));
  const auto erwartet = dft(x);
  for (std::size_t k = 0; k < fft_laenge; ++k) EXPECT_LT(std::abs(y[k] - erwartet[k]), 1e-9) << "Bin " << k;
}

TEST(Mel, FilterBanksHaveUnitAreaOverFrequency) {
  for (std::size_t baender : {80u, 128u}) {
    const auto bank = filterbank(baender);
    ASSERT_EQ(bank.size(), baender * frequenzen);
    for (std::size_t b = 0; b < baender; ++b) {
      const auto zeile = bank.subspan(b * frequenzen, frequenzen);
      const auto breit = std::count_if(zeile.begin(), zeile.end(), [](float w) { return w > 0; });
      double flaeche = 0;
      for (float w : zeile) flaeche += w * 40.0;  // 40 Hz per bin
      ASSERT_GT(breit, 0) << baender << " Bänder, Band " << b;
      // Sampling a triangle every 40 Hz gives its area only approximately: wide triangles come out close, the
      // narrow ones below 1 kHz (about 75 Hz at the base for 80 bands, 50 Hz for 128) only roughly.
      if (breit >= 8) {
        EXPECT_NEAR(flaeche, 1.0, 0.02) << baender << " Bänder, Band " << b;
      } else {
        EXPECT_GT(flaeche, 0.45) << baender << " Bänder, Band " << b;
        EXPECT_LT(flaeche, 1.7) << baender << " Bänder, Band " << b;
      }
    }
  }
  EXPECT_TRUE(filterbank(64).empty());
}

TEST(Mel, OneKilohertzPeaksInTheBandCentredThere) {
  // Slaney mel: 1 kHz is mel 15 and 8 kHz mel 45.245; the band centres lie at (i + 1) · 45.245 / (bands + 1), so
  // the one nearest 1 kHz is band 26 of 80 (mel 15.08) and band 42 of 128 (mel 15.08).
  const auto s = sinus(1000, 16000);
  for (auto [baender, band] : {std::pair<std::size_t, std::size_t>{80, 26}, {128, 42}}) {
    const std::size_t frames = 100;
    const auto m = spektrogramm(s, frames, filterbank(baender), baender);
    std::vector<double> summe(baender);
    for (std::size_t b = 0; b < baender; ++b) {
      for (std::size_t t = 10; t < 90; ++t) summe[b] += m[b * frames + t];
    }
    EXPECT_EQ(std::size_t(std::max_element(summe.begin(), summe.end()) - summe.begin()), band) << baender;
  }
}

TEST(Mel, SilenceGivesTheFloorEverywhere) {
  const std::vector<float> still(3200, 0.0f);
  const auto m = spektrogramm(still, 30, filterbank(80), 80);
  ASSERT_EQ(m.size(), 80u * 30);
  // log10 of the 1e-10 floor is -10; (-10 + 4) / 4 = -1.5.
  for (float x : m) EXPECT_FLOAT_EQ(x, -1.5f);
}

TEST(Mel, NormalisesToTheMaximumAndEightDecadesBelow) {
  const auto s = sinus(440, 1600, 0.8);  // 0.1 s, then silence
  const std::size_t frames = 20;
  const auto bank = filterbank(80);
  const auto m = spektrogramm(s, frames, bank, 80);
  // The raw mel energies, built here from the plain transform of each mirrored, Hann-windowed frame.
  double hoechstes = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    std::vector<Komplex> x(fft_laenge);
    for (std::size_t n = 0; n < fft_laenge; ++n) {
      long i = long(t * sprung + n) - 200;
      if (i < 0) i = -i;
      const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / fft_laenge);
      x[n] = (i < long(s.size()) ? s[std::size_t(i)] : 0.0) * w;
    }
    const auto y = dft(x);
    for (std::size_t b = 0; b < 80; ++b) {
      double e = 0;
      for (std::size_t k = 0; k < frequenzen; ++k) e += bank[b * frequenzen + k] * std::norm(y[k]);
      hoechstes = std::max(hoechstes, e);
    }
  }
  const float oben = float((std::log10(hoechstes) + 4) / 4);
  EXPECT_NEAR(*std::max_element(m.begin(), m.end()), oben, 1e-5);
  // Everything is limited to 8 decades (2 after scaling) below the top; the silent frames sit at that limit.
  EXPECT_NEAR(*std::min_element(m.begin(), m.end()), oben - 2.0f, 1e-5);
  EXPECT_NEAR(m[5 * frames + frames - 1], oben - 2.0f, 1e-5);
}

}  // namespace
}  // namespace korbel_hoeren::mel
