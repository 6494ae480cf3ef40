#include "plattform/kopfpruefer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korbel_plattform {
namespace {

using S = Kopfpruefer::Stand;
using namespace std::string_literals;

// Each head whole, and byte by byte: the verdict comes at the first byte that shows it and never depends on how
// the bytes arrive.
TEST(Kopfpruefer, ARequestHeadPassesAndAnythingElseFailsAtItsFirstWrongByte) {
  const std::string gut = "POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Leer:\r\nX-Tab:\ta\tb\r\nX-U: \xc3\xbc\r\n";
  const struct {
    std::string kopf;
    S stand;
    std::size_t kaputt_ab = 0;  // bytes taken when it fails
  } faelle[] = {
      {gut + "\r\n", S::fertig},
      {gut + "\r\n" + "\x01\x02 what follows is a body", S::fertig},
      {"GET / HTTP/1.0\r\n\r\n", S::fertig},
      {"PRI * HTTP/1.1\r\n\r\n", S::fertig},
      // A header line ended by a line feed alone counts as a line.
      {"GET / HTTP/1.1\r\nOrigin: x\nHost: y\r\n\r\n", S::fertig},
      {"GET / HTTP/1.1\r\nHost: y", S::weiter},
      {"POS", S::weiter},
      {"\x16\x03\x01\x02\x00", S::kaputt, 1},  // TLS
      {"get / HTTP/1.1\r\n\r\n", S::kaputt, 1},
      {"GETX / HTTP/1.1\r\n\r\n", S::kaputt, 4},
      {"PUSH / HTTP/1.1\r\n\r\n", S::kaputt, 3},
      {" GET / HTTP/1.1\r\n\r\n", S::kaputt, 1},
      {"GET  / HTTP/1.1\r\n\r\n", S::kaputt, 5},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", S::kaputt, 7},
      {"GET / HTTP/2.0\r\n\r\n", S::kaputt, 12},
      {"GET / HTTP/1.1\n\n", S::kaputt, 15},
      {"GET /" + std::string(8192, 'a'), S::kaputt, 4 + 8193},
      {"GET /" + std::string(8191, 'a') + " HTTP/1.1\r\n\r\n", S::fertig},
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", S::kaputt, 17},
      {"GET / HTTP/1.1\r\nOrigin : x\r\n\r\n", S::kaputt, 23},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", S::kaputt, 17},
      {"GET / HTTP/1.1\r\nX: a\x00"
       "b\r\n\r\n"s,
       S::kaputt, 21},
      {"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", S::kaputt, 21},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", S::kaputt, 22},
      {"GET / HTTP/1.1\r\n" + std::string(257, 'a') + ": x\r\n\r\n", S::kaputt, 16 + 257},
      {"GET / HTTP/1.1\r\n" + std::string(256, 'a') + ": x\r\n\r\n", S::fertig},
      // The empty line that ends the head must be whole.
      {"GET / HTTP/1.1\r\nHost: y\r\n\n", S::kaputt, 26},
      {"GET / HTTP/1.1\r\nHost: y\r\n\rx", S::kaputt, 27},
  };
  for (const auto& f : faelle) {
    Kopfpruefer ganz;
    EXPECT_EQ(ganz.nehmen(f.kopf), f.stand) << f.kopf.substr(0, 60);
    Kopfpruefer einzeln;
    std::size_t genommen = 0;
    for (const char c : f.kopf) {
      const auto stand = einzeln.nehmen(std::string_view(&c, 1));
      ++genommen;
      if (stand != S::weiter) break;
    }
    EXPECT_EQ(einzeln.stand(), f.stand) << f.kopf.substr(0, 60);
    if (f.stand == S::kaputt) {
      EXPECT_EQ(genommen, f.kaputt_ab) << f.kopf.substr(0, 60);
    }
  }
  // A new head begins afresh.
  Kopfpruefer p;
  EXPECT_EQ(p.nehmen("xyz"), S::kaputt);
  p.neu();
  EXPECT_EQ(p.nehmen("GET / HTTP/1.1\r\n\r\n"), S::fertig);
}

}  // namespace
}  // namespace korbel_plattform
