#include "app/plugin/holen.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/plugin/ablage.hpp"
#include "app/plugin/datei.hpp"
#include "basis/json/leser.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::plugin {

namespace fs = std::filesystem;
namespace http = korbel_plattform::http;

namespace {

constexpr std::string_view kNurHttps =
    "Ein Plugin wird nur über `https` geholt. Die Prüfsummen liegen im Archiv — sie zeigen, dass nichts verrutscht "
    "ist, nicht von wem es kommt. Wer eine Datei schon heruntergeladen hat, gibt hier ihren Pfad an.";

bool ist_https(std::string_view a) { return a.size() >= 8 && a.starts_with("https://"); }

std::string status_text(std::uint16_t s) {
  const char* grund = "";
  switch (s) {
    case 400: grund = "Bad Request"; break;
    case 401: grund = "Unauthorized"; break;
    case 403: grund = "Forbidden"; break;
    case 404: grund = "Not Found"; break;
    case 410: grund = "Gone"; break;
    case 429: grund = "Too Many Requests"; break;
    case 500: grund = "Internal Server Error"; break;
    case 502: grund = "Bad Gateway"; break;
    case 503: grund = "Service Unavailable"; break;
    case 504: grund = "Gateway Timeout"; break;
    default: break;
  }
  return *grund ? fmt::format("{} {}", s, grund) : std::to_string(s);
}

std::string mb(std::uint64_t bytes) { return std::to_string(bytes / 1'048'576); }

// Opens the address and follows at most five redirects itself, each only to an https address.
PluginErgebnis<std::unique_ptr<http::Antwortstrom>> oeffnen(http::HttpClient& client, std::string adresse,
                                                            http::Anfrage vorlage) {
  const std::string anfang = adresse;
  vorlage.umleitungen_folgen = false;
  for (int runde = 0; runde <= 5; ++runde) {
    vorlage.url = adresse;
    auto s = client.oeffnen(vorlage);
    if (!s) return std::unexpected(ablage(fmt::format("{} liess sich nicht abrufen: {}", adresse, s.error().text())));
    const auto status = (*s)->status();
    if (status < 300 || status >= 400) return std::move(*s);
    const std::string* ort = nullptr;
    for (const auto& [name, wert] : (*s)->kopfzeilen()) {
      if (korbel_basis::unicode::klein(name) == "location") ort = &wert;
    }
    if (!ort) return std::move(*s);
    std::string neu = *ort;
    if (neu.starts_with("/") && !neu.starts_with("//")) {
      const auto wirt_ende = adresse.find('/', 8);
      neu = adresse.substr(0, wirt_ende) + neu;
    }
    if (!ist_https(neu))
      return std::unexpected(
          ablage(fmt::format("{} leitet nach {} um — ein Plugin wird nur über `https` geholt.", anfang, neu)));
    adresse = std::move(neu);
  }
  return std::unexpected(ablage(fmt::format("{} leitet zu oft um.", anfang)));
}

std::uint64_t angekuendigt(const http::Antwortstrom& s) {
  for (const auto& [name, wert] : s.kopfzeilen()) {
    if (korbel_basis::unicode::klein(name) != "content-length") continue;
    char* ende = nullptr;
    const auto n = std::strtoull(wert.c_str(), &ende, 10);
    if (ende != wert.c_str()) return n;
  }
  return 0;
}

}  // namespace

