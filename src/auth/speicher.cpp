#include "auth/speicher.hpp"

#include <fmt/format.h>

#include <charconv>

#include "basis/json/schreiber.hpp"
#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"
#include "plattform/schluesselbund.hpp"

namespace korbel_auth::speicher {
namespace json = korbel_basis::json;
namespace uni = korbel_basis::unicode;

namespace {

constexpr std::string_view kopfmarke = "korbel/1";
constexpr std::string_view kopf_unlesbar = "Der Kopf der abgelegten Anmeldung ist unlesbar.";

struct Abgelegt {
  std::string refresh_token;
};
constexpr auto kAbgelegt =
    json::struktur<Abgelegt>("struct Abgelegt", json::feld("refresh_token", &Abgelegt::refresh_token));
json::Ergebnis<void> json_lesen(json::Leser& l, Abgelegt& a) { return kAbgelegt.lesen_in(l, a); }

AuthError speicherfehler(const korbel_plattform::schluesselbund::Fehler& f) {
  return AuthError::speicherfehler(f.text());
}

// The piece count of a header: an unsigned decimal number, optionally with "+", between 1 and the limit.
std::optional<std::size_t> stueckzahl(std::string_view text) {
  text = uni::trimmen(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::size_t n = 0;
  const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || fehler != std::errc{} || ende != text.data() + text.size()) return std::nullopt;
  if (n < 1 || n > hoechste_stuecke) return std::nullopt;
  return n;
}

}  // namespace

std::vector<std::string> zerlegen(std::string_view text, std::size_t groesse) {
  std::vector<std::string> stuecke;
  std::string stueck;
  std::size_t belegt = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto s = uni::naechster_skalar(text, i);
    const std::size_t gewicht = s.wert >= 0x10000 ? 4 : 2;
    if (belegt + gewicht > groesse && !stueck.empty()) {
      stuecke.push_back(std::move(stueck));
      stueck.clear();
      belegt = 0;
    }
    stueck.append(text.substr(i, s.laenge));
    belegt += gewicht;
    i += s.laenge;
  }
  if (!stueck.empty() || stuecke.empty()) stuecke.push_back(std::move(stueck));
  return stuecke;
}

Anmeldespeicher::Anmeldespeicher(std::shared_ptr<korbel_plattform::schluesselbund::Schluesselbund> schluesselbund)
    : schluesselbund_(std::move(schluesselbund)) {}

Eintrag Anmeldespeicher::eintrag(std::string_view konto, std::size_t n) const {
  return {std::string(dienstname), n == 0 ? std::string(konto) : fmt::format("{}#{}", konto, n)};
}

std::expected<std::optional<std::string>, AuthError> Anmeldespeicher::stueck_lesen(std::string_view konto,
                                                                                   std::size_t n) {
  const auto e = eintrag(konto, n);
  auto r = schluesselbund_->lesen(e.dienst, e.konto);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return std::move(*r);
}

std::expected<bool, AuthError> Anmeldespeicher::stueck_loeschen(std::string_view konto, std::size_t n) {
  const auto e = eintrag(konto, n);
  auto r = schluesselbund_->loeschen(e.dienst, e.konto);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return *r;
}

std::expected<void, AuthError> Anmeldespeicher::stueck_schreiben(std::string_view konto, std::size_t n,
                                                                 std::string_view text) {
  const auto e = eintrag(konto, n);
  auto r = schluesselbund_->schreiben(e.dienst, e.konto, text);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return {};
}

std::expected<void, AuthError> Anmeldespeicher::stuecke_ab_loeschen(std::string_view konto, std::size_t ab) {
  for (std::size_t n = ab; n < hoechste_stuecke; ++n) {
    auto da = stueck_loeschen(konto, n);
    if (!da) return std::unexpected(std::move(da.error()));
    if (!*da) break;
  }
  return {};
}

std::expected<std::optional<flow::Anmeldung>, AuthError> Anmeldespeicher::lesen(std::string_view konto) {
  auto kopf = stueck_lesen(konto, 0);
  if (!kopf) return std::unexpected(std::move(kopf.error()));
  if (!*kopf) return std::optional<flow::Anmeldung>{};
  std::string text = std::move(**kopf);
  if (text.starts_with(kopfmarke)) {
    const auto lf = text.find('\n', kopfmarke.size());
    if (lf == std::string::npos) return std::unexpected(AuthError::speicherfehler(std::string(kopf_unlesbar)));
    const auto n = stueckzahl(std::string_view(text).substr(kopfmarke.size(), lf - kopfmarke.size()));
    if (!n) return std::unexpected(AuthError::speicherfehler(std::string(kopf_unlesbar)));
    std::string ganz = text.substr(lf + 1);
    for (std::size_t i = 1; i < *n; ++i) {
      auto stueck = stueck_lesen(konto, i);
      if (!stueck) return std::unexpected(std::move(stueck.error()));
      if (!*stueck) {
        return std::unexpected(AuthError::speicherfehler(
            fmt::format("Die abgelegte Anmeldung ist unvollständig: Stück {} von {} fehlt.", i, *n)));
      }
      ganz += **stueck;
    }
    text = std::move(ganz);
  }
  auto abgelegt = json::aus_text<Abgelegt>(text);
  if (!abgelegt) {
    return std::unexpected(
        AuthError::speicherfehler(fmt::format("Abgelegte Anmeldung unlesbar: {}", abgelegt.error().text())));
  }
  return std::optional<flow::Anmeldung>{flow::Anmeldung{std::string(konto), {}, std::move(abgelegt->refresh_token), 0}};
}

std::expected<void, AuthError> Anmeldespeicher::schreiben(const flow::Anmeldung& anmeldung) {
  return ablegen(anmeldung.konto, anmeldung);
}

std::expected<void, AuthError> Anmeldespeicher::ablegen(std::string_view konto, const flow::Anmeldung& anmeldung) {
  json::Schreiber s;
  s.objekt().schluessel("refresh_token").text(anmeldung.refresh_token).ende();
  const auto stuecke = zerlegen(s.ergebnis());
  if (stuecke.size() > hoechste_stuecke) {
    return std::unexpected(AuthError::speicherfehler(
        fmt::format("Die Anmeldung braucht {} Einträge, erlaubt sind {}.", stuecke.size(), hoechste_stuecke)));
  }
  for (std::size_t i = 1; i < stuecke.size(); ++i) {
    if (auto r = stueck_schreiben(konto, i, stuecke[i]); !r) return r;
  }
  const auto kopf = fmt::format("{} {}\n{}", kopfmarke, stuecke.size(), stuecke.front());
  if (auto r = stueck_schreiben(konto, 0, kopf); !r) return r;
  return stuecke_ab_loeschen(konto, stuecke.size());
}

std::expected<void, AuthError> Anmeldespeicher::loeschen(std::string_view konto) {
  auto kopf = stueck_loeschen(konto, 0);
  if (!kopf) return std::unexpected(std::move(kopf.error()));
  return stuecke_ab_loeschen(konto, 1);
}

}  // namespace korbel_auth::speicher
