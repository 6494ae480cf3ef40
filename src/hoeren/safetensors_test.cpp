#include "hoeren/safetensors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "hoeren/probemodell.hpp"
#include "hoeren/testhilfe.hpp"

namespace korbel_hoeren {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file from a header text and a data section.
Bytes datei(const std::string& kopf, std::size_t datenlaenge, std::uint64_t kopflaenge) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(kopflaenge >> (8 * i)));
  b.insert(b.end(), kopf.begin(), kopf.end());
  b.resize(b.size() + datenlaenge, 0);
  return b;
}
Bytes datei(const std::string& kopf, std::size_t datenlaenge) { return datei(kopf, datenlaenge, kopf.size()); }

std::string fehler(const Bytes& b) {
  auto r = safetensors_kopf(b);
  return r ? std::string("(angenommen)") : r.error();
}

TEST(Safetensors, ConvertsF32F16AndBf16ToFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> werte = {1.0f, -2.5f, 0.5f, -0.0f, 65504.0f, std::ldexp(1.0f, -24), inf, -inf};
  for (const char* typ : {"F32", "F16", "BF16"}) {
    std::vector<float> erwartet = werte;
    if (std::string(typ) == "BF16") erwartet[4] = 65536.0f;  // 65504 needs more mantissa than bf16 has
    const auto b = bytes(probe::safetensors_bytes({{"w", {2, 4}, werte}}, typ));
    auto kopf = safetensors_kopf(b);
    ASSERT_TRUE(kopf.has_value()) << kopf.error();
    const Tensor& t = kopf->at("w");
    EXPECT_EQ(t.zahltyp, typ);
    EXPECT_EQ(t.form, (std::vector<std::uint64_t>{2, 4}));
    auto f = als_f32("w", t);
    ASSERT_TRUE(f.has_value()) << f.error();
    EXPECT_EQ(*f, erwartet) << typ;
    EXPECT_TRUE(std::signbit((*f)[3])) << typ;
  }
}

TEST(Safetensors, ConvertsHalfNaNAndSubnormals) {
  // Half bit patterns: quiet NaN, largest subnormal, smallest normal.
  const Bytes daten = {0x00, 0x7e, 0xff, 0x03, 0x00, 0x04};
  const std::string kopf = R"({"h":{"dtype":"F16","shape":[3],"data_offsets":[0,6]}})";
  auto b = datei(kopf, 0);
  b.insert(b.end(), daten.begin(), daten.end());
  auto t = safetensors_kopf(b);
  ASSERT_TRUE(t.has_value()) << t.error();
  auto f = als_f32("h", t->at("h"));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(std::isnan((*f)[0]));
  EXPECT_EQ((*f)[1], 1023.0f * std::ldexp(1.0f, -24));
  EXPECT_EQ((*f)[2], std::ldexp(1.0f, -14));
}

TEST(Safetensors, EmptyTensorsOfEveryTypeReadAsNoFloats) {
  // A tensor with no elements has no data, down to a null span.
  for (const char* typ : {"F32", "F16", "BF16"}) {
    auto f = als_f32("leer", Tensor{typ, {0}, {}});
    ASSERT_TRUE(f.has_value()) << typ;
    EXPECT_TRUE(f->empty()) << typ;
  }
  const auto b = datei(R"({"leer":{"dtype":"F32","shape":[0,3],"data_offsets":[0,0]}})", 0);
  auto kopf = safetensors_kopf(b);
  ASSERT_TRUE(kopf.has_value()) << kopf.error();
  auto f = als_f32("leer", kopf->at("leer"));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->empty());
}

