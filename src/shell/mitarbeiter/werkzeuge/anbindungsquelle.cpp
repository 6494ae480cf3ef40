// The company connections of `anbindungen.json` as the agent's tool source: the file is read for every call (its
// records and checks are kept while its content stays the same), a prepared call carries the connection's
// fingerprint, and a call runs with the connection's key from the keychain.
#include <mutex>

#include "app/anbindungen.hpp"
#include "shell/mitarbeiter/werkzeuge/werkzeuge.hpp"

namespace korbel::mitarbeiter::anbindungen {

namespace ab = korbel_app::anbindungen;

namespace {

class Datei final : public Quelle {
 public:
  std::expected<std::vector<Verbindung>, std::string> laden(const std::filesystem::path& verzeichnis) override {
    auto k = ab::Konfiguration::geteilt(verzeichnis);
    if (!k) return std::unexpected(k.error());
    {
      std::lock_guard sperre(mutex_);
      if (umgesetzt_von_ == *k) return umgesetzt_;
    }
    std::vector<Verbindung> liste;
    for (const auto& v : (*k)->verbindungen) {
      Verbindung eintrag{v.kennung, v.name, std::string(ab::text(v.art)), v.aktiv && !v.defekt, {}};
      for (const auto& w : v.werkzeuge)
        eintrag.werkzeuge.push_back({w.kennung, w.beschreibung, w.aktiv, w.wirkung == ab::Wirkung::Lesen, w.schema});
      liste.push_back(std::move(eintrag));
    }
    std::lock_guard sperre(mutex_);
    umgesetzt_von_ = *k;
    umgesetzt_ = liste;
    return liste;
  }

  std::expected<Json, std::string> vorbereiten(const std::filesystem::path& verzeichnis, const Verbindung& verbindung,
                                               const Werkzeug& werkzeug, const Json& argumente) override {
    return mit_werkzeug(verzeichnis, verbindung, werkzeug,
                        [&](const ab::Verbindung& v, const ab::Werkzeug& w) -> std::expected<Json, std::string> {
                          Json vorbereitet = argumente;
                          if (auto r = v.vorbereiten(w, vorbereitet); !r) return std::unexpected(r.error());
                          return vorbereitet;
                        });
  }

  std::expected<Json, std::string> ausfuehren(const std::filesystem::path& verzeichnis, const Verbindung& verbindung,
                                              const Werkzeug& werkzeug, const Json& argumente) override {
    return mit_werkzeug(verzeichnis, verbindung, werkzeug,
                        [&](const ab::Verbindung& v, const ab::Werkzeug& w) -> std::expected<Json, std::string> {
                          std::optional<std::string> schluessel;
                          if (!v.schluesselHeader.empty()) {
                            auto s = ab::schluessel_lesen(verzeichnis, v.kennung);
                            if (!s) return std::unexpected(s.error());
                            schluessel = std::move(*s);
                          }
                          return v.ausfuehren(w, argumente, schluessel);
                        });
  }

 private:
  // The file as it is now, the connection and tool looked up again by their agent name.
  template <class F>
  static std::expected<Json, std::string> mit_werkzeug(const std::filesystem::path& verzeichnis,
                                                       const Verbindung& verbindung, const Werkzeug& werkzeug, F&& f) {
    auto k = ab::Konfiguration::geteilt(verzeichnis);
    if (!k) return std::unexpected(k.error());
    auto paar = (*k)->werkzeug(ab::Verbindung::werkzeugname(verbindung.kennung, werkzeug.kennung));
    if (!paar) return std::unexpected(paar.error());
    return f(*paar->first, *paar->second);
  }

  // The agent's view of the configuration last read, made once for it.
  std::mutex mutex_;
  std::shared_ptr<const ab::Konfiguration> umgesetzt_von_;
  std::vector<Verbindung> umgesetzt_;
};

}  // namespace

std::shared_ptr<Quelle> datei_quelle() { return std::make_shared<Datei>(); }

}  // namespace korbel::mitarbeiter::anbindungen
