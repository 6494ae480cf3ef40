// The page schemes in the browser front-end. A browser cannot register URI schemes, and a page framed with
// "allow-scripts allow-same-origin" on the app's own origin could read the app's session secret. So every page
// scheme gets a loopback listener of its own (its own port, hence its own origin) under a host name made from a
// random per-run token, "TOKEN.localhost:PORT" (browsers resolve *.localhost to the loopback address). Only
// requests naming exactly that host are answered: the name is the capability, every request of the page carries
// it, and only the main window learns it (over the bridge, with the session secret). The request reaches the
// scheme's handler as "NAME://localhost/PATH?QUERY", without a body; its answer keeps the handler's status and
// headers, and may be framed by the app's origin only.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/schemata.hpp"

namespace korbel::front {

class Seitenserver {
 public:
  /// Binds 127.0.0.1 on a free port and serves `schema` to frames of `app_herkunft`; the error is a German text.
  static std::expected<std::unique_ptr<Seitenserver>, std::string> starten(Schema schema, std::string app_herkunft);
  ~Seitenserver();
  Seitenserver(const Seitenserver&) = delete;
  Seitenserver& operator=(const Seitenserver&) = delete;

  const std::string& name() const;
  /// "http://TOKEN.localhost:PORT", new for every run.
  const std::string& herkunft() const;
  unsigned short port() const;
  /// Stops accepting and waits for the server thread; idempotent.
  void stoppen();

  struct Innen;

 private:
  explicit Seitenserver(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

/// `regel` (a page policy with a frame-src directive) with `quellen` added to that directive.
std::string rahmenquellen_ergaenzen(std::string regel, const std::string& quellen);

}  // namespace korbel::front
