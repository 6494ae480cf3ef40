#pragma once
// Records of the store's contact, calendar, task and note side that are no domain records of their own: the folder
// tables of tasks and notes, per-folder counts and the account counts.
#include <cstdint>
#include <string>

namespace korbel_store {

// The folder tables that share one set of operations. An enum, so that a table name in a statement never comes
// from a caller's text.
enum class Ablage { aufgabenordner, notizordner };

// Items filed under one non-empty folder id.
struct OrdnerAnzahl {
  std::string ordner;
  int64_t anzahl = 0;
  friend bool operator==(const OrdnerAnzahl&, const OrdnerAnzahl&) = default;
};

// Open tasks of an account, and those of them due before a given instant.
struct AufgabenZaehler {
  int64_t offen = 0;
  int64_t ueberfaellig = 0;
  friend bool operator==(const AufgabenZaehler&, const AufgabenZaehler&) = default;
};

struct NotizenUndAufgaben {
  uint32_t notizen = 0;
  uint32_t aufgaben = 0;
  friend bool operator==(const NotizenUndAufgaben&, const NotizenUndAufgaben&) = default;
};

// What an editor could not save to its mailbox, kept on this computer until a save gets through. `marke` is the
// token of the editor that wrote it; `art` its kind ("notiz", "termin", "kontakt", "aufgabe", "antwort"); `id` the
// entry's id, empty while it is not created; `inhalt` the editor's content as JSON, as it goes to the server.
struct Entwurf {
  std::string account;
  std::string marke;
  std::string art;
  std::string id;
  std::string inhalt;
  std::string fehler;       // why the last save failed, as the core says it
  bool ungewiss = false;    // a creation may have reached the server although its answer was lost
  bool abgewiesen = false;  // the server refused it: it waits for the user, not for the server
  bool offen = true;        // false once saved: the row then only keeps the id the entry got
  int64_t geaendert_ms = 0;
  // The attempts its replays spent: tries the server answered with a failure that may pass (see
  // korbel_core::error::versuch_zaehlt); at versuche_grenze it waits for its user. Its user's own save starts anew.
  uint32_t versuche = 0;
  friend bool operator==(const Entwurf&, const Entwurf&) = default;
};

// The item counts of an account for the status view.
struct Bestand {
  int64_t kontakte = 0;
  int64_t termine = 0;
  int64_t aufgaben_offen = 0;
  int64_t aufgaben_ueberfaellig = 0;
  int64_t notizen = 0;
  friend bool operator==(const Bestand&, const Bestand&) = default;
};

}  // namespace korbel_store
