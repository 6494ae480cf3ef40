// The browser front-end: the web UI and the command bridge over HTTP on 127.0.0.1, for
// `korbel --browser` and machines without a display. A random per-run secret in the printed link
// becomes a session cookie; every request must carry it and the exact Host, every POST the exact
// Origin; everything else is refused with 403 "Zugriff verweigert.".
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "shell/bruecke.hpp"
#include "shell/oberflaeche.hpp"

namespace korbel::front {

struct Dateitabelle;

// Bytes of one bridge call: the largest argument the dispatcher admits (a dictation) and its wrapping.
inline constexpr std::size_t kBrowserRumpfGrenze = 129u << 20;

class BrowserFront final : public Oberflaeche {
 public:
  /// Binds 127.0.0.1 (port 0: any free one) and starts serving; the error is a German text.
  static std::expected<std::unique_ptr<BrowserFront>, std::string> starten(
      Befehlsziel& ziel, const Dateitabelle& dateien, unsigned short port = 0,
      std::size_t rumpf_grenze = kBrowserRumpfGrenze);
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

  struct Innen;

 private:
  explicit BrowserFront(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace korbel::front
