#include "testing/fake_firmensystem.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"

extern char** environ;

namespace korbel_testing {

FakeFirmensystem::FakeFirmensystem() : tls_(tls_server()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Behandlung b;
    {
      std::lock_guard g(m_);
      Eingang e{req.method, req.path, {}, req.body, {}};
      for (const auto& [k, v] : req.headers) e.kopf.emplace(k, v);
      std::string abfrage;
      for (const auto& [k, v] : req.params) abfrage += (abfrage.empty() ? "" : "&") + k + "=" + v;
      e.abfrage = abfrage;
      eingang_.push_back(std::move(e));
      b = behandlung_;
    }
    if (b)
      b(req, res);
    else
      res.status = 404;
  };
  for (auto* s = tls_.server.get(); auto reg : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                                                &httplib::Server::Patch, &httplib::Server::Delete}) {
    (s->*reg)(".*", handler);
  }
  port_ = tls_.server->bind_to_any_port("127.0.0.1");
  faden_ = std::thread([this] { tls_.server->listen_after_bind(); });
  while (!tls_.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeFirmensystem::~FakeFirmensystem() {
  tls_.server->stop();
  faden_.join();
  std::remove(tls_.ca_datei.c_str());
}

void FakeFirmensystem::behandeln(Behandlung b) {
  std::lock_guard g(m_);
  behandlung_ = std::move(b);
}

std::vector<FakeFirmensystem::Eingang> FakeFirmensystem::eingang() const {
  std::lock_guard g(m_);
  return eingang_;
}

std::string FakeFirmensystem::url(const std::string& pfad) const {
  return "https://127.0.0.1:" + std::to_string(port_) + pfad;
}

std::optional<std::string> SdkFirmensystem::skript() {
  if (const char* s = std::getenv("KORBEL_MCP_FIRMENSYSTEM"); s && *s) return std::string(s);
  for (auto p = std::filesystem::current_path(); !p.empty(); p = p.parent_path()) {
    const auto kandidat = p / "ui" / "e2e" / "mcp-firmensystem.mjs";
    if (std::filesystem::exists(kandidat) &&
        std::filesystem::exists(p / "ui" / "node_modules" / "@modelcontextprotocol"))
      return kandidat.string();
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

SdkFirmensystem::SdkFirmensystem(const std::vector<std::pair<std::string, std::string>>& umgebung) {
  const auto pfad = skript();
  if (!pfad) return;
  int ein[2], aus[2];
  if (::pipe(ein) != 0) return;
  if (::pipe(aus) != 0) {
    ::close(ein[0]);
    ::close(ein[1]);
    return;
  }
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, ein[0], 0);
  posix_spawn_file_actions_adddup2(&aktionen, aus[1], 1);
  posix_spawn_file_actions_addclose(&aktionen, ein[1]);
  posix_spawn_file_actions_addclose(&aktionen, aus[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [k, v] : umgebung) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string node = "node";
  std::string skriptpfad = *pfad;
  char* argv[] = {node.data(), skriptpfad.data(), nullptr};
  const int r = posix_spawnp(&pid_, "node", &aktionen, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&aktionen);
  ::close(ein[0]);
  ::close(aus[1]);
  eingabe_ = ein[1];
  if (r != 0) {
    pid_ = -1;
    ::close(aus[0]);
    return;
  }
  std::string zeile;
  char c;
  while (::read(aus[0], &c, 1) == 1 && c != '\n') zeile += c;
  ::close(aus[0]);
  try {
    port_ = korbel_basis::json::aus_eigenem_text(zeile).at("port").get<int>();
  } catch (...) {
    port_ = 0;
  }
}

SdkFirmensystem::~SdkFirmensystem() {
  if (eingabe_ >= 0) ::close(eingabe_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string SdkFirmensystem::url(const std::string& pfad) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pfad;
}

std::string SdkFirmensystem::steuern(const std::string& methode, const std::string& pfad) const {
  httplib::Client c("127.0.0.1", port_);
  auto r = methode == "POST" ? c.Post(pfad) : c.Get(pfad);
  return r ? r->body : std::string();
}

}  // namespace korbel_testing
