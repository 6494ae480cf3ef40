#include "shell/dateien/medienserver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "basis/geschuetzt.hpp"
#include "basis/unicode.hpp"
#include "plattform/tor.hpp"
#include "plattform/verbindungsliste.hpp"

namespace korbel {
namespace medien {
namespace {

namespace uc = korbel_basis::unicode;
using korbel_plattform::Verbindungsliste;
namespace leitungen = korbel_plattform::leitungen;

struct Freigabe {
  std::string token;
  std::filesystem::path pfad;
  std::string art;
};

std::string fehler(int nummer) { return std::system_category().message(nummer); }

bool zahl_lesen(std::string_view t, std::uint64_t& wert) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  std::uint64_t w = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(w, 10u, &w) || __builtin_add_overflow(w, static_cast<unsigned>(c - '0'), &w))
      return false;
  }
  wert = w;
  return true;
}

bool alles_schreiben(int fd, std::string_view daten) {
  while (!daten.empty()) {
    const auto n = ::send(fd, daten.data(), daten.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    daten.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct Server::Zustand {
  Fristen fristen;
  Zufall zufall;
  int hoerer = -1;
  std::uint16_t port = 0;
  korbel_basis::Geschuetzt<std::vector<Freigabe>> freigaben;
  std::unique_ptr<leitungen::Tor> tor;
};

namespace {

void antworten(int fd, int status, std::string_view grund,
               const std::vector<std::pair<std::string, std::string>>& kopf) {
  std::string t = fmt::format("HTTP/1.1 {} {}\r\n", status, grund);
  bool laenge = false;
  for (const auto& [name, wert] : kopf) {
    t += fmt::format("{}: {}\r\n", name, wert);
    laenge = laenge || uc::klein(name) == "content-length";
  }
  if (!laenge) t += "Content-Length: 0\r\n";
  t += "Connection: close\r\n\r\n";
  (void)alles_schreiben(fd, t);
}

// The request head's lines without their ends, or the status to answer (431), or nothing (close without answer).
struct Kopf {
  std::vector<std::string> zeilen;
  int status = 0;
};

std::optional<Kopf> kopf_lesen(Verbindungsliste::Platz& platz, std::chrono::steady_clock::time_point frist) {
  Kopf k;
  const auto roh = leitungen::anfrage_lesen(platz, leitungen::Kopfende::leerzeile, frist, hoechster_kopf);
  if (!roh) {
    if (roh.error() != leitungen::Lesefehler::zu_gross) return std::nullopt;
    k.status = 431;
    return k;
  }
  std::string_view rest = *roh;
  while (!rest.empty()) {
    const auto ende = rest.find('\n');
    std::string_view zeile = rest.substr(0, ende + 1);
    rest.remove_prefix(zeile.size());
    if (!uc::ist_gueltig(zeile)) return std::nullopt;
    zeile.remove_suffix(1);
    if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    if (uc::trimmen(zeile).empty()) break;
    k.zeilen.emplace_back(zeile);
  }
  return k;
}

// The value of the head's only line named `name` (with its colon, lower case), trimmed; none when there is no such
// line or several.
std::optional<std::string_view> einziger_wert(const std::vector<std::string>& zeilen, std::string_view name) {
  std::optional<std::string_view> wert;
  for (std::size_t i = 1; i < zeilen.size(); ++i) {
    const std::string_view z = zeilen[i];
    if (z.size() < name.size() || uc::klein(z.substr(0, name.size())) != name) continue;
    if (wert) return std::nullopt;
    wert = uc::trimmen(z.substr(name.size()));
  }
  return wert;
}

void bedienen(Server::Zustand* z, Verbindungsliste::Platz& platz, Verbindungsliste& verbindungen) {
  const int fd = platz.fd;
  const auto frist = std::chrono::steady_clock::now() + z->fristen.kopf;
  timeval tv{static_cast<time_t>(z->fristen.schreiben.count() / 1000),
             static_cast<suseconds_t>((z->fristen.schreiben.count() % 1000) * 1000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return;
  auto kopf = kopf_lesen(platz, frist);
  if (!kopf) return;
  verbindungen.setzen(platz, Verbindungsliste::Zustand::Arbeit);
  if (kopf->status == 431) return antworten(fd, 431, "Header zu gross", {});
  if (kopf->zeilen.empty()) return antworten(fd, 400, "Kaputte Anfrage", {});
  const auto woerter = uc::an_leerraum_teilen(kopf->zeilen.front());
  if (woerter.size() < 2) return antworten(fd, 400, "Kaputte Anfrage", {});
  const std::string_view methode = woerter[0];
  if (methode != "GET" && methode != "HEAD") return antworten(fd, 405, "Nur GET", {{"Allow", "GET, HEAD"}});
  // A page of another name that resolves to this machine (DNS rebinding) would send its own name.
  if (einziger_wert(kopf->zeilen, "host:") != fmt::format("127.0.0.1:{}", z->port)) {
    return antworten(fd, 403, "Fremder Host", {});
  }
  std::string_view token = woerter[1];
  while (!token.empty() && token.front() == '/') token.remove_prefix(1);

  std::optional<Freigabe> f;
  if (auto liste = z->freigaben.sperren()) {
    for (const auto& e : **liste) {
      if (e.token == token) {
        f = e;
        break;
      }
    }
  }
  if (!f) return antworten(fd, 404, "Unbekannt", {});

  const int datei = ::open(f->pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (datei < 0) return;
  struct stat st {};
  if (::fstat(datei, &st) != 0) {
    ::close(datei);
    return;
  }
  const auto groesse = static_cast<std::uint64_t>(st.st_size);
  Bereich bereich;
  for (const auto& zeile : kopf->zeilen) {
    if (zeile.size() >= 6 && uc::klein(zeile.substr(0, 6)) == "range:") {
      bereich = bereich_lesen(zeile, groesse);
      break;
    }
  }
  if (bereich.art == Bereich::Art::unerfuellbar) {
    ::close(datei);
    return antworten(fd, 416, "Bereich nicht erfuellbar",
                     {{"Content-Range", fmt::format("bytes */{}", groesse)}, {"Cache-Control", "no-store"}});
  }
  const bool teil = bereich.art == Bereich::Art::teil;
  const std::uint64_t anfang = teil ? bereich.anfang : 0;
  const std::uint64_t laenge = teil ? bereich.ende - bereich.anfang + 1 : groesse;
  std::vector<std::pair<std::string, std::string>> k{{"Content-Type", f->art},
                                                     {"Content-Length", std::to_string(laenge)},
                                                     {"Accept-Ranges", "bytes"},
                                                     {"Cache-Control", "no-store"}};
  if (teil) k.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", bereich.anfang, bereich.ende, groesse));
  antworten(fd, teil ? 206 : 200, "OK", k);
  if (methode == "GET" && ::lseek(datei, static_cast<off_t>(anfang), SEEK_SET) >= 0) {
    std::vector<char> puffer(64 * 1024);
    std::uint64_t offen = laenge;
    while (offen > 0) {
      const auto n = ::read(datei, puffer.data(), std::min<std::uint64_t>(offen, puffer.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !alles_schreiben(fd, std::string_view(puffer.data(), static_cast<std::size_t>(n)))) break;
      offen -= static_cast<std::uint64_t>(n);
    }
  }
  ::close(datei);
}

}  // namespace

bool systemzufall(std::span<std::uint8_t> ziel) { return RAND_bytes(ziel.data(), static_cast<int>(ziel.size())) == 1; }

Bereich bereich_lesen(std::string_view zeile, std::uint64_t groesse) {
  const auto doppel = zeile.find(':');
  if (doppel == std::string_view::npos) return {};
  std::string_view wert = uc::trimmen(zeile.substr(doppel + 1));
  if (!wert.starts_with("bytes=")) return {};
  wert.remove_prefix(6);
  if (wert.find(',') != std::string_view::npos) return {};
  const auto strich = wert.find('-');
  if (strich == std::string_view::npos) return {};
  std::uint64_t anfang = 0;
  if (!zahl_lesen(uc::trimmen(wert.substr(0, strich)), anfang)) return {};
  std::optional<std::uint64_t> bis;
  const std::string_view ende_text = uc::trimmen(wert.substr(strich + 1));
  if (!ende_text.empty()) {
    std::uint64_t e = 0;
    if (!zahl_lesen(ende_text, e) || e < anfang) return {};
    bis = e;
  }
  // A well-formed range of bytes the file does not have.
  if (anfang >= groesse) return {Bereich::Art::unerfuellbar};
  return {Bereich::Art::teil, anfang, std::min(bis.value_or(groesse - 1), groesse - 1)};
}

std::expected<std::shared_ptr<Server>, std::string> Server::starten(Fristen fristen, Zufall zufall) {
  auto z = std::make_shared<Zustand>();
  z->fristen = fristen;
  z->zufall = std::move(zufall);
  z->hoerer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (z->hoerer < 0) return std::unexpected(fehler(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  if (::bind(z->hoerer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(z->hoerer, SOMAXCONN) != 0 ||
      ::getsockname(z->hoerer, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
    const int e = errno;
    ::close(z->hoerer);
    return std::unexpected(fehler(e));
  }
  z->port = ntohs(a.sin_port);
  // A connection that has sent nothing waits at the gate as long as a head may take; one still sending its head
  // gives way to a newcomer, one being answered or whose head has arrived never does.
  z->tor = std::make_unique<leitungen::Tor>(
      z->hoerer, leitungen::Tor::Regeln{.verbindungen = hoechste_verbindungen, .leerlauf = fristen.kopf},
      [zustand = z.get()](Verbindungsliste::Platz& platz, Verbindungsliste& verbindungen) {
        bedienen(zustand, platz, verbindungen);
      });
  if (!z->tor->laeuft()) {
    z->tor.reset();
    ::close(z->hoerer);
    return std::unexpected(fehler(EAGAIN));
  }
  return std::shared_ptr<Server>(new Server(std::move(z)));
}

Server::~Server() {
  z_->tor.reset();
  ::close(z_->hoerer);
}

std::expected<std::string, std::string> Server::freigeben(const std::filesystem::path& pfad, std::string art) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pfad, ec))
    return std::unexpected(std::string("Die Datei ist nicht (mehr) da."));
  std::uint8_t zufall[16];
  // A predictable token would hand the file to any local process: without randomness nothing is registered.
  if (!z_->zufall(zufall)) {
    return std::unexpected(std::string(
        "Die Medienausgabe bekam keine Zufallszahl — das Video kann nur über das Standardprogramm laufen."));
  }
  std::string token;
  for (auto b : zufall) token += fmt::format("{:02x}", b);
  auto liste = z_->freigaben.sperren();
  if (!liste) return std::unexpected(std::string("Die Ausgabe klemmt."));
  while ((*liste)->size() >= hoechste_freigaben) (*liste)->erase((*liste)->begin());
  (*liste)->push_back({token, pfad, std::move(art)});
  return fmt::format("http://127.0.0.1:{}/{}", z_->port, token);
}

void Server::sperren(std::string_view token) {
  auto liste = z_->freigaben.sperren();
  if (!liste) return;
  std::erase_if(**liste, [&](const Freigabe& f) { return f.token == token; });
}

std::uint16_t Server::port() const { return z_->port; }
int Server::verbindungen() const { return static_cast<int>(z_->tor->verbindungen()); }

}  // namespace medien

namespace {

std::shared_ptr<medien::Server>* ausgabe() {
  static std::once_flag einmal;
  static std::shared_ptr<medien::Server>* slot = nullptr;
  std::call_once(einmal, [] {
    auto s = medien::Server::starten();
    if (!s) {
      std::cerr << fmt::format("Medienausgabe liess sich nicht starten: {}\n", s.error());
      return;
    }
    // Runs until the process ends.
    slot = new std::shared_ptr<medien::Server>(std::move(*s));
  });
  return slot;
}

}  // namespace

std::expected<std::string, std::string> Medienausgabe::freigeben(const std::filesystem::path& pfad, std::string art) {
  auto* s = ausgabe();
  if (!s) {
    return std::unexpected(std::string(
        "Die Medienausgabe liess sich nicht starten — das Video kann nur über das Standardprogramm laufen."));
  }
  return (*s)->freigeben(pfad, std::move(art));
}

void Medienausgabe::sperren(std::string_view token) {
  if (auto* s = ausgabe()) (*s)->sperren(token);
}

Medienausgabe& medienserver() {
  static Medienausgabe m;
  return m;
}

}  // namespace korbel
