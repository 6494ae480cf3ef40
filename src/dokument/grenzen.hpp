#pragma once
// The fixed limits of the document readers, built fresh by the viewer for every file it reads.
#include <cstdint>

namespace korbel_dokument {

struct Grenzen {
  std::uint64_t datei = 67'108'864;             // largest input file
  std::uint64_t entpackt_gesamt = 268'435'456;  // unpacked bytes over all parts read from one package
  std::uint64_t eintraege = 4'096;              // entries in a package
  std::uint64_t teil = 67'108'864;              // unpacked size of one part
  std::uint64_t tiefe = 100;                    // element nesting in an XML part
  std::uint64_t text = 8'388'608;               // text, in bytes of UTF-8
  std::uint64_t bloecke = 50'000;               // blocks before a table is refused
  std::uint64_t zellen = 500'000;               // cells over all sheets of a workbook
};

// Bytes in whole MiB, rounded down, as the size messages show them.
constexpr std::uint64_t mib(std::uint64_t bytes) { return bytes / 1'048'576; }

}  // namespace korbel_dokument