PluginErgebnis<Ladeplatz> Ladeplatz::anlegen() {
  Ladeplatz p;
  std::error_code f;
  auto tmp = fs::temp_directory_path(f);
  if (f) tmp = "/tmp";
  std::string muster = (tmp / "korbel-plugin-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr)  // 0700, never an existing folder
    return std::unexpected(ablage(fmt::format("{} liess sich nicht anlegen: {}", muster, datei::fehlertext(errno))));
  p.ordner_ = muster;
  std::string name = (p.ordner_ / "paket-XXXXXX.zip").string();
  p.fd_ = ::mkostemps(name.data(), 4, O_CLOEXEC | O_NOFOLLOW);
  if (p.fd_ < 0)
    return std::unexpected(ablage(fmt::format("{} liess sich nicht schreiben: {}", name, datei::fehlertext(errno))));
  p.datei_ = name;
  return p;
}

Ladeplatz::Ladeplatz(Ladeplatz&& o) noexcept
    : ordner_(std::move(o.ordner_)), datei_(std::move(o.datei_)), fd_(std::exchange(o.fd_, -1)) {
  o.ordner_.clear();
}

Ladeplatz::~Ladeplatz() {
  if (fd_ >= 0) ::close(fd_);
  if (!ordner_.empty()) {
    std::error_code f;
    fs::remove_all(ordner_, f);
  }
}

PluginErgebnis<std::uint64_t> herunterladen(http::HttpClient& client, std::string_view adresse, const Ladeplatz& ziel,
                                            const Ladefortschritt& fortschritt, const Fristen& fristen,
                                            std::stop_token stopp) {
  if (!ist_https(adresse)) return std::unexpected(ablage(std::string(kNurHttps)));
  http::Anfrage a;
  a.verbindungsfrist = fristen.verbindung;
  a.gesamtfrist = std::nullopt;
  a.stillstandsfrist = fristen.stillstand;
  a.hoechstgroesse = std::nullopt;
  a.komprimierung = false;
  a.stopp = stopp;
  auto s = oeffnen(client, std::string(adresse), a);
  if (!s) return std::unexpected(s.error());
  const auto status = (*s)->status();
  if (status < 200 || status > 299)
    return std::unexpected(
        ablage(fmt::format("{} antwortete mit {} — dort liegt kein Paket.", adresse, status_text(status))));
  const auto laenge = angekuendigt(**s);
  if (laenge > kLadeGrenze)
    return std::unexpected(ablage(
        fmt::format("Das Archiv ist {} MB gross — mehr als die Grenze von {} MB.", mb(laenge), mb(kLadeGrenze))));
  std::uint64_t summe = 0;
  while (true) {
    auto st = (*s)->lesen(std::chrono::milliseconds(1000));
    if (!st) return std::unexpected(ablage(fmt::format("Die Verbindung brach ab: {}", st.error().text())));
    if (st->art == http::Stueck::Art::Ende) break;
    if (st->art == http::Stueck::Art::Stille) continue;
    summe += st->daten.size();
    if (summe > kLadeGrenze)
      return std::unexpected(ablage(fmt::format("Der Server schickt mehr als {} MB — abgebrochen.", mb(kLadeGrenze))));
    for (std::size_t weg = 0; weg < st->daten.size();) {
      const auto n = ::write(ziel.fd(), st->daten.data() + weg, st->daten.size() - weg);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(ablage(fmt::format("Das Schreiben schlug fehl: {}", datei::fehlertext(errno))));
      weg += static_cast<std::size_t>(n);
    }
    if (fortschritt) fortschritt(summe, laenge);
  }
  return summe;
}

PluginErgebnis<std::optional<Nachschub>> nachschub_lesen(std::string_view text, std::string_view adresse,
                                                         std::string_view kennung, std::string_view fassung) {
  auto n = korbel_basis::json::aus_text<Nachschub>(text);
  if (!n)
    return std::unexpected(
        ablage(fmt::format("Die Auskunft unter {} ist unlesbar: {}", adresse, lesefehler(n.error()))));
  if (n->kennung != kennung)
    return std::unexpected(
        ablage(fmt::format("Die Auskunft unter {} gilt für „{}“, installiert ist aber „{}“ — das "
                           "wäre ein anderes Paket und keine neue Fassung.",
                           adresse, n->kennung, kennung)));
  if (!ist_https(n->paket))
    return std::unexpected(
        ablage(fmt::format("Die Auskunft unter {} nennt ein Archiv, das nicht über https liegt.", adresse)));
  if (auto r = fassung_pruefen(n->fassung, "fassung"); !r) return std::unexpected(r.error());
  // The installer refuses older versions, so an older one is no offer either.
  if (fassung_vergleichen(n->fassung, fassung) <= 0) return std::nullopt;
  return std::move(*n);
}

PluginErgebnis<std::optional<Nachschub>> nachschub_fragen(http::HttpClient& client, std::string_view adresse,
                                                          std::string_view kennung, std::string_view fassung,
                                                          const Fristen& fristen) {
  if (!ist_https(adresse))
    return std::unexpected(
        ablage(fmt::format("Die Nachschubadresse von „{}“ ist keine https-Adresse — es wird nicht gefragt.", kennung)));
  http::Anfrage a;
  a.verbindungsfrist = std::min(fristen.auskunft_verbindung, fristen.auskunft);
  a.gesamtfrist = fristen.auskunft;
  a.stillstandsfrist = fristen.stillstand;
  a.hoechstgroesse = std::nullopt;
  auto s = oeffnen(client, std::string(adresse), a);
  if (!s) return std::unexpected(s.error());
  const auto status = (*s)->status();
  if (status < 200 || status > 299)
    return std::unexpected(
        ablage(fmt::format("{} antwortete mit {} — dort steht keine Auskunft.", adresse, status_text(status))));
  const auto zu_gross = ablage(fmt::format("Die Auskunft unter {} ist zu gross.", adresse));
  if (angekuendigt(**s) > kAuskunftGrenze) return std::unexpected(zu_gross);
  std::string text;
  while (true) {
    auto st = (*s)->lesen(std::chrono::milliseconds(1000));
    if (!st) return std::unexpected(ablage(fmt::format("{} liess sich nicht lesen: {}", adresse, st.error().text())));
    if (st->art == http::Stueck::Art::Ende) break;
    if (st->art == http::Stueck::Art::Stille) continue;
    text += st->daten;
    if (text.size() > kAuskunftGrenze) return std::unexpected(zu_gross);
  }
  if (!korbel_basis::unicode::ist_gueltig(text))
    return std::unexpected(ablage(fmt::format("{} liess sich nicht lesen: {}", adresse, kKeinUtf8)));
  return nachschub_lesen(text, adresse, kennung, fassung);
}

}  // namespace korbel_app::plugin
