#include "core/autoantwort.hpp"

#include "basis/unicode.hpp"

#include <array>

namespace korbel_core::autoantwort {
namespace {

namespace uc = korbel_basis::unicode;

constexpr std::array<std::string_view, 7> vorsilben = {"re", "aw", "wg", "fw", "fwd", "antw", "tr"};

// Tried in this order; the first that matches is the answer.
constexpr std::array<std::string_view, 27> abwesenheit_und_unzustellbar = {
    "automatische antwort",
    "automatische benachrichtigung",
    "abwesenheitsnotiz",
    "abwesend",
    "autoantwort",
    "automatic reply",
    "auto reply",
    "auto-reply",
    "autoreply",
    "out of office",
    "out of the office",
    "auto",
    "réponse automatique",
    "reponse automatique",
    "risposta automatica",
    "respuesta automática",
    "respuesta automatica",
    "automatisch antwoord",
    "afwezigheidsassistent",
    "automatyczna odpowiedź",
    "automatyczna odpowiedz",
    "automatisk svar",
    // Delivery failures.
    "unzustellbar",
    "undeliverable",
    "returned mail",
    "zustellungsbenachrichtigung",
    "unzustellbare nachricht",
};

// Delivery-failure subjects that mail systems write without a colon.
constexpr std::array<std::string_view, 6> fehlerphrasen = {
    "delivery status notification", "mail delivery failed", "mail delivery system", "undelivered mail",
    "delivery has failed",          "failure notice",
};

constexpr std::array<std::string_view, 14> quittungen = {
    "gelesen",
    "nicht gelesen",
    "lesebestätigung",
    "lesebestaetigung",
    "empfangsbestätigung",
    "empfangsbestaetigung",
    "zugestellt",
    "übermittelt",
    "uebermittelt",
    "read",
    "not read",
    "read receipt",
    "delivered",
    "delivery receipt",
};

// Whether `text` starts with `marke` and, after optional white space, a colon.
bool marke_mit_doppelpunkt(std::string_view text, std::string_view marke) {
  return text.starts_with(marke) && uc::trimmen_anfang(text.substr(marke.size())).starts_with(':');
}

// Trimmed, lower-cased, and without up to three reply or forward prefixes.
std::string normalisieren(std::string_view betreff) {
  std::string klein = uc::klein(uc::trimmen(betreff));
  std::string_view rest = klein;
  for (int i = 0; i < 3; ++i) {
    const auto weiter = antwortvorsilbe_ab(rest);
    if (!weiter) break;
    rest = *weiter;
  }
  return std::string(rest);
}

}  // namespace

std::optional<std::string_view> antwortvorsilbe_ab(std::string_view klein) {
  if (klein.size() < 2) return std::nullopt;
  for (std::string_view vorsilbe : vorsilben) {
    if (!klein.starts_with(vorsilbe)) continue;
    const std::string_view rest = uc::trimmen_anfang(klein.substr(vorsilbe.size()));
    if (rest.starts_with(':')) return uc::trimmen_anfang(rest.substr(1));
  }
  return std::nullopt;
}

std::optional<std::string> automatische_antwort(std::string_view betreff) {
  const std::string text = normalisieren(betreff);
  for (std::string_view marke : abwesenheit_und_unzustellbar) {
    if (marke_mit_doppelpunkt(text, marke)) return std::string(marke);
  }
  for (std::string_view phrase : fehlerphrasen) {
    if (text.starts_with(phrase)) return std::string(phrase);
  }
  return std::nullopt;
}

std::optional<std::string> empfangsbestaetigung(std::string_view betreff) {
  const std::string text = normalisieren(betreff);
  std::optional<std::string_view> beste;
  for (std::string_view marke : quittungen) {
    if (marke_mit_doppelpunkt(text, marke) && (!beste || marke.size() >= beste->size())) beste = marke;
  }
  if (!beste) return std::nullopt;
  return std::string(*beste);
}

}  // namespace korbel_core::autoantwort
