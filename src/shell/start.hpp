// Start-up of the desktop process: data directory, the single-instance lock, data protection, the core for
// the remembered mailbox (falling back to a core without mailbox over the same data directory), the readers,
// the performance log, the application state, and then the front-end's event loop.
#pragma once

#include <expected>
#include <functional>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api.hpp"
#include "app/sicht/leser.hpp"
#include "shell/bruecke.hpp"
#include "shell/oberflaeche.hpp"

namespace korbel {
struct AppState;
class Anmeldedienst;
}  // namespace korbel

namespace korbel::start {

/// The product name and version written as the log's "start" line.
inline constexpr const char* produkt = "Vexo Pavon 0.3.40";

struct Optionen {
  /// Serve the UI on loopback for a browser instead of opening a window (also when no display is present).
  bool browser = false;
  unsigned short port = 0;
};

/// `--browser`, `--port N`; anything else is refused with a German text.
std::expected<Optionen, std::string> argumente_lesen(int argc, const char* const* argv);

/// The data directory: $XDG_DATA_HOME, else $HOME/.local/share, else the working directory; joined with KORBEL.
std::filesystem::path datenverzeichnis();

/// The notice when the store of the data directory cannot be opened and the program goes on in memory: which file,
/// why in the user's words, and that nothing of this session is kept. The error's own text follows on a line of its
/// own, as the details.
std::string fluechtig_hinweis(const std::filesystem::path& verzeichnis, const korbel_app::api::ApiError& fehler);

/// The notice when a call meets a damaged page of the data directory's korbel.db after it opened: which file, that
/// nothing more is written into it, and what the user can do.
std::string beschaedigt_hinweis(const std::filesystem::path& verzeichnis);

/// What start-up uses of the platform and of other subsystems. The program uses `Dienste` itself; tests
/// replace single members to play each failure.
class Dienste {
 public:
  virtual ~Dienste() = default;
  virtual std::filesystem::path verzeichnis() { return datenverzeichnis(); }
  /// False: the program must not start (the step explained why on standard error).
  virtual bool datenschutz_vorbereiten(const std::filesystem::path& verzeichnis);
  /// Opens the data directory's korbel.db once and closes it again, waiting only a moment for another program's
  /// lock: why the file cannot be used, or none. When it cannot, start-up does not open it again.
  virtual std::optional<korbel_app::api::ApiError> ablage_pruefen(const std::filesystem::path& verzeichnis);
  virtual korbel_app::api::ApiErgebnis<std::optional<korbel_app::api::Verbindung>> gemerkte_verbindung(
      const std::filesystem::path& verzeichnis);
  /// The sign-in service of the run (Microsoft 365 registration and the keychain token store).
  virtual std::shared_ptr<Anmeldedienst> anmeldedienst();
  /// The stored password of an account: none when none is stored, the keychain's error text on failure.
  virtual std::expected<std::optional<std::string>, std::string> kennwort(const std::string& konto);
  /// A core for the remembered mailbox (for EWS and ActiveSync with its password); the failure text.
  virtual std::expected<korbel_app::api::Api, std::string> kern_fuer(const std::filesystem::path& verzeichnis,
                                                                     const korbel_app::api::Verbindung& verbindung,
                                                                     const std::optional<std::string>& kennwort);
  /// The language model remembered in the data directory's store (which this opens); none without one.
  virtual std::optional<korbel_app::api::ModellEinstellung> gemerktes_modell(const std::filesystem::path& verzeichnis);
  /// The language model's key: the keychain record `korbel:modell`; none without one.
  virtual std::optional<std::string> modell_schluessel();
  /// Attaches every remembered shared mailbox of the main connection; answers the notices to show in turn.
  virtual std::vector<std::string> geteilte_anbinden(korbel_app::api::Api& kern,
                                                     const korbel_app::api::Verbindung& verbindung,
                                                     const std::string& kennwort);
  /// The EWS shared-mailbox preparation (at most 15 seconds) and attaching what it found.
  virtual void ews_freigaben(korbel_app::api::Api& kern, const korbel_app::api::Verbindung::Ews& verbindung,
                             const std::string& kennwort);
  /// The mail watchers of the main and the shared mailboxes and the discovery task, into their slots.
  virtual void waechter_starten(AppState& zustand, const korbel_app::api::Verbindung::Ews& verbindung,
                                const std::string& kennwort);
  /// The assessment queue, the full-text backfill and the attachment clean-up, detached.
  virtual void hintergrund_starten(AppState& zustand);
  virtual korbel_app::api::ApiErgebnis<korbel_app::api::Api> ohne_konto(
      const std::optional<std::filesystem::path>& verzeichnis);
  virtual korbel_app::api::ApiErgebnis<korbel_app::sicht::Leser> leser_oeffnen(
      const std::filesystem::path& verzeichnis);
  virtual korbel_app::api::ApiErgebnis<korbel_app::sicht::Leser> leser_fluechtig();
  /// Runs `derweil` (building the core) while the front-end starts what it can before the dispatcher exists: the
  /// desktop window's web view and the page's load.
  virtual void oberflaeche_vorbereiten(const Optionen& optionen, const std::filesystem::path& verzeichnis,
                                       const std::function<void()>& derweil);
  /// Runs the front-end until the user ends the program; answers its exit status. The front-end calls
  /// `eingerichtet` once when it is up (the set-up hook).
  virtual int oberflaeche(Befehlsziel& ziel, std::function<void(Oberflaeche&)> eingerichtet, const Optionen& optionen,
                          const std::filesystem::path& verzeichnis);
  /// Where start-up texts go (standard error).
  virtual std::ostream& fehlerausgabe();
};

/// The whole start-up; answers the process exit status.
int run(const Optionen& optionen, Dienste& dienste);

}  // namespace korbel::start
