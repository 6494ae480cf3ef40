#pragma once
// The vector half of the search index: one vector of 32-bit floats per document key, searched by cosine
// similarity, kept in memory and saved to one file of the index directory: the vectors in the vector library's
// own form, followed by the map from the library's 64-bit keys to document keys as JSON, so that one rename
// replaces both together. Files of the older form (the map in a file of its own) still load. The index is
// derived data: files that cannot be read, or that hold vectors of another width, are dropped, never fatal;
// vectors the map does not name are dropped at loading.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/einbetten.hpp"
#include "search/fehler.hpp"

namespace korbel_search {

// What became of the vector files when the index was opened.
enum class Vektorstand : std::uint8_t {
  Neu,        // in memory, or no vector file (of the older form: one of its two files missing)
  Geladen,    // the vectors and their key map read
  Verworfen,  // the files were there but unusable, or the width was changed since
};

// "neu", "geladen", "verworfen" (the status report's word).
std::string_view wort(Vektorstand stand);

// One result of a vector search: the document key and the cosine similarity (1 = same direction).
struct Hit {
  std::string key;
  float score = 0;
  friend bool operator==(const Hit&, const Hit&) = default;
};

inline constexpr std::string_view vektordatei = "vektoren.usearch";
// The key map's own file, written by older versions only; removed at the first save.
inline constexpr std::string_view schluesseldatei = "vektoren.schluessel.json";
// Between the library's part of the vector file and the key map.
inline constexpr std::string_view zuordnungsmarke = "\nkorbel-vektorschluessel/1\n";

// The most values per vector (the embeddings client's limit).
inline constexpr std::uint64_t hoechste_vektorbreite = korbel_agent::einbetten::hoechste_breite;

// Unsaved changes after which `sichern(false)` writes the files.
inline constexpr std::uint64_t sicherungsschwelle = 5000;

class Vektorindex {
 public:
  // An empty index of `breite` values per vector (quantisation 0: 32-bit floats, the only one offered; at most
  // hoechste_vektorbreite) with room for 1024 vectors; with a directory, the vectors saved there are loaded.
  static std::expected<Vektorindex, SearchError> oeffnen(std::optional<std::filesystem::path> verzeichnis,
                                                         std::uint64_t breite, std::uint8_t quantisierung);

  Vektorindex(Vektorindex&&) noexcept;
  Vektorindex& operator=(Vektorindex&&) noexcept;
  ~Vektorindex();

  // Stores the vector under the key, replacing one stored before (which keeps its vector key). Counts one unsaved
  // change even when it fails; a vector of another length than the width fails with Dimension.
  std::expected<void, SearchError> put_vector(std::string_view key, std::span<const float> vektor);
  // As put_vector, but a vector of the wrong length changes nothing at all.
  std::expected<void, SearchError> attach_embedding(std::string_view key, std::span<const float> vektor);
  // Drops the key's vector, if it has one (one unsaved change).
  void entfernen(std::string_view key);
  // The `k` nearest vectors that belong to a document, nearest first.
  std::expected<std::vector<Hit>, SearchError> vector_search(std::span<const float> anfrage, std::size_t k) const;
  std::uint64_t vector_count() const;

  // Writes the vector file through its ".neu" sibling; nothing without a directory.
  std::expected<void, SearchError> vektoren_sichern();
  // Saves when forced and anything changed, or when the threshold of unsaved changes is reached; true if it did.
  std::expected<bool, SearchError> sichern(bool erzwingen);
  // A new width empties the index and saves at once; 0 or the present width changes nothing (false), a width
  // beyond hoechste_vektorbreite is refused.
  std::expected<bool, SearchError> vektorbreite_setzen(std::uint64_t breite);

  std::uint64_t vektorbreite() const;
  Vektorstand vektorstand() const;
  std::uint64_t ungesicherte_aenderungen() const;
  // The library key that holds the document's vector, if any.
  std::optional<std::uint64_t> vektorschluessel(std::string_view key) const;

 private:
  struct Zustand;
  explicit Vektorindex(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> z_;
};

}  // namespace korbel_search
