#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "agent/vorpruefung.hpp"
#include "basis/unicode.hpp"
#include "core/autoantwort.hpp"

namespace korbel_agent::vorpruefung {

namespace {

namespace unicode = korbel_basis::unicode;
namespace km = korbel_core::model;

constexpr std::array<std::string_view, 10> kAbsenderWoerter{
    "noreply",      "no-reply",   "no_reply",     "donotreply",    "do-not-reply",
    "do_not_reply", "newsletter", "notification", "mailer-daemon", "bounce"};
constexpr std::array<std::string_view, 9> kDomaenenTeile{"mailer",   "bounce",   "mailing",    "noreply",    "bounces",
                                                         "mailings", "no-reply", "newsletter", "newsletters"};
constexpr std::array<std::string_view, 4> kAbsenderSchwach{"mailer", "mailing", "automat", "notify"};
constexpr std::array<std::string_view, 9> kBetreffStark{"newsletter",        "[werbung]",          "[anzeige]",
                                                        "angebot der woche", "angebote der woche", "deal der woche",
                                                        "deals der woche",   "black friday",       "cyber monday"};
constexpr std::array<std::string_view, 6> kBetreffSchwach{"% rabatt",  "jetzt sparen",    "jetzt sichern",
                                                          "nur heute", "nicht verpassen", "gratis"};
constexpr std::array<std::string_view, 6> kAbmeldeWoerter{"abmelden",   "abmeldung",   "abmeldelink",
                                                          "abzumelden", "abbestellen", "unsubscribe"};
constexpr std::array<std::string_view, 42> kFuellWoerter{
    "hier",       "klicken", "klick",     "link",       "vom",       "von",        "diesem",      "dieser",  "diese",
    "der",        "die",     "das",       "den",        "sich",      "sie",        "um",          "e",       "mail",
    "mails",      "email",   "emails",    "newsletter", "verteiler", "impressum",  "datenschutz", "kontakt", "abo",
    "webansicht", "browser", "jederzeit", "oder",       "und",       "view",       "this",        "in",      "your",
    "here",       "click",   "to",        "from",       "list",      "preferences"};

struct Wendung {
  std::string_view text;
  std::uint32_t gewicht;
};
constexpr std::array<Wendung, 16> kWendungen{{{"unsubscribe", 2},
                                              {"diese e-mail wurde automatisch", 2},
                                              {"diese nachricht wurde automatisch", 2},
                                              {"nicht auf diese e-mail antworten", 2},
                                              {"antworten sie nicht auf diese", 2},
                                              {"view this email in your browser", 2},
                                              {"im browser ansehen", 2},
                                              {"sie erhalten diese e-mail, weil", 2},
                                              {"sie erhalten diese nachricht, weil", 2},
                                              {"vom newsletter", 1},
                                              {"webansicht", 1},
                                              {"newsletter-anmeldung", 1},
                                              {"automatisch generiert", 1},
                                              {"automatisch erstellt", 1},
                                              {"automatisch erzeugt", 1},
                                              {"automatisch versendet", 1}}};

template <std::size_t N>
std::optional<std::string_view> erstes_enthaltenes(std::string_view text,
                                                   const std::array<std::string_view, N>& liste) {
  for (const auto w : liste) {
    if (text.find(w) != std::string_view::npos) return w;
  }
  return std::nullopt;
}

template <std::size_t N>
bool in_liste(std::string_view wort, const std::array<std::string_view, N>& liste) {
  return std::find(liste.begin(), liste.end(), wort) != liste.end();
}

// The domain: everything after the last "@"; none without "@".
std::optional<std::string_view> domaene(std::string_view adr) {
  const auto at = adr.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return adr.substr(at + 1);
}

std::string_view lokalteil(std::string_view adr) {
  const auto at = adr.rfind('@');
  return at == std::string_view::npos ? adr : adr.substr(0, at);
}

bool trifft_sperre(std::string_view absender_adresse, std::string_view eintrag_klein) {
  if (eintrag_klein.empty() || eintrag_klein == "@") return false;
  const auto at = eintrag_klein.find('@');
  if (at != std::string_view::npos && at != 0) return absender_adresse == eintrag_klein;
  const auto gesucht = at == 0 ? eintrag_klein.substr(1) : eintrag_klein;
  const auto dom = domaene(absender_adresse);
  if (!dom || dom->empty()) return false;
  if (*dom == gesucht) return true;
  return dom->size() > gesucht.size() && dom->ends_with(gesucht) && (*dom)[dom->size() - gesucht.size() - 1] == '.';
}

// Words of a line: maximal runs of letters and digits.
std::vector<std::string_view> woerter(std::string_view zeile) {
  std::vector<std::string_view> liste;
  std::size_t pos = 0;
  std::size_t anfang = 0;
  bool im_wort = false;
  while (pos < zeile.size()) {
    const auto s = unicode::naechster_skalar(zeile, pos);
    const bool teil = unicode::ist_alphabetisch(s.wert) || unicode::ist_numerisch(s.wert);
    if (teil && !im_wort) anfang = pos;
    if (!teil && im_wort) liste.push_back(zeile.substr(anfang, pos - anfang));
    im_wort = teil;
    pos += s.laenge;
  }
  if (im_wort) liste.push_back(zeile.substr(anfang));
  return liste;
}

bool ist_abmeldezeile(std::string_view zeile) {
  bool abmelden = false;
  for (const auto w : woerter(zeile)) {
    if (in_liste(w, kAbmeldeWoerter)) {
      abmelden = true;
    } else if (!in_liste(w, kFuellWoerter)) {
      return false;
    }
  }
  return abmelden;
}

bool hat_abmeldezeile(std::string_view text) {
  while (true) {
    const auto ende = text.find('\n');
    auto zeile = text.substr(0, ende);
    if (zeile.ends_with('\r')) zeile.remove_suffix(1);
    if (ist_abmeldezeile(zeile)) return true;
    if (ende == std::string_view::npos) return false;
    text.remove_prefix(ende + 1);
  }
}

}  // namespace

std::string Ausschluss::text() const {
  switch (art) {
    case Art::Sperrliste: return fmt::format("{} steht auf der Sperrliste", angabe);
    case Art::Rundschreiben: return fmt::format("Sieht nach Rundschreiben aus ({})", angabe);
    case Art::Autoantwort: return fmt::format("Automatische Antwort — „{}“ steht im Betreff", angabe);
    case Art::Empfangsbestaetigung:
      return fmt::format("Eine Bestätigung zur eigenen Post — „{}“ steht im Betreff", angabe);
    case Art::Besprechung:
      switch (einladung) {
        case km::Einladungsart::anfrage: return "Eine Besprechungsanfrage — die Angaben stehen im Balken darüber";
        case km::Einladungsart::aktualisierung:
          return "Eine geänderte Besprechung — die Angaben stehen im Balken darüber";
        case km::Einladungsart::absage: return "Eine abgesagte Besprechung — mehr steht nicht darin";
        case km::Einladungsart::antwort: return "Die Zu- oder Absage eines Teilnehmers — mehr steht nicht darin";
      }
      break;
    case Art::EigenePost: return fmt::format("Von dir selbst ({}) — an eigener Post ist nichts einzuschätzen", angabe);
    case Art::ZuWenigText: break;
  }
  return "Zu wenig Text für eine Zusammenfassung";
}

std::string adresse(std::string_view absender) {
  const auto auf = absender.rfind('<');
  const auto zu = absender.rfind('>');
  if (auf != std::string_view::npos && zu != std::string_view::npos && zu > auf + 1) {
    absender = absender.substr(auf + 1, zu - auf - 1);
  }
  return unicode::klein(unicode::trimmen(absender));
}

std::size_t sichtbare_zeichen(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto s = unicode::naechster_skalar(text, pos);
    if (!unicode::ist_leerraum(s.wert)) ++n;
    pos += s.laenge;
  }
  return n;
}

