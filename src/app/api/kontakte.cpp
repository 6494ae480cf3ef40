// Contact writes. Every contact lives at the provider: a write goes there first, and the store follows only what
// the provider accepted.
#include "app/api/kontakte.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/api/entwuerfe.hpp"
#include "app/api/intern.hpp"
#include "app/api/nachholen.hpp"
#include "app/api/pim_intern.hpp"
#include "basis/uhr.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

ApiErgebnis<void> kontakt_grenzen(std::span<const std::string> adressen, std::span<const std::string> telefone) {
  if (adressen.size() > kontakt_grenze) {
    return pim::ungueltig(
        fmt::format("Ein Kontakt fuehrt hoechstens {} Mailadressen; dieser hat {}. Entferne eine, "
                    "dann laesst er sich speichern.",
                    kontakt_grenze, adressen.size()));
  }
  if (telefone.size() > kontakt_grenze) {
    return pim::ungueltig(
        fmt::format("Ein Kontakt fuehrt hoechstens {} Rufnummern (geschaeftlich, mobil, privat); "
                    "dieser hat {}. Entferne eine, dann laesst er sich speichern.",
                    kontakt_grenze, telefone.size()));
  }
  return {};
}

ApiErgebnis<std::string> Api::ordner_aufloesen(std::string_view konto, std::string_view ordner) {
  const auto gewaehlt = intern::getrimmt(ordner);
  if (!gewaehlt.empty()) return std::string(gewaehlt);
  auto ordnerliste = store().kontaktordner(konto);
  if (!ordnerliste) return pim::speicher(std::move(ordnerliste.error()));
  for (auto& o : *ordnerliste) {
    if (o.standard) return std::move(o.id);
  }
  return std::string();
}

