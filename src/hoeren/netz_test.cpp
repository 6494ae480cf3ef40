#include "hoeren/netz.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hoeren/aufbau.hpp"
#include "hoeren/probemodell.hpp"
#include "hoeren/testhilfe.hpp"

namespace korbel_hoeren {
namespace {

using Matrix = std::vector<std::vector<double>>;  // rows of values

struct Geladen {
  Netz netz;
  std::map<std::string, std::vector<float>> w;  // every tensor, for the reference computation
};

Geladen laden(const probe::Dateien& d, Netz::Halbe halbe = Netz::Halbe::behalten) {
  std::ifstream ein(d.aufbau);
  const std::string text((std::istreambuf_iterator<char>(ein)), {});
  auto aufbau = aufbau_lesen(text);
  EXPECT_TRUE(aufbau.has_value());
  auto gewichte = Gewichte::oeffnen(d.gewichte);
  EXPECT_TRUE(gewichte.has_value());
  auto netz = Netz::bauen(std::move(*gewichte), *aufbau, halbe);
  EXPECT_TRUE(netz.has_value()) << netz.error();
  std::ifstream datei(d.gewichte, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(datei)), {});
  std::map<std::string, std::vector<float>> w;
  const auto kopf = safetensors_kopf(bytes);
  for (const auto& [name, t] : *kopf) w[name] = *als_f32(name, t);
  return {std::move(*netz), std::move(w)};
}

// Reference computations straight from the definition of the network, one value at a time.
struct Referenz {
  const std::map<std::string, std::vector<float>>& w;

  const std::vector<float>& g(const std::string& n) const { return w.at("model." + n); }

