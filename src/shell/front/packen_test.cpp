#include "shell/front/packen.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace korbel::front {
namespace {

/// `gepackt` unpacked, when it is exactly one whole gzip member with nothing after it; else "<kaputt>".
std::string entpacken(const std::string& gepackt) {
  z_stream strom{};
  EXPECT_EQ(inflateInit2(&strom, MAX_WBITS + 16), Z_OK);
  strom.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gepackt.data()));
  strom.avail_in = static_cast<uInt>(gepackt.size());
  std::string aus;
  char puffer[16384];
  int r = Z_OK;
  while (r == Z_OK) {
    strom.next_out = reinterpret_cast<Bytef*>(puffer);
    strom.avail_out = sizeof puffer;
    r = inflate(&strom, Z_NO_FLUSH);
    aus.append(puffer, sizeof puffer - strom.avail_out);
  }
  const bool ganz = r == Z_STREAM_END && strom.avail_in == 0;
  inflateEnd(&strom);
  return ganz ? aus : "<kaputt>";
}

/// A JSON-like text that does not shrink to nothing: rows with running numbers.
std::string zeilen(std::size_t anzahl) {
  std::string aus;
  for (std::size_t i = 0; i < anzahl; ++i) {
    aus +=
        R"({"id":"AAMk)" + std::to_string(i * 7919) + R"(","subject":"Angebot Halle Süd )" + std::to_string(i) + "\"},";
  }
  return aus;
}

TEST(Packen, TeileWerdenAlsEinGanzesGepackt) {
  const std::string gross = zeilen(40000);  // megabytes, here and there beside empty parts
  for (const auto& teile : std::vector<std::vector<std::string>>{
           {},
           {""},
           {"", "", ""},
           {"{\"ok\":", "[1,2,3]", "}"},
           {"", "mitte", ""},
           {"{\"ok\":", gross, "}"},
           {gross, "", gross},
       }) {
    std::string ganz;
    for (const auto& t : teile) ganz += t;
    std::string gepackt;
    switch (teile.size()) {
      case 0: gepackt = gzip_packen(std::string_view()); break;
      case 1: gepackt = gzip_packen(teile[0]); break;
      default: gepackt = gzip_packen({teile[0], teile[1], teile[2]}); break;
    }
    EXPECT_EQ(entpacken(gepackt), ganz) << teile.size() << " Teile, " << ganz.size() << " Bytes";
  }
}

TEST(Packen, StueckeErgebenZusammenDenGanzenText) {
  std::string rumpf = zeilen(50000);
  rumpf.resize(2'400'000);  // with head and foot 4.6 half-megabytes
  struct Fall {
    std::string_view kopf, rumpf, fuss;
    std::size_t stueck, hoechstens;
    std::size_t stuecke;
  };
  for (const auto& f : std::vector<Fall>{
           {R"({"ok":)", rumpf, "}", 512 * 1024, 8, 5},  // about a piece each half megabyte
           {R"({"ok":)", rumpf, "}", 64 * 1024, 8, 8},   // never more pieces than allowed
           {R"({"err":)", "\"kurz\"", "}", 512 * 1024, 8, 1},
           {R"({"ok":)", "", "}", 512 * 1024, 8, 1},                 // an empty body still makes one piece
           {"", std::string_view(rumpf).substr(0, 3), "", 1, 8, 3},  // tiny pieces: one a byte
           {R"({"ok":)", rumpf, "}", 512 * 1024, 0, 1},              // no limit given: one piece
       }) {
    const auto stuecke = stueckweise_packen(f.kopf, f.rumpf, f.fuss, f.stueck, f.hoechstens);
    EXPECT_EQ(stuecke.size(), f.stuecke) << f.rumpf.size() << " Bytes in Stücken von " << f.stueck;
    std::string zusammen;
    for (const auto& s : stuecke) zusammen += entpacken(s);
    EXPECT_EQ(zusammen, std::string(f.kopf) + std::string(f.rumpf) + std::string(f.fuss));
  }
}

}  // namespace
}  // namespace korbel::front
