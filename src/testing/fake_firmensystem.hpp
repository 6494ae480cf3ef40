#pragma once
// Company systems for the tests of the integrations: a scriptable HTTPS fake on loopback (REST answers, hostile MCP
// servers) and the MCP server built with the official TypeScript SDK (ui/e2e/mcp-firmensystem.mjs) run by node.
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/tls_server.hpp"

namespace korbel_testing {

class FakeFirmensystem {
 public:
  struct Eingang {
    std::string methode, pfad, abfrage, rumpf;
    std::multimap<std::string, std::string, httplib::detail::ci> kopf;
  };
  // Answers one request; the default answers 404.
  using Behandlung = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeFirmensystem();
  ~FakeFirmensystem();
  FakeFirmensystem(const FakeFirmensystem&) = delete;
  FakeFirmensystem& operator=(const FakeFirmensystem&) = delete;

  void behandeln(Behandlung b);
  std::vector<Eingang> eingang() const;
  // "https://127.0.0.1:PORT" + pfad
  std::string url(const std::string& pfad = "") const;
  const std::string& ca_datei() const { return tls_.ca_datei; }

 private:
  TlsServer tls_;
  int port_ = 0;
  std::thread faden_;
  mutable std::mutex m_;
  Behandlung behandlung_;
  std::vector<Eingang> eingang_;
};

// The SDK server as a child process; none when node or the script is missing (the caller skips then).
class SdkFirmensystem {
 public:
  static std::optional<std::string> skript();
  // Extra environment such as {"FIRMA_SCHLUESSEL", "..."}.
  explicit SdkFirmensystem(const std::vector<std::pair<std::string, std::string>>& umgebung = {});
  ~SdkFirmensystem();
  SdkFirmensystem(const SdkFirmensystem&) = delete;
  SdkFirmensystem& operator=(const SdkFirmensystem&) = delete;

  bool laeuft() const { return port_ > 0; }
  std::string url(const std::string& pfad = "/mcp") const;
  // Plain HTTP to the control paths.
  std::string steuern(const std::string& methode, const std::string& pfad) const;

 private:
  int pid_ = -1;
  int eingabe_ = -1;
  int port_ = 0;
};

}  // namespace korbel_testing
