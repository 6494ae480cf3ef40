// The browser front-end: the web UI and the command bridge over HTTP on 127.0.0.1, for
// `korbel --browser` and machines without a display. A random per-run secret in the printed link goes
// to the page itself (in the redirect's fragment), which keeps it in the tab's session storage and sends
// it with every call in the header `X-Korbel-Schluessel`. The link also sets a cookie, but with a
// random value of its own that opens the app's files and nothing else: browsers send a host's cookies
// to every port, so any other local program's page may learn it. The page schemes, the editor's
// among them, live on listeners of their own (`seitenschemata.hpp`), never on the app's origin.
// Host, Origin and credentials are checked from the request head alone, before any body is read;
// everything else is refused with 403 "Zugriff verweigert.".
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/bruecke.hpp"
#include "shell/oberflaeche.hpp"

namespace korbel::front {

struct Dateitabelle;

// Bytes of one bridge call: the largest argument the dispatcher admits (a dictation) and its wrapping.
inline constexpr std::size_t kBrowserRumpfGrenze = 129u << 20;

/// What one client may hold of the server: a request body, the time to send a request head, an idle
/// connection's life, and the connections open at once (beyond them others are closed to make room, those
/// that never sent a request first).
struct BrowserGrenzen {
  std::size_t rumpf = kBrowserRumpfGrenze;
  std::chrono::milliseconds kopf_frist{10'000};
  std::chrono::milliseconds leerlauf{2'000};
  std::size_t verbindungen = 64;
};

/// The answer (as the bridge sends it) to a call of `befehl` the program could not finish before it ended: a
/// command that only reads says the connection broke; any other says that whether it was carried out is open, and
/// one that hands a mail to the outbox says to look there before trying again.
std::string offen_antwort(std::string_view befehl);

class BrowserFront final : public Oberflaeche {
 public:
  /// Binds 127.0.0.1 (port 0: any free one) and starts serving; the error is a German text.
  static std::expected<std::unique_ptr<BrowserFront>, std::string> starten(Befehlsziel& ziel,
                                                                           const Dateitabelle& dateien,
                                                                           unsigned short port = 0,
                                                                           BrowserGrenzen grenzen = {});
  ~BrowserFront() override;

  unsigned short port() const;
  /// 64 hexadecimal digits, new for every run.
  const std::string& schluessel() const;
  /// The address to open: "http://127.0.0.1:PORT/?schluessel=SECRET".
  std::string adresse() const;
  /// Stops accepting and waits for the server thread; idempotent.
  void stoppen();

  // A browser tab opens and closes its windows itself; addresses go to the system.
  void fenster_oeffnen(const std::string&, const std::string&, const std::string&) override {}
  void fenster_schliessen(const std::string&) override {}
  void nach_vorne() override {}
  void extern_oeffnen(const std::string& adresse) override;
  /// After the first call across the bridge that the commands answered, once its answer is written to the page.
  void beim_ersten_aufruf(std::function<void()> erst) override;
  void nach_jeder_antwort(std::function<void()> jede) override;
  /// After the first request across the bridge, which only the page's script sends (it holds the secret from the
  /// link's fragment); fetching the link or the app's files does not open the page.
  void beim_oeffnen(std::function<void()> offen) override;
  /// Fetches the page through the listener, as a browser does, until it is served (see `Oberflaeche`).
  void beim_bedienen(std::function<void()> bedient) override;
  /// Waits until every call answered so far has its answer written to its connection.
  void antworten_abwarten(std::chrono::milliseconds hoechstens) override;

  struct Innen;

 private:
  explicit BrowserFront(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel::front
