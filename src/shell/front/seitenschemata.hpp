// The page schemes in the browser front-end. A browser cannot register URI schemes, and a page framed with
// "allow-scripts allow-same-origin" on the app's own origin could read the app's session secret. So every page
// scheme gets a loopback listener of its own (its own port, hence its own origin) under a host name made from a
// random per-run token, "TOKEN.localhost:PORT" (browsers resolve *.localhost to the loopback address). Only
// requests naming exactly that host are answered: the name is the capability, every request of the page carries
// it, and only the main window learns it (over the bridge, with the session secret). The request reaches the
// scheme's handler as the desktop window's scheme would hand it over: "NAME://localhost/PATH?QUERY", and an Origin
// or Referer of the listener's own origin in that form too; a body only where the scheme takes one. Its answer
// keeps the handler's status and headers, and may be framed by the app's origin only.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "shell/schemata.hpp"

namespace korbel::front {

/// What one page scheme takes: the largest request body (none: pages are only read), and how long its handler
/// may take for one answer.
struct Seitenregeln {
  std::size_t rumpf = 0;
  std::chrono::milliseconds frist{30'000};
};

class Seitenserver {
 public:
  /// Binds a free port on 127.0.0.1 and [::1] (browsers try a name below `localhost` on [::1] first; held on both,
  /// no other program of this machine gets the page's requests and so learns its host name) and serves `schema` to frames of `app_herkunft`; the error is a German text.
  static std::expected<std::unique_ptr<Seitenserver>, std::string> starten(Schema schema, std::string app_herkunft,
                                                                           Seitenregeln regeln = {});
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
