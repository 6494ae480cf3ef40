#pragma once
// The inputs of the core's calendar, contact and task writes, named as the commands pass them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/tasks/signaturkontakt.hpp"
#include "core/backend.hpp"
#include "app/dto.hpp"
#include "core/model.hpp"

namespace korbel_app::api {

// An event to create (no or blank id) or to change.
struct TerminEingabe {
  std::optional<std::string> id{};
  std::string titel{};
  std::int64_t beginnMs = 0;
  std::int64_t endeMs = 0;
  bool ganztaegig = false;
  std::optional<std::string> ort{};
  std::optional<std::string> nachricht{};
  std::vector<std::string> teilnehmer{};  // e-mail addresses; only used for a new event
  std::optional<std::string> serie{};     // RRULE text
  friend bool operator==(const TerminEingabe&, const TerminEingabe&) = default;
};

// A contact to create (no or blank id) or to change. A blank `ordner` means the account's standard folder.
struct KontaktEingabe {
  std::string name{};
  std::vector<std::string> adressen{};
  std::vector<std::string> telefone{};
  std::string ordner{};
  std::optional<std::string> id{};
  std::optional<std::string> firma{};
  std::optional<korbel_core::model::Anschrift> anschrift{};
  friend bool operator==(const KontaktEingabe&, const KontaktEingabe&) = default;
};

// A task to create (no or blank id) or to change. An absent `faelligMs` clears the due date; an absent or blank
// `ordner` keeps the folder.
struct AufgabeEingabe {
  std::optional<std::string> id{};
  std::string titel{};
  std::optional<std::int64_t> faelligMs{};
  bool erledigt = false;
  std::optional<std::string> quelle{};  // id of the message the task was made from
  std::optional<std::string> ordner{};
  friend bool operator==(const AufgabeEingabe&, const AufgabeEingabe&) = default;
};

// A note whose last save did not reach its mailbox, kept on this computer until a save gets through. `marke` is the
// token of the editor that wrote it; `id` the note's id, empty while the note is not created.
struct Notizentwurf {
  std::string account;
  std::string marke;
  std::string id;
  std::string titel;
  std::string text;
  std::string html;
  bool nur_lokal = false;
  std::string fehler;  // why the last save failed, as the core says it
  std::int64_t geaendert_ms = 0;
  friend bool operator==(const Notizentwurf&, const Notizentwurf&) = default;
};

// The content of an event, a contact or a task an editor could not save, as it is kept and goes to the server again; none
// for a text that does not read as one.
std::string termin_inhalt(const TerminEingabe& eingabe);
std::optional<TerminEingabe> termin_aus_inhalt(std::string_view inhalt);
std::string kontakt_inhalt(const KontaktEingabe& eingabe);
std::optional<KontaktEingabe> kontakt_aus_inhalt(std::string_view inhalt);
// A task's content, with the same keys as the UI's `aufgabe_merken` arguments.
std::string aufgabe_inhalt(const AufgabeEingabe& eingabe);
std::optional<AufgabeEingabe> aufgabe_aus_inhalt(std::string_view inhalt);
// A note's content; read back into the title, texts and `nur_lokal` of a Notizentwurf.
std::string notiz_inhalt(std::string_view titel, std::string_view text, std::string_view html, bool nur_lokal);
std::optional<Notizentwurf> notiz_aus_inhalt(std::string_view inhalt);
// The out-of-office setting the server could not take, kept as the settings sent it; one per mailbox, under the
// token `abwesenheit_art`.
inline constexpr std::string_view abwesenheit_art = "abwesenheit";
std::string abwesenheit_inhalt(const dto::AbwesenheitDto& a);
std::optional<dto::AbwesenheitDto> abwesenheit_aus_inhalt(std::string_view inhalt);
// Why a kept setting was not set: the server's changed since its user started from it.
inline constexpr std::string_view abwesenheit_anderswo =
    "Die Abwesenheit ist inzwischen anderswo geändert worden; die hier aufbewahrte ging deshalb nicht zum Server.";

}  // namespace korbel_app::api
