#include "search/analyse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_search::analyse {
namespace {

TEST(Analyse, ZerlegenTeiltSenktUndVerwirftLangeWoerter) {
  struct Fall {
    std::string text;
    std::size_t grenze;
    std::vector<Token> erwartet;
  };
  const std::string b39(39, 'b');
  const std::string b40(40, 'b');
  const std::vector<Fall> faelle = {
      {"Hallo, Welt! 42x", 40, {{"hallo", 0}, {"welt", 1}, {"42x", 2}}},
      {"STRASSE Ärger", 40, {{"strasse", 0}, {"ärger", 1}}},
      {"a " + b40 + " " + b39, 40, {{"a", 0}, {b39, 2}}},       // dropped runs still take a position
      {std::string(20, 'x') + "ääääääääääääääääääää", 40, {}},  // 60 bytes: the limit counts bytes
      {"ääääääääääääääääääää", 41, {{"ääääääääääääääääääää", 0}}},
      {"ab\xff\xfe"
       "cd",
       40,
       {{"ab", 0}, {"cd", 1}}},  // ill-formed UTF-8 separates
      {"", 40, {}},
  };
  for (const auto& f : faelle) EXPECT_EQ(zerlegen(f.text, f.grenze), f.erwartet) << f.text;
}

TEST(Analyse, StemmerJeAnalysator) {
  struct Fall {
    Analysator a;
    std::string wort;
    std::string term;
  };
  const std::vector<Fall> faelle = {
      {Analysator::De, "Häuser", "haus"},
      {Analysator::De, "Hauser", "haus"},  // the German stemmer folds umlauts
      {Analysator::De, "Grüße", "gruss"},
      {Analysator::De, "Rechnungen", "rechnung"},
      {Analysator::En, "Meetings", "meet"},
      {Analysator::En, "scheduled", "schedul"},
      {Analysator::Raw, "Running", "running"},
      {Analysator::De, std::string(40, 'a'), ""},
      {Analysator::Raw, std::string(59, 'a'), std::string(59, 'a')},
      {Analysator::Raw, std::string(60, 'a'), ""},
  };
  Register r;
  for (const auto& f : faelle) EXPECT_EQ(r.term(f.a, f.wort), f.term) << name(f.a) << " " << f.wort;
}

}  // namespace
}  // namespace korbel_search::analyse
