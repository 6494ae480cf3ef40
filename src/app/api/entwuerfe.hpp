#pragma once
// What an editor's save under its token does with the content kept on this computer: it reads what an earlier
// try left, keeps the content when the server does not take it, and closes the row once a save got through.
// Shared by the note, event and contact writes; not part of the core's interface.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api.hpp"
#include "core/error.hpp"
#include "core/fehlerfolge.hpp"
#include "store/pim.hpp"

namespace korbel_app::api::entwuerfe {

// Before the server's reason in the failure text of a kept entry whose attempts ran out.
inline constexpr std::string_view versuche_aus_text =
    "Der Server hat diese Änderung bei jedem Versuch nicht ausgeführt; von selbst wird sie nicht mehr versucht.";

// Writes a failed try of the kept row `zeile` into it: the reason `fehler` in the user's words, and the attempt it
// spent (korbel_core::error::versuch_zaehlt), counted on from the row's count in the replay (`nachtrag`) and from
// none after its user's own save. Refused by the server, or out of attempts, it waits for its user. A failed look
// for what an earlier try may have done (`gesucht`) spends none, as in the outbox: nothing was sent, and the change
// may be at the server already, so it must never run out of attempts as one the server did not carry out.
void fehlschlag_vermerken(korbel_store::Entwurf& zeile, const korbel_core::error::Error& fehler, bool nachtrag,
                          bool gesucht = false);

// Why a kept change of an entry the server no longer holds waits for its user: sent, it would make nothing or make
// the entry anew.
inline constexpr std::string_view nicht_mehr_da =
    "Der Eintrag ist im Postfach nicht mehr vorhanden, vielleicht wurde er anderswo gelöscht. Deine Änderung bleibt "
    "auf diesem Rechner, bis du sie verwirfst.";
// The server holds no entry of the kept change's id (it neither lists nor knows it). As any "not found" this may
// pass, so the change waits for the next try; missed again it waits for its user (see Sicherung::behalten).
inline korbel_core::error::Error vermisst() {
  return korbel_core::error::Error::not_found(
      "Der Eintrag ist im Postfach gerade nicht zu finden; beim nächsten Abgleich wird erneut nachgesehen.");
}

class Sicherung {
 public:
  // What is kept under `marke` for the account (nothing without a token: nobody comes back for the content).
  // `jetzt_ms` is the time of the save: of two kept versions of an entry the later one wins.
  static ApiErgebnis<Sicherung> lesen(Api& api, std::string konto, std::string_view art, std::string_view marke,
                                      std::int64_t jetzt_ms);

