#pragma once
// Test documents made on the spot: a small ZIP writer over libzip and the frame parts of a Word document and a
// workbook, so that each test states only the XML it is about.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_dokument::testpaket {

struct Eintrag {
  std::string name;
  std::string inhalt;
  bool gepackt = true;  // deflate, else stored
};

inline std::string zip_bauen(const std::vector<Eintrag>& eintraege) {
  zip_error_t fehler;
  zip_error_init(&fehler);
  zip_source_t* ziel = zip_source_buffer_create(nullptr, 0, 0, &fehler);
  if (ziel == nullptr) throw std::runtime_error("zip_source_buffer_create");
  zip_source_keep(ziel);
  zip_t* archiv = zip_open_from_source(ziel, ZIP_TRUNCATE, &fehler);
  if (archiv == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const auto& e : eintraege) {
    zip_source_t* q = zip_source_buffer(archiv, e.inhalt.data(), e.inhalt.size(), 0);
    const zip_int64_t i = zip_file_add(archiv, e.name.c_str(), q, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(archiv));
    zip_set_file_compression(archiv, static_cast<zip_uint64_t>(i), e.gepackt ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  if (zip_close(archiv) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(archiv));
  std::string aus;
  if (zip_source_open(ziel) != 0) throw std::runtime_error("zip_source_open");
  char puffer[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(ziel, puffer, sizeof puffer);
    if (n <= 0) break;
    aus.append(puffer, static_cast<std::size_t>(n));
  }
  zip_source_close(ziel);
  zip_source_free(ziel);
  zip_error_fini(&fehler);
  return aus;
}

inline constexpr std::string_view kTypen =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

// A Word document whose body holds `rumpf`; `weitere` are added as they are.
inline std::string docx(std::string_view rumpf, std::vector<Eintrag> weitere = {}) {
  std::vector<Eintrag> e{
      {"[Content_Types].xml", std::string(kTypen)},
      {"word/document.xml",
       std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                   R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
           std::string(rumpf) + "</w:body></w:document>"}};
  for (auto& w : weitere) e.push_back(std::move(w));
  return zip_bauen(e);
}

// One paragraph with the given runs (each a run's inner XML).
inline std::string absatz(std::string_view innen) { return "<w:p>" + std::string(innen) + "</w:p>"; }

inline constexpr std::string_view kMappenKopf =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
inline constexpr std::string_view kMappenFuss = "</sheetData></worksheet>";

inline std::string blatt(std::string_view zeilen) {
  return std::string(kMappenKopf) + std::string(zeilen) + std::string(kMappenFuss);
}

inline std::string arbeitsmappe(const std::vector<std::string>& namen) {
  std::string aus =
      R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  for (std::size_t i = 0; i < namen.size(); ++i) {
    aus += "<sheet name=\"" + namen[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
           std::to_string(i + 1) + "\"/>";
  }
  return aus + "</sheets></workbook>";
}

// A workbook with one sheet per entry of `blaetter` (the sheet's rows as XML), named "Eins", "Zwei", …
inline std::string xlsx(const std::vector<std::string>& blaetter, std::vector<Eintrag> weitere = {}) {
  static const char* const kNamen[] = {"Eins", "Zwei", "Drei", "Vier", "Fünf"};
  std::vector<std::string> namen;
  std::vector<Eintrag> e{{"[Content_Types].xml", std::string(kTypen)}};
  for (std::size_t i = 0; i < blaetter.size(); ++i) {
    namen.emplace_back(kNamen[i % 5]);
    e.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", blatt(blaetter[i])});
  }
  e.push_back({"xl/workbook.xml", arbeitsmappe(namen)});
  for (auto& w : weitere) e.push_back(std::move(w));
  return zip_bauen(e);
}

inline std::string gemeinsame(const std::vector<std::string>& texte) {
  std::string aus = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (const auto& t : texte) aus += "<si><t>" + t + "</t></si>";
  return aus + "</sst>";
}

}  // namespace korbel_dokument::testpaket
