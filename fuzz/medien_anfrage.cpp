// Fuzz target: the media server's request head, sent over a real loopback connection to a server that shares one
// 1,000-byte file. "@T" in the input stands for that file's token, "@H" for the server's host ("127.0.0.1:PORT").
// Every answer must be a well-formed status line whose body is as long as its Content-Length says, within the
// file's size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "shell/dateien/medienserver.hpp"

namespace {

struct Bereit {
  std::shared_ptr<korbel::medien::Server> server;
  std::string token;
};

Bereit& bereit() {
  static Bereit b = [] {
    Bereit r;
    const auto ordner = std::filesystem::temp_directory_path() / ("korbel-fuzz-medien-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    const auto datei = ordner / "film.mp4";
    std::ofstream(datei, std::ios::binary) << std::string(1000, 'v');
    korbel::medien::Fristen fristen;
    fristen.kopf = std::chrono::milliseconds(2000);
    auto s = korbel::medien::Server::starten(fristen);
    if (!s) std::abort();
    r.server = *s;
    auto adresse = r.server->freigeben(datei, "video/mp4");
    if (!adresse) std::abort();
    r.token = adresse->substr(adresse->rfind('/') + 1);
    return r;
  }();
  return b;
}

std::string ersetzen(std::string text, std::string_view muster, const std::string& durch) {
  for (auto ab = text.find(muster); ab != std::string::npos; ab = text.find(muster, ab + durch.size())) {
    text.replace(ab, muster.size(), durch);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  auto& b = bereit();
  const std::string anfrage =
      ersetzen(ersetzen(std::string(reinterpret_cast<const char*>(daten), groesse), "@T", b.token), "@H",
               "127.0.0.1:" + std::to_string(b.server->port()));

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port = htons(b.server->port());
  ziel.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel) != 0) std::abort();
  // The server may answer and close before it has read everything (a head over the limit): a failed send is fine.
  for (std::size_t ab = 0; ab < anfrage.size();) {
    const auto n = ::send(fd, anfrage.data() + ab, anfrage.size() - ab, MSG_NOSIGNAL);
    if (n <= 0) break;
    ab += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string antwort;
  char puffer[4096];
  for (ssize_t n; (n = ::recv(fd, puffer, sizeof puffer, 0)) > 0;) antwort.append(puffer, static_cast<std::size_t>(n));
  ::close(fd);

  if (antwort.empty()) return 0;  // closed without an answer: an incomplete or invalid head
  if (!antwort.starts_with("HTTP/1.1 ")) std::abort();
  const auto kopf_ende = antwort.find("\r\n\r\n");
  if (kopf_ende == std::string::npos) std::abort();
  const std::string_view kopf(antwort.data(), kopf_ende);
  const auto laenge_at = kopf.find("Content-Length: ");
  if (laenge_at == std::string_view::npos) std::abort();
  const auto laenge = std::stoull(std::string(kopf.substr(laenge_at + 16, kopf.find("\r\n", laenge_at) - laenge_at - 16)));
  if (laenge > 1000) std::abort();
  const auto rumpf = antwort.size() - kopf_ende - 4;
  const bool head = anfrage.starts_with("HEAD");
  if (rumpf != (head ? 0 : laenge)) std::abort();
  return 0;
}
