#pragma once
// An Office package (a ZIP archive of XML parts) opened from bytes in memory under the reader limits. Parts are
// handed out by exact name, each read bounded by what the package may still unpack; nothing is ever written to
// disk, followed or executed.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dokument/grenzen.hpp"
#include "dokument/modell.hpp"

struct zip;

namespace korbel_dokument::paket {

class Paket {
 public:
  static std::expected<Paket, Fehler> oeffnen(std::string datei, const Grenzen& grenzen);

  // The part's bytes; every successful read counts toward the package's unpacked total.
  std::expected<std::string, Fehler> teil(std::string_view name);
  // Entry names beginning with `praefix`, byte for byte, in archive order.
  std::vector<std::string> namen_mit(std::string_view praefix) const;
  bool hat(std::string_view name) const;
  // Counts "makros" once when the package holds a macro project (never read).
  void makros_vermerken(Warnkorb& korb) const;

  std::uint64_t entpackt() const { return entpackt_; }

 private:
  struct Schliesser {
    void operator()(zip* z) const;
  };
  Paket() = default;
  std::unique_ptr<std::string> datei_;  // the archive reads these bytes in place; kept at a fixed address
  std::unique_ptr<zip, Schliesser> archiv_;
  std::vector<std::string> namen_;
  Grenzen grenzen_{};
  std::uint64_t entpackt_ = 0;
};

// Whether a part name is one a document could give (no absolute path, drive, "." or ".." segment, NUL).
bool name_zulaessig(std::string_view name);

}  // namespace korbel_dokument::paket
