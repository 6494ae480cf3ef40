#include "shell/befehle/pim.hpp"

#include "app/dto/pim.hpp"
#include "shell/befehle/lesersperre.hpp"

namespace korbel::befehle {
namespace {
auto als_json = [](const auto& d) -> Ergebnis { return korbel_app::dto::pim_json(d); };
}

Ergebnis signaturen(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) { return antwort_aus(l.signaturen(), als_json); });
}

Ergebnis signaturen_setzen(Ruf& ruf) {
  auto liste = ruf.lesen<std::vector<korbel_app::dto::SignaturDto>>("liste");
  if (!liste) return std::unexpected(liste.error());
  return mit_leser(ruf, [&](Leser& l) { return leer_oder_fehler(l.signaturen_setzen(*liste)); });
}

Ergebnis signatur_angaben(Ruf& ruf) {
  return mit_leser(ruf, [](Leser& l) { return antwort_aus(l.signatur_angaben(), als_json); });
}

}  // namespace korbel::befehle
