// Task and note writes. An item goes to the server when its mailbox takes the kind; otherwise, and for an item
// with a local id, only the store changes. A local id never reaches a server.
#include <fmt/format.h>

#include "app/api.hpp"
#include "app/api/entwuerfe.hpp"
#include "app/api/intern.hpp"
#include "app/api/nachholen.hpp"
#include "app/api/pim_intern.hpp"
#include "app/sicht/kennung.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace be = korbel_core::backend;

namespace {

constexpr std::string_view aufgabe_vorsilbe = "a";
constexpr std::string_view notiz_vorsilbe = "n";

// The backend that is to carry a change of the item `id`, or none when the change stays on this machine: the id
// is a local one, no mailbox of that name is attached, or its backend does not take the kind.
be::Backend* server_fuer(Api& api, const std::string& schluessel, std::string_view id, std::string_view vorsilbe,
                         bool be::Capabilities::*art) {
  if (sicht::ist_eigene_kennung(vorsilbe, id)) return nullptr;
  auto backend = api.backend_von(schluessel);
  if (!backend) return nullptr;
  if (!(backend->get().capabilities().*art)) return nullptr;
  return &backend->get();
}

}  // namespace

// ---- saving ----

ApiErgebnis<std::string> Api::aufgabe_speichern(const std::optional<std::string>& konto, const AufgabeEingabe& eingabe,
                                                std::int64_t jetzt_ms, std::string_view marke) {
  const auto titel = intern::getrimmt(eingabe.titel);
  if (titel.empty()) return pim::ungueltig("Eine Aufgabe braucht einen Titel.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  // A task an earlier try under the row's token created is changed, not made a second time.
  auto sicherung = entwuerfe::Sicherung::lesen(*this, schluessel, "aufgabe", marke, jetzt_ms);
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  std::string id = eingabe.id ? std::string(intern::getrimmt(*eingabe.id)) : std::string();
  if (id.empty()) id = sicherung->id();

  std::optional<km::Task> bisher;
  if (!id.empty()) {
    auto gelesen = store().aufgabe(schluessel, id);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }

  be::Backend* server = server_fuer(*this, schluessel, id, aufgabe_vorsilbe, &be::Capabilities::tasks);
  // A kept change goes out with what its user changed, measured against the task as its list showed it, and with
  // what other editors kept of it meanwhile; the rest stays as the server has it now (another client may have
  // ticked it off).
  AufgabeEingabe getippt = eingabe;
  getippt.titel = std::string(titel);
  AufgabeEingabe gesandt = getippt;
  if (server != nullptr && !id.empty()) {
    auto basis = aufgabe_aus_inhalt(sicherung->basis());
    bool angleichen = basis.has_value();
    if (!basis && bisher) basis = entwuerfe::aufgabe_basis(*bisher);
    if (basis) {
      // Kept is only what this editor typed, from where it started: a version another editor kept goes along while
      // it is kept, and not once its user has discarded it.
      sicherung->basis_merken(aufgabe_inhalt(*basis));
      auto genommen = entwuerfe::andere_uebernehmen(*sicherung, id, gesandt, *basis,
                                                    [](std::string_view t) { return aufgabe_aus_inhalt(t); });
      if (!genommen) return std::unexpected(std::move(genommen.error()));
      angleichen = angleichen || *genommen;
    }
    if (basis && angleichen) {
      AufgabeEingabe behalten = getippt;
      behalten.id = id;
      auto jetzt = server->tasks();
      if (!jetzt) return sicherung->behalten(id, aufgabe_inhalt(behalten), std::move(jetzt.error()), false);
      const auto da = std::ranges::find_if(*jetzt, [&](const km::Task& t) { return t.id.text() == id; });
      if (da == jetzt->end()) {
        return sicherung->behalten(id, aufgabe_inhalt(behalten), entwuerfe::vermisst(), false);
      }
      entwuerfe::angleichen(gesandt, *basis, entwuerfe::aufgabe_basis(*da));
    }
  }

  km::Task aufgabe;
  aufgabe.id = ki::TaskId(id);
  aufgabe.account = ki::AccountId(schluessel);
  aufgabe.title = gesandt.titel;
  aufgabe.due_at = gesandt.faelligMs;
  aufgabe.completed = gesandt.erledigt;
  if (eingabe.quelle) {
    aufgabe.source_message = ki::ItemId(*eingabe.quelle);
  } else if (bisher) {
    aufgabe.source_message = bisher->source_message;
  }
  if (eingabe.ordner && !intern::leer(*eingabe.ordner)) {
    aufgabe.collection = ki::CollectionId(intern::getrimmt(*eingabe.ordner));
  } else if (bisher) {
    aufgabe.collection = bisher->collection;
  }
  if (bisher) aufgabe.extensions = bisher->extensions;

  if (server == nullptr) {
    if (aufgabe.id.leer()) aufgabe.id = ki::TaskId(sicht::neue_kennung(aufgabe_vorsilbe, jetzt_ms));
  } else {
    // What the server does not take is kept on this computer as the list sent it.
    auto gesendet = sicherung->senden(
        aufgabe, [&](const km::Task& t) { return server->task_created(t); },
        [&](const km::Task& t) { return server->task_save(t); },
        [&] {
          AufgabeEingabe e = getippt;
          if (!aufgabe.id.leer()) e.id = aufgabe.id.text();
          return aufgabe_inhalt(e);
        });
    if (!gesendet) return std::unexpected(std::move(gesendet.error()));
  }
  if (auto r = store().aufgabe_merken(aufgabe); !r) return pim::speicher(std::move(r.error()));
  if (auto r = sicherung->gespeichert(aufgabe.id.text()); !r) return std::unexpected(std::move(r.error()));
  return aufgabe.id.text();
}

ApiErgebnis<std::string> Api::notiz_speichern(const std::optional<std::string>& konto,
                                              const std::optional<std::string>& id, std::string_view titel,
                                              std::string_view text, std::string_view html, bool nur_lokal,
                                              std::int64_t jetzt_ms, std::string_view marke) {
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  std::string kennung = id ? std::string(intern::getrimmt(*id)) : std::string();

  // What an earlier save under the editor's token left: a note saved meanwhile (by a later try on this computer)
  // is changed, not made a second time.
  auto sicherung = entwuerfe::Sicherung::lesen(*this, schluessel, "notiz", marke, jetzt_ms);
  if (!sicherung) return std::unexpected(std::move(sicherung.error()));
  if (kennung.empty()) kennung = sicherung->id();

  std::optional<km::Note> bisher;
  if (!kennung.empty()) {
    auto gelesen = store().notiz(schluessel, kennung);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }

  be::Backend* server = nullptr;
  if (!(kennung.empty() && nur_lokal)) {
    server = server_fuer(*this, schluessel, kennung, notiz_vorsilbe, &be::Capabilities::notes);
  }
  // As for tasks: a kept change goes out with what its user changed, measured against the note as its editor found
  // it, and with what other editors kept of it meanwhile; the rest stays as the server has it now.
  Notizentwurf getippt;
  getippt.titel = std::string(intern::getrimmt(titel));
  getippt.text = std::string(text);
  getippt.html = std::string(html);
  getippt.nur_lokal = nur_lokal;
  Notizentwurf gesandt = getippt;
  const auto als_inhalt = [](const Notizentwurf& n) { return notiz_inhalt(n.titel, n.text, n.html, n.nur_lokal); };
  if (server != nullptr && !kennung.empty()) {
    auto basis = notiz_aus_inhalt(sicherung->basis());
    bool angleichen = basis.has_value();
    if (!basis && bisher) basis = entwuerfe::notiz_basis(*bisher);
    if (basis) {
      sicherung->basis_merken(als_inhalt(*basis));
      auto genommen = entwuerfe::andere_uebernehmen(*sicherung, kennung, gesandt, *basis,
                                                    [](std::string_view t) { return notiz_aus_inhalt(t); });
      if (!genommen) return std::unexpected(std::move(genommen.error()));
      angleichen = angleichen || *genommen;
    }
    if (basis && angleichen) {
      auto jetzt = server->notes();
      if (!jetzt) return sicherung->behalten(kennung, als_inhalt(getippt), std::move(jetzt.error()), false);
      const auto da = std::ranges::find_if(*jetzt, [&](const km::Note& n) { return n.id.text() == kennung; });
      if (da == jetzt->end()) {
        return sicherung->behalten(kennung, als_inhalt(getippt), entwuerfe::vermisst(), false);
      }
      entwuerfe::angleichen(gesandt, *basis, entwuerfe::notiz_basis(*da));
    }
  }

  km::Note notiz;
  notiz.id = ki::ItemId(kennung);
  notiz.account = ki::AccountId(schluessel);
  if (bisher) notiz.collection = bisher->collection;  // a save never moves a note
  notiz.title = gesandt.titel;
  notiz.body = gesandt.text;
  notiz.html = gesandt.html;
  notiz.created_at = bisher ? bisher->created_at : jetzt_ms;
  notiz.updated_at = jetzt_ms;

  if (server == nullptr) {
    if (notiz.id.leer()) notiz.id = ki::ItemId(sicht::neue_kennung(notiz_vorsilbe, jetzt_ms));
  } else {
    // What the server does not take is kept on this computer.
    auto gesendet = sicherung->senden(
        notiz,
        [&](const km::Note& n) {
          // Looked for as the earlier try sent it: a server that keeps no token finds it by its content.
          km::Note wie_damals = n;
          if (const auto frueher = notiz_aus_inhalt(sicherung->inhalt())) {
            wie_damals.title = frueher->titel;
            wie_damals.body = frueher->text;
            wie_damals.html = frueher->html;
          }
          return server->note_created(wie_damals);
        },
        [&](const km::Note& n) { return server->note_save(n); }, [&] { return als_inhalt(getippt); });
    if (!gesendet) return std::unexpected(std::move(gesendet.error()));
  }
  if (auto r = store().notiz_merken(notiz); !r) return pim::speicher(std::move(r.error()));
  if (auto r = sicherung->gespeichert(notiz.id.text()); !r) return std::unexpected(std::move(r.error()));
  return notiz.id.text();
}

// ---- removing ----

ApiErgebnis<bool> Api::aufgabe_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto gelesen = store().aufgabe(schluessel, id);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  if (!*gelesen) return false;  // what the store does not hold is not removed at the server either

  if (be::Backend* server = server_fuer(*this, schluessel, id, aufgabe_vorsilbe, &be::Capabilities::tasks)) {
    if (auto r = server->task_delete(**gelesen); !r) {
      // A server that no longer knows the task leaves only the local copy to remove; one that cannot take the
      // delete now gets it once it answers.
      if (!kennung_unbekannt(r.error().text())) {
        if (auto k = nachholen::loeschung_behalten(*this, schluessel, "aufgabe", id, (*gelesen)->collection.text(),
                                                   (*gelesen)->title, std::move(r.error()));
            !k) {
          return std::unexpected(std::move(k.error()));
        }
      }
    }
  }
  if (auto r = store().entwuerfe_des_eintrags_verwerfen(schluessel, "aufgabe", id); !r) {
    return pim::speicher(std::move(r.error()));
  }
  auto weg = store().aufgabe_loeschen(schluessel, id);
  if (!weg) return pim::speicher(std::move(weg.error()));
  return *weg;
}

