#include "auth/rueckruf.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "auth/formular.hpp"
#include "plattform/tor.hpp"

namespace korbel_auth::rueckruf {
namespace {

using namespace std::chrono_literals;

#define KORBEL_SEITE(titel, text)                                                                           \
  "<!doctype html><meta charset=utf-8><title>Vexo Pavon</title><body "                                      \
  "style=\"font-family:system-ui;display:grid;place-items:center;height:100vh;margin:0\"><div "             \
  "style=\"text-align:center\"><h1 style=\"font-size:1.25rem\">" titel "</h1><p style=\"color:#666\">" text \
  "</p></div></body>"

AuthError os_fehler(int nummer) { return AuthError::ein_ausgabe(std::system_category().message(nummer)); }

// Longest request line read; a longer one is dropped like a broken one.
constexpr std::size_t hoechste_zeile = 64 * 1024;
// Connections whose request line is read at once.
constexpr std::size_t hoechste_verbindungen = 16;

// The query of the request line's target; none when the line is no request.
std::optional<std::string_view> anfrage_query(std::string_view zeile) {
  auto weiter = [&](std::string_view& t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
    t.remove_prefix(i);
    std::size_t e = 0;
    while (e < t.size() && !(t[e] == ' ' || t[e] == '\t' || t[e] == '\r' || t[e] == '\n')) ++e;
    const auto wort = t.substr(0, e);
    t.remove_prefix(e);
    return wort;
  };
  std::string_view rest = zeile;
  if (weiter(rest).empty()) return std::nullopt;
  std::string_view ziel = weiter(rest);
  if (ziel.empty() || ziel.front() != '/') return std::nullopt;
  ziel = ziel.substr(0, ziel.find('#'));
  const auto frage = ziel.find('?');
  if (frage == std::string_view::npos) return std::string_view{};
  return ziel.substr(frage + 1);
}

// What one callback means for the run.
struct Urteil {
  enum class Art { Nichts, Fremd, Ende } art = Art::Nichts;
  std::expected<Ergebnis, AuthError> ende = Ergebnis{};
};

Urteil beurteilen(std::string_view zeile, std::string_view state) {
  const auto query = anfrage_query(zeile);
  if (!query) return {};
  const auto paare = formular::dekodieren(*query);
  if (paare.empty()) return {};
  const auto s = paare.find("state");
  const bool passt = s != paare.end() && s->second == state;
  const bool rueckruf = paare.contains("error") || paare.contains("admin_consent") || paare.contains("code");
  if (!rueckruf) return {};
  // Without our state the callback belongs to another run or to someone else entirely.
  if (!passt) return {Urteil::Art::Fremd};
  if (const auto e = paare.find("error"); e != paare.end()) {
    const auto d = paare.find("error_description");
    return {Urteil::Art::Ende,
            std::unexpected(AuthError::abgelehnt(e->second, d != paare.end() ? d->second : "ohne nähere Angabe"))};
  }
  if (paare.contains("admin_consent")) return {Urteil::Art::Ende, Ergebnis{Freigegeben{}}};
  return {Urteil::Art::Ende, Ergebnis{Code{paare.at("code")}}};
}

}  // namespace

const std::string_view anmeldeseite =
    KORBEL_SEITE("Anmeldung abgeschlossen", "Sie können dieses Fenster schliessen und zu Vexo Pavon zurückkehren.");
const std::string_view freigabeseite = KORBEL_SEITE(
    "Vexo Pavon ist freigegeben",
    "Alle Mitarbeiter dieses Mandanten koennen sich ab jetzt anmelden.<br>Sie koennen dieses Fenster schliessen.");
const std::string_view fehlerseite =
    KORBEL_SEITE("Anmeldung nicht abgeschlossen", "Vexo Pavon zeigt Ihnen, was fehlt.");

std::expected<Rueckrufserver, AuthError> Rueckrufserver::neu(const korbel_plattform::leitungen::Lauschwahl& wahl) {
  auto lauscher = korbel_plattform::leitungen::beide_loopbacks(wahl);
  if (!lauscher) return std::unexpected(os_fehler(lauscher.error()));
  const int v6 = lauscher->v6_abgeben();
  return Rueckrufserver(lauscher->v4_abgeben(), v6);
}

Rueckrufserver::Rueckrufserver(Rueckrufserver&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), fd6_(std::exchange(o.fd6_, -1)), lesefrist_(o.lesefrist_) {}

Rueckrufserver& Rueckrufserver::operator=(Rueckrufserver&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    if (fd6_ >= 0) ::close(fd6_);
    fd_ = std::exchange(o.fd_, -1);
    fd6_ = std::exchange(o.fd6_, -1);
    lesefrist_ = o.lesefrist_;
  }
  return *this;
}

