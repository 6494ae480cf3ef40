// Benchmark of the document viewer's readers: a Word document and a workbook of about 64 MiB and an 8 MiB text
// file, each read and written as the command's JSON answer; then small hostile files that expand to the limits
// (millions of empty paragraphs, padded rows in thousands of sheets, millions of empty shared strings, text nodes
// above 10 MB), also read as a tool reads them, into a JSON value tree. The file is made before the child process
// starts; every case runs in a child of its own, so the peak memory it reports is that case's alone (the input
// included).
//   dokument_bench [WIEDERHOLUNGEN]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dokument/docx.hpp"
#include "dokument/grenzen.hpp"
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

// A Word document whose body is `stueck` repeated until the part is just below the 64 MiB part limit.
std::string docx_voll(std::string_view anfang, std::string_view stueck, std::string_view ende) {
  const std::string kopf = "<w:document xmlns:w=\"w\"><w:body>", fuss = "</w:body></w:document>";
  std::string teil = kopf + std::string(anfang);
  const std::size_t grenze = 64 * MiB - fuss.size() - ende.size();
  teil.reserve(64 * MiB);
  while (teil.size() + stueck.size() <= grenze) teil += stueck;
  teil += ende;
  teil += fuss;
  return tp::zip_bauen({{"word/document.xml", teil}});
}

// Shared strings, sheet parts and styles of a workbook, packed.
std::string xlsx_aus(const std::vector<std::string>& blaetter, std::vector<tp::Eintrag> weitere = {}) {
  return tp::xlsx(blaetter, std::move(weitere));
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
  // Made here, so that what it took to build the file does not count; the child shares the finished bytes.
  const std::string datei = bauen();
  const pid_t kind = fork();
  if (kind == 0) {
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
        "%-16s Datei %7.2f MiB  bestes %8.1f ms  Antwort %7.2f MiB  Speicher vor dem Lesen %5ld MiB, Spitze %5ld "
        "MiB\n",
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

  // Small hostile files.
  const auto docx_lesen = [&](std::string d) {
    auto r = dok::docx::lesen(std::move(d), grenzen);
    return r ? als_json(*r) : 0;
  };
  const auto xlsx_lesen = [&](std::string d) {
    auto r = dok::xlsx::lesen(std::move(d), grenzen);
    return r ? als_json(*r) : 0;
  };
  const auto leere_absaetze = [] { return docx_voll("", "<w:p/>", ""); };
  fall("docx-leer", leere_absaetze, docx_lesen, runden);
  fall(
      "docx-laeufe",
      [] {
        return docx_voll("<w:p>", "<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r>", "</w:p>");
      },
      docx_lesen, runden);
  fall(
      "docx-zellen", [] { return docx_voll("<w:tbl>", "<w:tr><w:tc/></w:tr>", "</w:tbl>"); }, docx_lesen, runden);
  fall(
      "docx-textknoten",
      [] { return tp::docx("<w:p><w:r><w:t>" + std::string(11'000'000, 'x') + "</w:t></w:r></w:p>"); }, docx_lesen,
      runden);
  fall(
      "xlsx-zeilen",
      [] { return xlsx_aus(std::vector<std::string>(4'000, R"(<row r="20000"><c r="A20000"><v>1</v></c></row>)")); },
      xlsx_lesen, runden);
  fall(
      "xlsx-texte",
      [] {
        std::string sst = "<sst>";
        sst.reserve(64 * MiB);
        while (sst.size() + 12 < 64 * MiB) sst += "<si/>";
        return xlsx_aus({R"(<row><c t="s"><v>1</v></c></row>)"}, {{"xl/sharedStrings.xml", sst + "</sst>"}});
      },
      xlsx_lesen, runden);
  fall(
      "xlsx-langtext",
      [] {
        std::string zeilen;
        for (int r = 1; r <= 20'000; ++r) {
          zeilen += "<row>";
          for (int c = 0; c < 25; ++c) zeilen += R"(<c t="s"><v>0</v></c>)";
          zeilen += "</row>";
        }
        return xlsx_aus({zeilen}, {{"xl/sharedStrings.xml", tp::gemeinsame({std::string(32'767, 'x')})}});
      },
      xlsx_lesen, runden);
  fall(
      "xlsx-stile",
      [] {
        std::string formate, stile;
        for (int i = 0; i < 100'000; ++i) {
          formate += "<numFmt numFmtId=\"" + std::to_string(1'000 + i) + "\" formatCode=\"dd.mm.yyyy\"/>";
          stile += "<xf numFmtId=\"" + std::to_string(1'000 + i) + "\"/>";
        }
        return xlsx_aus({R"(<row><c s="1"><v>45306</v></c></row>)"},
                        {{"xl/styles.xml", "<styleSheet><numFmts>" + formate + "</numFmts><cellXfs>" + stile +
                                               "</cellXfs></styleSheet>"}});
      },
      xlsx_lesen, runden);
  // As a tool reads them: under the tool limits, into a value tree.
  const dok::Grenzen werkzeug = dok::werkzeug_grenzen();
  fall(
      "baum-docx-leer", leere_absaetze,
      [&](std::string d) {
        auto r = dok::docx::lesen(std::move(d), werkzeug);
        if (!r) return std::size_t{0};
        dok::json::Schreiber s;
        dok::json::schreiben(s, *r);
        const std::string kompakt = std::move(s).ergebnis();
        const auto baum = dok::json::als_wert(kompakt);
        return baum.is_object() ? kompakt.size() : 0;
      },
      runden);
  return 0;
}
