#include "shell/befehle/erinnerungen.hpp"

#include "shell/befehle/pim_rahmen.hpp"
#include "shell/erinnerungen.hpp"

namespace korbel::befehle {
namespace {

namespace ke = korbel_app::erinnerungen;
using korbel_app::api::Api;

// The reminder commands answer a broken job with its description alone, a poisoned core in the runtime's words.
constexpr Jobtexte texte{"{}", true};

Ergebnis leer(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return null_antwort();
}

}  // namespace

Ergebnis erinnerungen(Ruf& ruf) {
  return im_kern(ruf, texte, [](Api& api) -> Ergebnis {
    auto d = erinnerungen::abfragen(api, ke::jetzt_ms());
    if (!d.fehler.empty()) return std::unexpected(d.fehler.front());
    return ke::erinnerungen_json(d.liste);
  });
}

Ergebnis erinnerung_vorlauf(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  return im_kern(ruf, texte, [&](Api& api) -> Ergebnis {
    auto name = erinnerungen::konto_fuer(api, konto);
    if (!name) return std::unexpected(name.error());
    auto aktuell = api.konto();
    if (!aktuell) return std::unexpected(fehlertext(aktuell.error()));
    auto speicher = ke::Speicher::lesen(api.store(), *name, *aktuell && **aktuell == *name);
    if (!speicher) return std::unexpected(speicher.error());
    return json_antwort(static_cast<std::int64_t>(speicher->minuten));
  });
}

Ergebnis erinnerung_einstellen(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  const auto minuten = static_cast<std::int32_t>(ruf.int64("minuten"));
  return im_kern(ruf, texte, [&](Api& api) -> Ergebnis {
    auto name = erinnerungen::konto_fuer(api, konto);
    if (!name) return std::unexpected(name.error());
    auto speicher = ke::Speicher::lesen(api.store(), *name, false);
    if (!speicher) return std::unexpected(speicher.error());
    if (auto r = speicher->einstellen(minuten); !r) return std::unexpected(r.error());
    return leer(speicher->speichern(api.store(), *name));
  });
}

Ergebnis erinnerung_quittieren(Ruf& ruf) {
  auto konto = ruf.text_opt("konto");
  auto schlummer = ruf.uint64_opt("schlummerMinuten");
  return im_kern(ruf, texte, [&](Api& api) -> Ergebnis {
    auto name = erinnerungen::konto_fuer(api, konto);
    if (!name) return std::unexpected(name.error());
    auto speicher = ke::Speicher::lesen(api.store(), *name, false);
    if (!speicher) return std::unexpected(speicher.error());
    std::optional<std::uint32_t> minuten;
    if (schlummer) minuten = static_cast<std::uint32_t>(*schlummer);
    if (auto r = speicher->quittieren(ruf.text("schluessel"), minuten, ke::jetzt_ms()); !r) {
      return std::unexpected(r.error());
    }
    return leer(speicher->speichern(api.store(), *name));
  });
}

}  // namespace korbel::befehle
