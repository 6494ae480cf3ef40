#pragma once
// The fixed limits of the document readers, built fresh by the viewer for every file it reads. Together they bound
// what a small file can expand to: the answer stays below 64 MiB of JSON however the file is made.
#include <cstdint>

namespace korbel_dokument {

struct Grenzen {
  std::uint64_t datei = 67'108'864;             // largest input file
  std::uint64_t entpackt_gesamt = 268'435'456;  // unpacked bytes over all parts read from one package
  std::uint64_t eintraege = 4'096;              // entries in a package
  std::uint64_t teil = 67'108'864;              // unpacked size of one part
  std::uint64_t tiefe = 100;                    // element nesting in an XML part
  std::uint64_t text = 8'388'608;               // text shown, in bytes of UTF-8 (a workbook's sheet names too)
  std::uint64_t bloecke = 50'000;               // blocks before a table is refused
  std::uint64_t zellen = 500'000;               // cells over all sheets of a workbook; an empty row counts as one
  std::uint64_t elemente = 500'000;             // paragraphs, runs, table rows and cells of a Word document
};

// The same limits for answers that become a JSON value tree (tool and agent answers): a tree costs about ten times
// its compact text, so fewer elements and cells are read.
constexpr Grenzen werkzeug_grenzen() {
  Grenzen g;
  g.zellen = 50'000;
  g.elemente = 50'000;
  return g;
}

// Bytes in whole MiB, rounded down, as the size messages show them.
constexpr std::uint64_t mib(std::uint64_t bytes) { return bytes / 1'048'576; }

}  // namespace korbel_dokument
