// Loading and saving the connections file, the agent's catalogue and tool lookup, body templates and sources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "app/anbindungen.hpp"

namespace korbel_app::anbindungen {
namespace {

using nlohmann::json;

constexpr std::size_t kHoechstDatei = 2'097'152;
constexpr std::string_view kDatei = "anbindungen.json";
constexpr std::string_view kNichtGespeichert = "Anbindungen konnten nicht gespeichert werden.";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int loslassen() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool alles_schreiben(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const json* zeiger(const json& wert, const std::string& pointer) {
  if (pointer.empty()) return &wert;
  try {
    const json::json_pointer p(pointer);
    return wert.contains(p) ? &wert.at(p) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

Ergebnis<Konfiguration> Konfiguration::laden(const std::filesystem::path& verzeichnis) {
  const auto pfad = verzeichnis / kDatei;
  // Only a missing file is an empty configuration; anything else that keeps the file from being read is an
  // error, so that a later save can never replace a file that merely could not be read.
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) {
    if (errno == ENOENT) return Konfiguration{};
    return std::unexpected("Anbindungen konnten nicht gelesen werden.");
  }
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("Anbindungen konnten nicht gelesen werden.");
  std::string text;
  char puffer[65536];
  while (true) {
    const auto n = ::read(fd.get(), puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("Anbindungen konnten nicht gelesen werden.");
    if (n == 0) break;
    text.append(puffer, static_cast<std::size_t>(n));
    if (text.size() > kHoechstDatei) return std::unexpected("Die Anbindungskonfiguration ist zu groß.");
  }
  auto k = konfiguration_aus_text(text);
  if (!k) return std::unexpected("Die gespeicherten Anbindungen sind ungültig.");
  if (auto r = k->pruefen(); !r) return std::unexpected(r.error());
  return std::move(*k);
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
  // A unique sibling per save: two writers never share one temporary file.
  auto muster = (verzeichnis / (std::string(kDatei) + ".neu.XXXXXX")).string();
  Fd fd(::mkstemp(muster.data()));
  if (fd.get() < 0) return std::unexpected(std::string(kNichtGespeichert));
  const std::string neu = muster;
  auto scheitern = [&](std::string_view meldung) -> Ergebnis<void> {
    ::unlink(neu.c_str());
    return std::unexpected(std::string(meldung));
  };
  ::fchmod(fd.get(), 0600);
  if (!alles_schreiben(fd.get(), text)) return scheitern(kNichtGespeichert);
  if (::fsync(fd.get()) != 0) return scheitern("Anbindungen konnten nicht gesichert werden.");
  if (::close(fd.loslassen()) != 0) return scheitern("Anbindungen konnten nicht gesichert werden.");
  const auto ziel = verzeichnis / kDatei;
  if (::rename(neu.c_str(), ziel.c_str()) != 0) return scheitern("Anbindungen konnten nicht übernommen werden.");
  // The rename itself reaches the disk only with the folder.
  Fd ordner(::open(verzeichnis.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ordner.get() < 0 || ::fsync(ordner.get()) != 0) {
    return std::unexpected("Anbindungen konnten nicht gesichert werden.");
  }
  return {};
}

std::vector<Katalogeintrag> Konfiguration::katalog() const {
  std::vector<Katalogeintrag> liste;
  for (const auto& v : verbindungen) {
    if (!v.aktiv) continue;
    for (const auto& t : v.werkzeuge) {
      if (!t.aktiv) continue;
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
    if (!v.aktiv) continue;
    for (const auto& t : v.werkzeuge) {
      if (t.aktiv && Verbindung::werkzeugname(v.kennung, t.kennung) == name) return std::pair{&v, &t};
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
