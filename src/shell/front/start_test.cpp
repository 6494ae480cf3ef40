#include "shell/front/start.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/rueckruf.hpp"
#include "mcp/server.hpp"
#include "shell/dateien/medienserver.hpp"
#include "shell/front/portwahl.hpp"

extern char** environ;

namespace korbel {
namespace {

namespace fs = std::filesystem;

// A socket of another program of the same user that asks to share its port (SO_REUSEPORT), bound to 127.0.0.1 at
// `port` (0: any); closed with the object.
class Mitbinder {
 public:
  explicit Mitbinder(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int ja = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    gebunden_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    socklen_t l = sizeof a;
    if (gebunden_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l) == 0) port_ = ntohs(a.sin_port);
  }
  ~Mitbinder() { ::close(fd_); }
  bool gebunden() const { return gebunden_; }
  unsigned short port() const { return port_; }

 private:
  int fd_;
  bool gebunden_ = false;
  unsigned short port_ = 0;
};

// The loopback ports process `pid` listens on (IPv4 and IPv6).
std::set<unsigned short> lauschende_ports(pid_t pid) {
  std::set<std::string> sockel;
  std::error_code f;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", f)) {
    const auto ziel = fs::read_symlink(e.path(), f);
    const std::string t = ziel.string();
    if (!f && t.starts_with("socket:[")) sockel.insert(t.substr(8, t.size() - 9));
  }
  std::set<unsigned short> ports;
  for (const char* tabelle : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream ein(tabelle);
    std::string zeile;
    std::getline(ein, zeile);
    while (std::getline(ein, zeile)) {
      std::istringstream felder(zeile);
      std::string nr, lokal, fern, stand, warteschlangen, zeitgeber, neuversuche, uid, frist, inode;
      felder >> nr >> lokal >> fern >> stand >> warteschlangen >> zeitgeber >> neuversuche >> uid >> frist >> inode;
      if (stand != "0A" || !sockel.contains(inode)) continue;
      ports.insert(static_cast<unsigned short>(std::stoul(lokal.substr(lokal.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// The program in its browser front-end on a data directory of its own, its output in pipes.
class Programm {
 public:
  explicit Programm(const fs::path& daten) {
    int aus[2], fehler[2];
    if (::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehler, O_CLOEXEC) != 0) return;
    std::vector<std::string> umgebung{"XDG_DATA_HOME=" + daten.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY="))
        umgebung.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : umgebung) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string programm = KORBEL_PROGRAMMDATEI, browser = "--browser";
    char* argv[] = {programm.data(), browser.data(), nullptr};
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, aus[1], 1);
    posix_spawn_file_actions_adddup2(&a, fehler[1], 2);
    if (::posix_spawn(&pid_, programm.c_str(), &a, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&a);
    ::close(aus[1]);
    ::close(fehler[1]);
    aus_ = aus[0];
    fehler_ = fehler[0];
  }
  ~Programm() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // A hang catcher: the program ends on SIGTERM at once.
      for (int i = 0; i < 30'000 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (::kill(pid_, 0) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(aus_);
    ::close(fehler_);
  }
  pid_t pid() const { return pid_; }

  /// The first line on standard output (the address to open), within a minute; what came on standard error meanwhile
  /// goes to `fehler`.
  std::string erste_zeile(std::string& fehler) {
    std::string zeile;
    const auto frist = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (zeile.find('\n') == std::string::npos && std::chrono::steady_clock::now() < frist) {
      pollfd p[2] = {{aus_, POLLIN, 0}, {fehler_, POLLIN, 0}};
      if (::poll(p, 2, 1000) <= 0) continue;
      char puffer[4096];
      if (p[1].revents != 0) {
        const ssize_t n = ::read(fehler_, puffer, sizeof puffer);
        if (n > 0) fehler_text_.append(puffer, static_cast<std::size_t>(n));
      }
      if (p[0].revents != 0) {
        const ssize_t n = ::read(aus_, puffer, sizeof puffer);
        if (n <= 0) break;
        zeile.append(puffer, static_cast<std::size_t>(n));
      }
    }
    // What the program wrote to standard error before the address is there by now.
    for (pollfd p{fehler_, POLLIN, 0}; ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;) {
      char puffer[4096];
      const ssize_t n = ::read(fehler_, puffer, sizeof puffer);
      if (n <= 0) break;
      fehler_text_.append(puffer, static_cast<std::size_t>(n));
    }
    fehler = fehler_text_;
    return zeile.substr(0, zeile.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  int aus_ = -1, fehler_ = -1;
  std::string fehler_text_;
};

// Another program of the user holds the port the data directory remembers, asking to share it: the program neither
// shares it nor any other port it listens on, moves to a free port, says so and remembers the new one.
TEST(BrowserPorts, NoListenerOfTheRunningProgramCanBeSharedAndAHeldRememberedPortIsLeftForGood) {
  const fs::path daten = fs::temp_directory_path() / ("korbel-ports-" + std::to_string(::getpid()));
  fs::remove_all(daten);
  fs::create_directories(daten / "KORBEL");
  fs::permissions(daten / "KORBEL", fs::perms::owner_all);
  Mitbinder fremd(0);
  ASSERT_TRUE(fremd.gebunden());
  front::port_merken(daten / "KORBEL" / "browser-port", fremd.port());
  {
    Programm korbel(daten);
    ASSERT_GT(korbel.pid(), 0);
    std::string fehler;
    const std::string zeile = korbel.erste_zeile(fehler);
    std::smatch m;
    const std::regex adresse(R"(^KORBEL: http://127\.0\.0\.1:(\d+)/\?schluessel=([0-9a-f]{64})$)");
    ASSERT_TRUE(std::regex_match(zeile, m, adresse)) << zeile << "\n" << fehler;
    const auto port = static_cast<unsigned short>(std::stoul(m[1].str()));
    EXPECT_NE(port, fremd.port());
    EXPECT_NE(fehler.find("KORBEL: " + front::port_gewechselt(fremd.port(), port) + "\n"), std::string::npos) << fehler;
    EXPECT_EQ(front::gemerkter_port(daten / "KORBEL" / "browser-port"), port);
    // The page at the new port says so too, in its status panel's notice.
    httplib::Client seite("127.0.0.1", port);
    const auto herkunft = fmt::format("http://127.0.0.1:{}", port);
    const auto hinweis = seite.Post("/__korbel/aufruf", {{"Origin", herkunft}, {"X-Korbel-Schluessel", m[2].str()}},
                                    R"({"cmd":"hinweis","args":{}})", "application/json");
    ASSERT_TRUE(hinweis);
    EXPECT_EQ(nlohmann::json::parse(hinweis->body, nullptr, false),
              (nlohmann::json{{"ok", front::port_gewechselt(fremd.port(), port)}}))
        << hinweis->body;

    // The front and the page schemes' listeners at least; none can be bound beside the program.
    const auto ports = lauschende_ports(korbel.pid());
    EXPECT_GE(ports.size(), 3u);
    EXPECT_TRUE(ports.contains(port));
    for (const unsigned short p : ports) {
      Mitbinder zweiter(p);
      EXPECT_FALSE(zweiter.gebunden()) << "Port " << p << " ließ sich mitbenutzen";
    }
  }
  fs::remove_all(daten);
}

// A tool provider without tools.
class OhneWerkzeuge final : public korbel_mcp::Backend {
 public:
  std::expected<std::vector<nlohmann::json>, std::string> tools() override { return std::vector<nlohmann::json>{}; }
  std::expected<nlohmann::json, std::string> call(const std::string&, const nlohmann::json&, std::stop_token) override {
    return std::unexpected(std::string("keins"));
  }
};

// The listeners the program opens only when it needs them: none of them can be bound beside it either.
TEST(BrowserPorts, TheListenersOpenedOnDemandCannotBeSharedEither) {
  auto medien = medien::Server::starten();
  ASSERT_TRUE(medien) << medien.error();
  auto rueckruf = korbel_auth::rueckruf::Rueckrufserver::neu();
  ASSERT_TRUE(rueckruf);
  auto mcp = korbel_mcp::start("127.0.0.1", 0, std::string(64, 'a'), std::make_shared<OhneWerkzeuge>());
  ASSERT_TRUE(mcp) << mcp.error();
  const struct {
    const char* name;
    unsigned short port;
  } hoerer[] = {{"Medienserver", (*medien)->port()}, {"Anmelderückruf", rueckruf->port()}, {"MCP", mcp->port()}};
  for (const auto& h : hoerer) {
    ASSERT_NE(h.port, 0) << h.name;
    EXPECT_FALSE(Mitbinder(h.port).gebunden()) << h.name;
  }
  mcp->shutdown();
}

}  // namespace
}  // namespace korbel
