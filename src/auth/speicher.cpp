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

namespace sb = korbel_plattform::schluesselbund;

constexpr std::string_view kopfmarke = "korbel/2";
constexpr std::string_view alte_kopfmarke = "korbel/1";
constexpr std::string_view kopf_unlesbar = "Der Kopf der abgelegten Anmeldung ist unlesbar.";

struct Abgelegt {
  std::string refresh_token;
};
constexpr auto kAbgelegt =
    json::struktur<Abgelegt>("struct Abgelegt", json::feld("refresh_token", &Abgelegt::refresh_token));
json::Ergebnis<void> json_lesen(json::Leser& l, Abgelegt& a) { return kAbgelegt.lesen_in(l, a); }

AuthError speicherfehler(const sb::Fehler& f) { return AuthError::speicherfehler(f.text()); }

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

// What a header item says: the number of pieces, the generation of the piece items, whether it has the older
// form, and the first piece. None for a header item without a mark, which holds the whole record.
struct Kopf {
  std::size_t stuecke = 1;
  Generation generation = Generation::A;
  bool alt = false;
  std::string erstes;
};

std::expected<std::optional<Kopf>, AuthError> kopf_lesen(std::string_view text) {
  const bool alt = text.starts_with(alte_kopfmarke);
  if (!alt && !text.starts_with(kopfmarke)) return std::optional<Kopf>{};
  const auto unlesbar = std::unexpected(AuthError::speicherfehler(std::string(kopf_unlesbar)));
  const auto lf = text.find('\n', kopfmarke.size());
  if (lf == std::string_view::npos) return unlesbar;
  std::string_view angaben = uni::trimmen(text.substr(kopfmarke.size(), lf - kopfmarke.size()));
  Kopf kopf;
  kopf.alt = alt;
  if (!alt) {
    const auto luecke = angaben.rfind(' ');
    if (luecke == std::string_view::npos) return unlesbar;
    const auto g = angaben.substr(luecke + 1);
    if (g != "a" && g != "b") return unlesbar;
    kopf.generation = g == "a" ? Generation::A : Generation::B;
    angaben = angaben.substr(0, luecke);
  }
  const auto n = stueckzahl(angaben);
  if (!n) return unlesbar;
  kopf.stuecke = *n;
  kopf.erstes = std::string(text.substr(lf + 1));
  return kopf;
}

