#include "search/lang.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korbel_search::lang {
namespace {

std::string woerter(std::size_t n, const std::string& wort) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += wort + " ";
  return text;
}

TEST(LangDetect, EntscheidetNachDenWortlisten) {
  struct Fall {
    std::string text;
    bool englisch;
  };
  const std::vector<Fall> faelle = {
      {"", false},
      {"12345 -- 678", false},
      {"the und", false},  // tie goes to German
      {"the and und", true},
      {"the FÜR", false},  // Für in any case is the list word für
      {"the fÜr", false},
      {"the fuer", true},        // the transliteration is no list word
      {"sehr sehr the", false},  // a word standing twice in the text counts twice
      {"sehr the the", true},    // "sehr" listed twice still counts once per occurrence
      {"the2and,und", true},     // digits and punctuation separate words
      {"Sehr geehrte Frau Müller, vielen Dank für Ihre Nachricht.", false},
      {"Dear Ms Miller, thanks for your message.", true},
      {woerter(399, "xyz") + "the", true},
      {woerter(400, "xyz") + "the", false},  // words after the 400th do not count
      {woerter(399, "grüße") + "the the", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(detect(f.text), f.englisch) << f.text.substr(0, 60);
}

}  // namespace
}  // namespace korbel_search::lang
