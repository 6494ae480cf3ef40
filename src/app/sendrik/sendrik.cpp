// The relay client: base-URL check, the one request form of the mailbox API, the quarantine tools and feedback.
#include "app/sendrik/sendrik.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "auth/pkce.hpp"
#include "auth/rueckruf.hpp"
#include "basis/json/baum.hpp"
#include "basis/json/struktur.hpp"
#include "plattform/http.hpp"
#include "plattform/schluesselbund.hpp"

namespace korbel_app::sendrik {
namespace {

namespace http = korbel_plattform::http;
namespace kj = korbel_basis::json;
using nlohmann::json;
using namespace std::chrono_literals;

// The relay's prefixes: mailbox keys and access tokens, refresh tokens.
constexpr std::string_view kSchluesselPraefix = "sk_";
constexpr std::string_view kRefreshPraefix = "skr_";
constexpr std::size_t kApiGrenze = 2'000'000;
constexpr std::size_t kOauthGrenze = 32'000;
// Longest confirmation the relay may grant: 30 days and one minute.
constexpr std::int64_t kHoechsteBestaetigung = 2'592'060;
// An access token is refreshed within its last minute.
constexpr std::int64_t kVorlauf = 60;

constexpr std::string_view kNichtVerfuegbar = "Verbindung nicht verfügbar.";
constexpr std::string_view kSpeicherWeg = "Verbindungsspeicher nicht verfügbar.";
constexpr std::string_view kFormat = "Die Postfach-API hat ein unerwartetes Format.";
constexpr std::string_view kAnmeldeantwort = "Ungültige Anmeldeantwort.";
constexpr std::string_view kEintragWeg = "Anmeldespeicher nicht verfügbar.";

std::unexpected<std::string> fehler(std::string_view text) { return std::unexpected(std::string(text)); }

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool token_form(std::string_view text, std::string_view praefix) {
  if (text.size() != praefix.size() + 64 || !text.starts_with(praefix)) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(praefix.size()), text.end(), hex);
}

// A non-negative JSON integer, whatever its stored flavour.
std::optional<std::uint64_t> nicht_negativ(const json& wert) {
  if (wert.is_number_unsigned()) return wert.get<std::uint64_t>();
  if (wert.is_number_integer() && wert.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(wert.get<std::int64_t>());
  return std::nullopt;
}

std::string text_von(const json& objekt, std::string_view name) {
  if (!objekt.is_object()) return {};
  const auto it = objekt.find(name);
  return it != objekt.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// application/x-www-form-urlencoded.
std::string formular(std::string_view text) {
  std::string aus;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      aus += static_cast<char>(c);
    } else if (c == ' ') {
      aus += '+';
    } else {
      aus += fmt::format("%{:02X}", c);
    }
  }
  return aus;
}

// Outside JSON with its nesting bounded; an empty text is no JSON.
std::optional<json> json_aus(std::string_view text) {
  auto wert = kj::lesen(text);
  if (!wert) return std::nullopt;
  return std::move(*wert);
}

// The body of an open response, at most `grenze` bytes.
enum class Lesefehler { Lesen, ZuGross };
std::expected<std::string, Lesefehler> rumpf_lesen(http::Antwortstrom& strom, std::size_t grenze) {
  std::string rumpf;
  for (;;) {
    auto stueck = strom.lesen(1s);
    if (!stueck) {
      return std::unexpected(stueck.error().art == http::Fehlerart::ZuGross ? Lesefehler::ZuGross : Lesefehler::Lesen);
    }
    if (stueck->art == http::Stueck::Art::Ende) return rumpf;
    if (stueck->art == http::Stueck::Art::Stille) continue;  // the request's total time-out still applies
    rumpf += stueck->daten;
    if (rumpf.size() > grenze) return std::unexpected(Lesefehler::ZuGross);
  }
}

http::Anfrage anfrage(std::string methode, std::string url, std::size_t grenze) {
  http::Anfrage a;
  a.methode = std::move(methode);
  a.url = std::move(url);
  a.verbindungsfrist = 8s;
  a.gesamtfrist = 20s;
  a.umleitungen_folgen = false;
  a.hoechstgroesse = grenze + 1;
  a.kopfzeilen.emplace_back("Accept", "application/json");
  return a;
}

// Texts from the store are UTF-8 already; anything else is replaced rather than thrown at.
std::string kompakt(const json& wert) { return wert.dump(-1, ' ', false, json::error_handler_t::replace); }

// Adds the connection's members to a quarantine page.
Antwort ergaenzen(json seite, const Verbindung& v, bool mit_bestaetigung) {
  if (seite.is_null()) seite = json::object();
  if (!seite.is_object()) return fehler(kFormat);
  seite["verbindung"] = v.nummer;
  seite["server"] = v.server;
  if (mit_bestaetigung) seite["confirmation_expires_at"] = v.bestaetigung_bis ? json(*v.bestaetigung_bis) : json();
  return seite;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t tage_von(std::int64_t j, unsigned m, unsigned t) {
  j -= m <= 2;
  const std::int64_t era = (j >= 0 ? j : j - 399) / 400;
  const auto yoe = static_cast<unsigned>(j - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Datum {
  std::int64_t jahr;
  unsigned monat, tag;
};
Datum datum_von(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned t = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, t};
}

bool schaltjahr(std::int64_t j) { return (j % 4 == 0 && j % 100 != 0) || j % 400 == 0; }

std::optional<unsigned> ziffern(std::string_view text, std::size_t ab, std::size_t n) {
  if (ab + n > text.size()) return std::nullopt;
  unsigned wert = 0;
  for (std::size_t i = ab; i < ab + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    wert = wert * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return wert;
}

struct Zugangsfelder {
  std::string server;
  std::string refresh;
  std::string until;
};
constexpr auto kZugang =
    kj::struktur<Zugangsfelder>("struct Zugang", kj::feld("server", &Zugangsfelder::server),
                                kj::feld("refresh", &Zugangsfelder::refresh), kj::feld("until", &Zugangsfelder::until));
kj::Ergebnis<void> json_lesen(kj::Leser& l, Zugangsfelder& z) { return kZugang.lesen_in(l, z); }

}  // namespace

std::expected<std::string, std::string> basis(std::string_view text) {
  constexpr std::string_view ungueltig = "Ungültige Serveradresse.";
  constexpr std::string_view nur_basis =
      "Bitte die HTTPS-Serveradresse ohne Pfad, Zugangsdaten oder Parameter eingeben.";
  const std::string eingabe(text);
  CURLU* u = curl_url();
  if (u == nullptr) return fehler(ungueltig);
  const bool gelesen = curl_url_set(u, CURLUPART_URL, eingabe.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  auto teil = [&](CURLUPart was) -> std::optional<std::string> {
    char* wert = nullptr;
    if (curl_url_get(u, was, &wert, 0) != CURLUE_OK || wert == nullptr) return std::nullopt;
    std::string s(wert);
    curl_free(wert);
    return s;
  };
  std::expected<std::string, std::string> ergebnis = fehler(ungueltig);
  if (gelesen) {
    const auto schema = teil(CURLUPART_SCHEME);
    const auto host = teil(CURLUPART_HOST);
    const auto pfad = teil(CURLUPART_PATH);
    // An empty query or fragment ("https://h/?") leaves no part behind, so the text itself is looked at too.
    const bool rest = eingabe.find_first_of("?#") != std::string::npos;
    if (schema != "https" || !host || host->empty() || teil(CURLUPART_USER) || teil(CURLUPART_PASSWORD) ||
        teil(CURLUPART_QUERY) || teil(CURLUPART_FRAGMENT) || rest || (pfad && *pfad != "/" && !pfad->empty())) {
      ergebnis = fehler(nur_basis);
    } else {
      const auto port = teil(CURLUPART_PORT);
      ergebnis = "https://" + *host + (port ? ":" + *port : "") + "/";
    }
  }
  curl_url_cleanup(u);
  return ergebnis;
}

bool ist_schluessel(std::string_view text) { return token_form(text, kSchluesselPraefix); }
bool ist_refresh_token(std::string_view text) { return token_form(text, kRefreshPraefix); }

std::expected<Zugang, std::string> zugang_lesen(std::string_view text) {
  auto felder = kj::aus_text<Zugangsfelder>(text);
  if (!felder) return std::unexpected(felder.error().text());
  return Zugang{std::move(felder->server), std::move(felder->refresh), std::move(felder->until)};
}

std::string zugang_text(const Zugang& zugang) {
  nlohmann::ordered_json j;
  j["server"] = zugang.server;
  j["refresh"] = zugang.refresh;
  j["until"] = zugang.until;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

std::optional<std::int64_t> rfc3339_sekunden(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto jahr = ziffern(t, 0, 4), monat = ziffern(t, 5, 2), tag = ziffern(t, 8, 2);
  const auto stunde = ziffern(t, 11, 2), minute = ziffern(t, 14, 2), sekunde = ziffern(t, 17, 2);
  if (!jahr || !monat || !tag || !stunde || !minute || !sekunde || t[4] != '-' || t[7] != '-' || t[13] != ':' ||
      t[16] != ':' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) {
    return std::nullopt;
  }
  static constexpr std::array<unsigned, 12> laengen{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*monat < 1 || *monat > 12 || *tag < 1) return std::nullopt;
  const unsigned hoechster = laengen[*monat - 1] + (*monat == 2 && schaltjahr(*jahr) ? 1 : 0);
  if (*tag > hoechster || *stunde > 23 || *minute > 59 || *sekunde > 60) return std::nullopt;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t anfang = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == anfang) return std::nullopt;
  }
  std::int64_t versatz = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const auto vs = ziffern(t, i + 1, 2), vm = ziffern(t, i + 4, 2);
    if (!vs || !vm || t[i + 3] != ':' || *vs > 23 || *vm > 59) return std::nullopt;
    versatz = (t[i] == '+' ? 1 : -1) * static_cast<std::int64_t>(*vs * 3600 + *vm * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  const std::int64_t sekunden =
      tage_von(*jahr, *monat, *tag) * 86400 + *stunde * 3600 + *minute * 60 + std::min<unsigned>(*sekunde, 59);
  return sekunden - versatz;
}

std::optional<std::string> rfc3339_text(std::int64_t ms) {
  constexpr std::int64_t frueheste = -62'167'219'200'000;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t spaeteste = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
  if (ms < frueheste || ms > spaeteste) return std::nullopt;
  std::int64_t s = ms / 1000, rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --s;
  }
  std::int64_t tage = s / 86400, sek = s % 86400;
  if (sek < 0) {
    sek += 86400;
    --tage;
  }
  const auto d = datum_von(tage);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.jahr, d.monat, d.tag, sek / 3600, sek / 60 % 60, sek % 60);
  if (rest != 0) text += fmt::format(".{:03}", rest);
  return text + "+00:00";
}

Relais::Relais(Umgebung umgebung) : u_(std::move(umgebung)) {
  if (!u_.uhr) u_.uhr = korbel_basis::system_uhr();
}

std::int64_t Relais::jetzt_s() const {
  const std::int64_t ms = u_.uhr();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::shared_ptr<http::HttpClient> Relais::http() {
  if (!u_.http) u_.http = http::curl_client();
  return u_.http;
}

std::optional<Verbindung> Relais::gespeichert() {
  auto s = speicher_.sperren();
  if (!s) return std::nullopt;
  return **s;
}

Antwort Relais::anfrage_body(const Verbindung& v, std::string_view pfad, bool post, const std::optional<json>& rumpf) {
  auto client = http();
  if (!client) return fehler("Verbindung konnte nicht vorbereitet werden.");
  if (!v.server.ends_with('/') || pfad.starts_with('/')) return fehler("Ungültiger API-Pfad.");
  auto a = anfrage(post ? "POST" : "GET", v.server + std::string(pfad), kApiGrenze);
  a.kopfzeilen.emplace_back("Authorization", "Bearer " + v.schluessel);
  if (rumpf) {
    a.kopfzeilen.emplace_back("Content-Type", "application/json");
    a.rumpf = kompakt(*rumpf);
  }
  auto strom = client->oeffnen(a);
  if (!strom) {
    if (strom.error().art == http::Fehlerart::Adresse) return fehler("Ungültiger API-Pfad.");
    return fehler("Sendrik ist nicht erreichbar. Serveradresse und Verbindung prüfen.");
  }
  const auto status = (*strom)->status();
  if (status == 404)
    return fehler("Die Nachricht ist nicht mehr verfügbar oder die Postfach-API fehlt auf dem Server.");
  if (status == 401) return fehler("Der Postfachschlüssel ist ungültig oder abgelaufen. Bitte neu verbinden.");
  if ((status < 200 || status > 299) && status != 422) {
    return std::unexpected(fmt::format("Sendrik hat die Anfrage abgelehnt (HTTP {}).", status));
  }
  auto text = rumpf_lesen(**strom, kApiGrenze);
  if (!text) {
    return fehler(text.error() == Lesefehler::ZuGross ? "Die Antwort von Sendrik ist zu groß."
                                                      : "Antwort konnte nicht gelesen werden.");
  }
  auto wert = json_aus(*text);
  if (!wert) return fehler("Sendrik hat keine gültige API-Antwort geliefert.");
  if (status == 422) {
    const auto zustand = text_von(*wert, "state");
    if (zustand == "own-domain") return fehler("Die eigene Domain kann nicht blockiert werden. Bitte als Spam melden.");
    if (zustand == "no-sender") return fehler("Der Absender lässt sich nicht eindeutig bestimmen.");
    if (zustand == "no-org") return fehler("Für diese Nachricht ist keine Organisations-Sperrliste verfügbar.");
    return fehler("Sendrik konnte diese Aktion nicht ausführen.");
  }
  return std::move(*wert);
}

Antwort Relais::oauth_request(std::string_view server, std::string_view pfad, const json& rumpf) {
  auto client = http();
  if (!client) return fehler(kNichtVerfuegbar);
  if (!server.ends_with('/') || pfad.starts_with('/')) return fehler("Ungültiger API-Pfad.");
  auto a = anfrage("POST", std::string(server) + std::string(pfad), kOauthGrenze);
  a.kopfzeilen.emplace_back("Content-Type", "application/json");
  a.rumpf = kompakt(rumpf);
  auto strom = client->oeffnen(a);
  if (!strom) {
    if (strom.error().art == http::Fehlerart::Adresse) return fehler("Ungültiger API-Pfad.");
    return fehler("Sendrik ist nicht erreichbar. Bitte erneut versuchen.");
  }
  auto text = rumpf_lesen(**strom, kOauthGrenze);
  if (!text) return fehler(text.error() == Lesefehler::ZuGross ? kAnmeldeantwort : "Antwort nicht lesbar.");
  auto wert = json_aus(*text);
  if (!wert) return fehler("OAuth ist auf diesem Sendrik noch nicht verfügbar.");
  const auto status = (*strom)->status();
  if (status < 200 || status > 299) {
    if (text_von(*wert, "error") == "invalid_grant") {
      return fehler(
          "Die Bestätigung ist abgelaufen oder wurde widerrufen. Bitte unter Einstellungen → Spamfilter erneut "
          "anmelden.");
    }
    return std::unexpected(fmt::format("Anmeldung abgelehnt (HTTP {}).", status));
  }
  return std::move(*wert);
}

std::expected<std::optional<std::string>, std::string> Relais::zugang_laden() {
  if (!u_.schluesselbund) return fehler(kEintragWeg);
  auto text = u_.schluesselbund->lesen(kDienst, kKonto);
  if (!text) return fehler("Anmeldespeicher konnte nicht gelesen werden.");
  return std::move(*text);
}

std::expected<Verbindung, std::string> Relais::uebernehmen(std::string_view server, const json& antwort,
                                                           std::uint64_t nummer) {
  const auto zugriff = text_von(antwort, "access_token");
  const auto refresh = text_von(antwort, "refresh_token");
  const auto bis_text = text_von(antwort, "confirmation_expires_at");
  const auto bis = rfc3339_sekunden(bis_text);
  if (!bis) return fehler("Ungültige Gültigkeitsdauer.");
  const auto jetzt = jetzt_s();
  std::optional<std::uint64_t> dauer;
  if (antwort.is_object() && antwort.contains("expires_in")) dauer = nicht_negativ(antwort["expires_in"]);
  if (!dauer || *dauer < 1 || *dauer > 3600 || !ist_schluessel(zugriff) || !ist_refresh_token(refresh) ||
      *bis <= jetzt || *bis - jetzt > kHoechsteBestaetigung) {
    return fehler(kAnmeldeantwort);
  }
  if (!u_.schluesselbund) return fehler(kEintragWeg);
  std::string text;
  try {
    text = zugang_text(Zugang{std::string(server), refresh, bis_text});
  } catch (const std::exception&) {
    return fehler("Anmeldung konnte nicht gespeichert werden.");
  }
  if (!u_.schluesselbund->schreiben(kDienst, kKonto, text)) {
    return fehler("Anmeldung konnte nicht sicher gespeichert werden.");
  }
  Verbindung v;
  v.ablauf = std::min<std::int64_t>(jetzt + static_cast<std::int64_t>(*dauer), *bis);
  v.server = std::string(server);
  v.schluessel = zugriff;
  v.bestaetigung_bis = bis_text;
  v.nummer = nummer;
  return v;
}

std::expected<Verbindung, std::string> Relais::aktuell() {
  auto s = speicher_.sperren();
  if (!s) return fehler(kSpeicherWeg);
  const auto& jetzt_gespeichert = **s;
  if (jetzt_gespeichert && (!jetzt_gespeichert->ablauf || jetzt_s() + kVorlauf < *jetzt_gespeichert->ablauf)) {
    return *jetzt_gespeichert;
  }
  auto text = zugang_laden();
  if (!text) return std::unexpected(text.error());
  if (!*text) return fehler("Bitte unter Einstellungen → Spamfilter mit Sendrik verbinden.");
  auto zugang = zugang_lesen(**text);
  if (!zugang) return fehler("Gespeicherte Anmeldung ungültig. Bitte neu verbinden.");
  const auto bis = rfc3339_sekunden(zugang->until);
  if (!bis) return fehler("Gespeicherte Anmeldung ungültig.");
  if (jetzt_s() >= *bis) {
    return fehler("Bitte unter Einstellungen → Spamfilter die Verbindung nach 30 Tagen erneut bestätigen.");
  }
  auto server = basis(zugang->server);
  if (!server) return std::unexpected(server.error());
  auto antwort = oauth_request(
      *server, "api/mailbox/oauth/token",
      json{{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", zugang->refresh}});
  if (!antwort) return std::unexpected(antwort.error());
  const auto nummer = jetzt_gespeichert ? jetzt_gespeichert->nummer : ++zaehler_;
  auto neu = uebernehmen(*server, *antwort, nummer);
  if (!neu) return std::unexpected(neu.error());
  **s = *neu;
  return neu;
}

std::expected<void, std::string> Relais::trennen(bool ersetzen) {
  auto text = zugang_laden();
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};
  auto zugang = zugang_lesen(**text);
  auto server = zugang ? basis(zugang->server) : std::expected<std::string, std::string>(std::unexpected(""));
  if (!zugang && !ersetzen) return fehler("Gespeicherte Anmeldung ungültig.");
  if (zugang && !server && !ersetzen) return std::unexpected(server.error());
  if (zugang && server) {
    auto widerruf =
        oauth_request(*server, "api/mailbox/oauth/revoke", json{{"client_id", kClientId}, {"token", zugang->refresh}});
    if (!widerruf) return std::unexpected(widerruf.error());
  }
  if (!u_.schluesselbund || !u_.schluesselbund->loeschen(kDienst, kKonto)) {
    return fehler("Anmeldung konnte nicht entfernt werden.");
  }
  return {};
}

std::expected<Verbindung, std::string> Relais::anmelden(const std::string& server) {
  namespace pkce = korbel_auth::pkce;
  namespace rueckruf = korbel_auth::rueckruf;
  const auto paar = pkce::Pkce::neu();
  const auto state = pkce::Pkce::neu().verifier;
  auto hoerer = rueckruf::Rueckrufserver::neu();
  if (!hoerer || hoerer->port() == 0) return fehler("Anmelderückruf konnte nicht gestartet werden.");
  const std::string redirect = fmt::format("http://127.0.0.1:{}/", hoerer->port());
  if (u_.bei_rueckruf_adresse) u_.bei_rueckruf_adresse(redirect);
  if (!server.ends_with('/')) return fehler("Ungültiger API-Pfad.");
  const std::string url = server + "portal/oauth/authorize?client_id=" + formular(kClientId) +
                          "&response_type=code&scope=mailbox&redirect_uri=" + formular(redirect) +
                          "&state=" + formular(state) + "&code_challenge=" + formular(paar.challenge) +
                          "&code_challenge_method=S256";
  if (!u_.browser || !u_.browser(url)) return fehler("Browser konnte nicht geöffnet werden.");
  // The wait for the browser runs without the operation lock: other relay calls go on meanwhile.
  auto code = hoerer->warten(state, u_.anmeldefrist);
  if (!code) return std::unexpected(code.error().text());

  auto vorgang = vorgang_.sperren();
  if (!vorgang) return fehler(kNichtVerfuegbar);
  auto antwort = oauth_request(server, "api/mailbox/oauth/token",
                               json{{"client_id", kClientId},
                                    {"grant_type", "authorization_code"},
                                    {"code", *code},
                                    {"code_verifier", paar.verifier},
                                    {"redirect_uri", redirect}});
  if (!antwort) return std::unexpected(antwort.error());
  std::expected<Verbindung, std::string> neu = fehler(kNichtVerfuegbar);
  if (auto alt = trennen(true); !alt) {
    neu = std::unexpected(alt.error());
  } else {
    neu = uebernehmen(server, *antwort, ++zaehler_);
  }
  if (!neu) {
    const auto refresh = text_von(*antwort, "refresh_token");
    if (ist_refresh_token(refresh)) {
      (void)oauth_request(server, "api/mailbox/oauth/revoke", json{{"client_id", kClientId}, {"token", refresh}});
    }
    return neu;
  }
  auto s = speicher_.sperren();
  if (!s) return fehler(kSpeicherWeg);
  **s = *neu;
  return neu;
}

Antwort Relais::mit_vorgang(const std::function<Antwort()>& arbeit) {
  auto vorgang = vorgang_.sperren();
  if (!vorgang) return fehler(kNichtVerfuegbar);
  return arbeit();
}

Antwort Relais::anmelden_und_liste(const json& argumente) {
  if (vorgang_.vergiftet()) return fehler(kNichtVerfuegbar);
  auto server = basis(text_von(argumente, "server"));
  if (!server) return std::unexpected(server.error());
  auto v = anmelden(*server);
  if (!v) return std::unexpected(v.error());
  return mit_vorgang([&]() -> Antwort {
    auto seite = anfrage_body(*v, "api/mailbox/v1/quarantine", false, std::nullopt);
    if (!seite) return seite;
    return ergaenzen(std::move(*seite), *v, true);
  });
}

Antwort Relais::verbinden(const json& argumente) {
  const auto schluessel = text_von(argumente, "token");
  if (!ist_schluessel(schluessel)) return fehler("Ein postfachgebundener Sendrik-Schlüssel ist erforderlich.");
  auto server = basis(text_von(argumente, "server"));
  if (!server) return std::unexpected(server.error());
  Verbindung v{std::nullopt, *server, schluessel, std::nullopt, ++zaehler_};
  auto seite = anfrage_body(v, "api/mailbox/v1/quarantine", false, std::nullopt);
  if (!seite) return seite;
  if (!seite->is_object() || !seite->contains("email") || !(*seite)["email"].is_string() || !seite->contains("data") ||
      !(*seite)["data"].is_array()) {
    return fehler(kFormat);
  }
  auto antwort = ergaenzen(std::move(*seite), v, false);
  if (auto alt = trennen(true); !alt) return std::unexpected(alt.error());
  auto s = speicher_.sperren();
  if (!s) return fehler(kSpeicherWeg);
  **s = std::move(v);
  return antwort;
}

Antwort Relais::liste(const json& argumente) {
  auto v = aktuell();
  if (!v) return std::unexpected(v.error());
  std::uint64_t seite = 1;
  if (argumente.is_object() && argumente.contains("seite")) {
    if (const auto n = nicht_negativ(argumente["seite"])) {
      if (*n < 1 || *n > 100'000) return fehler("Ungültige Seite.");
      seite = *n;
    }
  }
  auto antwort = anfrage_body(*v, fmt::format("api/mailbox/v1/quarantine?page={}", seite), false, std::nullopt);
  if (!antwort) return antwort;
  return ergaenzen(std::move(*antwort), *v, true);
}

Antwort Relais::aktion(std::string_view aktion, const json& argumente) {
  auto v = aktuell();
  if (!v) return std::unexpected(v.error());
  const json leer;
  const json& verbindung = argumente.is_object() && argumente.contains("verbindung") ? argumente["verbindung"] : leer;
  const json& id = argumente.is_object() && argumente.contains("id") ? argumente["id"] : leer;
  if (nicht_negativ(verbindung) != v->nummer) {
    return fehler("Die Verbindung wurde gewechselt. Bitte die Liste aktualisieren.");
  }
  const auto nachricht = nicht_negativ(id);
  if (!nachricht || *nachricht < 1) return fehler("Ungültige Nachrichtenkennung.");
  return anfrage_body(*v, fmt::format("api/mailbox/v1/quarantine/{}/{}", *nachricht, aktion), true, std::nullopt);
}

Antwort Relais::rufen(std::string_view name, const json& argumente) {
  if (name == "quarantaene.anmelden") return anmelden_und_liste(argumente);
  return mit_vorgang([&]() -> Antwort {
    if (name == "quarantaene.verbinden") return verbinden(argumente);
    if (name == "quarantaene.trennen") {
      if (auto r = trennen(); !r) return std::unexpected(r.error());
      auto s = speicher_.sperren();
      if (!s) return fehler(kSpeicherWeg);
      **s = std::nullopt;
      return json{{"getrennt", true}};
    }
    if (name == "quarantaene.liste") return liste(argumente);
    if (name == "quarantaene.freigeben") return aktion("release", argumente);
    if (name == "quarantaene.whitelisten") return aktion("allow-sender", argumente);
    if (name == "quarantaene.spam") return aktion("report-spam", argumente);
    if (name == "quarantaene.blockieren") return aktion("block-sender", argumente);
    return fehler("Unbekannte Quarantäneaktion.");
  });
}

Antwort Relais::mail_feedback(std::string_view aktion, std::string_view postfach,
                              const dto::MessageDetailDto& nachricht) {
  if (aktion != "block-sender" && aktion != "report-spam") return fehler("Unbekannte Aktion.");
  return mit_vorgang([&]() -> Antwort {
    auto v = aktuell();
    if (!v) return std::unexpected(v.error());
    const auto empfangen = rfc3339_text(nachricht.receivedAt);
    if (!empfangen) return fehler("Ungültiges Empfangsdatum.");
    json rumpf{{"mailbox", postfach},
               {"received_at", *empfangen},
               {"sender", nachricht.fromEmail},
               {"subject", nachricht.subject}};
    return anfrage_body(*v, fmt::format("api/mailbox/v1/messages/{}", aktion), true, rumpf);
  });
}

}  // namespace korbel_app::sendrik