AuthError unvollstaendig(std::size_t stueck, std::size_t von) {
  return AuthError::speicherfehler(
      fmt::format("Die abgelegte Anmeldung ist unvollständig: Stück {} von {} fehlt.", stueck, von));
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

Eintrag Anmeldespeicher::eintrag(std::string_view konto, std::size_t n, Generation g) const {
  if (n == 0) return {std::string(dienstname), std::string(konto)};
  return {std::string(dienstname), fmt::format("{}#{}{}", konto, g == Generation::B ? "b" : "", n)};
}

std::expected<std::optional<std::string>, AuthError> Anmeldespeicher::stueck_lesen(std::string_view konto,
                                                                                   std::size_t n, Generation g) {
  const auto e = eintrag(konto, n, g);
  auto r = schluesselbund_->lesen(e.dienst, e.konto);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return std::move(*r);
}

std::expected<bool, AuthError> Anmeldespeicher::stueck_loeschen(std::string_view konto, std::size_t n, Generation g) {
  const auto e = eintrag(konto, n, g);
  auto r = schluesselbund_->loeschen(e.dienst, e.konto);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return *r;
}

std::expected<void, AuthError> Anmeldespeicher::stueck_schreiben(std::string_view konto, std::size_t n, Generation g,
                                                                 std::string_view text) {
  const auto e = eintrag(konto, n, g);
  auto r = schluesselbund_->schreiben(e.dienst, e.konto, text);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return {};
}

std::expected<void, AuthError> Anmeldespeicher::generation_raeumen(std::string_view konto, Generation g, std::size_t ab,
                                                                   bool mit_luecken) {
  auto r = sb::reihe_entfernen(
      *schluesselbund_, dienstname, [&](std::size_t n) { return eintrag(konto, n, g).konto; }, ab, hoechste_stuecke,
      mit_luecken);
  if (!r) return std::unexpected(speicherfehler(r.error()));
  return {};
}

std::expected<std::optional<std::string>, AuthError> Anmeldespeicher::text_lesen(std::string_view konto) {
  // A write that ends while this reads removes the pieces the header named; its header, read again, names the
  // new ones. A header that stays the same while a piece is missing is a damaged record.
  std::string voriger;
  std::pair<std::size_t, std::size_t> luecke{0, 0};
  for (int versuch = 0; versuch < 3; ++versuch) {
    auto kopftext = stueck_lesen(konto, 0);
    if (!kopftext) return std::unexpected(std::move(kopftext.error()));
    if (!*kopftext) return std::optional<std::string>{};
    if (versuch > 0 && **kopftext == voriger) break;
    voriger = std::move(**kopftext);
    auto kopf = kopf_lesen(voriger);
    if (!kopf) return std::unexpected(std::move(kopf.error()));
    if (!*kopf) return std::optional<std::string>{voriger};
    std::string ganz = std::move((*kopf)->erstes);
    std::size_t i = 1;
    for (; i < (*kopf)->stuecke; ++i) {
      auto stueck = stueck_lesen(konto, i, (*kopf)->generation);
      if (!stueck) return std::unexpected(std::move(stueck.error()));
      if (!*stueck) break;
      ganz += **stueck;
    }
    if (i == (*kopf)->stuecke) return std::optional<std::string>{std::move(ganz)};
    luecke = {i, (*kopf)->stuecke};
  }
  return std::unexpected(unvollstaendig(luecke.first, luecke.second));
}

std::expected<std::optional<flow::Anmeldung>, AuthError> Anmeldespeicher::lesen(std::string_view konto) {
  auto text = text_lesen(konto);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<flow::Anmeldung>{};
  // The JSON reader's own words are English and name columns; the user learns what it means.
  auto abgelegt = json::aus_text<Abgelegt>(**text);
  if (!abgelegt) {
    return std::unexpected(
        AuthError::speicherfehler("Die abgelegte Anmeldung ist beschädigt und lässt sich nicht lesen."));
  }
  return std::optional<flow::Anmeldung>{flow::Anmeldung{std::string(konto), {}, std::move(abgelegt->refresh_token), 0}};
}

std::expected<void, AuthError> Anmeldespeicher::schreiben(const flow::Anmeldung& anmeldung) {
  return ablegen(anmeldung.konto, anmeldung);
}

namespace {

// Where the record now in the keychain keeps its pieces. Generation a may also hold pieces that no header names,
// from `fremd_ab` upwards and with gaps, as left behind by older versions (which deleted pieces upwards), by a
// record of the older form, a record in one item or an unreadable header: they are deleted number by number
// while the present header still stands, so that once a header of the present form names generation a or b,
// each generation's pieces are a run from number 1 without gaps.
struct Bestand {
  std::optional<Generation> generation;
  std::optional<std::size_t> fremd_ab;
};

Bestand bestand_aus(const std::optional<std::string>& kopftext) {
  if (!kopftext) return {std::nullopt, 1};
  const auto kopf = kopf_lesen(*kopftext);
  if (!kopf || !*kopf) return {std::nullopt, 1};
  if ((*kopf)->alt) return {Generation::A, (*kopf)->stuecke};
  return {(*kopf)->generation, std::nullopt};
}

}  // namespace

std::expected<void, AuthError> Anmeldespeicher::ablegen(std::string_view konto, const flow::Anmeldung& anmeldung) {
  json::Schreiber s;
  s.objekt().schluessel("refresh_token").text(anmeldung.refresh_token).ende();
  const auto stuecke = zerlegen(s.ergebnis());
  if (stuecke.size() > hoechste_stuecke) {
    return std::unexpected(AuthError::speicherfehler(
        fmt::format("Die Anmeldung braucht {} Einträge, erlaubt sind {}.", stuecke.size(), hoechste_stuecke)));
  }
  auto kopftext = stueck_lesen(konto, 0);
  if (!kopftext) return std::unexpected(std::move(kopftext.error()));
  const Bestand bestand = bestand_aus(*kopftext);
  if (bestand.fremd_ab) {
    if (auto r = generation_raeumen(konto, Generation::A, *bestand.fremd_ab, true); !r) return r;
  }
  const Generation neu = bestand.generation == Generation::B ? Generation::A : Generation::B;
  const Generation alt = neu == Generation::A ? Generation::B : Generation::A;
  for (std::size_t i = 1; i < stuecke.size(); ++i) {
    if (auto r = stueck_schreiben(konto, i, neu, stuecke[i]); !r) return r;
  }
  const auto kopf = fmt::format("{} {} {}\n{}", kopfmarke, stuecke.size(), static_cast<char>(neu), stuecke.front());
  if (auto r = stueck_schreiben(konto, 0, neu, kopf); !r) return r;
  // Leftovers of an earlier write into this generation that stopped before its header, then the old record.
  if (auto r = generation_raeumen(konto, neu, stuecke.size(), false); !r) return r;
  return generation_raeumen(konto, alt, 1, false);
}

std::expected<void, AuthError> Anmeldespeicher::loeschen(std::string_view konto) {
  auto kopftext = stueck_lesen(konto, 0);
  if (!kopftext) return std::unexpected(std::move(kopftext.error()));
  const Bestand bestand = bestand_aus(*kopftext);
  if (bestand.fremd_ab) {
    if (auto r = generation_raeumen(konto, Generation::A, *bestand.fremd_ab, true); !r) return r;
  }
  if (auto r = stueck_loeschen(konto, 0); !r) return std::unexpected(std::move(r.error()));
  if (auto r = generation_raeumen(konto, Generation::A, 1, false); !r) return r;
  return generation_raeumen(konto, Generation::B, 1, false);
}

}  // namespace korbel_auth::speicher