ApiErgebnis<std::string> Api::kontakt_speichern(const std::optional<std::string>& konto, const KontaktEingabe& gegeben,
                                                std::string_view marke) {
  if (intern::leer(gegeben.name) && saeubern(gegeben.adressen).empty() && saeubern(gegeben.telefone).empty() &&
      (!gegeben.firma || intern::leer(*gegeben.firma))) {
    return pim::ungueltig("Ein Kontakt braucht mindestens einen Namen, eine Adresse, eine Nummer oder eine Firma.");
  }
  if (auto r = kontakt_grenzen(saeubern(gegeben.adressen), saeubern(gegeben.telefone)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  KontaktEingabe eingabe = gegeben;

  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  // A contact an earlier try under the editor's token created is changed, not made a second time.
  auto sicherung = entwuerfe::Sicherung::lesen(*this, schluessel, "kontakt", marke, korbel_basis::now_ms());
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  std::string id = eingabe.id ? std::string(intern::getrimmt(*eingabe.id)) : std::string();
  if (id.empty()) id = sicherung->id();
  std::optional<km::Contact> bisher;
  if (!id.empty()) {
    // A contact the store does not know is still sent with its id: the provider decides whether it knows it.
    auto gelesen = store().kontakt(schluessel, id);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // A kept change goes out with what its user changed; the rest stays as the server has it now. Kept with a
  // change, as typed, is the contact as its editor found it.
  // Changes other editors kept of the contact go along, so that this save, which replaces them, loses none.
  KontaktEingabe getippt = eingabe;
  if (!id.empty()) getippt.id = id;
  auto basis = kontakt_aus_inhalt(sicherung->basis());
  bool angleichen = basis.has_value();
  if (!basis && bisher) basis = entwuerfe::kontakt_basis(*bisher);
  if (basis) {
    // Kept is only what this editor typed, from where it started: a version another editor kept goes along while it
    // is kept, and not once its user has discarded it.
    sicherung->basis_merken(kontakt_inhalt(*basis));
    auto genommen = entwuerfe::andere_uebernehmen(*sicherung, id, eingabe, *basis,
                                                  [](std::string_view t) { return kontakt_aus_inhalt(t); });
    if (!genommen) return std::unexpected(std::move(genommen.error()));
    angleichen = angleichen || *genommen;
  }
  if (basis && angleichen) {
    // Without the local copy (the mirror dropped it: gone from its folder, or moved) every folder is asked.
    auto jetzt = bisher ? backend->get().contacts_in(bisher->collection) : backend->get().contacts();
    if (!jetzt) return sicherung->behalten(id, kontakt_inhalt(getippt), std::move(jetzt.error()), false);
    if (const auto it = std::ranges::find(*jetzt, ki::ItemId(id), &km::Contact::id); it != jetzt->end()) {
      entwuerfe::angleichen(eingabe, *basis, entwuerfe::kontakt_basis(*it));
    } else {
      return sicherung->behalten(id, kontakt_inhalt(getippt), entwuerfe::vermisst(), false);
    }
  }

  km::Contact kontakt;
  if (bisher) {
    // Saving never moves a contact; that is kontakt_verschieben's work.
    kontakt.collection = bisher->collection;
    kontakt.extensions = bisher->extensions;
  } else {
    auto ordner = ordner_aufloesen(schluessel, eingabe.ordner);
    if (!ordner) return std::unexpected(std::move(ordner.error()));
    kontakt.collection = ki::CollectionId(std::move(*ordner));
  }
  kontakt.id = ki::ItemId(id);
  kontakt.account = ki::AccountId(schluessel);
  kontakt.display_name = std::string(intern::getrimmt(eingabe.name));
  kontakt.emails = saeubern(eingabe.adressen);
  kontakt.phones = saeubern(eingabe.telefone);
  if (eingabe.firma && !intern::leer(*eingabe.firma))
    kontakt.organization = std::string(intern::getrimmt(*eingabe.firma));
  if (eingabe.anschrift) kontakt.address = eingabe.anschrift->gefuellt();

  // What the server does not take is kept on this computer as the editor sent it.
  auto gesendet = sicherung->senden(
      kontakt, [&](const km::Contact& k) { return backend->get().contact_created(k); },
      [&](const km::Contact& k) { return backend->get().contact_save(k); },
      [&] {
        KontaktEingabe e = getippt;  // with the id the save found, if any
        if (!kontakt.id.leer()) e.id = kontakt.id.text();
        return kontakt_inhalt(e);
      });
  if (!gesendet) return std::unexpected(std::move(gesendet.error()));
  if (auto r = store().kontakt_merken(kontakt); !r) return pim::speicher(std::move(r.error()));
  if (auto r = sicherung->gespeichert(kontakt.id.text()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return kontakt.id.text();
}

ApiErgebnis<void> Api::kontakt_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  const std::string kennung(intern::getrimmt(id));
  if (kennung.empty()) return pim::ungueltig("Kein Kontakt genannt.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto bisher = store().kontakt(schluessel, kennung);
  if (!bisher) return pim::speicher(std::move(bisher.error()));
  std::string ordner;
  if (*bisher) {
    auto aufgeloest = ordner_aufloesen(schluessel, (*bisher)->collection.text());
    if (!aufgeloest) return std::unexpected(std::move(aufgeloest.error()));
    ordner = std::move(*aufgeloest);
  }
  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  // A delete the server cannot take now is kept and done here at once.
  if (auto r = backend->get().contact_delete(ki::ItemId(kennung), ki::CollectionId(ordner)); !r) {
    if (auto k = nachholen::loeschung_behalten(*this, schluessel, "kontakt", kennung, ordner,
                                               *bisher ? (**bisher).display_name : std::string(), std::move(r.error()));
        !k) {
      return k;
    }
  }
  if (auto r = store().kontakt_loeschen(schluessel, kennung); !r) return pim::speicher(std::move(r.error()));
  if (auto r = store().entwuerfe_des_eintrags_verwerfen(schluessel, "kontakt", kennung); !r) {
    return pim::speicher(std::move(r.error()));
  }
  return {};
}

ApiErgebnis<std::string> Api::kontakt_verschieben(const std::optional<std::string>& konto, std::string_view id,
                                                  std::string_view nach) {
  const std::string kennung(intern::getrimmt(id));
  if (kennung.empty()) return pim::ungueltig("Kein Kontakt genannt.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto gelesen = store().kontakt(schluessel, kennung);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  if (!*gelesen) {
    // The provider needs the source folder, and only the store knows it.
    return pim::ungueltig(
        fmt::format("Der Kontakt {} liegt in diesem Postfach nicht vor — ohne seinen bisherigen "
                    "Ordner laesst er sich nicht verschieben.",
                    kennung));
  }
  km::Contact kontakt = std::move(**gelesen);
  auto ziel = ordner_aufloesen(schluessel, nach);
  if (!ziel) return std::unexpected(std::move(ziel.error()));
  auto quelle = ordner_aufloesen(schluessel, kontakt.collection.text());
  if (!quelle) return std::unexpected(std::move(quelle.error()));
  if (*quelle == *ziel) return kennung;

  auto backend = backend_von(konto);
  if (!backend) return std::unexpected(std::move(backend.error()));
  auto neu = backend->get().contact_move(ki::ItemId(kennung), ki::CollectionId(*quelle), ki::CollectionId(*ziel));
  if (!neu) return pim::anbieter(std::move(neu.error()));
  kontakt.id = *neu;
  kontakt.collection = ki::CollectionId(std::move(*ziel));
  // The new row first: a failure afterwards leaves the contact twice rather than not at all.
  if (auto r = store().kontakt_merken(kontakt); !r) return pim::speicher(std::move(r.error()));
  if (neu->text() != kennung) {
    if (auto r = store().kontakt_loeschen(schluessel, kennung); !r) return pim::speicher(std::move(r.error()));
  }
  return std::move(*neu).text();
}

}  // namespace korbel_app::api