std::vector<std::pair<std::uint32_t, std::string>> rundschreiben_merkmale(std::string_view absender,
                                                                          std::string_view betreff,
                                                                          std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::string>> merkmale;
  const auto adr = adresse(absender);
  const auto lokal = lokalteil(adr);
  if (const auto w = erstes_enthaltenes(lokal, kAbsenderWoerter)) {
    merkmale.emplace_back(2, fmt::format("Absender „{}“", *w));
  } else {
    std::optional<std::string_view> teil;
    if (const auto dom = domaene(adr)) {
      std::string_view rest = *dom;
      while (!teil) {
        const auto punkt = rest.find('.');
        const auto label = rest.substr(0, punkt);
        if (in_liste(label, kDomaenenTeile)) teil = label;
        if (punkt == std::string_view::npos) break;
        rest.remove_prefix(punkt + 1);
      }
    }
    if (teil) {
      merkmale.emplace_back(2, fmt::format("Domäne „{}“", *teil));
    } else if (const auto s = erstes_enthaltenes(lokal, kAbsenderSchwach)) {
      merkmale.emplace_back(1, fmt::format("Absender „{}“", *s));
    }
  }

  const auto betreff_klein = unicode::klein(betreff);
  if (const auto w = erstes_enthaltenes(betreff_klein, kBetreffStark)) {
    merkmale.emplace_back(2, fmt::format("Betreff „{}“", *w));
  } else if (const auto s = erstes_enthaltenes(betreff_klein, kBetreffSchwach)) {
    merkmale.emplace_back(1, fmt::format("Betreff „{}“", *s));
  }

  const auto text_klein = unicode::klein(text);
  if (hat_abmeldezeile(text_klein)) {
    merkmale.emplace_back(2, "Abmelden-Link");
  } else if (const auto w = erstes_enthaltenes(text_klein, kAbmeldeWoerter)) {
    merkmale.emplace_back(1, fmt::format("„{}“ im Text", *w));
  }
  for (const auto& [wendung, gewicht] : kWendungen) {
    if (text_klein.find(wendung) != std::string::npos)
      merkmale.emplace_back(gewicht, fmt::format("„{}“ im Text", wendung));
  }
  return merkmale;
}

