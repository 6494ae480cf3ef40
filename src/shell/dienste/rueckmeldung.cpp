#include "shell/dienste/rueckmeldung.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <cctype>

#include "basis/json/leser.hpp"
#include "basis/json/struktur.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/unicode.hpp"
#include "shell/konten/kerne.hpp"

namespace korbel::rueckmeldung {

namespace uc = korbel_basis::unicode;
namespace http = korbel_plattform::http;

namespace json = korbel_basis::json;

constexpr auto kVorgang =
    json::struktur<Vorgang>("struct Vorgang", json::feld("url", &Vorgang::url), json::feld("nummer", &Vorgang::nummer));
json::Ergebnis<void> json_lesen(json::Leser& l, Vorgang& v) { return kVorgang.lesen_in(l, v); }

namespace {

constexpr std::size_t kAuszugZeichen = 4000;
constexpr std::string_view kEntfernt = "[entfernt]";

std::string wert_oder_strich(std::string_view w) {
  auto t = uc::trimmen(w);
  return t.empty() ? std::string("—") : std::string(t);
}

bool ist_wortzeichen(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0 || c == '+' || c == '/' || c == '-' || c == '_' || c == '.';
}
bool ist_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Names whose value after "=", ":" or a blank is a secret (compared in lower case, anywhere in a word).
constexpr std::array<std::string_view, 13> kGeheimeNamen = {
    "token",  "secret",  "passwort", "password",      "kennwort", "schluessel", "schlüssel",
    "apikey", "api_key", "api-key",  "authorization", "bearer",   "cookie"};

bool nennt_geheimnis(std::string_view wort) {
  std::string klein(wort);
  for (auto& c : klein) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto name : kGeheimeNamen) {
    if (klein.find(name) != std::string::npos) return true;
  }
  return false;
}

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

std::string vorgang_json(const Vorgang& v) {
  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("url").text(v.url);
  s.schluessel("nummer").zahl(v.nummer);
  s.ende();
  return std::move(s).ergebnis();
}

std::optional<std::string> taugt(const Rueckmeldung& r) {
  if (uc::trimmen(r.titel).empty()) return "Ohne Überschrift lässt sich der Vorgang später nicht wiederfinden.";
  if (uc::skalare_zaehlen(r.titel) > 160) return "Die Überschrift ist zu lang — sie soll in eine Zeile passen.";
  if (uc::trimmen(r.text).empty()) return "Ohne Beschreibung steht im Vorgang nur eine Überschrift.";
  return std::nullopt;
}

std::string rumpf(const Rueckmeldung& r) {
  auto beschreibung = uc::trimmen(r.text);
  std::string aus = beschreibung.empty() ? std::string("_(ohne Beschreibung)_") : std::string(beschreibung);
  aus += "\n\n---\n\n";
  aus += "* Fassung: " + wert_oder_strich(r.fassung) + "\n";
  aus += "* System: " + wert_oder_strich(r.system) + "\n";
  aus += "* Postfächer: " + wert_oder_strich(r.postfaecher) + "\n";
  if (!uc::trimmen(r.protokoll).empty()) {
    aus += "\n<details><summary>Leistungsprotokoll (letzte Zeilen)</summary>\n\n```\n";
    aus += uc::trimmen_ende(r.protokoll);
    aus += "\n```\n\n</details>\n";
  }
  return aus;
}

std::string geheimnisse_schwaerzen(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (!ist_wortzeichen(text[i])) {
      aus.push_back(text[i]);
      ++i;
      continue;
    }
    // One word: letters, digits, "+/-_." and every byte of a multi-byte character, with its Base64 padding.
    std::size_t ende = i;
    bool hex = true, ziffer = false, buchstabe = false;
    while (ende < n && ist_wortzeichen(text[ende])) {
      const auto c = static_cast<unsigned char>(text[ende]);
      hex = hex && ist_hex(text[ende]);
      ziffer = ziffer || std::isdigit(c) != 0;
      buchstabe = buchstabe || std::isalpha(c) != 0;
      ++ende;
    }
    while (ende < n && text[ende] == '=' && (ende + 1 >= n || !ist_wortzeichen(text[ende + 1]))) ++ende;
    const auto wort = text.substr(i, ende - i);
    i = ende;
    // Long runs of key material: session keys, tokens, JWTs, API keys.
    if (wort.size() >= 32 && (hex || (ziffer && buchstabe))) {
      aus += kEntfernt;
      continue;
    }
    aus.append(wort);
    if (!nennt_geheimnis(wort)) continue;
    // The value after a secret's name: kept are the separators, blanked is everything up to the next blank.
    std::size_t k = i;
    while (k < n && (text[k] == '=' || text[k] == ':' || text[k] == ' ' || text[k] == '"')) ++k;
    if (k == i || k >= n || text[k] == '\n' || text[k] == '\t') continue;
    std::size_t wert_ende = k;
    while (wert_ende < n && text[wert_ende] != ' ' && text[wert_ende] != '\t' && text[wert_ende] != '\n' &&
           text[wert_ende] != '"' && text[wert_ende] != '&' && text[wert_ende] != ',' && text[wert_ende] != ';')
      ++wert_ende;
    aus.append(text.substr(i, k - i));
    aus += kEntfernt;
    i = wert_ende;
  }
  return aus;
}

