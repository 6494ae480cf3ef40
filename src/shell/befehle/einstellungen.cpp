#include "shell/befehle/einstellungen.hpp"

#include "app/dto/mail.hpp"
#include "shell/befehle/lesersperre.hpp"

namespace korbel::befehle {
namespace {

// A switch read through `lesen` and answered as a JSON boolean.
template <class F>
Ergebnis schalter(Ruf& ruf, F lesen) {
  return mit_leser(ruf, [&](Leser& l) { return antwort_aus((l.*lesen)(), [](bool b) { return json_antwort(b); }); });
}

template <class F>
Ergebnis schalter_setzen(Ruf& ruf, F setzen, const char* schluessel) {
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler((l.*setzen)(ruf.wahr(schluessel))); });
}

template <class F>
Ergebnis liste(Ruf& ruf, F lesen) {
  return mit_leser(ruf, [&](Leser& l) {
    return antwort_aus((l.*lesen)(), [](const std::vector<std::string>& t) { return json_antwort(t); });
  });
}

}  // namespace

Ergebnis klick_liest(Ruf& ruf) { return schalter(ruf, &Leser::klick_liest); }
Ergebnis klick_liest_setzen(Ruf& ruf) { return schalter_setzen(ruf, &Leser::klick_liest_setzen, "an"); }
Ergebnis telefon_waehlt(Ruf& ruf) { return schalter(ruf, &Leser::telefon_waehlt); }
Ergebnis telefon_waehlt_setzen(Ruf& ruf) { return schalter_setzen(ruf, &Leser::telefon_waehlt_setzen, "an"); }
Ergebnis meldungen_an(Ruf& ruf) { return schalter(ruf, &Leser::meldungen_an); }
Ergebnis meldungen_setzen(Ruf& ruf) { return schalter_setzen(ruf, &Leser::meldungen_setzen, "an"); }
Ergebnis ki_automatisch(Ruf& ruf) { return schalter(ruf, &Leser::ki_automatisch); }
Ergebnis ki_automatisch_setzen(Ruf& ruf) { return schalter_setzen(ruf, &Leser::ki_automatisch_setzen, "an"); }

Ergebnis meldungen_fuer_setzen(Ruf& ruf) {
  return mit_leser(
      ruf, [&](Leser& l) { return leer_oder_fehler(l.meldungen_fuer_setzen(ruf.text("adresse"), ruf.wahr("an"))); });
}

Ergebnis ki_gesperrt(Ruf& ruf) { return liste(ruf, &Leser::ki_gesperrt); }
Ergebnis ki_gesperrt_setzen(Ruf& ruf) {
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.ki_gesperrt_setzen(ruf.texte("liste"))); });
}

Ergebnis favoriten_reihe(Ruf& ruf) { return liste(ruf, &Leser::favoriten_reihe); }
Ergebnis favoriten_reihe_setzen(Ruf& ruf) {
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.favoriten_reihe_setzen(ruf.texte("reihe"))); });
}

Ergebnis meldungen_postfaecher(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) {
    return antwort_aus(l.meldungen_postfaecher(),
                       [](const std::vector<korbel_app::dto::MeldungKontoDto>& d) -> Ergebnis {
                         return korbel_app::dto::pim_json(d);
                       });
  });
}

Ergebnis eingeklappt(Ruf& ruf) { return schalter(ruf, &Leser::eingeklappt); }
Ergebnis set_eingeklappt(Ruf& ruf) { return schalter_setzen(ruf, &Leser::set_eingeklappt, "ja"); }

Ergebnis folder_favorit(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return mit_leser(ruf, [&](Leser& l) {
    const auto& ordner = ruf.text("folder");
    bool favorit = ruf.wahr("favorit");
    return leer_oder_fehler(konto ? l.folder_favorit_von(*konto, ordner, favorit) : l.folder_favorit(ordner, favorit));
  });
}

Ergebnis folder_reihenfolge(Ruf& ruf) {
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.folder_reihenfolge(ruf.texte("kennungen"))); });
}

Ergebnis aufbewahrung(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) {
    return antwort_aus(l.aufbewahrung(), [](std::uint32_t t) { return json_antwort(std::uint64_t{t}); });
  });
}

Ergebnis set_aufbewahrung(Ruf& ruf) {
  auto tage = static_cast<std::uint32_t>(ruf.uint64("tage"));
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.set_aufbewahrung(tage)); });
}

}  // namespace korbel::befehle