std::optional<Ausschluss> ausschluss(std::string_view absender, std::string_view betreff, std::string_view text,
                                     std::optional<km::Einladungsart> einladung, std::span<const std::string> gesperrt,
                                     std::span<const std::string> eigene) {
  using Art = Ausschluss::Art;
  const auto adr = adresse(absender);
  for (const auto& eintrag : gesperrt) {
    const auto getrimmt = unicode::trimmen(eintrag);
    if (trifft_sperre(adr, unicode::klein(getrimmt))) return Ausschluss{Art::Sperrliste, std::string(getrimmt)};
  }
  for (const auto& eigen : eigene) {
    const auto getrimmt = unicode::trimmen(eigen);
    if (adr == unicode::klein(getrimmt)) return Ausschluss{Art::EigenePost, std::string(getrimmt)};
  }
  if (einladung) return Ausschluss{Art::Besprechung, {}, *einladung};
  if (auto m = korbel_core::autoantwort::automatische_antwort(betreff))
    return Ausschluss{Art::Autoantwort, std::move(*m)};
  if (auto m = korbel_core::autoantwort::empfangsbestaetigung(betreff)) {
    return Ausschluss{Art::Empfangsbestaetigung, std::move(*m)};
  }
  const auto merkmale = rundschreiben_merkmale(absender, betreff, text);
  std::uint32_t gewicht = 0;
  for (const auto& m : merkmale) gewicht += m.first;
  if (gewicht >= 2) {
    std::string liste;
    for (const auto& m : merkmale) {
      if (!liste.empty()) liste += ", ";
      liste += m.second;
    }
    return Ausschluss{Art::Rundschreiben, std::move(liste)};
  }
  if (sichtbare_zeichen(betreff) + sichtbare_zeichen(text) < 20) return Ausschluss{Art::ZuWenigText};
  return std::nullopt;
}

}  // namespace korbel_agent::vorpruefung
