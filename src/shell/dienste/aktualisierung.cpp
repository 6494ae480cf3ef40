#include "shell/dienste/aktualisierung.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "basis/json/leser.hpp"
#include "basis/json/struktur.hpp"
#include "shell/dienste/minisign.hpp"
#include "shell/front/konfiguration.hpp"
#include "shell/konten/kerne.hpp"

namespace korbel::aktualisierung {

namespace fs = std::filesystem;
namespace http = korbel_plattform::http;
namespace json = korbel_basis::json;

struct Feed {
  std::string fassung;
  std::optional<std::string> hinweise;
  std::string datei;
};
constexpr auto kFeed = json::struktur<Feed>("struct Feed", json::feld("fassung", &Feed::fassung),
                                            json::feld("hinweise", &Feed::hinweise), json::feld("datei", &Feed::datei));
json::Ergebnis<void> json_lesen(json::Leser& l, Feed& f) { return kFeed.lesen_in(l, f); }

namespace {

std::shared_ptr<http::HttpClient> client_von(const Einrichtung& e, std::string_view url) {
  if (e.client) return e.client;
  if (auto c = client_fuer(url)) return c;
  static auto standard = http::curl_client();
  return standard;
}

std::expected<void, std::string> nur_https(std::string_view url) {
  if (!url.starts_with("https://"))
    return std::unexpected(fmt::format("Die Adresse „{}“ ist nicht mit https gesichert.", url));
  return {};
}

// The whole body of a GET within the limits; any status but 200 is an error.
std::expected<std::string, std::string> holen(const Einrichtung& e, const std::string& url, std::size_t grenze) {
  if (auto r = nur_https(url); !r) return std::unexpected(r.error());
  http::Anfrage a;
  a.url = url;
  a.gesamtfrist = e.frist;
  a.stillstandsfrist = e.stillstand;
  a.verbindungsfrist = std::min(e.verbindung, e.frist);
  a.hoechstgroesse = grenze;
  a.umleitungen_folgen = false;
  auto antwort = client_von(e, url)->senden(a);
  if (!antwort) return std::unexpected(antwort.error().text());
  if (antwort->status != 200)
    return std::unexpected(fmt::format("Der Server antwortete auf {} mit Status {}.", url, antwort->status));
  return std::move(antwort->rumpf);
}

std::optional<std::array<unsigned, 3>> fassung_lesen(std::string_view t) {
  std::array<unsigned, 3> teile{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto punkt = t.find('.');
    auto teil = i < 2 ? t.substr(0, punkt) : t;
    if ((i < 2 && punkt == std::string_view::npos) || teil.empty()) return std::nullopt;
    auto [ende, f] = std::from_chars(teil.data(), teil.data() + teil.size(), teile[i]);
    if (f != std::errc{} || ende != teil.data() + teil.size()) return std::nullopt;
    if (i < 2) t.remove_prefix(punkt + 1);
  }
  return teile;
}

std::string fehlertext(const char* was, const fs::path& p) {
  return fmt::format("{} {}: {}", was, p.string(), std::strerror(errno));
}

}  // namespace

std::expected<Einrichtung, std::string> einrichtung() {
  Einrichtung e;
  const auto& eingebaut = front::aktualisierung();
  const char* feed = std::getenv("KORBEL_UPDATE_FEED");
  const char* schluessel = std::getenv("KORBEL_UPDATE_SCHLUESSEL");
  e.feed = feed && *feed ? feed : std::string(eingebaut.feed);
  e.schluessel = schluessel && *schluessel ? schluessel : std::string(eingebaut.schluessel);
  if (e.feed.empty()) return std::unexpected(std::string("Es ist keine Adresse für Aktualisierungen eingetragen."));
  if (auto k = minisign::schluessel_lesen(e.schluessel); !k) return std::unexpected(k.error());
  std::error_code f;
  e.programm = fs::read_symlink("/proc/self/exe", f);
  if (f) return std::unexpected(fmt::format("Die laufende Programmdatei ist nicht zu finden: {}", f.message()));
  return e;
}

std::optional<bool> neuer(std::string_view neu, std::string_view alt) {
  auto n = fassung_lesen(neu);
  auto a = fassung_lesen(alt);
  if (!n || !a) return std::nullopt;
  return *n > *a;
}

std::string signaturvermerk(std::string_view fassung, std::string_view datei) {
  auto name = datei.substr(0, datei.find_first_of("?#"));
  name = name.substr(name.rfind('/') + 1);
  return fmt::format("korbel-update {} {}", fassung, name);
}

std::expected<std::optional<Angebot>, std::string> pruefen(const Einrichtung& e, std::string_view laufend) {
  auto schluessel = minisign::schluessel_lesen(e.schluessel);
  if (!schluessel) return std::unexpected(schluessel.error());
  auto feed = holen(e, e.feed, e.feed_grenze);
  if (!feed) return std::unexpected(feed.error());
  auto signatur = holen(e, e.feed + ".minisig", 4096);
  if (!signatur) return std::unexpected(signatur.error());
  if (auto r = minisign::pruefen(*schluessel, *feed, *signatur); !r)
    return std::unexpected("Der Feed ist nicht richtig signiert: " + r.error());
  auto gelesen = json::aus_text<Feed>(*feed);
  if (!gelesen) return std::unexpected("Der Feed ist unlesbar: " + gelesen.error().text());
  auto ist_neuer = neuer(gelesen->fassung, laufend);
  if (!ist_neuer) return std::unexpected(fmt::format("Die Fassung „{}“ des Feeds ist unlesbar.", gelesen->fassung));
  if (!*ist_neuer) return std::optional<Angebot>();
  if (auto r = nur_https(gelesen->datei); !r) return std::unexpected(r.error());
  return std::optional<Angebot>(Angebot{gelesen->fassung, gelesen->hinweise, gelesen->datei});
}

std::expected<void, std::string> einspielen(const Einrichtung& e, const Angebot& a, std::string_view laufend) {
  if (neuer(a.fassung, laufend) != true)
    return std::unexpected(fmt::format("Die Fassung „{}“ ist nicht neuer als die laufende {}.", a.fassung, laufend));
  auto schluessel = minisign::schluessel_lesen(e.schluessel);
  if (!schluessel) return std::unexpected(schluessel.error());
  auto signatur = holen(e, a.datei + ".minisig", 4096);
  if (!signatur) return std::unexpected(signatur.error());
  auto datei = holen(e, a.datei, e.datei_grenze);
  if (!datei) return std::unexpected(datei.error());
  auto vermerk = minisign::pruefen(*schluessel, *datei, *signatur);
  if (!vermerk) return std::unexpected("Die neue Fassung ist nicht richtig signiert: " + vermerk.error());
  // The signature vouches for the bytes; only its comment says which release they are. Without it, whoever
  // controls the download host could hand out an older signed release under the new name.
  if (const auto erwartet = signaturvermerk(a.fassung, a.datei); *vermerk != erwartet) {
    return std::unexpected(fmt::format(
        "Die Datei ist für „{}“ signiert, angeboten ist „{}“ — sie wird nicht eingespielt.", *vermerk, erwartet));
  }

  // Written beside the program (same file system), then renamed over it: the program file is always whole.
  const fs::path neu = e.programm.string() + ".neu";
  const fs::path alt = e.programm.string() + ".alt";
  int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return std::unexpected(fehlertext("Kann nicht schreiben:", neu));
  std::size_t geschrieben = 0;
  while (geschrieben < datei->size()) {
    auto n = ::write(fd, datei->data() + geschrieben, datei->size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto text = fehlertext("Kann nicht schreiben:", neu);
      ::close(fd);
      ::unlink(neu.c_str());
      return std::unexpected(text);
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0 || ::close(fd) != 0) {
    auto text = fehlertext("Kann nicht schreiben:", neu);
    ::unlink(neu.c_str());
    return std::unexpected(text);
  }
  ::unlink(alt.c_str());
  if (::link(e.programm.c_str(), alt.c_str()) != 0) {
    auto text = fehlertext("Kann die bisherige Fassung nicht aufheben:", alt);
    ::unlink(neu.c_str());
    return std::unexpected(text);
  }
  if (::rename(neu.c_str(), e.programm.c_str()) != 0) {
    auto text = fehlertext("Kann die Programmdatei nicht ersetzen:", e.programm);
    ::unlink(neu.c_str());
    ::unlink(alt.c_str());
    return std::unexpected(text);
  }
  return {};
}

std::string neu_starten(const fs::path& programm) {
  std::ifstream ein("/proc/self/cmdline", std::ios::binary);
  std::stringstream inhalt;
  inhalt << ein.rdbuf();
  std::string zeile = inhalt.str();
  std::vector<std::string> teile;
  for (std::size_t i = 0; i < zeile.size();) {
    auto ende = zeile.find('\0', i);
    if (ende == std::string::npos) ende = zeile.size();
    teile.emplace_back(zeile.substr(i, ende - i));
    i = ende + 1;
  }
  if (teile.empty()) teile.emplace_back(programm.string());
  std::vector<char*> argv;
  for (auto& t : teile) argv.push_back(t.data());
  argv.push_back(nullptr);
  ::execv(programm.c_str(), argv.data());
  return fmt::format("Der Neustart ging nicht: {}", std::strerror(errno));
}

void alte_fassung_entfernen(const fs::path& programm) {
  std::error_code f;
  fs::remove(programm.string() + ".alt", f);
}

}  // namespace korbel::aktualisierung
