#include "core/suchanfrage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_core::suchanfrage {
namespace {

// The groups as text: an address in angle brackets with its words joined by blanks.
std::vector<std::string> lesbar(std::string_view anfrage) {
  std::vector<std::string> aus;
  for (const auto& g : glieder(anfrage)) {
    std::string t;
    for (const auto w : g.woerter) t += (t.empty() ? "" : " ") + std::string(w);
    aus.push_back(g.adresse ? "<" + t + ">" : t);
  }
  return aus;
}

TEST(Suchanfrage, WoerterUndAdressen) {
  struct Fall {
    const char* anfrage;
    std::vector<std::string> erwartet;
  };
  const Fall faelle[] = {
      {"", {}},
      {"--- ?!", {}},
      {"Lieferung 12/2024 - ab?", {"Lieferung", "12", "2024", "ab"}},
      {"absender5@example.org", {"<absender5 example org>"}},
      {"Rechnung von <anna.berg@firma-x.de>, bitte", {"Rechnung", "von", "<anna berg firma x de>", "bitte"}},
      {"max_muster+neu@post.at.", {"<max muster neu post at>"}},
      {"Jürgen.Weiß@bäckerei.de", {"<Jürgen Weiß bäckerei de>"}},
      // While typing: no word after the at sign yet, so no address.
      {"absender5@", {"absender5"}},
      {"@firma.de", {"firma", "de"}},
      // Joins other than the one character make no address.
      {"anna @ firma.de", {"anna", "firma", "de"}},
      {"anna@@firma.de", {"anna", "firma", "de"}},
      {"Mail:anna@firma.de", {"Mail", "<anna firma de>"}},
      {"E-Mail-Adresse", {"E", "Mail", "Adresse"}},
      // Ill-formed UTF-8 separates words.
      {"ab\xff@cd", {"ab", "cd"}},
  };
  for (const auto& f : faelle) EXPECT_EQ(lesbar(f.anfrage), f.erwartet) << f.anfrage;
}

std::string mal(std::string_view stueck, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += stueck;
  return s;
}

// Whatever is pasted, the search looks for the distinct words of its beginning: the cost follows the bounds, and a
// pasted paragraph still searches by its first words.
TEST(Suchanfrage, BegrenztWieEinSorgfaeltigerClient) {
  std::string viele;  // w0 … w99
  for (int i = 0; i < 100; ++i) viele += "w" + std::to_string(i) + " ";
  std::vector<std::string> erste32;
  for (std::size_t i = 0; i < kHoechstGlieder; ++i) erste32.push_back("w" + std::to_string(i));
  const std::string lang(kHoechstZeichen - 5, 'a');
  struct Fall {
    std::string anfrage;
    std::vector<std::string> erwartet;
  };
  const Fall faelle[] = {
      {mal("ab ", 3'500), {"ab"}},
      {mal("Rechnung ", 10'000), {"Rechnung"}},
      {"Ab AB ab aB", {"Ab"}},
      {"Müller MÜLLER müller", {"Müller"}},
      {"anna@firma.de ANNA@Firma.de anna", {"<anna firma de>", "anna"}},
      {viele, erste32},
      // The word that the cut falls into is left out; a single overlong word is searched by its beginning.
      {lang + " Rechnung", {lang}},
      {lang + " ab", {lang, "ab"}},
      {std::string(10'000, 'x'), {std::string(kHoechstZeichen, 'x')}},
      {mal("ä", 1'000), {mal("ä", kHoechstZeichen)}},
  };
  for (const auto& f : faelle) EXPECT_EQ(lesbar(f.anfrage), f.erwartet) << f.anfrage.substr(0, 40);
}

TEST(Suchanfrage, Zahlen) {
  for (const char* zahl : {"4711", "0", "٤٧١١", "²"}) EXPECT_TRUE(ist_zahl(zahl)) << zahl;
  for (const char* wort : {"", "4711a", "a4711", "47 11", "4711\xff"}) EXPECT_FALSE(ist_zahl(wort)) << wort;
}

}  // namespace
}  // namespace korbel_core::suchanfrage
