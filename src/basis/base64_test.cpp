#include "basis/base64.hpp"
#include "basis/sha256.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace b64 = korbel_basis::base64;
namespace hex = korbel_basis::hex;

TEST(Base64, Rfc4648Vektoren) {
  const std::vector<std::pair<std::string_view, std::string_view>> faelle = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [klar, kodiert] : faelle) {
    EXPECT_EQ(b64::kodieren(klar), kodiert);
    EXPECT_EQ(b64::dekodieren(kodiert), std::optional<std::string>(klar)) << kodiert;
  }
}

TEST(Base64, AlphabeteUndAuffuellung) {
  const std::string bytes("\xFB\xFF\xBF", 3);
  EXPECT_EQ(b64::kodieren(bytes), "+/+/");
  EXPECT_EQ(b64::kodieren(bytes, {.alphabet = b64::Alphabet::url}), "-_-_");
  EXPECT_EQ(b64::kodieren("f", {.alphabet = b64::Alphabet::url, .auffuellen = false}), "Zg");
  EXPECT_EQ(b64::dekodieren("-_-_", {.alphabet = b64::Alphabet::url}), bytes);
  EXPECT_EQ(b64::dekodieren("-_-_"), std::nullopt);
  EXPECT_EQ(b64::dekodieren("+/+/", {.alphabet = b64::Alphabet::url}), std::nullopt);

  const b64::Dekodieroptionen ohne{.alphabet = b64::Alphabet::url, .auffuellung = b64::Auffuellung::verboten};
  EXPECT_EQ(b64::dekodieren("Zg", ohne), "f");
  EXPECT_EQ(b64::dekodieren("Zg==", ohne), std::nullopt);
  const b64::Dekodieroptionen egal{.auffuellung = b64::Auffuellung::beliebig};
  EXPECT_EQ(b64::dekodieren("Zg", egal), "f");
  EXPECT_EQ(b64::dekodieren("Zg==", egal), "f");
  EXPECT_EQ(b64::dekodieren("Zg=", egal), std::nullopt);
}

TEST(Base64, StrengeAblehnung) {
  for (std::string_view schlecht : {"Zg", "Zg=", "Zg===", "Z===", "Zm9", "Z", "Zm9vY", "Zm=v", "=Zm9",
                                    "Zh==", "Zm9=", "Zm9w=", "Zm 9v", "Zm9v\n", "Zm9v!", "Zm9v\xC3\xA4", "====",
                                    // a bad character at each place of a whole group
                                    "!m9vYmFy", "Z!9vYmFy", "Zm!vYmFy", "Zm9!YmFy", "Zm9v\x80mFy", "Zm9vYmF\xFF"}) {
    EXPECT_EQ(b64::dekodieren(schlecht), std::nullopt) << schlecht;
  }
  // Readers of mail take the last digit's unused bits as they come.
  const b64::Dekodieroptionen nachsichtig{.auffuellung = b64::Auffuellung::beliebig, .restbits_pruefen = false};
  EXPECT_EQ(b64::dekodieren("Zh==", nachsichtig), "f");
  EXPECT_EQ(b64::dekodieren("Zm9", nachsichtig), "fo");
  EXPECT_EQ(b64::dekodieren("Zm9vYmF", nachsichtig), "fooba");
  EXPECT_EQ(b64::dekodieren("Zm9vY", nachsichtig), std::nullopt);
}

TEST(Base64, LeerraumIgnorieren) {
  const b64::Dekodieroptionen locker{.leerraum_ignorieren = true};
  EXPECT_EQ(b64::dekodieren("Zm9v\r\nYmFy\n", locker), "foobar");
  EXPECT_EQ(b64::dekodieren(" Zm9v Yg= =\t", locker), "foob");
  EXPECT_EQ(b64::dekodieren("  \n", locker), "");
  EXPECT_EQ(b64::dekodieren("Zm9v\xC2\xA0", locker), std::nullopt);  // only ASCII white space is skipped
}

TEST(Base64, AlleBytewerteHinUndZurueck) {
  std::string alle;
  for (int i = 0; i < 256; ++i) alle += static_cast<char>(i);
  for (std::size_t n = 0; n <= alle.size(); n += 37) {
    const std::string teil = alle.substr(0, n);
    EXPECT_EQ(b64::dekodieren(b64::kodieren(teil)), teil);
    EXPECT_EQ(hex::dekodieren(hex::kodieren(teil)), teil);
  }
}

TEST(Hex, KodierenUndDekodieren) {
  EXPECT_EQ(hex::kodieren(std::string("\x00\x7F\xAB\xFF", 4)), "007fabff");
  EXPECT_EQ(hex::dekodieren("007FabFF"), std::string("\x00\x7F\xAB\xFF", 4));
  EXPECT_EQ(hex::dekodieren(""), "");
  for (std::string_view schlecht : {"0", "0g", "zz", "0 "})
    EXPECT_EQ(hex::dekodieren(schlecht), std::nullopt) << schlecht;
}

TEST(Sha256, Testvektoren) {
  namespace sha = korbel_basis::sha256;
  EXPECT_EQ(sha::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha::hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const auto d = sha::hash("abc");
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
  EXPECT_EQ(sha::als_bytes(d).size(), 32u);
}
