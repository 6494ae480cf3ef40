#include "auth/flow.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "basis/base64.hpp"
#include "basis/json/baum.hpp"
#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"
#include "plattform/http.hpp"

namespace korbel_auth::flow {
namespace json = korbel_basis::json;
namespace uni = korbel_basis::unicode;
namespace http = korbel_plattform::http;

namespace {

constexpr std::array<std::string_view, 12> graph_rechte = {"Mail.ReadWrite",
                                                           "Mail.ReadWrite.Shared",
                                                           "Mail.Send",
                                                           "Mail.Send.Shared",
                                                           "User.Read",
                                                           "Calendars.ReadWrite",
                                                           "Calendars.ReadWrite.Shared",
                                                           "Contacts.ReadWrite",
                                                           "Contacts.ReadWrite.Shared",
                                                           "Tasks.ReadWrite",
                                                           "MailboxSettings.ReadWrite",
                                                           "ShortNotes.ReadWrite"};

// Excerpt length of the identity platform's answers in error texts.
constexpr std::size_t auszug = 200;

std::string verbinden(const std::vector<std::string>& teile) {
  std::string aus;
  for (const auto& t : teile) {
    if (!aus.empty()) aus += ' ';
    aus += t;
  }
  return aus;
}

bool ist_ascii_leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct TokenAntwort {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;
  std::optional<std::string> id_token;
};
constexpr auto kTokenAntwort = json::struktur<TokenAntwort>(
    "struct TokenAntwort", json::feld("access_token", &TokenAntwort::access_token),
    json::feld("refresh_token", &TokenAntwort::refresh_token), json::feld("expires_in", &TokenAntwort::expires_in),
    json::feld("id_token", &TokenAntwort::id_token));
json::Ergebnis<void> json_lesen(json::Leser& l, TokenAntwort& t) { return kTokenAntwort.lesen_in(l, t); }

// The account an ID token names, unverified: the first non-empty of preferred_username, upn, email.
std::optional<std::string> konto_aus_id_token(std::string_view token) {
  const auto punkt = token.find('.');
  if (punkt == std::string_view::npos) return std::nullopt;
  std::string_view nutzlast = token.substr(punkt + 1);
  nutzlast = nutzlast.substr(0, nutzlast.find('.'));
  const auto bytes = korbel_basis::base64::dekodieren(
      nutzlast, {korbel_basis::base64::Alphabet::url, korbel_basis::base64::Auffuellung::verboten});
  if (!bytes) return std::nullopt;
  const auto gelesen = json::lesen(*bytes);
  if (!gelesen || !gelesen->is_object()) return std::nullopt;
  const auto& anspruch = *gelesen;
  for (const char* name : {"preferred_username", "upn", "email"}) {
    const auto it = anspruch.find(name);
    if (it != anspruch.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

// The first line of a description, without a carriage return before its line feed.
std::string erste_zeile(const std::string& text) {
  std::string zeile = text.substr(0, text.find('\n'));
  if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
  return zeile;
}

AuthError abgelehnt_aus(std::uint16_t status, const std::string& rumpf) {
  const auto gelesen = json::lesen(rumpf);
  const std::string auszug_text = kurz(schwaerzen(rumpf), auszug);
  if (!gelesen) return AuthError::abgelehnt(std::to_string(status), auszug_text);
  const auto& wert = *gelesen;
  std::string code = "unbekannt";
  std::string text = auszug_text;
  if (wert.is_object()) {
    if (const auto e = wert.find("error"); e != wert.end() && e->is_string()) code = e->get<std::string>();
    if (const auto d = wert.find("error_description"); d != wert.end() && d->is_string()) {
      text = erste_zeile(d->get<std::string>());
    }
  }
  return AuthError::abgelehnt(std::move(code), std::move(text));
}

}  // namespace

std::string Mandant::segment() const {
  switch (art) {
    case Art::Organizations: return "organizations";
    case Art::Common: return "common";
    case Art::Fest: return fest;
  }
  return fest;
}

Registrierung Registrierung::korbel(Mandant mandant, std::string client_id) {
  Registrierung r;
  r.client_id = std::move(client_id);
  r.scopes = {"offline_access", "openid", "profile"};
  for (const auto recht : graph_rechte) r.scopes.push_back(fmt::format("{}{}", graph_ressource, recht));
  r.mandant = std::move(mandant);
  return r;
}

Registrierung Registrierung::mit_freigabe_ziel(std::string_view ziel) const {
  Registrierung r = *this;
  const auto getrimmt = uni::trimmen(ziel);
  if (!getrimmt.empty()) r.freigabe_ziel = std::string(getrimmt);
  return r;
}

std::string Registrierung::authorize_url(const pkce::Pkce& pkce, std::string_view redirect_uri, std::string_view state,
                                         std::optional<std::string_view> adresse) const {
  formular::Paare paare = {
      {"client_id", client_id},           {"response_type", "code"},        {"redirect_uri", std::string(redirect_uri)},
      {"response_mode", "query"},         {"scope", verbinden(scopes)},     {"state", std::string(state)},
      {"code_challenge", pkce.challenge}, {"code_challenge_method", "S256"}};
  std::optional<std::string> hinweis;
  if (adresse) hinweis = anmeldehinweis(*adresse);
  if (hinweis) {
    paare.emplace_back("login_hint", *hinweis);
  } else {
    paare.emplace_back("prompt", "select_account");
  }
  return fmt::format("https://{}/{}/oauth2/v2.0/authorize?{}", identitaetshost, mandant.segment(),
                     formular::serialisieren(paare));
}

std::string Registrierung::token_endpoint() const {
  return fmt::format("https://{}/{}/oauth2/v2.0/token", identitaetshost, mandant.segment());
}

std::string Registrierung::admin_consent_url(std::string_view tenant, std::string_view redirect_uri,
                                             std::string_view state) const {
  const formular::Paare paare = {{"client_id", client_id},
                                 {"scope", verbinden(scopes)},
                                 {"redirect_uri", std::string(redirect_uri)},
                                 {"state", std::string(state)}};
  return fmt::format("https://{}/{}/v2.0/adminconsent?{}", identitaetshost, tenant, formular::serialisieren(paare));
}

std::optional<std::string> Registrierung::freigabe_bei(const AuthError& fehler,
                                                       std::optional<std::string_view> adresse) const {
  if (!fehler.braucht_zustimmung() || !adresse) return std::nullopt;
  const auto domain = mandant_aus_adresse(*adresse);
  if (!domain) return std::nullopt;
  return admin_consent_url(*domain, freigabe_ziel, "korbel-freigabe");
}

std::optional<std::string> mandant_aus_adresse(std::string_view adresse) {
  adresse = uni::trimmen(adresse);
  const auto at = adresse.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view domain = uni::trimmen(adresse.substr(at + 1));
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return std::nullopt;
  std::string klein;
  bool punkt = false;
  for (char c : domain) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool erlaubt = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!erlaubt) return std::nullopt;
    punkt = punkt || c == '.';
    klein += c;
  }
  if (!punkt) return std::nullopt;
  return klein;
}

bool ist_anwendungs_id(std::string_view text) {
  text = uni::trimmen(text);
  constexpr std::array<std::size_t, 5> laengen = {8, 4, 4, 4, 12};
  std::size_t teil = 0;
  std::size_t laenge = 0;
  for (const char c : text) {
    if (c == '-') {
      if (teil >= laengen.size() || laenge != laengen[teil]) return false;
      ++teil;
      laenge = 0;
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    ++laenge;
  }
  return teil == laengen.size() - 1 && laenge == laengen.back();
}

std::optional<std::string> anmeldehinweis(std::string_view adresse) {
  adresse = uni::trimmen(adresse);
  if (!mandant_aus_adresse(adresse)) return std::nullopt;
  const auto at = adresse.rfind('@');
  if (at == 0) return std::nullopt;
  const std::string_view lokal = adresse.substr(0, at);
  for (std::size_t i = 0; i < lokal.size();) {
    const auto s = uni::naechster_skalar(lokal, i);
    i += s.laenge;
    const char32_t c = s.wert;
    if (uni::ist_leerraum(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'<' || c == U'>' ||
        c == U'\\') {
      return std::nullopt;
    }
  }
  return std::string(adresse);
}

std::string kurz(std::string_view text, std::size_t n) {
  if (uni::skalare_zaehlen(text) <= n) return std::string(text);
  return std::string(uni::erste_skalare(text, n)) + " …";
}

std::string schwaerzen(std::string_view text) {
  static constexpr std::array<std::string_view, 3> namen = {"access_token", "refresh_token", "id_token"};
  static constexpr std::string_view ersatz = "[entfernt]";
  std::string aus(text);
  for (const auto name : namen) {
    for (std::size_t pos = aus.find(name); pos != std::string::npos; pos = aus.find(name, pos + 1)) {
      std::size_t i = pos + name.size();
      if (i < aus.size() && aus[i] == '"') ++i;  // JSON member name
      while (i < aus.size() && ist_ascii_leerraum(aus[i])) ++i;
      if (i >= aus.size() || (aus[i] != ':' && aus[i] != '=')) continue;
      const bool formular = aus[i] == '=';
      ++i;
      while (i < aus.size() && ist_ascii_leerraum(aus[i])) ++i;
      std::size_t anfang = i;
      std::size_t ende = i;
      if (formular) {
        while (ende < aus.size() && aus[ende] != '&' && !ist_ascii_leerraum(aus[ende])) ++ende;
      } else if (i < aus.size() && aus[i] == '"') {
        anfang = ++i;
        ende = anfang;
        while (ende < aus.size() && aus[ende] != '"') ende += aus[ende] == '\\' ? 2 : 1;
        ende = std::min(ende, aus.size());
      } else {
        continue;
      }
      aus.replace(anfang, ende - anfang, ersatz);
    }
  }
  return aus;
}

std::expected<Anmeldung, AuthError> anmeldung_aus_json(std::string_view antwort, std::int64_t jetzt_ms,
                                                       const std::optional<Anmeldung>& vorher) {
  auto gelesen = json::aus_text<TokenAntwort>(antwort);
  if (!gelesen) {
    return std::unexpected(AuthError::unlesbar(
        fmt::format("{} — Antwort war: {}", gelesen.error().text(), kurz(schwaerzen(antwort), auszug))));
  }
  Anmeldung a;
  if (gelesen->refresh_token) {
    a.refresh_token = std::move(*gelesen->refresh_token);
  } else if (vorher) {
    a.refresh_token = vorher->refresh_token;
  } else {
    return std::unexpected(
        AuthError::unlesbar("Kein Aktualisierungs-Token in der Antwort. Fehlt `offline_access` in den Rechten?"));
  }
  std::optional<std::string> konto;
  if (gelesen->id_token) konto = konto_aus_id_token(*gelesen->id_token);
  a.konto = konto ? std::move(*konto) : (vorher ? vorher->konto : std::string());
  a.access_token = std::move(gelesen->access_token);
  // Wrapping 64-bit arithmetic, as the answer's value is not bounded.
  a.laeuft_ab_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(jetzt_ms) +
                                             static_cast<std::uint64_t>(gelesen->expires_in) * 1000u);
  return a;
}

bool voruebergehend(const AuthError& fehler) {
  if (fehler.art == AuthError::Art::Unerreichbar) return true;
  if (fehler.art != AuthError::Art::Abgelehnt) return false;
  // Answers that are no OAuth error carry their HTTP status as the code.
  return fehler.code == "429" || (fehler.code.size() == 3 && fehler.code[0] == '5' &&
                                  fehler.code.find_first_not_of("0123456789") == std::string::npos);
}

Anmelder Anmelder::neu(Registrierung registrierung) { return neu(std::move(registrierung), http::curl_client()); }

Anmelder Anmelder::neu(Registrierung registrierung, std::shared_ptr<http::HttpClient> client, Fristen fristen) {
  Anmelder a;
  a.registrierung_ = std::move(registrierung);
  a.http_ = client ? std::move(client) : http::curl_client();
  a.fristen_ = fristen;
  return a;
}

std::string Anmelder::scope() const { return verbinden(registrierung_.scopes); }

std::expected<Anmeldung, AuthError> Anmelder::senden(const formular::Paare& paare, std::int64_t jetzt_ms,
                                                     const std::optional<Anmeldung>& vorher) const {
  http::Anfrage anfrage;
  anfrage.methode = "POST";
  anfrage.url = registrierung_.token_endpoint();
  anfrage.kopfzeilen = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  anfrage.rumpf = formular::serialisieren(paare);
  anfrage.verbindungsfrist = fristen_.verbindung;
  anfrage.gesamtfrist = fristen_.gesamt;
  anfrage.stillstandsfrist = fristen_.stillstand;
  anfrage.hoechstgroesse = std::size_t{1} << 20;
  // The grant carries secrets; it goes to the token endpoint and nowhere else.
  anfrage.umleitungen_folgen = false;
  auto antwort = http_->senden(anfrage);
  if (!antwort) {
    if (antwort.error().art == http::Fehlerart::Zeitueberschreitung) {
      const auto sekunden = std::chrono::ceil<std::chrono::seconds>(fristen_.gesamt).count();
      return std::unexpected(AuthError::unerreichbar(
          fmt::format("Der Anmeldedienst hat innerhalb von {} Sekunden nicht geantwortet.", sekunden)));
    }
    return std::unexpected(AuthError::unerreichbar(antwort.error().text()));
  }
  const std::string rumpf = uni::reparieren(antwort->rumpf);
  if (antwort->status >= 200 && antwort->status <= 299) return anmeldung_aus_json(rumpf, jetzt_ms, vorher);
  return std::unexpected(abgelehnt_aus(antwort->status, rumpf));
}

std::expected<Anmeldung, AuthError> Anmelder::code_einloesen(std::string_view code, std::string_view redirect_uri,
                                                             std::string_view code_verifier,
                                                             std::int64_t jetzt_ms) const {
  const formular::Paare paare = {{"client_id", registrierung_.client_id},
                                 {"grant_type", "authorization_code"},
                                 {"code", std::string(code)},
                                 {"redirect_uri", std::string(redirect_uri)},
                                 {"code_verifier", std::string(code_verifier)},
                                 {"scope", scope()}};
  return senden(paare, jetzt_ms, std::nullopt);
}

std::expected<Anmeldung, AuthError> Anmelder::erneuern(const Anmeldung& aktuell, std::int64_t jetzt_ms) const {
  const formular::Paare paare = {{"client_id", registrierung_.client_id},
                                 {"grant_type", "refresh_token"},
                                 {"refresh_token", aktuell.refresh_token},
                                 {"scope", scope()}};
  return senden(paare, jetzt_ms, aktuell);
}

}  // namespace korbel_auth::flow
