#include "shell/befehle/diktat.hpp"

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <vector>

#include "app/plugin/ablage.hpp"
#include "app/plugin/pruefliste.hpp"
#include "basis/geschuetzt.hpp"
#include "basis/json/schreiber.hpp"
#include "hoeren/hoerer.hpp"
#include "hoeren/wav.hpp"
#include "plattform/datei.hpp"

namespace korbel {

namespace fs = std::filesystem;

namespace {

namespace pl = korbel_app::plugin;

/// What identifies a file's content without reading it: a rewrite changes the change time at least.
struct Dateistand {
  dev_t geraet = 0;
  ino_t knoten = 0;
  off_t groesse = 0;
  std::int64_t geaendert_ns = 0, umgestellt_ns = 0;
  friend bool operator==(const Dateistand&, const Dateistand&) = default;
};

std::optional<Dateistand> dateistand(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return Dateistand{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

struct Geprueft {
  fs::path ordner;
  std::string pruefsumme;
  std::vector<std::optional<Dateistand>> staende;
};

/// The last model package that passed its verification.
korbel_basis::Geschuetzt<std::optional<Geprueft>>& geprueft() {
  static korbel_basis::Geschuetzt<std::optional<Geprueft>> g;
  return g;
}

/// At most one dictation runs at a time; the model itself is loaded once and shared.
std::atomic<bool> diktat_laeuft{false};

}  // namespace

std::optional<Diktatplatz> Diktatplatz::nehmen() {
  if (diktat_laeuft.exchange(true)) return std::nullopt;
  return Diktatplatz();
}

Diktatplatz::~Diktatplatz() {
  if (belegt_) diktat_laeuft.store(false);
}

std::expected<std::string, std::string> diktat_umschreiben(std::span<const std::uint8_t> aufnahme,
                                                           const fs::path& wurzel) {
  auto m = diktatmodell(wurzel);
  if (!m) return std::unexpected(korbel_hoeren::HoerFehler::kein_modell().text());
  if (aufnahme.size() > korbel_hoeren::hoechste_wav_bytes) {
    return std::unexpected(korbel_hoeren::HoerFehler::zu_lang().text());
  }
  auto platz = Diktatplatz::nehmen();
  if (!platz) return std::unexpected(std::string(diktat_besetzt));
  try {
    auto samples = korbel_hoeren::pcm_aus_wav(aufnahme);
    if (!samples) return std::unexpected(samples.error().text());
    if (auto r = diktatmodell_pruefen(*m); !r) return std::unexpected(r.error());
    auto hoerer = korbel_hoeren::Hoerer::geteilt(m->gewichte, m->wortschatz, m->aufbau);
    if (!hoerer) return std::unexpected(hoerer.error().text());
    auto text = (*hoerer)->umschreiben(*samples);
    if (!text) return std::unexpected(text.error().text());
    return std::move(*text);
  } catch (const std::exception& e) {
    return std::unexpected("Das Diktat brach ab: " + korbel_plattform::datei::fehlertext(e));
  }
}

std::optional<Diktatmodell> diktatmodell(const fs::path& wurzel) {
  auto g = pl::diktatmodell(wurzel);
  if (!g) return std::nullopt;
  const auto& m = *g->manifest.modell;
  return Diktatmodell{g->ordner, g->manifest, g->ordner / m.gewichte, g->ordner / m.wortschatz, g->ordner / m.aufbau};
}

std::expected<void, std::string> diktatmodell_pruefen(const Diktatmodell& m) {
  const auto& angaben = *m.manifest.modell;
  Geprueft jetzt{m.ordner, m.manifest.pruefsumme, {}};
  for (const auto& p : {m.ordner / pl::kPrueflisteName, m.gewichte, m.wortschatz, m.aufbau})
    jetzt.staende.push_back(dateistand(p));
  if (auto z = geprueft().sperren(); z && **z) {
    const auto& alt = ***z;
    if (alt.ordner == jetzt.ordner && alt.pruefsumme == jetzt.pruefsumme && alt.staende == jetzt.staende) return {};
  }
  auto bestand = pl::Bestand::lesen(m.ordner, m.manifest);
  if (!bestand) return std::unexpected(bestand.error().text());
  for (const auto* datei : {&angaben.gewichte, &angaben.wortschatz, &angaben.aufbau}) {
    if (auto r = bestand->pruefen(*datei); !r) return std::unexpected(r.error().text());
  }
  if (auto z = geprueft().sperren()) **z = std::move(jetzt);
  return {};
}

namespace befehle {

Ergebnis diktat_lage(Ruf&) {
  const auto w = pl::wurzel();
  auto m = w ? diktatmodell(*w) : std::nullopt;
  korbel_basis::json::Schreiber s;
  s.objekt().schluessel("hier").wahr(m.has_value()).schluessel("name").text(m ? m->manifest.name : "").ende();
  return std::move(s).ergebnis();
}

Ergebnis diktat_hier(Ruf& ruf) {
  const auto w = pl::wurzel();
  auto text = diktat_umschreiben(ruf.bytes("aufnahme"), w.value_or(fs::path()));
  if (!text) return std::unexpected(text.error());
  return json_antwort(*text);
}

}  // namespace befehle
}  // namespace korbel
