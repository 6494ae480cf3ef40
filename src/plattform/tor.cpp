#include "plattform/tor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "plattform/pfoertner.hpp"

namespace korbel_plattform::leitungen {

Tor::Tor(std::vector<int> hoerer, Regeln regeln, Bedienen bedienen)
    : bedienen_(std::move(bedienen)), liste_(regeln.verbindungen) {
  std::erase_if(hoerer, [](int fd) { return fd < 0; });
  hoerer_ = std::move(hoerer);
  if (hoerer_.empty()) return;
  for (const int h : hoerer_) {
    // A short queue would drop the handshakes of a burst, honest clients' among them.
    (void)::listen(h, SOMAXCONN);
    const int flags = ::fcntl(h, F_GETFL);
    if (flags < 0 || ::fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0) return;
  }
  wecker_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wecker_ < 0) return;
  pfoertner_ = std::make_unique<Pfoertner>(regeln.wartende, regeln.leerlauf, [this](int fd) { aufnehmen(fd); });
  // Several threads take connections off the queue: local processes flooding it from several cores at once would
  // otherwise fill it faster than one thread empties it, and an honest client's handshake would wait behind theirs
  // or be dropped.
  const std::size_t anzahl = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  try {
    for (std::size_t i = 0; i < anzahl; ++i)
      annehmer_.emplace_back([this] { pfoertner_->annehmen_bis_geweckt(hoerer_, wecker_); });
  } catch (const std::system_error&) {
    if (annehmer_.empty()) pfoertner_.reset();
  }
}

Tor::~Tor() {
  if (!annehmer_.empty()) {
    (void)::eventfd_write(wecker_, 1);
    for (auto& t : annehmer_) t.join();
  }
  pfoertner_.reset();
  std::unique_lock lock(sperre_);
  ende_ = true;
  for (auto* p : offen_) ::shutdown(p->fd, SHUT_RDWR);
  alle_weg_.wait(lock, [&] { return offen_.empty(); });
  lock.unlock();
  if (wecker_ >= 0) ::close(wecker_);
}

std::size_t Tor::verbindungen() {
  std::lock_guard lock(sperre_);
  return offen_.size();
}

// A connection whose bytes have arrived: a place (another that never got its head through may give way) and a thread.
void Tor::aufnehmen(int fd) {
  auto platz = std::make_unique<Verbindungsliste::Platz>();
  platz->fd = fd;
  platz->zustand = Verbindungsliste::Zustand::Kopf;
  {
    std::lock_guard lock(sperre_);
    if (ende_ || !liste_.anmelden(*platz)) {
      ::close(fd);
      return;
    }
    offen_.insert(platz.get());
  }
  const auto ende = [this](Verbindungsliste::Platz* p) {
    liste_.abmelden(*p);
    {
      // Closed under the lock, so that a stop never shuts down a number the system has given to another file.
      std::lock_guard lock(sperre_);
      offen_.erase(p);
      ::shutdown(p->fd, SHUT_RDWR);
      ::close(p->fd);
      alle_weg_.notify_all();
    }
    delete p;
  };
  auto* p = platz.release();
  try {
    std::thread([this, p, ende] {
      bedienen_(*p, liste_);
      ende(p);
    }).detach();
  } catch (const std::system_error&) {
    ende(p);
  }
}

namespace {

bool leer(std::string_view zeile) {
  return std::ranges::all_of(zeile, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

std::expected<std::string, Lesefehler> anfrage_lesen(Verbindungsliste::Platz& platz, Kopfende ende,
                                                     std::chrono::steady_clock::time_point frist,
                                                     std::size_t hoechstens) {
  std::string kopf;
  std::size_t zeile_ab = 0;  // where the line not yet ended begins
  std::array<char, 8192> puffer{};
  while (true) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(frist - std::chrono::steady_clock::now()).count();
    if (rest <= 0) return std::unexpected(Lesefehler::abbruch);
    pollfd p{platz.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(rest, 1'000'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::unexpected(Lesefehler::abbruch);
    // Looked at before it is taken: a head that has arrived whole is marked while its bytes are still on the socket.
    const std::size_t wieviel = std::min(puffer.size(), hoechstens + 1 - kopf.size());
    ssize_t n = ::recv(platz.fd, puffer.data(), wieviel, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::unexpected(Lesefehler::abbruch);
    const std::size_t alt = kopf.size();
    kopf.append(puffer.data(), static_cast<std::size_t>(n));
    std::size_t nehmen = static_cast<std::size_t>(n);
    bool fertig = false;
    for (std::size_t i = alt; i < kopf.size(); ++i) {
      if (kopf[i] != '\n') continue;
      const std::string_view zeile(kopf.data() + zeile_ab, i - zeile_ab);
      zeile_ab = i + 1;
      if (ende == Kopfende::zeile || leer(zeile)) {
        nehmen = i + 1 - alt;
        fertig = true;
        break;
      }
    }
    kopf.resize(alt + nehmen);
    if (fertig) Verbindungsliste::kopf_angekommen(platz);
    do n = ::recv(platz.fd, puffer.data(), nehmen, 0);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(nehmen)) return std::unexpected(Lesefehler::abbruch);
    if (kopf.size() > hoechstens) return std::unexpected(Lesefehler::zu_gross);
    if (fertig) return kopf;
  }
}

}  // namespace korbel_plattform::leitungen
