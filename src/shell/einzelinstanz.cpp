#include "shell/einzelinstanz.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "basis/fnv.hpp"

namespace korbel {
namespace {

constexpr std::string_view bitte = "nach-vorne\n";

// A name in the abstract socket namespace, per user and data directory; nothing lands in the file system.
sockaddr_un adresse_fuer(const std::filesystem::path& verzeichnis, socklen_t& laenge) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string name = "korbel-" + std::to_string(::getuid()) + "-" +
                     std::to_string(korbel_basis::fnv::fnv1a_64(std::filesystem::absolute(verzeichnis).string()));
  a.sun_path[0] = '\0';
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  laenge = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

}  // namespace

std::expected<Einzelinstanz, Einzelinstanz::Verweigert> Einzelinstanz::sperren(
    const std::filesystem::path& datenverzeichnis) {
  std::error_code fehler;
  if (!std::filesystem::exists(datenverzeichnis, fehler)) {
    std::filesystem::create_directories(datenverzeichnis, fehler);
    if (!fehler) ::chmod(datenverzeichnis.c_str(), 0700);
  }
  int fd = ::open((datenverzeichnis / "korbel.sperre").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Verweigert{Lage::fehler, std::strerror(errno)});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(Verweigert{Lage::belegt, {}});
    return std::unexpected(Verweigert{Lage::fehler, std::strerror(e)});
  }
  return Einzelinstanz(fd, datenverzeichnis);
}

Einzelinstanz::Einzelinstanz(Einzelinstanz&& o) noexcept
    : sperre_(std::exchange(o.sperre_, -1)),
      hoerer_(std::exchange(o.hoerer_, -1)),
      verzeichnis_(std::move(o.verzeichnis_)),
      endet_(o.endet_),
      thread_(std::move(o.thread_)) {}

Einzelinstanz::~Einzelinstanz() {
  if (hoerer_ >= 0) ::shutdown(hoerer_, SHUT_RDWR);  // wakes the waiting accept
  if (thread_.joinable()) thread_.join();
  if (hoerer_ >= 0) ::close(hoerer_);
  if (sperre_ >= 0) ::close(sperre_);
}

void Einzelinstanz::zuhoeren(std::function<void()> nach_vorne) {
  if (hoerer_ >= 0) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t laenge = 0;
  auto a = adresse_fuer(verzeichnis_, laenge);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), laenge) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  hoerer_ = fd;
  thread_ = std::jthread([fd, endet = endet_, nach_vorne = std::move(nach_vorne)] {
    for (;;) {
      int verbindung = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (verbindung < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ucred wer{};
      socklen_t l = sizeof(wer);
      char puffer[16] = {};
      timeval frist{1, 0};
      ::setsockopt(verbindung, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof(frist));
      bool eigen = ::getsockopt(verbindung, SOL_SOCKET, SO_PEERCRED, &wer, &l) == 0 && wer.uid == ::getuid();
      auto n = eigen ? ::recv(verbindung, puffer, sizeof(puffer), 0) : -1;
      if (n == static_cast<ssize_t>(bitte.size()) && std::string_view(puffer, bitte.size()) == bitte) {
        if (endet->load()) {
          ::send(verbindung, "zu\n", 3, MSG_NOSIGNAL);
        } else {
          nach_vorne();
          ::send(verbindung, "ok\n", 3, MSG_NOSIGNAL);
        }
      }
      ::close(verbindung);
    }
  });
}

void Einzelinstanz::enden() { endet_->store(true); }

NachVorne nach_vorne_bitten(const std::filesystem::path& datenverzeichnis) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NachVorne::niemand;
  socklen_t laenge = 0;
  auto a = adresse_fuer(datenverzeichnis, laenge);
  timeval frist{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof(frist));
  auto gehoert = NachVorne::niemand;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), laenge) == 0 &&
      ::send(fd, bitte.data(), bitte.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bitte.size())) {
    char antwort[4] = {};
    if (::recv(fd, antwort, 3, 0) == 3) {
      const std::string_view wort(antwort, 3);
      gehoert = wort == "ok\n" ? NachVorne::geholt : wort == "zu\n" ? NachVorne::endet : NachVorne::niemand;
    }
  }
  ::close(fd);
  return gehoert;
}

}  // namespace korbel
