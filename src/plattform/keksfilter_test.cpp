#include "plattform/keksfilter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korbel_plattform {
namespace {

struct Ergebnis {
  std::string kopf;
  std::size_t genommen = 0;
  bool fertig = false;
};

// The head through a filter for "k" (values up to 8 bytes), in pieces of `stueck` bytes as they might come.
Ergebnis filtern(std::string_view roh, std::size_t stueck = 1'000'000) {
  Keksfilter f("k", 8);
  f.neu();
  Ergebnis e;
  while (e.genommen < roh.size() && !f.fertig()) {
    e.genommen += f.nehmen(roh.substr(e.genommen, stueck), e.kopf);
  }
  e.fertig = f.fertig();
  return e;
}

TEST(Keksfilter, CookieLinesAreCutDownToTheOneCookieEveryOtherLinePasses) {
  const std::string anfang = "GET /a HTTP/1.1\r\nHost: h\r\n";
  const struct {
    const char* name;
    std::string roh, kopf;
  } faelle[] = {
      {"no cookie", anfang + "X: 1\r\n\r\n", anfang + "X: 1\r\n\r\n"},
      {"only others", anfang + "Cookie: a=1; b=2\r\n\r\n", anfang + "\r\n"},
      {"the cookie among others, each value a line of its own",
       anfang + "Cookie: a=1; k=00; kk=3;k=abc ; k=12345678\r\nX: 1\r\n\r\n",
       anfang + "Cookie: k=00\r\nCookie: k=abc\r\nCookie: k=12345678\r\nX: 1\r\n\r\n"},
      {"a value beyond the limit, an empty one, a name without value",
       anfang + "Cookie: k=123456789; k=; k; =k; k=1\r\n\r\n", anfang + "Cookie: k=1\r\n\r\n"},
      {"the header name in any case, two lines", anfang + "COOKIE: k=1\r\ncookie:k=2\r\n\r\n",
       anfang + "Cookie: k=1\r\nCookie: k=2\r\n\r\n"},
      {"names that only begin like it", anfang + "Cookies: k=1\r\nCookie2: k=2\r\nCook\r\n\r\n",
       anfang + "Cookies: k=1\r\nCookie2: k=2\r\nCook\r\n\r\n"},
      {"the request line is never cut", "Cookie: k=1 HTTP/1.1\r\n\r\n", "Cookie: k=1 HTTP/1.1\r\n\r\n"},
      {"bare line feeds", anfang + "Cookie: k=1\nY: 2\n\nZ: 3\r\n\r\n", anfang + "Cookie: k=1\r\nY: 2\n\nZ: 3\r\n\r\n"},
      {"a carriage return inside a line", anfang + "\rX: 1\r\nCookie: k=1\r2\r\n\r\n",
       anfang + "\rX: 1\r\nCookie: k=12\r\n\r\n"},
  };
  for (const auto& f : faelle) {
    for (const std::size_t stueck : {std::size_t{1}, std::size_t{3}, f.roh.size()}) {
      const auto e = filtern(f.roh, stueck);
      EXPECT_EQ(e.kopf, f.kopf) << f.name << " in pieces of " << stueck;
      EXPECT_TRUE(e.fertig) << f.name;
      EXPECT_EQ(e.genommen, f.roh.size()) << f.name;
    }
  }
}

TEST(Keksfilter, StopsAtTheEndOfTheHeadAndStartsAfreshForTheNext) {
  const std::string roh = "POST / HTTP/1.1\r\nCookie: k=1\r\n\r\nCookie: k=2\r\n\r\n";
  Keksfilter f("k", 8);
  f.neu();
  std::string kopf;
  const auto genommen = f.nehmen(roh, kopf);
  EXPECT_TRUE(f.fertig());
  EXPECT_EQ(roh.substr(genommen), "Cookie: k=2\r\n\r\n") << "the body is not looked at";
  EXPECT_EQ(kopf, "POST / HTTP/1.1\r\nCookie: k=1\r\n\r\n");
  EXPECT_EQ(f.nehmen("mehr", kopf), 0u);

  f.neu();
  kopf.clear();
  const std::string naechster = "GET / HTTP/1.1\r\nCookie: a=b; k=3\r\n\r\n";
  EXPECT_EQ(f.nehmen(naechster, kopf), naechster.size());
  EXPECT_EQ(kopf, "GET / HTTP/1.1\r\nCookie: k=3\r\n\r\n");
}

TEST(Keksfilter, AHugeCookieLineLeavesAShortHead) {
  // 24 cookies of 4,000 bytes, as a page on another port may set them, and the one that counts at the end.
  std::string roh = "GET / HTTP/1.1\r\nHost: h\r\nCookie: ";
  for (int i = 0; i < 24; ++i) roh += "bombe" + std::to_string(i) + "=" + std::string(4000, 'x') + "; ";
  roh += "k=" + std::string(8, '7') + "\r\n\r\n";
  const auto e = filtern(roh, 4096);
  EXPECT_EQ(e.kopf, "GET / HTTP/1.1\r\nHost: h\r\nCookie: k=77777777\r\n\r\n");
  EXPECT_TRUE(e.fertig);
}

}  // namespace
}  // namespace korbel_plattform
