#include "shell/befehle/pim.hpp"

#include "agent/tasks/signaturkontakt.hpp"
#include "shell/befehle/lesersperre.hpp"
#include "shell/befehle/pim_rahmen.hpp"

namespace korbel::befehle {
namespace {
constexpr auto& als_json = als_pim_json;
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

Ergebnis signaturkontakt_uebernehmen(Ruf& ruf) {
  auto kontakt = ruf.lesen<korbel_agent::tasks::Signaturkontakt>("kontakt");
  if (!kontakt) return std::unexpected(kontakt.error());
  const std::string id = ruf.text_opt("id").value_or("");
  auto ordner = ruf.text_opt("ordner");
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, jobtexte("Das Uebernehmen brach ab: {}"), [&](korbel_app::api::Api& api) {
    bool beim_server = false;
    auto uebernommen = api.signaturkontakt_uebernehmen(konto, ordner, id, *kontakt, &beim_server);
    return server_antwort(std::move(uebernommen), beim_server, "Der Kontakt ist im Postfach gespeichert", als_json);
  });
}

}  // namespace korbel::befehle
