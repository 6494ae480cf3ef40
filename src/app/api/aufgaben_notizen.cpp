// Task and note writes. An item goes to the server when its mailbox takes the kind; otherwise, and for an item
// with a local id, only the store changes. A local id never reaches a server.
#include <fmt/format.h>

#include "app/api.hpp"
#include "app/api/intern.hpp"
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
                                                std::int64_t jetzt_ms) {
  const auto titel = intern::getrimmt(eingabe.titel);
  if (titel.empty()) return pim::ungueltig("Eine Aufgabe braucht einen Titel.");
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  const std::string id = eingabe.id ? std::string(intern::getrimmt(*eingabe.id)) : std::string();

  std::optional<km::Task> bisher;
  if (!id.empty()) {
    auto gelesen = store().aufgabe(schluessel, id);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }

  km::Task aufgabe;
  aufgabe.id = ki::TaskId(id);
  aufgabe.account = ki::AccountId(schluessel);
  aufgabe.title = std::string(titel);
  aufgabe.due_at = eingabe.faelligMs;
  aufgabe.completed = eingabe.erledigt;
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

  be::Backend* server = server_fuer(*this, schluessel, id, aufgabe_vorsilbe, &be::Capabilities::tasks);
  if (server == nullptr) {
    if (aufgabe.id.leer()) aufgabe.id = ki::TaskId(sicht::neue_kennung(aufgabe_vorsilbe, jetzt_ms));
  } else {
    auto neu = server->task_save(aufgabe);
    if (!neu) return pim::anbieter(std::move(neu.error()));
    aufgabe.id = std::move(*neu);
  }
  if (auto r = store().aufgabe_merken(aufgabe); !r) return pim::speicher(std::move(r.error()));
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
  std::optional<korbel_store::Notizentwurf> entwurf;
  if (!marke.empty()) {
    auto gelesen = store().notizentwurf(schluessel, marke);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    entwurf = std::move(*gelesen);
    if (kennung.empty() && entwurf && !entwurf->id.empty()) kennung = entwurf->id;
  }

  std::optional<km::Note> bisher;
  if (!kennung.empty()) {
    auto gelesen = store().notiz(schluessel, kennung);
    if (!gelesen) return pim::speicher(std::move(gelesen.error()));
    bisher = std::move(*gelesen);
  }

  km::Note notiz;
  notiz.id = ki::ItemId(kennung);
  notiz.account = ki::AccountId(schluessel);
  if (bisher) notiz.collection = bisher->collection;  // a save never moves a note
  notiz.title = std::string(intern::getrimmt(titel));
  notiz.body = std::string(text);
  notiz.html = std::string(html);
  notiz.created_at = bisher ? bisher->created_at : jetzt_ms;
  notiz.updated_at = jetzt_ms;

  be::Backend* server = nullptr;
  if (!(kennung.empty() && nur_lokal)) {
    server = server_fuer(*this, schluessel, kennung, notiz_vorsilbe, &be::Capabilities::notes);
  }
  if (server == nullptr) {
    if (notiz.id.leer()) notiz.id = ki::ItemId(sicht::neue_kennung(notiz_vorsilbe, jetzt_ms));
  } else {
    // Kept on this computer when the server does not take it; `ungewiss` when the note may exist there already.
    const auto behalten = [&](korbel_core::error::Error fehler, bool ungewiss) {
      if (!marke.empty()) {
        korbel_store::Notizentwurf neu{schluessel,      std::string(marke),
                                       notiz.id.text(), notiz.title,
                                       notiz.body,      notiz.html,
                                       nur_lokal,       ApiError::anbieter(fehler).text(),
                                       ungewiss,        true,
                                       jetzt_ms};
        // A note that could not be kept lives only in its editor now: that is what the caller must learn.
        if (auto r = store().notizentwurf_merken(neu); !r) {
          return pim::speicher(std::move(r.error()));
        }
      }
      return pim::anbieter(std::move(fehler));
    };
    if (notiz.id.leer()) {
      notiz.marke = std::string(marke);
      // An earlier try may have created the note although its answer was lost: then it is changed instead.
      if (!marke.empty() && entwurf && entwurf->ungewiss) {
        // Looked for as that try sent it: a server that keeps no token finds it by its content.
        km::Note gesendet = notiz;
        gesendet.title = entwurf->titel;
        gesendet.body = entwurf->text;
        gesendet.html = entwurf->html;
        auto frueher = server->note_created(gesendet);
        if (!frueher) return behalten(std::move(frueher.error()), true);
        if (*frueher) notiz.id = std::move(**frueher);
      }
    }
    const bool neu_anlegen = notiz.id.leer();
    auto neu = server->note_save(notiz);
    if (!neu) {
      const bool ungewiss = neu_anlegen && neu.error().ausgang_ungewiss();
      return behalten(std::move(neu.error()), ungewiss);
    }
    notiz.id = std::move(*neu);
  }
  if (auto r = store().notiz_merken(notiz); !r) return pim::speicher(std::move(r.error()));
  // What other editors kept of this note is older than what the server now holds.
  if (auto r = store().notizentwuerfe_der_notiz_verwerfen(schluessel, notiz.id.text(), marke); !r) {
    return pim::speicher(std::move(r.error()));
  }
  if (entwurf) {
    constexpr std::int64_t aufbewahrt_ms = 30LL * 24 * 3600 * 1000;  // a saved row outlives any open editor
    if (auto r =
            store().notizentwurf_gespeichert(schluessel, marke, notiz.id.text(), jetzt_ms, jetzt_ms - aufbewahrt_ms);
        !r) {
      return pim::speicher(std::move(r.error()));
    }
  }
  return notiz.id.text();
}