  // The id an earlier try got for the entry; empty when none.
  const std::string& id() const;
  // An earlier creation may have reached the server although its answer was lost: look before creating.
  bool ungewiss() const;
  // The content the earlier try sent, as it was kept; empty when nothing is kept.
  std::string_view inhalt() const;
  // What the editor of a kept change of a known entry started from (its content as the server had it), kept with
  // the change; empty when none is kept (a creation, or a row kept before bases were).
  std::string basis() const;
  // The basis to keep with the content when this save fails.
  void basis_merken(std::string basis) { basis_ = std::move(basis); }
  // Whether the kept content waits for its user (the server refused it), not for the server.
  bool wartet_auf_nutzer() const { return bisher_ && bisher_->offen && bisher_->abgewiesen; }
  // What other editors kept of the known entry `id` under other tokens and the server has not taken yet (refused
  // ones aside, which wait for their users): each as its content and the basis its editor started from, newest
  // first. A save of the entry carries their changes along, so that none is lost when it replaces them.
  ApiErgebnis<std::vector<std::pair<std::string, std::string>>> andere_fassungen(std::string_view id) const;
  // Keeps `inhalt` (the content as it goes to the server) of the entry `id` after the failure; answers the failure
  // to pass on, or why the content could not be kept (then it lives only in its editor). `gesucht`: the failure
  // came from the look for what an earlier try may have done (see fehlschlag_vermerken).
  std::unexpected<ApiError> behalten(std::string id, std::string inhalt, korbel_core::error::Error fehler,
                                     bool ungewiss, bool gesucht = false);
  // Sends the entry `e` (a note, event or contact with its `id` and `marke`) through `speichern(e)`, which answers
  // the server's id. A new entry carries the token; when an earlier try may have created it, `finden(e)` looks for
  // it at the server first and it is changed instead. A failure keeps `inhalt()` and is answered.
  template <class Eintrag, class Finden, class Speichern, class Inhalt>
  ApiErgebnis<void> senden(Eintrag& e, Finden&& finden, Speichern&& speichern, Inhalt&& inhalt) {
    gesendet_ = std::string(inhalt());
    // The same content under the same token went through already (a replay saved it while its editor waited): the
    // server holds it, and a second write would only repeat it.
    if (bisher_ && !bisher_->offen && !bisher_->id.empty() && bisher_->inhalt == gesendet_ &&
        (e.id.leer() || e.id.text() == bisher_->id)) {
      e.id = decltype(e.id)(bisher_->id);
      e.marke.clear();
      return {};
    }
    if (e.id.leer()) {
      e.marke = marke_;
      if (ungewiss()) {
        auto frueher = finden(e);
        if (!frueher) return behalten(e.id.text(), gesendet_, std::move(frueher.error()), true, true);
        if (*frueher) e.id = std::move(**frueher);
      }
    }
    const bool neu_anlegen = e.id.leer();
    if (auto r = vor_dem_schreiben(neu_anlegen, e.id.text()); !r) return r;
    auto id = speichern(e);
    // A creation whose answer was lost (a 500, a gateway that answered for the server, no answer) may have been
    // carried out: the next try looks for it by its token first.
    if (!id) {
      const bool vielleicht = korbel_core::error::vorher_nachsehen(id.error(), true);
      return behalten(e.id.text(), gesendet_, id.error(), neu_anlegen && vielleicht);
    }
    e.id = std::move(*id);
    e.marke.clear();
    return {};
  }
  // The save went through as `id`: older kept versions of the entry go, the token's row keeps the id.
  ApiErgebnis<void> gespeichert(std::string_view id);
  // Records, before a write that is no editor's save leaves, that `inhalt` may reach the server from now on.
  ApiErgebnis<void> vor_dem_senden(std::string inhalt) {
    gesendet_ = std::move(inhalt);
    return vor_dem_schreiben(true);
  }
  // As vor_dem_senden for a write that creates nothing: only kept content that differs is replaced first.
  ApiErgebnis<void> vor_dem_aendern(std::string inhalt) {
    gesendet_ = std::move(inhalt);
    return vor_dem_schreiben(false);
  }

 private:
  Sicherung(Api& api, std::string konto, std::string_view art, std::string_view marke, std::int64_t jetzt_ms)
      : api_(&api), konto_(std::move(konto)), art_(art), marke_(marke), jetzt_ms_(jetzt_ms) {}
  Api* api_;
  std::string konto_;
  std::string art_;
  std::string marke_;
  std::int64_t jetzt_ms_;
  std::optional<korbel_store::Entwurf> bisher_;
  std::string gesendet_;   // the content of the last try
  std::string basis_;      // kept with the content, see `basis`
  bool vermisst_ = false;  // the kept try was answered "not found"
  // andere_fassungen found versions other editors kept: this save carries them along and, once through, drops them.
  mutable bool mitgenommen_ = false;