Rueckrufserver::~Rueckrufserver() {
  if (fd_ >= 0) ::close(fd_);
  if (fd6_ >= 0) ::close(fd6_);
}

std::uint16_t Rueckrufserver::port() const {
  sockaddr_in adresse{};
  socklen_t laenge = sizeof adresse;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) return 0;
  return ntohs(adresse.sin_port);
}

std::expected<std::string, AuthError> Rueckrufserver::warten(std::string_view state, std::chrono::milliseconds limit) {
  auto e = lauschen(state, limit, anmeldeseite);
  if (!e) return std::unexpected(std::move(e.error()));
  if (auto* code = std::get_if<Code>(&*e)) return std::move(code->code);
  return std::unexpected(AuthError::fremder_rueckruf());
}

std::expected<Ergebnis, AuthError> Rueckrufserver::lauschen(std::string_view state, std::chrono::milliseconds limit,
                                                            std::string_view erfolgsseite) {
  namespace leitungen = korbel_plattform::leitungen;
  using korbel_plattform::Verbindungsliste;
  const auto frist = std::chrono::steady_clock::now() + limit;
  std::mutex sperre;
  std::condition_variable wecker;
  std::optional<std::expected<Ergebnis, AuthError>> ende;
  bool fremd = false;
  const auto lesefrist = lesefrist_;
  // Each connection that sends something is read on a thread of its own, so that a slow or silent one holds up
  // nobody; one that sends nothing waits at the gate without a place and is closed after the read limit.
  const auto bedienen = [&](Verbindungsliste::Platz& platz, Verbindungsliste& liste) {
    const auto zeile = leitungen::anfrage_lesen(platz, leitungen::Kopfende::zeile,
                                                std::chrono::steady_clock::now() + lesefrist, hoechste_zeile);
    if (!zeile) return;
    liste.setzen(platz, Verbindungsliste::Zustand::Arbeit);
    auto urteil = beurteilen(*zeile, state);
    std::lock_guard lock(sperre);
    switch (urteil.art) {
      case Urteil::Art::Ende:
        if (!ende) {
          antworten(platz.fd, urteil.ende ? erfolgsseite : fehlerseite);
          ende = std::move(urteil.ende);
          wecker.notify_all();
          return;
        }
        break;
      case Urteil::Art::Fremd: fremd = true; break;
      case Urteil::Art::Nichts: break;
    }
    antworten(platz.fd, fehlerseite);
  };
  std::unique_lock lock(sperre);
  {
    lock.unlock();
    leitungen::Tor tor(std::vector<int>{fd_, fd6_}, {.verbindungen = hoechste_verbindungen, .leerlauf = lesefrist},
                       bedienen);
    if (!tor.laeuft()) return std::unexpected(os_fehler(errno != 0 ? errno : EAGAIN));
    lock.lock();
    wecker.wait_until(lock, frist, [&] { return ende.has_value(); });
    lock.unlock();
  }
  // The gate has closed and every connection's thread has ended.
  lock.lock();
  if (ende) return std::move(*ende);
  // A discarded stray callback explains the failure better than the bare time-out.
  if (fremd) return std::unexpected(AuthError::fremder_rueckruf());
  return std::unexpected(AuthError::zeitueberschreitung(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
}

void antworten(int verbindung, std::string_view seite) {
  std::string antwort = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      seite.size());
  antwort += seite;
  std::string_view rest = antwort;
  while (!rest.empty()) {
    const ssize_t n = ::send(verbindung, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace korbel_auth::rueckruf