ApiErgebnis<dto::NotizWegDto> Api::notiz_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  dto::NotizWegDto ergebnis;

  if (be::Backend* server = server_fuer(*this, schluessel, id, notiz_vorsilbe, &be::Capabilities::notes)) {
    auto gelesen = store().notiz(schluessel, id);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    if (*gelesen) {
      if (auto r = server->note_delete(ki::ItemId(id)); !r) {
        std::string text = r.error().text();
        if (!kennung_unbekannt(text)) {
          // Kept when the server cannot take it now, and done here at once.
          if (auto k = nachholen::loeschung_behalten(*this, schluessel, "notiz", id, "", (*gelesen)->title,
                                                     std::move(r.error()));
              !k) {
            return std::unexpected(std::move(k.error()));
          }
        } else {
          ergebnis.hinweis = fmt::format(
              "Der Anbieter kennt diese Notiz nicht ({}). Sie lag nur auf diesem Rechner und ist jetzt weg.", text);
        }
      }
    }
  }
  auto weg = store().notiz_loeschen(schluessel, id);
  if (!weg) return pim::speicher(std::move(weg.error()));
  // An unsaved version of a deleted note must not bring it back.
  if (auto r = store().entwuerfe_des_eintrags_verwerfen(schluessel, "notiz", id); !r)
    return pim::speicher(std::move(r.error()));
  ergebnis.weg = *weg;
  return ergebnis;
}