TEST(Safetensors, RefusesHostileHeaders) {
  const std::string ok = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  const struct {
    const char* fall;
    Bytes datei;
    std::string text;
  } faelle[] = {
      {"leer", {}, "die Datei ist kürzer als ihr Kopf"},
      {"7 Bytes", Bytes(7, 0), "die Datei ist kürzer als ihr Kopf"},
      {"Kopf länger als Datei", datei(ok, 8, ok.size() + 9), "die Datei ist kürzer als ihr Kopf"},
      {"Kopflänge 2^64-1", datei(ok, 8, ~0ull), "der Kopf ist zu groß"},
      {"Kopf kein JSON", datei("{\"w\":", 0), "der Kopf ist unlesbar: EOF while parsing a value at line 1 column 5"},
      {"Kopf eine Liste", datei("[]", 0),
       "der Kopf ist unlesbar: invalid type: sequence, expected a map at line 1 column 0"},
      {"doppelter Name",
       datei(
           R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[0,0]},"w":{"dtype":"F32","shape":[0],"data_offsets":[0,0]}})",
           0),
       "der Kopf ist unlesbar: duplicate field `w` at line 1 column 58"},
      {"Ende hinter der Datei", datei(ok, 7), "„w“ liegt nicht in der Datei"},
      {"Anfang nach dem Ende", datei(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,4]}})", 8),
       "„w“ liegt nicht in der Datei"},
      {"drei Versätze", datei(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4,8]}})", 8),
       "„w“ liegt nicht in der Datei"},
      {"Form passt nicht", datei(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
       "„w“: 8 Bytes passen nicht zur Form [3] in F32"},
      {"Form läuft über", datei(R"({"w":{"dtype":"F16","shape":[4294967296,4294967296,4],"data_offsets":[0,0]}})", 0),
       "„w“: 0 Bytes passen nicht zur Form [4294967296, 4294967296, 4] in F16"},
      {"negativer Versatz", datei(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[-4,0]}})", 4),
       "der Kopf ist unlesbar: invalid value: integer `-4`, expected u64 at line 1 column 50"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehler(f.datei), f.text) << f.fall;
}

TEST(Safetensors, OtherNumberTypesLoadButAreNotReadAsFloats) {
  auto b = datei(R"({"__metadata__":{"format":"pt"},"i":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", 8);
  auto t = safetensors_kopf(b);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(als_f32("i", t->at("i")).error(), "„i“ hat den Zahltyp I64; lesbar sind F32, F16 und BF16");
}

TEST(Safetensors, TruncatedAndCorruptedFilesNeverReadOutOfBounds) {
  const auto gut = bytes(probe::safetensors_bytes({{"a", {2, 2}, {1, 2, 3, 4}}, {"b", {3}, {5, 6, 7}}}, "F16"));
  for (std::size_t n = 0; n <= gut.size(); ++n) {
    const Bytes teil(gut.begin(), gut.begin() + static_cast<std::ptrdiff_t>(n));
    auto t = safetensors_kopf(teil);
    if (!t) continue;
    for (const auto& [name, tensor] : *t) (void)als_f32(name, tensor);
  }
  for (const auto& v : test::verdorbene(gut, 3000)) {
    auto t = safetensors_kopf(v);
    if (!t) continue;
    for (const auto& [name, tensor] : *t) (void)als_f32(name, tensor);
  }
}

TEST(Safetensors, MappedWeightsCheckNamesAndShapesAndReadUnalignedData) {
  test::Testverzeichnis dir;
  // A header of odd length puts the F32 data off 4-byte alignment; it is copied then.
  const std::string kopf = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}} )";
  auto b = datei(kopf, 0);
  for (float x : {1.5f, -3.0f}) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&x);
    b.insert(b.end(), p, p + 4);
  }
  const auto pfad = dir.pfad() / "model.safetensors";
  std::ofstream(pfad, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  auto g = Gewichte::oeffnen(pfad);
  ASSERT_TRUE(g.has_value()) << g.error();
  const std::uint64_t form[] = {2};
  auto w = g->f32("w", form);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(std::vector<float>(w->begin(), w->end()), (std::vector<float>{1.5f, -3.0f}));
  const std::uint64_t falsch[] = {1, 2};
  EXPECT_EQ(g->f32("w", falsch).error(), "das Gewicht „w“ hat die Form [2] statt [1, 2]");
  EXPECT_EQ(g->f32("v", form).error(), "das Gewicht „v“ fehlt");
  EXPECT_EQ(Gewichte::oeffnen(dir.pfad() / "fehlt").error(), "No such file or directory");
}

}  // namespace
}  // namespace korbel_hoeren
