#pragma once
// SearchIndex: the core's search index over stored mail. A full-text index (Xapian) that is written and counted,
// and the vector index for search by meaning. On disk it lives in one directory (the full-text database in its
// sub-directory "volltext", beside it the two vector files); without a directory both live in memory.
//
// Both halves are derived from the store: an index that cannot be read, or was written with other fields, is
// moved aside and started afresh rather than keeping the mailbox from opening; `volltextstand()` tells the owner
// that the documents must be fed again.
//
// The object has no lock: its owner serialises every call. Changes become durable and visible to
// `doc_count` and `volltext_suchen` with `commit`; uncommitted changes are lost when it is dropped, except those
// written out early because the writer's memory budget was used up.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/fehler.hpp"
#include "search/vektoren.hpp"
#include "store/volltext.hpp"

namespace korbel_search {

struct SearchOptions {
  std::uint64_t vektorbreite = 64;           // values per vector
  std::uint64_t schreibbudget = 50'000'000;  // bytes of pending full-text changes before they are written out
  std::uint8_t quantisierung = 0;            // element type of the vectors; 0 is 32-bit floats
};

// One mail as the index takes it.
struct Document {
  std::string key;  // docs::doc_key(account, message id)
  std::string account;
  std::string subject;
  std::string body;
  std::string sender;
  std::optional<std::vector<float>> embedding;  // stored under the key at once when present
  std::int64_t received_at = 0;                 // epoch milliseconds
};

// What `dokument` puts into the documents, kept in the index as its document version: raised whenever that
// changes, so that an index filled by an earlier version is fed again. 2: the sender field holds the sender's address
// besides the name.
inline constexpr std::string_view dokumentfassung = "2";

// The document of a stored message under its key in account `konto`, from the extract the store reads for the
// index. The sender field holds the sender's name and address, so that either finds the mail.
Document dokument(std::string_view konto, korbel_store::Indexzeile zeile);

// What became of the full-text index at opening.
enum class Volltextstand : std::uint8_t {
  Neu,           // created empty (in memory, or no index on disk yet)
  Geladen,       // an index with this schema was opened
  Neuaufgebaut,  // the index on disk was unreadable or had another schema; it was moved aside, this one is empty
  Veraltet,      // an index with this schema whose documents an earlier version filled: it answers as it is until
                 // every message has been fed again, and records the new version with `dokumentfassung_vermerken`
};

// One full-text hit: the stored fields of the document and its BM25 weight.
struct Volltexttreffer {
  std::string key;
  std::string account;
  std::string lang;  // "de" or "en"
  std::int64_t received_at = 0;
  double gewicht = 0;
};

// The name of the full-text database inside the index directory, and where a damaged one is moved.
inline constexpr std::string_view volltext_ordner = "volltext";
inline constexpr std::string_view verworfen_ordner = "volltext.verworfen";

class SearchIndex {
 public:
  // Creates `dir` when missing (Io), opens or creates the full-text index there and loads the vectors. A second
  // SearchIndex on the same directory fails (Text) while the first lives.
  static std::expected<SearchIndex, SearchError> open(const std::filesystem::path& dir, const SearchOptions& optionen);
  static std::expected<SearchIndex, SearchError> in_memory(const SearchOptions& optionen);

  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;
  ~SearchIndex();

  // Replaces every document with the same key. An embedding of the wrong length fails with Dimension before
  // anything changes.
  std::expected<void, SearchError> upsert(const Document& doc);
  // Drops the key's document and vector; an unknown key is no error.
  void remove(std::string_view key);
  std::expected<void, SearchError> commit();
  // Committed documents that are not deleted.
  std::uint64_t doc_count() const;

  // Committed documents matching every word of `anfrage` in subject, body (each word stemmed as German and as
  // English) or sender; a mail address (`korbel_core::suchanfrage`) as a whole, in order in the subject or body, or
  // all its words in the sender. Words are exact, with no beginnings of longer words. The best BM25 weight first,
  // equal weights in the order they were added.
  std::expected<std::vector<Volltexttreffer>, SearchError> volltext_suchen(std::string_view anfrage,
                                                                           std::size_t grenze) const;

  Volltextstand volltextstand() const;
  // Records that the documents are filled as `dokumentfassung` says; the owner calls it once it has arranged for every
  // stored message to be fed again, so that an index that was `Veraltet` opens as `Geladen` next time.
  std::expected<void, SearchError> dokumentfassung_vermerken();
  // Why the index was rebuilt (the engine's text); empty otherwise.
  const std::string& volltext_grund() const;
  const std::optional<std::filesystem::path>& verzeichnis() const;

  // ---- vectors (see Vektorindex) ----
  std::expected<void, SearchError> put_vector(std::string_view key, std::span<const float> vektor);
  std::expected<void, SearchError> attach_embedding(std::string_view key, std::span<const float> vektor);
  std::expected<std::vector<Hit>, SearchError> vector_search(std::span<const float> anfrage, std::size_t k) const;
  std::uint64_t vector_count() const;
  std::expected<void, SearchError> vektoren_sichern();
  std::expected<bool, SearchError> sichern(bool erzwingen);
  std::expected<bool, SearchError> vektorbreite_setzen(std::uint64_t breite);
  std::uint64_t vektorbreite() const;
  Vektorstand vektorstand() const;
  const Vektorindex& vektoren() const;

 private:
  struct Volltext;
  SearchIndex(std::unique_ptr<Volltext> volltext, Vektorindex vektoren);
  std::unique_ptr<Volltext> volltext_;
  Vektorindex vektoren_;
};

}  // namespace korbel_search
