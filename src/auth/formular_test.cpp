#include "auth/formular.hpp"

#include <gtest/gtest.h>

namespace korbel_auth::formular {
namespace {

TEST(Formular, EncodesLikeHtmlFormsAndDecodesTheLastOfRepeatedNames) {
  EXPECT_EQ(kodieren("a Z09*-._~!/:?@&=+%ä"), "a+Z09*-._%7E%21%2F%3A%3F%40%26%3D%2B%25%C3%A4");
  EXPECT_EQ(serialisieren({{"b", "x y"}, {"a", ""}}), "b=x+y&a=");
  const auto paare = dekodieren("code=1%2B2+3&&state=s&state=t&leer&kaputt=%zz%4&roh=%ff");
  EXPECT_EQ(paare.at("code"), "1+2 3");
  EXPECT_EQ(paare.at("state"), "t");
  EXPECT_EQ(paare.at("leer"), "");
  EXPECT_EQ(paare.at("kaputt"), "%zz%4");
  EXPECT_EQ(paare.at("roh"), "\xEF\xBF\xBD");
  EXPECT_TRUE(dekodieren("").empty());
}

}  // namespace
}  // namespace korbel_auth::formular
