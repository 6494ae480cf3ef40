#include "shell/befehle/diktat.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "hoeren/hoerer.hpp"
#include "hoeren/wav.hpp"
#include "shell/start.hpp"

namespace korbel {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> datei_text(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  if (!ein) return std::nullopt;
  std::ostringstream s;
  s << ein.rdbuf();
  return s.str();
}

/// A file name of the manifest inside the package: relative, without "..".
std::optional<fs::path> im_paket(const fs::path& ordner, const nlohmann::json& modell, const char* schluessel) {
  auto it = modell.find(schluessel);
  if (it == modell.end() || !it->is_string()) return fs::path();
  fs::path p(it->get<std::string>());
  if (p.is_absolute()) return std::nullopt;
  for (const auto& teil : p) {
    if (teil == "..") return std::nullopt;
  }
  return ordner / p;
}

std::optional<Diktatmodell> als_diktatmodell(const fs::path& plugin) {
  auto aktuell = datei_text(plugin / "aktuell.txt");
  if (!aktuell) return std::nullopt;
  auto fassung = std::string(korbel_basis::unicode::trimmen(*aktuell));
  if (fassung.empty() || fassung.size() > 60 || fassung.find_first_of("/\\") != std::string::npos || fassung == "." ||
      fassung == "..") {
    return std::nullopt;
  }
  const fs::path ordner = plugin / fassung;
  auto text = datei_text(ordner / "plugin.json");
  if (!text) return std::nullopt;
  auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  if (manifest.value("art", std::string("editor")) != "modell") return std::nullopt;
  auto modell = manifest.find("modell");
  if (modell == manifest.end() || !modell->is_object()) return std::nullopt;
  if (modell->value("zweck", std::string()) != "diktat") return std::nullopt;
  auto gewichte = im_paket(ordner, *modell, "gewichte");
  auto wortschatz = im_paket(ordner, *modell, "wortschatz");
  auto aufbau = im_paket(ordner, *modell, "aufbau");
  if (!gewichte || !wortschatz || !aufbau) return std::nullopt;
  auto name = manifest.find("name");
  return Diktatmodell{ordner, name != manifest.end() && name->is_string() ? name->get<std::string>() : "", *gewichte,
                      *wortschatz, *aufbau};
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
    auto hoerer = korbel_hoeren::Hoerer::geteilt(m->gewichte, m->wortschatz, m->aufbau);
    if (!hoerer) return std::unexpected(hoerer.error().text());
    auto text = (*hoerer)->umschreiben(*samples);
    if (!text) return std::unexpected(text.error().text());
    return std::move(*text);
  } catch (const std::exception& e) {
    return std::unexpected("Das Diktat brach ab: " + std::string(e.what()));
  }
}

fs::path plugin_wurzel() {
  if (const char* w = std::getenv("KORBEL_PLUGINS"); w && *w) {
    std::error_code f;
    if (fs::is_directory(w, f)) return w;
  }
  return start::datenverzeichnis() / "plugins";
}

std::optional<Diktatmodell> diktatmodell(const fs::path& wurzel) {
  std::error_code f;
  std::vector<fs::path> ordner;
  for (fs::directory_iterator it(wurzel, f), ende; !f && it != ende; it.increment(f)) {
    if (it->is_directory(f)) ordner.push_back(it->path());
  }
  std::sort(ordner.begin(), ordner.end());
  for (const auto& o : ordner) {
    if (auto m = als_diktatmodell(o)) return m;
  }
  return std::nullopt;
}

namespace befehle {

Ergebnis diktat_lage(Ruf&) {
  auto m = diktatmodell(plugin_wurzel());
  korbel_basis::json::Schreiber s;
  s.objekt().schluessel("hier").wahr(m.has_value()).schluessel("name").text(m ? m->name : "").ende();
  return std::move(s).ergebnis();
}

Ergebnis diktat_hier(Ruf& ruf) {
  auto text = diktat_umschreiben(ruf.bytes("aufnahme"), plugin_wurzel());
  if (!text) return std::unexpected(text.error());
  return json_antwort(*text);
}

}  // namespace befehle
}  // namespace korbel