  Matrix conv(const Matrix& x, const std::string& n, std::size_t schritt) const {
    const auto& k = g(n + ".weight");
    const auto& b = g(n + ".bias");
    const std::size_t aus = b.size(), ein = x.size(), t = x[0].size(), t_aus = (t - 1) / schritt + 1;
    Matrix y(aus, std::vector<double>(t_aus));
    for (std::size_t o = 0; o < aus; ++o) {
      for (std::size_t j = 0; j < t_aus; ++j) {
        double s = b[o];
        for (std::size_t c = 0; c < ein; ++c) {
          for (std::size_t q = 0; q < 3; ++q) {
            const long pos = long(j * schritt + q) - 1;
            if (pos >= 0 && pos < long(t)) s += k[(o * ein + c) * 3 + q] * x[c][std::size_t(pos)];
          }
        }
        y[o][j] = 0.5 * s * (1 + std::erf(s / std::sqrt(2.0)));
      }
    }
    return y;
  }
  Matrix linear(const Matrix& x, const std::string& n, bool bias = true) const {
    const auto& k = g(n + ".weight");
    const std::size_t ein = x[0].size(), aus = k.size() / ein;
    Matrix y(x.size(), std::vector<double>(aus));
    for (std::size_t r = 0; r < x.size(); ++r) {
      for (std::size_t o = 0; o < aus; ++o) {
        double s = bias ? g(n + ".bias")[o] : 0.0;
        for (std::size_t i = 0; i < ein; ++i) s += k[o * ein + i] * x[r][i];
        y[r][o] = s;
      }
    }
    return y;
  }
  Matrix norm(const Matrix& x, const std::string& n) const {
    Matrix y = x;
    for (auto& zeile : y) {
      double m = 0, v = 0;
      for (double a : zeile) m += a;
      m /= double(zeile.size());
      for (double a : zeile) v += (a - m) * (a - m);
      v /= double(zeile.size());
      for (std::size_t j = 0; j < zeile.size(); ++j) {
        zeile[j] = (zeile[j] - m) / std::sqrt(v + 1e-5) * g(n + ".weight")[j] + g(n + ".bias")[j];
      }
    }
    return y;
  }
  Matrix selbst(const Matrix& h, const std::string& n, std::size_t koepfe) const {
    const auto q = linear(h, n + ".q_proj"), k = linear(h, n + ".k_proj", false), v = linear(h, n + ".v_proj");
    const std::size_t d = h[0].size(), dh = d / koepfe;
    Matrix a(h.size(), std::vector<double>(d));
    for (std::size_t kopf = 0; kopf < koepfe; ++kopf) {
      for (std::size_t r = 0; r < h.size(); ++r) {
        std::vector<double> p(h.size());
        double summe = 0;
        for (std::size_t j = 0; j < h.size(); ++j) {
          double s = 0;
          for (std::size_t x = 0; x < dh; ++x) s += q[r][kopf * dh + x] * k[j][kopf * dh + x];
          p[j] = std::exp(s / std::sqrt(double(dh)));
          summe += p[j];
        }
        for (std::size_t x = 0; x < dh; ++x) {
          double s = 0;
          for (std::size_t j = 0; j < h.size(); ++j) s += p[j] / summe * v[j][kopf * dh + x];
          a[r][kopf * dh + x] = s;
        }
      }
    }
    return linear(a, n + ".out_proj");
  }
};

void addieren(Matrix& x, const Matrix& y) {
  for (std::size_t r = 0; r < x.size(); ++r) {
    for (std::size_t j = 0; j < x[r].size(); ++j) x[r][j] += y[r][j];
  }
}

TEST(Netz, EncoderMatchesTheReferenceComputation) {
  test::Testverzeichnis dir;
  probe::Modell m;
  m.breite = 8;
  m.koepfe = 2;
  m.quellpositionen = 4;
  m.encoder_schichten = 1;
  m.ff_breite = 16;
  auto [netz, w] = laden(probe::schreiben(dir.pfad(), m));
  const std::size_t frames = 8, abstand = 11;  // a window inside a longer spectrogram
  std::vector<float> mel(80 * abstand);
  for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = float(std::sin(double(i) * 0.7));
  const auto merkmale = netz.kodieren(mel.data() + 2, abstand);

  const Referenz ref{w};
  Matrix x(80, std::vector<double>(frames));
  for (std::size_t b = 0; b < 80; ++b) {
    for (std::size_t t = 0; t < frames; ++t) x[b][t] = mel[b * abstand + 2 + t];
  }
  const auto c = ref.conv(ref.conv(x, "encoder.conv1", 1), "encoder.conv2", 2);
  Matrix s(4, std::vector<double>(8));
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t j = 0; j < 8; ++j) s[p][j] = c[j][p] + ref.g("encoder.embed_positions.weight")[p * 8 + j];
  }
  addieren(s, ref.selbst(ref.norm(s, "encoder.layers.0.self_attn_layer_norm"), "encoder.layers.0.self_attn", 2));
  auto f = ref.linear(ref.norm(s, "encoder.layers.0.final_layer_norm"), "encoder.layers.0.fc1");
  for (auto& zeile : f) {
    for (auto& a : zeile) a = 0.5 * a * (1 + std::erf(a / std::sqrt(2.0)));
  }
  addieren(s, ref.linear(f, "encoder.layers.0.fc2"));
  s = ref.norm(s, "encoder.layer_norm");

  ASSERT_EQ(merkmale.size(), 4u * 8);
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t j = 0; j < 8; ++j) EXPECT_NEAR(merkmale[p * 8 + j], s[p][j], 1e-4) << p << "," << j;
  }
}

// A step attends with one query row at a time; more than 16 tokens fed at once go through matrix products per head.
// Width 60 over two heads gives head rows of 30 values (a block of 16, one of 8 and 6 single values), and 10 encoder
// positions leave two keys after the blocks of four.
TEST(Netz, DecoderStepsWithCachedKeysEqualFeedingAllTokens) {
  test::Testverzeichnis dir;
  probe::Modell m;
  m.quellpositionen = 10;
  m.breite = 60;
  auto [netz, w] = laden(probe::schreiben(dir.pfad(), m));
  std::vector<float> mel(80 * 20);
  for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = float(std::cos(double(i) * 0.3));
  const auto merkmale = netz.kodieren(mel.data(), 20);
  const std::vector<std::uint32_t> tokens = {262, 263, 265, 266, 256, 40, 41,  257, 100, 258,
                                             101, 102, 32,  259, 33,  34, 260, 35,  36,  37};

  auto schrittweise = netz.anfangen(merkmale);
  std::vector<float> logits;
  netz.weiter(schrittweise, std::span(tokens).first(4), logits);
  for (std::size_t n = 4; n <= tokens.size(); ++n) {
    if (n > 4) netz.weiter(schrittweise, std::span(tokens).subspan(n - 1, 1), logits);
    auto ganz = netz.anfangen(merkmale);
    std::vector<float> erwartet;
    netz.weiter(ganz, std::span(tokens).first(n), erwartet);
    ASSERT_EQ(logits.size(), erwartet.size());
    for (std::size_t i = 0; i < logits.size(); ++i) EXPECT_NEAR(logits[i], erwartet[i], 1e-4) << n << ": " << i;
  }
  EXPECT_THROW(netz.weiter(schrittweise, std::vector<std::uint32_t>{probe::token_anzahl}, logits), std::out_of_range);
  auto voll = netz.anfangen(merkmale);
  EXPECT_THROW(netz.weiter(voll, std::vector<std::uint32_t>(m.zielpositionen + 1, 1), logits), std::out_of_range);
}