// ---- moving ----

ApiErgebnis<std::string> Api::aufgabe_ablegen(const std::optional<std::string>& konto, std::string_view id,
                                              std::string_view ordner) {
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto gelesen = store().aufgabe(schluessel, id);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  if (!*gelesen) return pim::ungueltig("Diese Aufgabe gibt es hier nicht.");
  km::Task aufgabe = std::move(**gelesen);
  if (aufgabe.collection.text() == ordner) return std::string(id);

  be::Backend* server = server_fuer(*this, schluessel, id, aufgabe_vorsilbe, &be::Capabilities::tasks);
  if (server == nullptr) {
    if (auto r = store().aufgabe_ablegen(schluessel, id, ordner); !r) return pim::speicher(std::move(r.error()));
    return std::string(id);
  }
  auto neu = server->task_move(aufgabe, ki::CollectionId(ordner));
  if (!neu) return pim::anbieter(std::move(neu.error()));
  if (auto r = store().aufgabe_loeschen(schluessel, id); !r) return pim::speicher(std::move(r.error()));
  aufgabe.id = std::move(*neu);
  aufgabe.collection = ki::CollectionId(ordner);
  if (auto r = store().aufgabe_merken(aufgabe); !r) return pim::speicher(std::move(r.error()));
  return aufgabe.id.text();
}

ApiErgebnis<std::string> Api::notiz_ablegen(const std::optional<std::string>& konto, std::string_view id,
                                            std::string_view ordner) {
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto gelesen = store().notiz(schluessel, id);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  if (!*gelesen) return pim::ungueltig("Diese Notiz gibt es hier nicht.");
  km::Note notiz = std::move(**gelesen);
  if (notiz.collection.text() == ordner) return std::string(id);

  be::Backend* server = server_fuer(*this, schluessel, id, notiz_vorsilbe, &be::Capabilities::notes);
  if (server == nullptr) {
    if (auto r = store().notiz_ablegen(schluessel, id, ordner); !r) return pim::speicher(std::move(r.error()));
    return std::string(id);
  }
  auto neu = server->note_move(notiz, ki::CollectionId(ordner));
  if (!neu) return pim::anbieter(std::move(neu.error()));
  if (auto r = store().notiz_loeschen(schluessel, id); !r) return pim::speicher(std::move(r.error()));
  notiz.id = std::move(*neu);
  notiz.collection = ki::CollectionId(ordner);
  if (auto r = store().notiz_merken(notiz); !r) return pim::speicher(std::move(r.error()));
  return notiz.id.text();
}

}  // namespace korbel_app::api
