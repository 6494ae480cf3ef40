#pragma once
// Records of the store's own full-text search over mail (the FTS5 table mail_fts), of the row extracts that feed
// the separate search index, and of the queue of texts waiting for an embedding vector.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model.hpp"

namespace korbel_store {

// Where a search looks.
namespace bereich {
struct Ordner {  // one folder of one account
  std::string konto;
  std::string ordner;
};
struct Konto {  // every folder of one account
  std::string konto;
};
struct Alle {};  // every account
}  // namespace bereich
using Suchbereich = std::variant<bereich::Ordner, bereich::Konto, bereich::Alle>;

// Conditions beside the words. Times are epoch milliseconds; `von_ms` is inclusive, `bis_ms` exclusive.
struct Suchfilter {
  std::optional<int64_t> von_ms{};
  std::optional<int64_t> bis_ms{};
  std::string von_adresse{};  // when not empty, the sender address must equal it exactly
  bool nur_anhang = false;
  bool nur_betreff = false;
};

// One full-text hit. `ausschnitt` holds about twelve tokens of the best-matching column, each matched term
// between U+000E and U+000F and "…" where text was cut; `rang` is bm25 (smaller is better).
struct Suchtreffer {
  std::string konto;
  std::string id;
  std::string ordner;
  std::string ordner_name;  // '' when the folder is not stored
  std::string subject;
  std::optional<std::string> from_name;
  std::string from_email;
  int64_t received_at = 0;
  bool is_read = false;
  std::string ausschnitt;
  double rang = 0.0;
  std::optional<korbel_core::model::Anlass> anlass;
  bool hat_anhang = false;
  bool ausstehend = false;  // a move of it made here waits for the server (MessageRow::ausstehend)
  friend bool operator==(const Suchtreffer&, const Suchtreffer&) = default;
};

// The chosen hits of a search and the number of all its hits.
struct Volltextergebnis {
  std::vector<Suchtreffer> treffer;
  int64_t gesamt = 0;
};

// One message as the separate search index takes it.
struct Indexzeile {
  std::string id;
  std::string folder;
  std::string subject;     // '' when NULL
  std::string body_text;   // '' when NULL
  std::string from_label;  // the sender's name when present and not empty, else the address
  std::string from_email;  // the sender's address
  int64_t received_at = 0;
  friend bool operator==(const Indexzeile&, const Indexzeile&) = default;
};

// A message row as a full re-feed of the search index reads it, in row order.
struct Nachspeisezeile {
  int64_t rowid = 0;
  std::string account;
  bool ohne_index = false;  // its folder is the trash or junk, which the index leaves out
  Indexzeile zeile;
};

// An entry of the full-text index's change journal and what the store holds for the message now: none when it is
// gone.
struct Journalzeile {
  int64_t folge = 0;
  std::string account;
  std::string id;
  bool ohne_index = false;  // its folder is the trash or junk, which the index leaves out
  std::optional<Indexzeile> zeile;
};

// An embedding-queue entry handed out for work.
struct EmbedAuftrag {
  std::string doc_key;
  std::string account;
  std::string text;
  uint32_t attempts = 0;
  friend bool operator==(const EmbedAuftrag&, const EmbedAuftrag&) = default;
};

// A queue entry's key and the first line of its text, for paging through the queue.
struct EmbedKopf {
  std::string doc_key;
  std::string erste_zeile;
  friend bool operator==(const EmbedKopf&, const EmbedKopf&) = default;
};

// The phrases of `fts_anfrage`, one per word or address, in the order of the words.
std::vector<std::string> fts_phrasen(std::string_view text);

// Turns the user's words into an FTS5 match expression: words are the runs of Unicode letters and digits
// (`korbel_core::suchanfrage`, which bounds how many distinct ones a query has), each quoted; words longer than two
// characters that are not numbers as prefix terms; the words of a mail address together as one phrase, each
// exactly; all joined by AND. None when there is no word.
std::optional<std::string> fts_anfrage(std::string_view text);

}  // namespace korbel_store
