#pragma once
// Leser: the read side of the core on a store connection of its own, so that the UI's reads never wait for the
// core (which a synchronisation keeps locked). Not synchronised inside: callers hold its mutex for one operation.
#include <filesystem>

#include "app/api/fehler.hpp"
#include "store/store.hpp"

namespace korbel_app::sicht {

class Leser {
 public:
  // Creates the data directory with its missing parents and opens korbel.db inside it (schema brought up to date).
  static api::ApiErgebnis<Leser> oeffnen(const std::filesystem::path& datenverzeichnis);
  // A reader on a store that lives in memory only; used when the file cannot be opened.
  static api::ApiErgebnis<Leser> fluechtig();

  korbel_store::Store& store() noexcept { return store_; }
  const korbel_store::Store& store() const noexcept { return store_; }

  // Account view, folders, messages, search, local mail actions and outgoing mail.

  // Preferences, signatures, contacts, calendar, tasks, notes, salutations and assistant results.

 private:
  explicit Leser(korbel_store::Store store) : store_(std::move(store)) {}
  korbel_store::Store store_;
};

}  // namespace korbel_app::sicht
