#include "shell/befehle/anreden.hpp"

#include "app/erinnerungen.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {

using korbel_store::AnredeEintrag;

// The UI's view of a remembered form: address, "du" or "sie", and whether the user set it.
void anrede_schreiben(korbel_basis::json::Schreiber& s, const AnredeEintrag& e) {
  s.objekt();
  s.schluessel("adresse").text(e.adresse);
  s.schluessel("anrede").text(e.anrede == korbel_store::Anrede::sie ? "sie" : "du");
  s.schluessel("gesetzt").wahr(e.herkunft == korbel_store::AnredeHerkunft::gesetzt);
  s.ende();
}

std::string keine_adresse(std::string_view adresse) { return "„" + std::string(adresse) + "“ ist keine Mailadresse."; }

}  // namespace

Ergebnis anreden(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.anreden(sicht(konto)), [](const std::vector<AnredeEintrag>& liste) -> Ergebnis {
      korbel_basis::json::Schreiber s;
      s.liste();
      for (const auto& e : liste) anrede_schreiben(s, e);
      s.ende();
      return std::move(s).ergebnis();
    });
  });
}

Ergebnis anrede(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.anrede(sicht(konto), ruf.text("adresse")),
                       [](const std::optional<AnredeEintrag>& e) -> Ergebnis {
                         if (!e) return null_antwort();
                         korbel_basis::json::Schreiber s;
                         anrede_schreiben(s, *e);
                         return std::move(s).ergebnis();
                       });
  });
}

Ergebnis anrede_setzen(Ruf& ruf) {
  const auto& form = ruf.text("anrede");
  if (form != "du" && form != "sie") return std::unexpected("Unbekannte Anrede: " + form);
  const auto& adresse = ruf.text("adresse");
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) -> Ergebnis {
    auto r = l.anrede_setzen(sicht(konto), adresse, form == "sie", korbel_app::erinnerungen::jetzt_ms());
    if (!r) return std::unexpected(fehlertext(r.error()));
    if (!*r) return std::unexpected(keine_adresse(adresse));
    return null_antwort();
  });
}

Ergebnis anrede_vergessen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus(l.anrede_vergessen(sicht(konto), ruf.text("adresse")), [](bool b) { return json_antwort(b); });
  });
}

Ergebnis bin_ich_setzen(Ruf& ruf) {
  const auto& adressen = ruf.texte("adressen");
  for (const auto& a : adressen) {
    if (a.find('@') == std::string::npos) return std::unexpected(keine_adresse(a));
  }
  return mit_leser(ruf, [&](Leser& l) {
    return leer_oder_fehler(l.bin_ich_setzen(adressen, ruf.wahr("wert"), korbel_app::erinnerungen::jetzt_ms()));
  });
}

}  // namespace korbel::befehle