  // Before a write leaves: kept content that differs becomes `gesendet_`, and a creation (`anlage`) marks the
  // token's row uncertain, so that when the server takes it and the store then fails to take its answer (or the
  // process ends), the next try under the token looks for the entry instead of creating it again, and sends no
  // earlier content over it. A save of the known entry `id` that carries other editors' kept versions along is kept
  // open first as well: should the process end after the server took it and before they are dropped, it is the
  // newest version of the entry, so the replay sends it (carrying them along again) and never an older one over it.
  // Without that record nothing is sent.
  ApiErgebnis<void> vor_dem_schreiben(bool anlage, std::string_view id = {});
  // `inhalt` with the basis to keep beside it, when there is one.
  std::string mit_basis(std::string inhalt) const;
  // When `inhalt` was written: the kept row's time when it is that row's content sent again, else now. So a retry
  // never makes older content look newer than what another editor kept of the same entry meanwhile.
  std::int64_t stand_von(std::string_view inhalt) const;
  // Whether `inhalt` is the content kept open under the token (its basis aside).
  bool wie_behalten(std::string_view inhalt) const;
};

// A kept change sends what its user changed: each field of `e` that still reads as in `basis`, the entry as its
// editor found it, takes its value in `jetzt`, the entry as the server has it now. So a field another client changed
// meanwhile keeps that change. `basis` and `jetzt` as `termin_basis` and `kontakt_basis` read an entry.
void angleichen(TerminEingabe& e, const TerminEingabe& basis, const TerminEingabe& jetzt);
void angleichen(KontaktEingabe& e, const KontaktEingabe& basis, const KontaktEingabe& jetzt);
void angleichen(AufgabeEingabe& e, const AufgabeEingabe& basis, const AufgabeEingabe& jetzt);
// A note's title, and its text with its formatted text as one.
void angleichen(Notizentwurf& e, const Notizentwurf& basis, const Notizentwurf& jetzt);
// Another editor's kept change `f` of the entry, made from `fb`: each field it changed that `e` leaves as in
// `basis` takes its value in `f`, and `basis` takes `fb`'s, so that it still counts as a change when sent. Answers
// whether any field was taken.
bool uebernehmen(TerminEingabe& e, TerminEingabe& basis, const TerminEingabe& f, const TerminEingabe& fb);
bool uebernehmen(KontaktEingabe& e, KontaktEingabe& basis, const KontaktEingabe& f, const KontaktEingabe& fb);
bool uebernehmen(AufgabeEingabe& e, AufgabeEingabe& basis, const AufgabeEingabe& f, const AufgabeEingabe& fb);
bool uebernehmen(Notizentwurf& e, Notizentwurf& basis, const Notizentwurf& f, const Notizentwurf& fb);
// The out-of-office setting: its state with its window as one, each reply, the outside audience.
bool uebernehmen(dto::AbwesenheitDto& e, dto::AbwesenheitDto& basis, const dto::AbwesenheitDto& f,
                 const dto::AbwesenheitDto& fb);
// An entry as its editor reads it, to compare a change with.
TerminEingabe termin_basis(const korbel_core::model::CalendarEvent& t);
KontaktEingabe kontakt_basis(const korbel_core::model::Contact& k);
AufgabeEingabe aufgabe_basis(const korbel_core::model::Task& t);
Notizentwurf notiz_basis(const korbel_core::model::Note& n);

// Carries the changes other editors kept of the known entry `id` (see Sicherung::andere_fassungen) into `e`, which
// its editor made from `basis`; `lesen` reads a kept content. Answers whether any field was taken.
template <class Eingabe, class Lesen>
ApiErgebnis<bool> andere_uebernehmen(const Sicherung& s, std::string_view id, Eingabe& e, Eingabe& basis,
                                     Lesen&& lesen) {
  if (id.empty()) return false;
  auto andere = s.andere_fassungen(id);
  if (!andere) return std::unexpected(std::move(andere.error()));
  bool genommen = false;
  for (const auto& [inhalt, von] : *andere) {
    const std::optional<Eingabe> f = lesen(inhalt);
    const std::optional<Eingabe> fb = lesen(von);
    if (f && fb) genommen = uebernehmen(e, basis, *f, *fb) || genommen;
  }
  return genommen;
}

}  // namespace korbel_app::api::entwuerfe
