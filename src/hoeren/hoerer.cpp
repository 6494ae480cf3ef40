#include "hoeren/hoerer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "basis/unicode.hpp"
#include "hoeren/aufbau.hpp"
#include "hoeren/mel.hpp"
#include "hoeren/netz.hpp"
#include "hoeren/schleife.hpp"
#include "hoeren/wortschatz.hpp"

namespace korbel_hoeren {

namespace fs = std::filesystem;

namespace {

// Configuration and tokenizer files are read whole; real ones are a few megabytes.
constexpr std::uintmax_t hoechste_textdatei = 256u * 1024 * 1024;

std::expected<std::string, std::string> datei_lesen(const fs::path& pfad) {
  std::error_code ec;
  const auto groesse = fs::file_size(pfad, ec);
  if (ec) return std::unexpected(ec.message());
  if (groesse > hoechste_textdatei) {
    return std::unexpected(fmt::format("die Datei ist größer als {} MB", hoechste_textdatei / (1024 * 1024)));
  }
  std::ifstream ein(pfad, std::ios::binary);
  if (!ein) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::string text(static_cast<std::size_t>(groesse), '\0');
  ein.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(ein.gcount()));
  if (ein.bad()) return std::unexpected(std::error_code(EIO, std::generic_category()).message());
  return text;
}

// Orders floats as IEEE 754 totalOrder does (-NaN < -inf < … < -0 < +0 < … < +inf < +NaN).
std::uint32_t gesamtordnung(float f) {
  const auto u = std::bit_cast<std::uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

HoerFehler speicher_fehler() { return HoerFehler::rechnen("der Arbeitsspeicher reicht nicht aus"); }

}  // namespace

struct Hoerer::Innen {
  Innen(Wortschatz w, Netz n) : wortschatz(std::move(w)), netz(std::move(n)) {}

  Wortschatz wortschatz;
  Netz netz;
  std::span<const float> filter;
  std::size_t zielpositionen = 0;
  std::vector<bool> unterdrueckt;  // per vocabulary id
  std::uint32_t anfang = 0, ende = 0, umschreiben = 0, ohne_zeitmarken = 0, deutsch = 0;

