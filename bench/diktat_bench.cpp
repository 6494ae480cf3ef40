// Dictation benchmark: writes a speech model of the size of the smallest Whisper model (d_model 384, 4 + 4 layers,
// 6 heads, 80 mel bands, 51865 tokens, random weights) into a temporary directory, then measures
//   - the load time (configuration, tokenizer, mapped weights, network) and a cache hit,
//   - the transcription of 30 s of audio as the library runs it (real-time factor = time / 30 s); with random
//     weights the decoder soon repeats itself and the loop stop ends the window early,
//   - the worst case of one window: spectrogram, encoder and all 224 decoder steps.
//
//   - the memory the process holds (resident set) after loading and at its peak.
//
//   diktat_bench [DIR [F32|F16|BF16]]   (with DIR the model is written there and kept; the number type of the
//                                        weights, F32 when not given)
// KORBEL_DIKTAT_FAEDEN sets how many threads share a decoding step's output projection.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "hoeren/aufbau.hpp"
#include "hoeren/hoerer.hpp"
#include "hoeren/mel.hpp"
#include "hoeren/netz.hpp"
#include "hoeren/probemodell.hpp"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;
using namespace korbel_hoeren;

double sekunden_seit(Uhr::time_point anfang) { return std::chrono::duration<double>(Uhr::now() - anfang).count(); }

// The resident set now and at its peak, in MB (from /proc/self/status).
std::pair<double, double> speicher() {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  double jetzt = 0, spitze = 0;
  while (std::getline(status, zeile)) {
    if (zeile.starts_with("VmRSS:")) jetzt = std::stod(zeile.substr(6)) / 1024;
    if (zeile.starts_with("VmHWM:")) spitze = std::stod(zeile.substr(6)) / 1024;
  }
  return {jetzt, spitze};
}

// Speech-like audio: a voiced tone with harmonics whose pitch and loudness wander, plus a little noise.
std::vector<float> aufnahme(std::size_t sekunden) {
  std::vector<float> s(sekunden * 16000);
  std::uint32_t z = 7;
  double phase = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / 16000;
    const double grundton = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * grundton / 16000;
    const double huelle = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.1 * t);
    double x = 0;
    for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
    z = z * 1664525u + 1013904223u;
    s[i] = float(0.2 * huelle * x + 0.01 * (double(z >> 8) / double(1u << 24) - 0.5));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path ordner;
  bool behalten = argc > 1;
  if (behalten) {
    ordner = argv[1];
  } else {
    std::string muster = (fs::temp_directory_path() / "korbel-diktat-bench-XXXXXX").string();
    if (::mkdtemp(muster.data()) == nullptr) return 1;
    ordner = muster;
  }

  probe::Modell m;
  m.breite = 384;
  m.koepfe = 6;
  m.encoder_schichten = 4;
  m.decoder_schichten = 4;
  m.ff_breite = 1536;
  m.quellpositionen = 1500;
  m.zielpositionen = 448;
  m.vokabular = 51865;
  if (argc > 2) m.zahltyp = argv[2];
  // Random weights favour no token in particular; leaving the prompt's tokens out keeps the output to text.
  m.unterdrueckt = {probe::startoftranscript, probe::de, probe::transcribe, probe::notimestamps};
  auto anfang = Uhr::now();
  const auto dateien = probe::schreiben(ordner, m);
  std::printf("Modell geschrieben: %.2f s, %.1f MB Gewichte\n", sekunden_seit(anfang),
              double(fs::file_size(dateien.gewichte)) / 1e6);

  anfang = Uhr::now();
  auto hoerer = Hoerer::laden(dateien.gewichte, dateien.wortschatz, dateien.aufbau);
  const double ladezeit = sekunden_seit(anfang);
  if (!hoerer) {
    std::fprintf(stderr, "%s\n", hoerer.error().text().c_str());
    return 1;
  }
  std::printf("Laden: %.3f s (%s-Gewichte)\n", ladezeit, m.zahltyp.c_str());
  auto geteilt = Hoerer::geteilt(dateien.gewichte, dateien.wortschatz, dateien.aufbau);
  anfang = Uhr::now();
  geteilt = Hoerer::geteilt(dateien.gewichte, dateien.wortschatz, dateien.aufbau);
  std::printf("Laden aus dem Zwischenspeicher: %.6f s\n", sekunden_seit(anfang));

  const auto samples = aufnahme(30);
  auto [nach_laden, _] = speicher();
  for (int lauf = 1; lauf <= 3; ++lauf) {
    anfang = Uhr::now();
    auto text = hoerer->umschreiben(samples);
    const double dauer = sekunden_seit(anfang);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().text().c_str());
      return 1;
    }
    std::printf("Umschreiben von 30 s, Lauf %d: %.3f s, Echtzeitfaktor %.3f, %zu Zeichen\n", lauf, dauer, dauer / 30,
                text->size());
  }

  // The worst case: a window decoded to the step limit, run on the network directly (16-bit weights both as
  // stored and widened to 32-bit floats at load).
  std::ifstream ein(dateien.aufbau);
  const auto aufbau = aufbau_lesen(std::string(std::istreambuf_iterator<char>(ein), {}));
  for (const auto halbe : {Netz::Halbe::behalten, Netz::Halbe::umwandeln}) {
    if (halbe == Netz::Halbe::umwandeln && m.zahltyp == "F32") break;
    auto netz = Netz::bauen(*Gewichte::oeffnen(dateien.gewichte), *aufbau, halbe);
    if (!netz) return 1;
    anfang = Uhr::now();
    const auto spektrum = mel::spektrogramm(samples, 3000, mel::filterbank(80), 80);
    const double mel_zeit = sekunden_seit(anfang);
    anfang = Uhr::now();
    const auto merkmale = netz->kodieren(spektrum.data(), 3000);
    const double encoder_zeit = sekunden_seit(anfang);
    anfang = Uhr::now();
    auto zustand = netz->anfangen(merkmale);
    std::vector<float> logits;
    std::vector<std::uint32_t> tokens = {probe::startoftranscript, probe::de, probe::transcribe, probe::notimestamps};
    netz->weiter(zustand, tokens, logits);
    const std::size_t schritte = m.zielpositionen / 2;
    for (std::size_t k = 1; k < schritte; ++k) {
      const std::uint32_t naechstes = std::uint32_t(k * 7919 % 50000);
      netz->weiter(zustand, std::vector<std::uint32_t>{naechstes}, logits);
    }
    const double decoder_zeit = sekunden_seit(anfang);
    const double gesamt = mel_zeit + encoder_zeit + decoder_zeit;
    std::printf(
        "Schlimmster Fall je 30-s-Fenster%s: Spektrogramm %.3f s, Encoder %.3f s, Decoder %zu Schritte %.3f s "
        "(%.2f ms je Schritt), zusammen %.3f s, Echtzeitfaktor %.3f\n",
        m.zahltyp == "F32"               ? ""
        : halbe == Netz::Halbe::behalten ? " (16 Bit wie gespeichert)"
                                         : " (auf 32 Bit erweitert)",
        mel_zeit, encoder_zeit, schritte, decoder_zeit, 1000 * decoder_zeit / double(schritte), gesamt, gesamt / 30);
  }

  const auto [jetzt, spitze] = speicher();
  std::printf("Speicher: nach dem Laden %.0f MB, zuletzt %.0f MB, höchstens %.0f MB\n", nach_laden, jetzt, spitze);

  if (!behalten) fs::remove_all(ordner);
  return 0;
}