ApiErgebnis<std::vector<korbel_store::Notizentwurf>> Api::notizentwuerfe(const std::optional<std::string>& konto) {
  auto liste = store().notizentwuerfe(konto_oder_verbundenes(konto, hauptkonto()));
  if (!liste) return pim::speicher(std::move(liste.error()));
  return std::move(*liste);
}

ApiErgebnis<bool> Api::notizentwurf_verwerfen(const std::optional<std::string>& konto, std::string_view marke) {
  auto weg = store().notizentwurf_verwerfen(konto_oder_verbundenes(konto, hauptkonto()), marke);
  if (!weg) return pim::speicher(std::move(weg.error()));
  return *weg;
}

ApiErgebnis<std::uint64_t> Api::notizentwuerfe_nachtragen(std::int64_t jetzt_ms) {
  auto liste = store().notizentwuerfe(std::nullopt);
  if (!liste) return pim::speicher(std::move(liste.error()));
  std::uint64_t gespeichert = 0;
  for (const auto& e : *liste) {
    // Only through a mailbox that takes notes: without one the note would land on this computer alone.
    auto backend = backend_von(e.account);
    if (!backend || !backend->get().capabilities().notes) continue;
    // A newer version saved before it in this run has dropped it.
    auto noch = store().notizentwurf(e.account, e.marke);
    if (!noch) return pim::speicher(std::move(noch.error()));
    if (!*noch || !(*noch)->offen) continue;
    // A failed try keeps the note with its new reason; the others still get their turn.
    const auto id = e.id.empty() ? std::nullopt : std::optional<std::string>(e.id);
    if (notiz_speichern(e.account, id, e.titel, e.text, e.html, e.nur_lokal, jetzt_ms, e.marke)) ++gespeichert;
  }
  return gespeichert;
}

// ---- removing ----

ApiErgebnis<bool> Api::aufgabe_entfernen(const std::optional<std::string>& konto, std::string_view id) {
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto gelesen = store().aufgabe(schluessel, id);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  if (!*gelesen) return false;  // what the store does not hold is not removed at the server either

  if (be::Backend* server = server_fuer(*this, schluessel, id, aufgabe_vorsilbe, &be::Capabilities::tasks)) {
    if (auto r = server->task_delete(**gelesen); !r) {
      // A server that no longer knows the task leaves only the local copy to remove.
      if (!kennung_unbekannt(r.error().text())) return pim::anbieter(std::move(r.error()));
    }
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
        if (!kennung_unbekannt(text)) return pim::anbieter(std::move(r.error()));
        ergebnis.hinweis = fmt::format(
            "Der Anbieter kennt diese Notiz nicht ({}). Sie lag nur auf diesem Rechner und ist jetzt weg.", text);
      }
    }
  }
  auto weg = store().notiz_loeschen(schluessel, id);
  if (!weg) return pim::speicher(std::move(weg.error()));
  // An unsaved version of a deleted note must not bring it back.
  if (auto r = store().notizentwuerfe_der_notiz_verwerfen(schluessel, id); !r)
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
