// The agent killed (SIGKILL) at random points while an approved `mail.senden` runs, again and again on one data
// directory; every run starts as the worker does, with restart recovery. Afterwards each chat item has learned what
// became of its mail and finished, no mail went out twice, nothing was reported sent that had not been sent, and
// every mail whose outcome is unknown was named to the user in plain words. Each run is a child process (this test
// program, filtered to the child test below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "agent/provider.hpp"
#include "app/api/absturz_testhilfe.hpp"
#include "app/sicht/leser.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"
#include "shell/testhilfe.hpp"
#include "testing/fake_llm.hpp"

namespace korbel::mitarbeiter {
namespace {

namespace absturz = korbel_app::api::absturz;
using korbel_testing::FakeLlm;
using testhilfe::ok;

constexpr int kRunden = 40;
constexpr const char* kProtokoll = "gesendet.txt";

std::string betreff(int runde) { return fmt::format("Runde {}", runde); }

// The world outside: one line per mail that left, on disk before the tool answers.
void abschicken(const std::filesystem::path& verzeichnis, const std::string& betreff) {
  const int fd = ::open((verzeichnis / kProtokoll).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string zeile = betreff + "\n";
  EXPECT_EQ(::write(fd, zeile.data(), zeile.size()), static_cast<ssize_t>(zeile.size()));
  ::fsync(fd);
  ::close(fd);
}

std::map<std::string, int> gesendet(const std::filesystem::path& verzeichnis) {
  std::map<std::string, int> n;
  std::ifstream datei(verzeichnis / kProtokoll);
  for (std::string zeile; std::getline(datei, zeile);) ++n[zeile];
  return n;
}

// A model that asks to send the mail the user wants, asks once more after learning the outcome (the step must not
// run it again), then finishes; a mail tool that takes a moment on either side of the mail leaving.
struct Welt {
  FakeLlm llm;
  std::unique_ptr<AppState> zustand = korbel::testhilfe::zustand();

  explicit Welt(const std::filesystem::path& verzeichnis) {
    zustand->verzeichnis = verzeichnis;
    EXPECT_TRUE(korbel_app::sicht::Leser::oeffnen(verzeichnis));
    auto modell = korbel_agent::provider::OpenAiCompatible::mit_grenzen(
        llm.basis_url(), "testmodell", std::nullopt, std::chrono::seconds(20), std::chrono::seconds(20));
    **zustand->modell->sperren() = ModellSlot(std::shared_ptr<korbel_agent::provider::LlmProvider>(modell));
    llm.antworten_fuer("Du bist Pavon", [](const std::string& nutzertext) {
      const Json nutzer = Json::parse(nutzertext, nullptr, false);
      const std::string auftrag =
          nutzer.is_object() && nutzer.contains("nutzerauftrag") && nutzer["nutzerauftrag"].is_string()
              ? nutzer["nutzerauftrag"].get<std::string>()
              : std::string();
      const std::size_t schritte =
          nutzer.is_object() && nutzer.contains("arbeitsschritte") && nutzer["arbeitsschritte"].is_array()
              ? nutzer["arbeitsschritte"].size()
              : 0;
      if (schritte >= 4 || !auftrag.starts_with("Schick ")) return FakeLlm::entscheidung("Fertig.");
      const Json mail = {{"an", Json::array({"bob@example.org"})}, {"betreff", auftrag.substr(7)}, {"text", "Hallo"}};
      return FakeLlm::entscheidung("", "mail.senden", mail.dump());
    });
    Anschluesse a;
    a.werkzeug = [verzeichnis](AppState&, std::string_view name, const Json& argumente) {
      if (name != "mail.senden") return Werkzeugergebnis::fehler("Unerwartetes Werkzeug.");
      const std::string b = argumente.value("betreff", "");
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
      abschicken(verzeichnis, b);
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
      return Werkzeugergebnis::ok(Json{{"betreff", b}, {"eingereiht", true}});
    };
    a.anbindungen_stand = [](const std::filesystem::path&) -> Ergebnis<std::string> { return std::string("[]"); };
    a.mail_vorbereiten = [](AppState&, std::string_view, const Json& arg) -> Ergebnis<std::optional<Json>> {
      return std::optional<Json>(arg);
    };
    a.erster_zug = [](AppState&, Speicher&, const std::shared_ptr<korbel_agent::provider::LlmProvider>&, int64_t,
                      const Json&, const std::filesystem::path&, int64_t) { return Json(nullptr); };
    anschluesse_setzen(std::move(a));
  }

  // A worker as the program starts one: restart recovery first.
  Arbeiter arbeiter() {
    auto s = Speicher::oeffnen(zustand->verzeichnis);
    EXPECT_TRUE(s) << s.error();
    ok(s->wiederanlauf(korbel_basis::now_ms()));
    return Arbeiter(*zustand, std::move(*s));
  }
};

int64_t zahl(Speicher& s, const std::string& anweisung) { return testhilfe::zahl(s, anweisung.c_str()); }

// The child: asks for round N's mail, lets the model prepare it (finishing what earlier runs left on the way),
// approves it as the card does, reports readiness and works on until killed.
TEST(MitarbeiterAbsturz, Kind) {
  const char* verzeichnis = std::getenv("KORBEL_MA_ABSTURZ_DIR");
  if (verzeichnis == nullptr) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  const int runde = std::atoi(std::getenv("KORBEL_MA_ABSTURZ_RUNDE"));
  Welt welt(verzeichnis);
  Arbeiter arbeiter = welt.arbeiter();
  Speicher& s = arbeiter.speicher();
  ok(s.chat_kontext(fmt::format("Schick {}", betreff(runde)), std::nullopt, korbel_basis::now_ms()));
  const int64_t chat = zahl(s, "SELECT max(id) FROM arbeit");
  const std::string offen = fmt::format("SELECT count(*) FROM aktionen WHERE arbeit={} AND status='freigabe'", chat);
  for (int i = 0; i < 100 && zahl(s, offen) == 0; ++i) ok(arbeiter.tick());
  ASSERT_EQ(zahl(s, offen), 1);
  ok(s.entscheiden(zahl(s, fmt::format("SELECT id FROM aktionen WHERE arbeit={}", chat)), true,
                   korbel_basis::now_ms()));
  absturz::bereit_melden("KORBEL_MA_ABSTURZ_FD");
  for (int i = 0; i < 40; ++i) ok(arbeiter.tick());
}

TEST(MitarbeiterAbsturz, JederWartendeAuftragErfaehrtSeinenAusgang) {
  testhilfe::TempVerzeichnis dir;
  std::mt19937 zufall(20261216);
  int getoetet = 0;
  for (int runde = 0; runde < kRunden; ++runde) {
    const std::vector<std::string> umgebung{"KORBEL_MA_ABSTURZ_DIR=" + dir.pfad().string(),
                                            "KORBEL_MA_ABSTURZ_RUNDE=" + std::to_string(runde)};
    if (absturz::starten_und_toeten("MitarbeiterAbsturz.Kind", umgebung, "KORBEL_MA_ABSTURZ_FD", zufall, 30'000)) {
      ++getoetet;
    }
  }
  EXPECT_GT(getoetet, kRunden / 2);

  // The last start: recovery, then the worker until nothing is left to do.
  Welt welt(dir.pfad());
  Arbeiter arbeiter = welt.arbeiter();
  Speicher& s = arbeiter.speicher();
  const std::string laufend = "SELECT count(*) FROM arbeit WHERE status IN ('wartet','laeuft','freigabe')";
  for (int i = 0; i < 400 && zahl(s, laufend) > 0; ++i) ok(arbeiter.tick());
  EXPECT_EQ(zahl(s, laufend), 0) << "ein Auftrag wartet noch";

  const auto draussen = gesendet(dir.pfad());
  std::map<std::string, int> ausgaenge;
  for (int runde = 0; runde < kRunden; ++runde) {
    SCOPED_TRACE(betreff(runde));
    const std::string b = betreff(runde);
    const int n = draussen.contains(b) ? draussen.at(b) : 0;
    EXPECT_LE(n, 1) << "zweimal gesendet";
    const int64_t chat =
        zahl(s, fmt::format("SELECT id FROM arbeit WHERE art='chat' AND json_extract(inhalt,'$.text')='Schick {}'", b));
    ASSERT_EQ(zahl(s, fmt::format("SELECT count(*) FROM aktionen WHERE arbeit={}", chat)), 1) << "einmal vorbereitet";
    const std::string status =
        testhilfe::text(s, fmt::format("SELECT status FROM aktionen WHERE arbeit={}", chat).c_str());
    ++ausgaenge[status];
    if (status == "erledigt") {
      EXPECT_EQ(n, 1);
    } else if (status == "abgelaufen") {
      EXPECT_EQ(n, 0);
    }
    // Shown done only when it went out.
    EXPECT_LE(zahl(s, fmt::format("SELECT count(*) FROM nachrichten WHERE text LIKE 'Freigegebene Aktion ausgeführt: "
                                  "mail.senden.%\"betreff\":\"{}\"%'",
                                  b)),
              n);
    // The user reads plainly that the mail may or may not have left, once.
    const int64_t unklar = zahl(
        s, fmt::format("SELECT count(*) FROM nachrichten WHERE text LIKE 'Ob die Mail „{}“ an bob@example.org gesendet "
                       "wurde, ist unklar:%Sie kann das Haus verlassen haben oder auch nicht.%'",
                       b));
    EXPECT_EQ(unklar, status == "ausgang_unbekannt" ? 1 : 0);
    // The chat item learned the outcome and finished; it ends interrupted only when it was itself cut short after
    // learning that its mail's outcome is unknown.
    const std::string chat_status =
        testhilfe::text(s, fmt::format("SELECT status FROM arbeit WHERE id={}", chat).c_str());
    EXPECT_TRUE(chat_status == "erledigt" || (chat_status == "unterbrochen" && status == "ausgang_unbekannt"))
        << chat_status << " / " << status;
    const Json dialog =
        Json::parse(testhilfe::text(s, fmt::format("SELECT inhalt FROM arbeit WHERE id={}", chat).c_str()))["dialog"];
    ASSERT_GE(dialog.size(), 2U);
    EXPECT_EQ(dialog[0]["werkzeug"], "mail.senden");
  }
  for (const auto& [status, anzahl] : ausgaenge) std::cout << "[ AUSGANG ] " << status << ": " << anzahl << "\n";
  std::cout << "[ GETÖTET ] " << getoetet << " von " << kRunden << "\n";
}

}  // namespace
}  // namespace korbel::mitarbeiter
