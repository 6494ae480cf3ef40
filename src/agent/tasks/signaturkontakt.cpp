#include "agent/tasks/signaturkontakt.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"

namespace korbel_agent::tasks {

namespace json = korbel_basis::json;

namespace {

using Feld = std::optional<std::string> Signaturkontakt::*;

constexpr std::array<std::pair<std::string_view, Feld>, 12> felder = {{
    {"name", &Signaturkontakt::name},
    {"firma", &Signaturkontakt::firma},
    {"rolle", &Signaturkontakt::rolle},
    {"telefon", &Signaturkontakt::telefon},
    {"mobil", &Signaturkontakt::mobil},
    {"fax", &Signaturkontakt::fax},
    {"email", &Signaturkontakt::email},
    {"strasse", &Signaturkontakt::strasse},
    {"plz", &Signaturkontakt::plz},
    {"ort", &Signaturkontakt::ort},
    {"land", &Signaturkontakt::land},
    {"webseite", &Signaturkontakt::webseite},
}};

constexpr auto kSignaturkontakt = json::struktur<Signaturkontakt>(
    "struct Signaturkontakt", json::feld("name", &Signaturkontakt::name), json::feld("firma", &Signaturkontakt::firma),
    json::feld("rolle", &Signaturkontakt::rolle), json::feld("telefon", &Signaturkontakt::telefon),
    json::feld("mobil", &Signaturkontakt::mobil), json::feld("fax", &Signaturkontakt::fax),
    json::feld("email", &Signaturkontakt::email), json::feld("strasse", &Signaturkontakt::strasse),
    json::feld("plz", &Signaturkontakt::plz), json::feld("ort", &Signaturkontakt::ort),
    json::feld("land", &Signaturkontakt::land), json::feld("webseite", &Signaturkontakt::webseite));

std::optional<std::string> echt(std::optional<std::string> feld) {
  if (!feld) return std::nullopt;
  const std::string_view t = korbel_basis::unicode::trimmen(*feld);
  for (std::string_view platzhalter : {"", "-", "--", "n/a", "null", "keine", "unbekannt"}) {
    if (t == platzhalter) return std::nullopt;
  }
  return std::string(t);
}

}  // namespace

bool Signaturkontakt::ist_leer() const noexcept {
  return std::ranges::none_of(felder, [this](const auto& f) { return (this->*f.second).has_value(); });
}

Signaturkontakt Signaturkontakt::bereinigt() && {
  for (const auto& [name, feld] : felder) this->*feld = echt(std::move(this->*feld));
  return std::move(*this);
}

json::Ergebnis<void> json_lesen(json::Leser& l, Signaturkontakt& ziel) { return kSignaturkontakt.lesen_in(l, ziel); }

void json_schreiben(json::Schreiber& s, const Signaturkontakt& k) {
  s.objekt();
  for (const auto& [name, feld] : felder) {
    if (const auto& wert = k.*feld) s.schluessel(name).text(*wert);
  }
  s.ende();
}

}  // namespace korbel_agent::tasks
