// Loading and saving the connections file, the agent's catalogue and tool lookup, body templates and sources.
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/anbindungen.hpp"
#include "basis/sha256.hpp"
#include "plattform/datei.hpp"

namespace korbel_app::anbindungen {
namespace {

using nlohmann::json;

constexpr std::size_t kHoechstDatei = 2'097'152;
constexpr std::string_view kDatei = "anbindungen.json";
constexpr std::string_view kNichtGespeichert = "Anbindungen konnten nicht gespeichert werden.";
constexpr std::string_view kNurOrdnerUngesichert =
    "Die Anbindungen sind gespeichert, aber der Ordner ließ sich nicht auf die Platte sichern — nach einem "
    "Absturz des Rechners könnte die vorige Fassung wieder gelten. Bitte noch einmal speichern.";

const json* zeiger(const json& wert, const std::string& pointer) {
  if (pointer.empty()) return &wert;
  try {
    const json::json_pointer p(pointer);
    return wert.contains(p) ? &wert.at(p) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The records of the file as its text gives them, each connection checked once (marked `defekt` when it fails).
Ergebnis<std::shared_ptr<const Konfiguration>> einlesen(const std::string& text) {
  auto k = konfiguration_aus_text(text);
  if (!k) return std::unexpected("Die gespeicherten Anbindungen sind ungültig.");
  if (auto r = k->rahmen_pruefen(); !r) return std::unexpected(r.error());
  for (auto& v : k->verbindungen) {
    // A schema the company system sent is refused for its tool alone (a bound tightened since, a cycle): the
    // connection's other tools are not hostage to it.
    for (auto& t : v.werkzeuge) {
      if (auto mangel = werkzeug_mangel(v, t)) {
        t.defekt = std::move(mangel);
      } else if (auto r = schema_pruefen(t.schema); !r) {
        t.defekt = r.error();
      }
    }
    if (auto r = v.pruefen(); !r) v.defekt = r.error();
  }
  return std::make_shared<const Konfiguration>(std::move(*k));
}

// What the file of a data directory gave for the text with this digest. A few directories are kept (tests and
// tools open several); the one used longest ago goes first.
struct Gelesen {
  std::filesystem::path verzeichnis;
  std::string digest;
  Ergebnis<std::shared_ptr<const Konfiguration>> ergebnis;
};

class Gelesene {
 public:
  std::optional<Ergebnis<std::shared_ptr<const Konfiguration>>> finden(const std::filesystem::path& verzeichnis,
                                                                       const std::string& digest) {
    std::lock_guard sperre(mutex_);
    const auto it = std::find_if(liste_.begin(), liste_.end(),
                                 [&](const Gelesen& g) { return g.verzeichnis == verzeichnis && g.digest == digest; });
    if (it == liste_.end()) return std::nullopt;
    std::rotate(liste_.begin(), it, it + 1);
    return liste_.front().ergebnis;
  }

  void ablegen(Gelesen g) {
    std::lock_guard sperre(mutex_);
    std::erase_if(liste_, [&](const Gelesen& e) { return e.verzeichnis == g.verzeichnis; });
    liste_.insert(liste_.begin(), std::move(g));
    if (liste_.size() > kHoechst) liste_.resize(kHoechst);
  }

  void vergessen(const std::filesystem::path& verzeichnis) {
    std::lock_guard sperre(mutex_);
    std::erase_if(liste_, [&](const Gelesen& e) { return e.verzeichnis == verzeichnis; });
  }

 private:
  static constexpr std::size_t kHoechst = 4;
  std::mutex mutex_;
  std::vector<Gelesen> liste_;
};

Gelesene& gelesene() {
  static Gelesene g;
  return g;
}

}  // namespace

Ergebnis<std::shared_ptr<const Konfiguration>> Konfiguration::geteilt(const std::filesystem::path& verzeichnis) {
  const auto pfad = verzeichnis / kDatei;
  // Only a missing file is an empty configuration; anything else that keeps the file from being read is an
  // error, so that a later save can never replace a file that merely could not be read. The file is opened
  // without waiting, and only a regular one is read: a FIFO or a device under the name would hold up the start.
  auto gelesen = korbel_plattform::datei::lesen(pfad, kHoechstDatei);
  if (!gelesen) {
    const auto& f = gelesen.error();
    using Art = korbel_plattform::datei::Lesefehler::Art;
    if (f.art == Art::system && f.nummer == ENOENT) {
      gelesene().vergessen(verzeichnis);
      return std::make_shared<const Konfiguration>();
    }
    if (f.art == Art::zu_gross) return std::unexpected("Die Anbindungskonfiguration ist zu groß.");
    return std::unexpected("Anbindungen konnten nicht gelesen werden.");
  }
  const auto digest = korbel_basis::sha256::hex(*gelesen);
  if (auto bekannt = gelesene().finden(verzeichnis, digest)) return std::move(*bekannt);
  auto ergebnis = einlesen(*gelesen);
  gelesene().ablegen({verzeichnis, digest, ergebnis});
  return ergebnis;
}

Ergebnis<Konfiguration> Konfiguration::laden(const std::filesystem::path& verzeichnis) {
  auto k = geteilt(verzeichnis);
  if (!k) return std::unexpected(k.error());
  return **k;
}

Ergebnis<void> Konfiguration::speichern(const std::filesystem::path& verzeichnis) const {
  if (auto r = pruefen(); !r) return r;
  std::string text;
  try {
    text = huebsch(*this);
  } catch (...) {
    return std::unexpected(std::string(kNichtGespeichert));
  }
  if (text.size() > kHoechstDatei) return std::unexpected("Die Anbindungskonfiguration ist zu groß.");
  // The writers hold one process-wide lock and one program owns the data directory, so one sibling name serves.
  auto r = korbel_plattform::datei::ersetzen(verzeichnis / kDatei, text, 0600);
  if (r) return {};
  switch (r.error().stufe) {
    case korbel_plattform::datei::Stufe::schreiben: return std::unexpected(std::string(kNichtGespeichert));
    case korbel_plattform::datei::Stufe::sichern: return std::unexpected("Anbindungen konnten nicht gesichert werden.");
    case korbel_plattform::datei::Stufe::einsetzen:
      return std::unexpected("Anbindungen konnten nicht übernommen werden.");
    case korbel_plattform::datei::Stufe::ordner: break;
  }
  return std::unexpected(std::string(kNurOrdnerUngesichert));
}

void Konfiguration::reste_raeumen(const std::filesystem::path& verzeichnis) {
  const std::string neu = std::string(kDatei) + ".neu";
  std::vector<std::filesystem::path> reste;
  std::error_code f;
  for (std::filesystem::directory_iterator it(verzeichnis, f), ende; !f && it != ende; it.increment(f)) {
    const auto name = it->path().filename().native();
    std::error_code g;
    // Earlier versions wrote a sibling with six random characters behind the name.
    const bool rest = name == neu || (name.size() == neu.size() + 7 && name.starts_with(neu + "."));
    if (rest && it->is_regular_file(g)) reste.push_back(it->path());
  }
  for (const auto& p : reste) std::filesystem::remove(p, f);
}

std::vector<Katalogeintrag> Konfiguration::katalog() const {
  std::vector<Katalogeintrag> liste;
  for (const auto& v : verbindungen) {
    if (!v.aktiv || v.defekt) continue;
    for (const auto& t : v.werkzeuge) {
      if (!t.aktiv || t.defekt) continue;
      const std::string_view wirkung = t.wirkung == Wirkung::Schreiben
                                           ? "Ändert das externe System; konkrete Freigabe erforderlich"
                                           : "Liest Daten aus dem eingerichteten System";
      liste.push_back({Verbindung::werkzeugname(v.kennung, t.kennung),
                       fmt::format("{} · {}. {}", v.name, wirkung, t.beschreibung), t.schema});
    }
  }
  return liste;
}

Ergebnis<std::pair<const Verbindung*, const Werkzeug*>> Konfiguration::werkzeug(std::string_view name) const {
  for (const auto& v : verbindungen) {
    if (!v.aktiv || v.defekt) continue;
    for (const auto& t : v.werkzeuge) {
      if (!t.aktiv || Verbindung::werkzeugname(v.kennung, t.kennung) != name) continue;
      if (t.defekt) return std::unexpected(*t.defekt);
      return std::pair{&v, &t};
    }
  }
  return std::unexpected("Diese Unternehmensfunktion ist nicht eingerichtet oder wurde deaktiviert.");
}

Ergebnis<nlohmann::json> vorlage(const nlohmann::json& muster, const nlohmann::json& argumente) {
  if (muster.is_string()) {
    const auto& s = muster.get_ref<const std::string&>();
    if (s.size() >= 4 && s.starts_with("{{") && s.ends_with("}}")) {
      const auto name = s.substr(2, s.size() - 4);
      if (!argumente.is_object() || !argumente.contains(name)) {
        return std::unexpected("Ein in der Anfragevorlage benötigtes Argument fehlt.");
      }
      return argumente.at(name);
    }
    return muster;
  }
  if (muster.is_array()) {
    auto aus = json::array();
    for (const auto& e : muster) {
      auto f = vorlage(e, argumente);
      if (!f) return f;
      aus.push_back(std::move(*f));
    }
    return aus;
  }
  if (muster.is_object()) {
    auto aus = json::object();
    for (const auto& [k, e] : muster.items()) {
      auto f = vorlage(e, argumente);
      if (!f) return f;
      aus[k] = std::move(*f);
    }
    return aus;
  }
  return muster;
}

nlohmann::json quellen_lesen(const nlohmann::json& ergebnis, const std::optional<Quellen>& quellen) {
  auto liste = json::array();
  if (!quellen) return liste;
  const auto* feld = zeiger(ergebnis, quellen->liste);
  if (!feld || !feld->is_array()) return liste;
  std::size_t gesehen = 0;
  for (const auto& e : *feld) {
    if (++gesehen > 100) break;
    const auto* t = zeiger(e, quellen->text);
    if (!t || !t->is_string() || t->get_ref<const std::string&>().empty()) continue;
    auto quelle = json::object();
    quelle["text"] = *t;
    const std::pair<const char*, const std::string*> weitere[] = {{"titel", &quellen->titel},
                                                                  {"url", &quellen->url},
                                                                  {"kennung", &quellen->kennung},
                                                                  {"stelle", &quellen->stelle},
                                                                  {"aktualisiert", &quellen->aktualisiert}};
    for (const auto& [name, p] : weitere) {
      const auto* w = p->empty() ? nullptr : zeiger(e, *p);
      quelle[name] = w ? *w : json(nullptr);
    }
    liste.push_back(std::move(quelle));
  }
  return liste;
}

}  // namespace korbel_app::anbindungen