std::string protokoll_kuerzen(std::string_view log) {
  auto gesamt = uc::skalare_zaehlen(log);
  if (gesamt <= kAuszugZeichen) return geheimnisse_schwaerzen(uc::trimmen(log));
  // The start of the last 4000 scalars.
  std::size_t pos = log.size();
  for (std::size_t n = 0; n < kAuszugZeichen && pos > 0; ++n) pos -= uc::vorheriger_skalar(log, pos).laenge;
  auto rest = log.substr(pos);
  if (auto lf = rest.find('\n'); lf != std::string_view::npos) rest = rest.substr(lf + 1);
  return "… (gekürzt)\n" + geheimnisse_schwaerzen(uc::trimmen_ende(rest));
}

std::string systemzeile() {
  struct utsname u {};
  if (::uname(&u) != 0) return "Linux";
  std::string zeile = fmt::format("{} {}", u.sysname, u.release);
  if (u.machine[0] != '\0') zeile += fmt::format(" ({})", u.machine);
  return zeile;
}

std::expected<Vorgang, std::string> senden(std::string_view ziel_roh, const Rueckmeldung& r, Sendeoptionen o) {
  auto ziel = uc::trimmen(ziel_roh);
  if (ziel.empty())
    return std::unexpected(
        std::string("Für Rückmeldungen ist noch keine Adresse hinterlegt — sie steht unter Einstellungen → Ansicht."));
  if (!ziel.starts_with("https://"))
    return std::unexpected(std::string("Die Adresse für Rückmeldungen muss mit https:// beginnen."));
  if (auto f = taugt(r)) return std::unexpected(*f);
  auto client = o.client ? o.client : client_fuer(ziel);
  if (!client) client = http::curl_client();
  if (!client) return std::unexpected(std::string("Der Netzzugang liess sich nicht einrichten: kein HTTP-Client"));

  korbel_basis::json::Schreiber s;
  s.objekt();
  s.schluessel("art").text(uc::trimmen(r.art));
  s.schluessel("rumpf").text(rumpf(r));
  s.schluessel("titel").text(uc::trimmen(r.titel));
  s.ende();

  http::Anfrage a;
  a.methode = "POST";
  a.url = std::string(ziel);
  a.kopfzeilen = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  a.rumpf = std::move(s).ergebnis();
  a.gesamtfrist = o.frist;
  a.verbindungsfrist = std::min(o.frist, a.verbindungsfrist);
  a.hoechstgroesse = std::size_t{1} << 20;
  a.umleitungen_folgen = false;
  auto antwort = client->senden(a);
  if (!antwort) return std::unexpected(fmt::format("Der Dienst war nicht erreichbar: {}", antwort.error().text()));
  const auto& body = antwort->rumpf;
  if (antwort->status >= 200 && antwort->status < 300) {
    auto gelesen = json::aus_text<Vorgang>(body);
    if (gelesen) return std::move(*gelesen);
    return std::unexpected(fmt::format("Die Antwort des Dienstes war nicht zu lesen: {}. Er sagte: {}",
                                       gelesen.error().meldung, uc::erste_skalare(body, 200)));
  }
  auto grund = reason(antwort->status);
  return std::unexpected(
      fmt::format("Der Dienst lehnte ab ({}). {}",
                  grund.empty() ? std::to_string(antwort->status) : fmt::format("{} {}", antwort->status, grund),
                  uc::erste_skalare(body, 300)));
}

}  // namespace korbel::rueckmeldung
