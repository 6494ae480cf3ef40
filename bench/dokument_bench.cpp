// Benchmark of the document viewer's readers: a Word document and a workbook of about 64 MiB and an 8 MiB text
// file, each read and written as the command's JSON answer. Every case runs in a child process of its own, so
// the peak memory it reports is that case's alone (the input included).
//   dokument_bench [WIEDERHOLUNGEN]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dokument/docx.hpp"
#include "dokument/klartext.hpp"
#include "dokument/testpaket.hpp"
#include "dokument/xlsx.hpp"

namespace {

namespace dok = korbel_dokument;
namespace tp = korbel_dokument::testpaket;

constexpr std::size_t MiB = 1'048'576;

// A stored (uncompressed) package, so that the file itself is as large as its parts.
std::string docx_bauen(std::size_t ziel) {
  std::string rumpf;
  rumpf.reserve(ziel + 4'096);
  for (int i = 0; rumpf.size() < ziel; ++i) {
    rumpf += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Absatz ";
    rumpf += std::to_string(i);
    rumpf +=
        ": Der Bericht über das Quartal liegt bei, mit Zahlen.</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
        "<w:t>fett</w:t></w:r></w:p>";
  }
  return tp::zip_bauen(
      {{"word/document.xml", "<w:document xmlns:w=\"w\"><w:body>" + rumpf + "</w:body></w:document>", false}});
}

std::string xlsx_bauen(std::size_t ziel) {
  std::string zeilen;
  zeilen.reserve(ziel + 4'096);
  for (int r = 1; zeilen.size() < ziel; ++r) {
    zeilen += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'Z'; ++c) {
      zeilen +=
          "<c r=\"" + std::string(1, c) + std::to_string(r) + "\"><v>" + std::to_string(r * 31 + c) + ".25</v></c>";
    }
    zeilen += "</row>";
  }
  return tp::zip_bauen({{"xl/worksheets/sheet1.xml", tp::blatt(zeilen), false}});
}

std::string text_bauen(std::size_t groesse) {
  std::string t;
  t.reserve(groesse);
  while (t.size() + 40 <= groesse) t += "Grüße aus Köln, Zeile für Zeile.\r\n";
  return t;
}

long spitze_kib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

template <class T>
std::size_t als_json(const T& wert) {
  dok::json::Schreiber s;
  dok::json::schreiben(s, wert);
  return s.ergebnis().size();
}

void fall(const char* name, const std::function<std::string()>& bauen,
          const std::function<std::size_t(std::string)>& lesen, int runden) {
  std::fflush(stdout);
  const pid_t kind = fork();
  if (kind == 0) {
    const std::string datei = bauen();
    const long vorher = spitze_kib();
    double beste = 1e9;
    std::size_t antwort = 0;
    for (int i = 0; i < runden; ++i) {
      std::string kopie = datei;
      const auto start = std::chrono::steady_clock::now();
      antwort = lesen(std::move(kopie));
      beste =
          std::min(beste, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf(
        "%-6s Datei %6.1f MiB  bestes %8.1f ms  Antwort %6.1f MiB  Speicher vor dem Lesen %6ld MiB, Spitze %6ld MiB\n",
        name, datei.size() / double(MiB), beste, antwort / double(MiB), vorher / 1024, spitze_kib() / 1024);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(kind, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runden = argc > 1 ? std::atoi(argv[1]) : 3;
  const dok::Grenzen grenzen;
  fall(
      "docx", [] { return docx_bauen(63 * MiB); },
      [&](std::string d) {
        auto r = dok::docx::lesen(std::move(d), grenzen);
        return r ? als_json(*r) : 0;
      },
      runden);
  fall(
      "xlsx", [] { return xlsx_bauen(63 * MiB); },
      [&](std::string d) {
        auto r = dok::xlsx::lesen(std::move(d), grenzen);
        return r ? als_json(*r) : 0;
      },
      runden);
  fall(
      "text", [] { return text_bauen(8 * MiB); },
      [&](std::string d) {
        auto r = dok::klartext::lesen(std::move(d), grenzen);
        return r ? als_json(*r) : 0;
      },
      runden);
  return 0;
}