// The output projection over a vocabulary of several blocks is shared with helper threads; two decoders at once
// (one of them finds the helpers busy and computes alone) must give exactly the logits of one decoder alone.
TEST(Netz, SharedProjectionGivesTheSameLogitsAsOneThread) {
  test::Testverzeichnis dir;
  probe::Modell m;
  m.quellpositionen = 10;
  m.vokabular = 20'000;
  auto [netz, w] = laden(probe::schreiben(dir.pfad(), m));
  std::vector<float> mel(80 * 20);
  for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = float(std::sin(double(i) * 0.7));
  const auto merkmale = netz.kodieren(mel.data(), 20);
  const std::vector<std::uint32_t> tokens = {262, 263, 265, 40, 41};

  auto schritte = [&] {
    auto z = netz.anfangen(merkmale);
    std::vector<std::vector<float>> alle;
    for (const auto t : tokens) {
      std::vector<float> logits;
      netz.weiter(z, std::vector<std::uint32_t>{t}, logits);
      alle.push_back(std::move(logits));
    }
    return alle;
  };
  const auto allein = schritte();
  ASSERT_EQ(allein.back().size(), 20'000u);
  // A block no thread computed would stay zero.
  for (const auto& logits : allein) EXPECT_EQ(std::count(logits.begin(), logits.end(), 0.0f), 0);
  std::vector<std::vector<float>> nebenher;
  for (int runde = 0; runde < 20; ++runde) {
    std::thread t([&] { nebenher = schritte(); });
    const auto hier = schritte();
    t.join();
    ASSERT_EQ(hier, allein) << runde;
    ASSERT_EQ(nebenher, allein) << runde;
  }
}

// Weights stored as F16 or BF16 are multiplied as they are stored; the features and every step's logits match
// those of the same network with the weights widened to 32-bit floats at load (only the order of the sums differs).
// Width 20 leaves four values after a block of 16, width 44 four after 32 and 8.
TEST(Netz, SixteenBitWeightsKeptAsStoredGiveTheLogitsOfWidenedOnes) {
  for (const std::string zahltyp : {"F16", "BF16"}) {
    for (const std::uint32_t breite : {20u, 44u}) {
      test::Testverzeichnis dir;
      probe::Modell m;
      m.zahltyp = zahltyp;
      m.breite = breite;
      m.quellpositionen = 10;
      m.vokabular = 5'000;
      const auto dateien = probe::schreiben(dir.pfad(), m);
      auto [halb, w1] = laden(dateien, Netz::Halbe::behalten);
      auto [breit, w2] = laden(dateien, Netz::Halbe::umwandeln);
      std::vector<float> mel(80 * 20);
      for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = float(std::cos(double(i) * 0.11));
      const auto merkmale = halb.kodieren(mel.data(), 20);
      const auto erwartet_merkmale = breit.kodieren(mel.data(), 20);
      ASSERT_EQ(merkmale.size(), erwartet_merkmale.size());
      for (std::size_t i = 0; i < merkmale.size(); ++i) ASSERT_NEAR(merkmale[i], erwartet_merkmale[i], 1e-4) << i;

      auto z1 = halb.anfangen(merkmale);
      auto z2 = breit.anfangen(merkmale);
      const std::vector<std::vector<std::uint32_t>> schritte = {{262, 263, 265}, {40}, {4'999}, {41}};
      for (const auto& tokens : schritte) {
        std::vector<float> l1, l2;
        halb.weiter(z1, tokens, l1);
        breit.weiter(z2, tokens, l2);
        ASSERT_EQ(l1.size(), l2.size());
        for (std::size_t i = 0; i < l1.size(); ++i) {
          ASSERT_NEAR(l1[i], l2[i], 1e-4 * (1 + std::abs(l2[i]))) << zahltyp << " " << breite << " " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korbel_hoeren
