#include "shell/dateien/system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/dateien/testordner.hpp"

namespace korbel {
namespace {

namespace fs = std::filesystem;
using korbel_plattform::oeffnen::OeffnerAttrappe;

struct MitAttrappe {
  std::shared_ptr<OeffnerAttrappe> o = std::make_shared<OeffnerAttrappe>();
  MitAttrappe() { systemoeffner_setzen(o); }
  ~MitAttrappe() { systemoeffner_setzen(nullptr); }
};

TEST(Systemoeffner, LinksOnlyOfTheFourKinds) {
  MitAttrappe m;
  for (const char* gut : {"  HTTPS://beispiel.de/a?b=1 ", "http://x", "mailto:a@b.de", "TEL:+49 30 1"}) {
    EXPECT_TRUE(link_oeffnen(gut)) << gut;
  }
  EXPECT_EQ(m.o->rufe,
            (std::vector<std::string>{"standardprogramm HTTPS://beispiel.de/a?b=1", "standardprogramm http://x",
                                      "standardprogramm mailto:a@b.de", "standardprogramm TEL:+49 30 1"}));
  const std::pair<std::string, std::string> schlecht[] = {
      {"https://", "https://"},
      {" mailto: ", "mailto:"},
      {"tel:", "tel:"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"https://x/\"a", "https://x/\"a"},
      {"https://x/'a", "https://x/'a"},
      {"https://x/\na", "https://x/\na"},
      {"https://x/\u0085a", "https://x/\u0085a"},
  };
  for (const auto& [url, gezeigt] : schlecht) {
    EXPECT_EQ(link_oeffnen(url).error(), "„" + gezeigt + "“ ist keine Adresse, die Vexo Pavon öffnet.") << url;
  }
  // The refusal quotes at most 80 characters.
  std::string lang = "ftp://", gekuerzt;
  for (int i = 0; i < 100; ++i) lang += "ä";
  gekuerzt = lang.substr(0, 6 + 74 * 2);
  EXPECT_EQ(link_oeffnen(lang).error(), "„" + gekuerzt + "“ ist keine Adresse, die Vexo Pavon öffnet.");
  EXPECT_EQ(m.o->rufe.size(), 4u);

  m.o->fehler = "No such file or directory";
  EXPECT_EQ(link_oeffnen("https://x").error(),
            "Das Standardprogramm liess sich nicht starten: No such file or directory");
}

TEST(Systemoeffner, FoldersOnly) {
  MitAttrappe m;
  Testordner t;
  std::ofstream(t.pfad() / "datei.txt") << "x";
  EXPECT_EQ(ordner_zeigen((t.pfad() / "datei.txt").string()).error(), "Das ist kein Ordner.");
  EXPECT_EQ(ordner_zeigen((t.pfad() / "fehlt").string()).error(), "Das ist kein Ordner.");
  EXPECT_EQ(ordner_zeigen("").error(), "Das ist kein Ordner.");
  EXPECT_TRUE(m.o->rufe.empty());
  EXPECT_TRUE(ordner_zeigen(t.pfad().string()));
  EXPECT_EQ(m.o->rufe, std::vector<std::string>{"ordner " + t.pfad().string()});
  m.o->fehler = "kaputt";
  EXPECT_EQ(ordner_zeigen(t.pfad().string()).error(), "Der Dateimanager liess sich nicht starten: kaputt");
}

// The desktop's opener against a stand-in `xdg-open` on PATH that writes down its arguments; without a session
// bus the folder goes to `xdg-open` as well.
TEST(Systemoeffner, DesktopStartsXdgOpenWithoutAShell) {
  Testordner t;
  const auto protokoll = t.pfad() / "rufe.txt";
  const auto skript = t.pfad() / "xdg-open";
  std::ofstream(skript) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << protokoll.string()
                        << "'; done\n";
  fs::permissions(skript, fs::perms::owner_all);
  const std::string alt_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* alt_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string gemerkt_bus = alt_bus ? alt_bus : "";
  ::setenv("PATH", (t.pfad().string() + ":" + alt_path).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (t.pfad() / "kein-bus").string()).c_str(), 1);

  auto o = korbel_plattform::oeffnen::desktop();
  const std::string boese = "https://x/$(touch " + (t.pfad() / "geschafft").string() + ");`id`";
  EXPECT_TRUE(o->standardprogramm(boese));
  EXPECT_TRUE(o->ordner_zeigen(t.pfad() / "mit leer"));
  std::string gelesen;
  for (int i = 0; i < 500 && std::count(gelesen.begin(), gelesen.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gelesen = lesen(protokoll);
  }
  ::setenv("PATH", alt_path.c_str(), 1);
  if (alt_bus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", gemerkt_bus.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // Both arrive as single arguments, in either order (the programs run on their own).
  EXPECT_NE(gelesen.find(boese + "\n"), std::string::npos) << gelesen;
  EXPECT_NE(gelesen.find((t.pfad() / "mit leer").string() + "\n"), std::string::npos) << gelesen;
  EXPECT_FALSE(fs::exists(t.pfad() / "geschafft"));
}

}  // namespace
}  // namespace korbel
