#include "plattform/benachrichtigung.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace korbel_plattform {
namespace {

TEST(Benachrichtigung, KlartextMaskiertMarkupUndSteuerzeichen) {
  struct Fall {
    std::string_view ein, aus;
  };
  for (const Fall& f : std::initializer_list<Fall>{
           {"Hallo", "Hallo"},
           {"<b>fett</b> & \"zitat\" 'x'", "&lt;b&gt;fett&lt;/b&gt; &amp; &quot;zitat&quot; &#39;x&#39;"},
           {"<a href=\"javascript:x\">k</a>", "&lt;a href=&quot;javascript:x&quot;&gt;k&lt;/a&gt;"},
           {"Zeile\nzwei\tund\x01\x7f Ende", "Zeile\nzwei und Ende"},
           {"Grüße · Büro", "Grüße · Büro"},
       }) {
    EXPECT_EQ(als_klartext(f.ein), f.aus) << f.ein;
  }
}

std::string protokoll_lesen() {
  std::ifstream ein(std::getenv("KORBEL_MELDUNG_PROTOKOLL"));
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// Runs only inside mit_meldungsdienst.sh (a private bus with a stand-in notification service).
TEST(BenachrichtigungMeldungsdienst, ZeigtTitelUndMaskiertenText) {
  if (std::getenv("KORBEL_MELDUNG_PROTOKOLL") == nullptr) GTEST_SKIP() << "nur mit dem Ersatz-Meldungsdienst";
  auto b = desktop_benachrichtiger();
  ASSERT_TRUE(b->zeigen({"Kalendererinnerung", "Besprechung <Raum 2> · a@b.de"}));
  std::string log;
  for (int i = 0; i < 50 && log.find("Notify") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = protokoll_lesen();
  }
  EXPECT_NE(log.find("\"Kalendererinnerung\" \"Besprechung &lt;Raum 2&gt; · a@b.de\""), std::string::npos) << log;
}

}  // namespace
}  // namespace korbel_plattform
