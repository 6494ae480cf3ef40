#include "app/sicht/suchweite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_app::sicht {
namespace {

TEST(Suchweite, AusText) {
  const std::vector<std::pair<std::string, Suchweite>> faelle{
      {"ordner", Suchweite::Ordner},  {" OrDnEr\t", Suchweite::Ordner}, {"alles", Suchweite::Alles},
      {"ALLES ", Suchweite::Alles},   {"", Suchweite::Konto},           {"postfach", Suchweite::Konto},
      {"ordner x", Suchweite::Konto}, {"ördner", Suchweite::Konto},
  };
  for (const auto& [text, weite] : faelle) EXPECT_EQ(Suchweite::aus_text(text), weite) << text;
}

}  // namespace
}  // namespace korbel_app::sicht
