#include "hoeren/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hoeren/testhilfe.hpp"

namespace korbel_hoeren {
namespace {

using Bytes = std::vector<std::uint8_t>;

void u16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void u32(Bytes& b, std::uint32_t v) {
  u16(b, v & 0xffff);
  u16(b, v >> 16);
}
void chunk(Bytes& b, const char* id, const Bytes& inhalt, std::uint32_t groesse) {
  b.insert(b.end(), id, id + 4);
  u32(b, groesse);
  b.insert(b.end(), inhalt.begin(), inhalt.end());
}
void chunk(Bytes& b, const char* id, const Bytes& inhalt) {
  chunk(b, id, inhalt, static_cast<std::uint32_t>(inhalt.size()));
  if (inhalt.size() % 2) b.push_back(0);
}
Bytes fmt_inhalt(std::uint16_t kanaele, std::uint32_t rate, std::uint16_t bits) {
  Bytes f;
  u16(f, 1);  // PCM
  u16(f, kanaele);
  u32(f, rate);
  u32(f, rate * kanaele * bits / 8);
  u16(f, kanaele * bits / 8);
  u16(f, bits);
  return f;
}
Bytes riff(const Bytes& chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  u32(b, static_cast<std::uint32_t>(chunks.size() + 4));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
Bytes wav(std::uint16_t kanaele, std::uint32_t rate, std::uint16_t bits, const Bytes& daten) {
  Bytes c;
  chunk(c, "fmt ", fmt_inhalt(kanaele, rate, bits));
  chunk(c, "data", daten);
  return riff(c);
}

std::string fehlertext(const Bytes& b) {
  auto r = pcm_aus_wav(b);
  return r ? std::string("(angenommen)") : r.error().text();
}

TEST(Wav, ReadsLittleEndianSignedSamplesAndIgnoresATrailingOddByte) {
  const Bytes daten = {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x40, 0x12};
  auto s = pcm_aus_wav(wav(1, 16000, 16, daten));
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(*s, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f}));
}

TEST(Wav, RefusesWrongFormatsInOrderWithTheirTexts) {
  const Bytes fmt16 = fmt_inhalt(1, 16000, 16);
  const Bytes nur_kopf = riff({});
  Bytes kurzes_fmt;
  chunk(kurzes_fmt, "fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14));
  chunk(kurzes_fmt, "data", {1, 2});
  Bytes ohne_fmt;
  chunk(ohne_fmt, "data", {1, 2});
  const struct {
    const char* fall;
    Bytes datei;
    std::string text;
  } faelle[] = {
      {"44,1 kHz", wav(1, 44100, 16, {1, 2}), "Die Aufnahme ist unbrauchbar: sie hat 44100 Hz statt 16000 Hz"},
      {"Stereo", wav(2, 16000, 16, {1, 2, 3, 4}), "Die Aufnahme ist unbrauchbar: sie hat 2 Kanäle statt einem"},
      {"8 Bit", wav(1, 16000, 8, {1, 2}), "Die Aufnahme ist unbrauchbar: sie hat 8 Bit statt 16"},
      {"Rate vor Kanälen", wav(2, 8000, 8, {1, 2}), "Die Aufnahme ist unbrauchbar: sie hat 8000 Hz statt 16000 Hz"},
      {"fmt mit 14 Bytes", riff(kurzes_fmt), "Die Aufnahme ist unbrauchbar: sie hat 0 Hz statt 16000 Hz"},
      {"ohne fmt", riff(ohne_fmt), "Die Aufnahme ist unbrauchbar: sie hat 0 Hz statt 16000 Hz"},
      {"nur der Kopf", nur_kopf, "Die Aufnahme ist unbrauchbar: sie hat 0 Hz statt 16000 Hz"},
      {"leer", {}, "Die Aufnahme ist unbrauchbar: das ist keine WAV-Datei"},
      {"11 Bytes", Bytes(nur_kopf.begin(), nur_kopf.begin() + 11),
       "Die Aufnahme ist unbrauchbar: das ist keine WAV-Datei"},
      {"RIFX",
       [] {
         auto b = wav(1, 16000, 16, {1, 2});
         b[3] = 'X';
         return b;
       }(),
       "Die Aufnahme ist unbrauchbar: das ist keine WAV-Datei"},
      {"AVI",
       [] {
         auto b = wav(1, 16000, 16, {1, 2});
         std::memcpy(b.data() + 8, "AVI ", 4);
         return b;
       }(),
       "Die Aufnahme ist unbrauchbar: das ist keine WAV-Datei"},
      {"ohne data",
       [] {
         Bytes c;
         chunk(c, "fmt ", fmt_inhalt(1, 16000, 16));
         return riff(c);
       }(),
       "Die Aufnahme ist leer."},
      {"data leer", wav(1, 16000, 16, {}), "Die Aufnahme ist leer."},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlertext(f.datei), f.text) << f.fall;
}

TEST(Wav, SingleDataByteGivesNoSamples) {
  auto s = pcm_aus_wav(wav(1, 16000, 16, {0x7f}));
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->empty());
}

TEST(Wav, WalksChunksWithPaddingAndKeepsTheLastOfAKind) {
  Bytes c;
  chunk(c, "LIST", {'a', 'b', 'c'});  // odd size: one pad byte follows
  chunk(c, "fmt ", fmt_inhalt(2, 44100, 16));
  chunk(c, "data", {0x00, 0x01});
  chunk(c, "fmt ", fmt_inhalt(1, 16000, 16));
  chunk(c, "data", {0x00, 0x40, 0x00, 0xc0});
  auto s = pcm_aus_wav(riff(c));
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(*s, (std::vector<float>{0.5f, -0.5f}));
}

TEST(Wav, DataRunningPastTheEndUsesTheBytesThatAreThere) {
  Bytes c;
  chunk(c, "fmt ", fmt_inhalt(1, 16000, 16));
  chunk(c, "data", {0x00, 0x40, 0x00}, 0xfffffff0u);
  auto s = pcm_aus_wav(riff(c));
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(*s, (std::vector<float>{0.5f}));
}

TEST(Wav, RefusesRecordingsLongerThanTheLimit) {
  Bytes daten((hoechste_samples + 1) * 2, 0);
  EXPECT_EQ(fehlertext(wav(1, 16000, 16, daten)), "Die Aufnahme ist unbrauchbar: sie dauert länger als 10 Minuten");
  daten.resize(hoechste_samples * 2);
  auto s = pcm_aus_wav(wav(1, 16000, 16, daten));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size(), hoechste_samples);
}

TEST(Wav, TruncatedAndCorruptedFilesNeverReadOutOfBounds) {
  Bytes c;
  chunk(c, "LIST", {'x'});
  chunk(c, "fmt ", fmt_inhalt(1, 16000, 16));
  chunk(c, "data", {1, 2, 3, 4, 5, 6});
  const Bytes gut = riff(c);
  for (std::size_t n = 0; n <= gut.size(); ++n) {
    // Each prefix is decoded into its own allocation, so the sanitizer sees any read past its end.
    const Bytes teil(gut.begin(), gut.begin() + static_cast<std::ptrdiff_t>(n));
    auto s = pcm_aus_wav(teil);
    if (s) {
      EXPECT_LE(s->size() * 2, n);
    }
  }
  for (const auto& v : test::verdorbene(gut, 2000)) (void)pcm_aus_wav(v);
}

}  // namespace
}  // namespace korbel_hoeren