  // The text of the window starting at frame `start` of a spectrogram of `frames` frames per band.
  std::expected<std::string, HoerFehler> fenster(const std::vector<float>& mel, std::size_t start,
                                                 std::size_t frames) const;
};

Hoerer::Hoerer(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}
Hoerer::Hoerer(Hoerer&&) noexcept = default;
Hoerer& Hoerer::operator=(Hoerer&&) noexcept = default;
Hoerer::~Hoerer() = default;

std::expected<Hoerer, HoerFehler> Hoerer::laden(const fs::path& gewichte, const fs::path& wortschatz,
                                                const fs::path& aufbau) try {
  for (const auto* pfad : {&gewichte, &wortschatz, &aufbau}) {
    std::error_code ec;
    if (!fs::is_regular_file(*pfad, ec)) return std::unexpected(HoerFehler::kein_modell());
  }
  auto aufbau_text = datei_lesen(aufbau);
  if (!aufbau_text) return std::unexpected(HoerFehler::unbrauchbar("config.json: " + aufbau_text.error()));
  auto a = aufbau_lesen(*aufbau_text);
  if (!a) return std::unexpected(HoerFehler::unbrauchbar("config.json ist unlesbar: " + a.error().text()));

  auto wortschatz_text = datei_lesen(wortschatz);
  if (!wortschatz_text) return std::unexpected(HoerFehler::unbrauchbar("tokenizer.json: " + wortschatz_text.error()));
  auto w = Wortschatz::lesen(*wortschatz_text);
  if (!w) return std::unexpected(HoerFehler::unbrauchbar("tokenizer.json: " + w.error().text()));

  auto g = Gewichte::oeffnen(gewichte);
  if (!g) return std::unexpected(HoerFehler::unbrauchbar("model.safetensors: " + g.error()));

  auto netz = Netz::bauen(std::move(*g), *a);
  if (!netz) return std::unexpected(HoerFehler::unbrauchbar("Das Netz liess sich nicht aufbauen: " + netz.error()));

  auto innen = std::make_unique<Innen>(std::move(*w), std::move(*netz));
  const std::pair<const char*, std::uint32_t*> besondere[] = {{"<|startoftranscript|>", &innen->anfang},
                                                              {"<|endoftext|>", &innen->ende},
                                                              {"<|transcribe|>", &innen->umschreiben},
                                                              {"<|notimestamps|>", &innen->ohne_zeitmarken},
                                                              {"<|de|>", &innen->deutsch}};
  for (const auto& [token, ziel] : besondere) {
    const auto id = innen->wortschatz.id(token);
    if (!id) return std::unexpected(HoerFehler::unbrauchbar(fmt::format("Im Wortschatz fehlt {}.", token)));
    *ziel = *id;
  }
  // The prompt tokens index the network's embedding: they must lie inside it.
  for (const auto& [token, ziel] : besondere) {
    if (*ziel >= innen->netz.vokabular()) {
      return std::unexpected(HoerFehler::unbrauchbar(
          fmt::format("{} hat die Nummer {}, das Netz kennt nur {} Token.", token, *ziel, innen->netz.vokabular())));
    }
  }
  const std::size_t v = innen->netz.vokabular();
  innen->unterdrueckt.assign(v, false);
  for (auto id : a->suppress_tokens) {
    if (id < v) innen->unterdrueckt[id] = true;
  }
  if (auto id = innen->wortschatz.id("<|translate|>"); id && *id < v) innen->unterdrueckt[*id] = true;
  for (std::size_t id = std::size_t{innen->ohne_zeitmarken} + 1; id < v; ++id) innen->unterdrueckt[id] = true;

  innen->filter = mel::filterbank(a->num_mel_bins);
  if (innen->filter.empty()) {
    return std::unexpected(HoerFehler::unbrauchbar(
        fmt::format("Das Modell verlangt {} Mel-Bänder; mitgeliefert sind 80 und 128.", a->num_mel_bins)));
  }
  innen->zielpositionen = a->max_target_positions;
  return Hoerer(std::move(innen));
} catch (const std::bad_alloc&) {
  return std::unexpected(speicher_fehler());
} catch (const std::exception& e) {
  return std::unexpected(HoerFehler::rechnen(e.what()));
}

std::expected<std::string, HoerFehler> Hoerer::umschreiben(std::span<const float> samples) const try {
  if (samples.empty()) return std::unexpected(HoerFehler::leer());
  const Innen& in = *innen_;
  // Every window gets the model's full input length: the spectrogram covers whole windows, silence after the end.
  const std::size_t fenster = in.netz.fensterlaenge();
  const std::size_t inhalt = std::max<std::size_t>(1, samples.size() / mel::sprung);
  const std::size_t frames = (inhalt + fenster - 1) / fenster * fenster;
  const auto mel = mel::spektrogramm(samples, frames, in.filter, in.netz.baender());
  std::string ergebnis;
  for (std::size_t start = 0; start < inhalt; start += fenster) {
    auto text = in.fenster(mel, start, frames);
    if (!text) return std::unexpected(std::move(text.error()));
    const auto getrimmt = korbel_basis::unicode::trimmen(*text);
    if (getrimmt.empty()) continue;
    if (!ergebnis.empty()) ergebnis += ' ';
    ergebnis += getrimmt;
  }
  return ergebnis;
} catch (const std::bad_alloc&) {
  return std::unexpected(speicher_fehler());
} catch (const std::exception& e) {
  return std::unexpected(HoerFehler::rechnen(e.what()));
}

std::expected<std::string, HoerFehler> Hoerer::Innen::fenster(const std::vector<float>& mel, std::size_t start,
                                                              std::size_t frames) const {
  const auto merkmale = netz.kodieren(mel.data() + start, frames);
  auto zustand = netz.anfangen(merkmale);
  const std::uint32_t prompt[] = {anfang, deutsch, umschreiben, ohne_zeitmarken};
  std::vector<std::uint32_t> ausgabe;
  // Half the positions, as long as every fed token still has a position.
  const std::size_t schritte = std::min(zielpositionen / 2, std::max<std::size_t>(zielpositionen, 3) - 3);
  std::vector<float> logits;
  for (std::size_t schritt = 0; schritt < schritte; ++schritt) {
    netz.weiter(zustand,
                schritt == 0 ? std::span<const std::uint32_t>(prompt) : std::span<const std::uint32_t>(ausgabe).last(1),
                logits);
    for (std::size_t id = 0; id < logits.size(); ++id) {
      if (unterdrueckt[id]) logits[id] = -std::numeric_limits<float>::infinity();
    }
    std::uint32_t bestes = 0;
    for (std::size_t id = 1; id < logits.size(); ++id) {
      if (gesamtordnung(logits[id]) >= gesamtordnung(logits[bestes])) bestes = static_cast<std::uint32_t>(id);
    }
    if (bestes == ende) break;
    ausgabe.push_back(bestes);
    if (schleife_kuerzen(ausgabe)) break;
  }
  auto text = wortschatz.text(ausgabe);
  if (!text) return std::unexpected(HoerFehler::rechnen("Der Text liess sich nicht bilden: " + text.error()));
  return std::move(*text);
}

}  // namespace korbel_hoeren
