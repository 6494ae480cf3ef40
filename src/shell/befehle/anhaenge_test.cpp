#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/befehle/anhaenge.hpp"
#include "shell/befehle/mail_testhilfe.hpp"
#include "shell/einrichten.hpp"
#include "shell/oberflaeche.hpp"
#include "shell/dateien/fach.hpp"
#include "shell/dateien/system.hpp"
#include "shell/dateien/testordner.hpp"

namespace korbel::mailtest {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;

class Anhaenge : public MailTest {
 protected:
  Anhaenge() {
    const char* alt = std::getenv("XDG_RUNTIME_DIR");
    if (alt) alt_ = alt;
    ::setenv("XDG_RUNTIME_DIR", t.pfad().c_str(), 1);
    systemoeffner_setzen(oeffner);
    fake->anhang_setzen(ki::ItemId{"m1"}, "a1", {"application/pdf", "%PDF-1.4 Inhalt"});
    fake->anhang_setzen(ki::ItemId{"m1"}, "a2", {"text/javascript", "alert(1)"});
    fake->anhang_setzen(ki::ItemId{"m1"}, "a3", {"image/png", "PNG zwei"});
    fs::create_directory(ziel);
  }
  ~Anhaenge() override {
    systemoeffner_setzen(nullptr);
    if (alt_)
      ::setenv("XDG_RUNTIME_DIR", alt_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::string ablegen_args(std::optional<std::string> wunsch, bool ueber, std::string anhang = "a1") {
    return J{{"id", "m1"},
             {"konto", nullptr},
             {"anhang", anhang},
             {"name", "Rechnung: März.pdf"},
             {"ordner", ziel.string()},
             {"wunschname", wunsch ? J(*wunsch) : J(nullptr)},
             {"ueberschreiben", ueber}}
        .dump();
  }
  static std::string arg(const std::string& anhang, const std::string& name, const char* konto = nullptr) {
    return J{{"id", "m1"}, {"konto", konto ? J(konto) : J(nullptr)}, {"anhang", anhang}, {"name", name}}.dump();
  }

  Testordner t;
  fs::path ziel = t.pfad() / "Downloads";
  std::shared_ptr<korbel_plattform::oeffnen::OeffnerAttrappe> oeffner =
      std::make_shared<korbel_plattform::oeffnen::OeffnerAttrappe>();
  std::optional<std::string> alt_;
};

TEST_F(Anhaenge, SavingSettlesTheNameFirstAndAsksBeforeReplacing) {
  EXPECT_EQ(json("anhang_ablegen", ablegen_args("neu.exe", false)),
            fehler("„neu.exe“ traegt die Endung exe — solche Dateien legt Vexo Pavon nicht an."));
  EXPECT_EQ(fake->anzahl("attachment"), 0u);

  const auto pfad = (ziel / "Rechnung_ März.pdf").string();
  EXPECT_EQ(json("anhang_ablegen", ablegen_args(std::nullopt, false)), korbel_basis::json::zitiert(pfad));
  EXPECT_EQ(lesen(pfad), "%PDF-1.4 Inhalt");
  EXPECT_EQ(json("anhang_ablegen", ablegen_args("  ", false, "a3")), fehler("SCHON_DA:" + pfad));
  EXPECT_EQ(lesen(pfad), "%PDF-1.4 Inhalt");
  EXPECT_EQ(json("anhang_ablegen", ablegen_args(std::nullopt, true, "a3")), korbel_basis::json::zitiert(pfad));
  EXPECT_EQ(lesen(pfad), "PNG zwei");
  EXPECT_EQ(json("anhang_ablegen", ablegen_args("Kopie.pdf", false)),
            korbel_basis::json::zitiert((ziel / "Kopie.pdf").string()));

  // A failing mailbox answers its own text; an account not attached the core's.
  EXPECT_EQ(json("anhang_ablegen", ablegen_args("x.pdf", false, "fehlt")),
            fehler("Synchronisierung: Adapter: Nicht gefunden: fehlt"));
}

TEST_F(Anhaenge, OpeningRefusesProgramsProvidingDoesNot) {
  EXPECT_EQ(json("anhang_oeffnen", arg("a2", "BRIEF.JS")),
            fehler("„BRIEF.JS“ ist eine ausführbare Datei (js) — die öffnet Vexo Pavon nicht. Wenn du dem Absender "
                   "wirklich traust, öffne sie selbst über den Dateimanager."));
  EXPECT_EQ(fake->anzahl("attachment"), 0u);
  EXPECT_TRUE(oeffner->rufe.empty());

  const auto fach = t.pfad() / "korbel-anhaenge" / fachname("m1", "a2");
  const auto bereit = json("anhang_bereitstellen", arg("a2", "BRIEF.JS", "  "));
  EXPECT_EQ(bereit, korbel_basis::json::zitiert((fach / "BRIEF.JS").string()));
  EXPECT_EQ(json("anhang_bereitstellen", arg("a2", "BRIEF.JS")), bereit);

  EXPECT_EQ(json("anhang_oeffnen", arg("a1", "rechnung.pdf")), "null");
  const auto pdf = t.pfad() / "korbel-anhaenge" / fachname("m1", "a1") / "rechnung.pdf";
  EXPECT_EQ(oeffner->rufe, std::vector<std::string>{"standardprogramm " + pdf.string()});
  EXPECT_EQ(lesen(pdf), "%PDF-1.4 Inhalt");

  oeffner->fehler = "No such file or directory";
  EXPECT_EQ(json("anhang_oeffnen", arg("a1", "rechnung.pdf")),
            fehler("Das Standardprogramm liess sich nicht starten: No such file or directory"));
  EXPECT_EQ(json("anhang_oeffnen", arg("a1", "rechnung.pdf", "fremd@x.de")),
            fehler("Ablage: fremd@x.de ist hier nicht angebunden."));

  testhilfe::vergiften(*zustand->kern);
  EXPECT_EQ(json("anhang_bereitstellen", arg("a1", "rechnung.pdf")), fehler(kVergiftet));
}

TEST_F(Anhaenge, DraggingTakesOnlyProvidedFiles) {
  const auto bereit = J::parse(json("anhang_bereitstellen", arg("a1", "rechnung.pdf"))).get<std::string>();
  std::ofstream(t.pfad() / "draussen.pdf") << "x";
  const auto ziehen = [&](const std::string& pfad) { return json("anhang_ziehen", J{{"pfad", pfad}}.dump()); };
  const auto nur = fehler("Gezogen werden nur Anhänge aus KORBELs eigenem Ablagefach.");
  EXPECT_EQ(ziehen((t.pfad() / "draussen.pdf").string()), nur);
  EXPECT_EQ(ziehen(fs::path(bereit).parent_path().string()), nur);
  EXPECT_EQ(ziehen(fs::path(bereit).parent_path().string() + "/../../draussen.pdf"), nur);
  EXPECT_TRUE(ziehen(bereit).starts_with(fehler("Der Ziehvorgang liess sich nicht starten: ").substr(0, 40)));
  fs::remove(bereit);
  EXPECT_EQ(ziehen(bereit), fehler("Der Anhang liegt nicht mehr bereit — noch einmal versuchen."));
}

// A front-end whose UI thread is a thread of its own; it records the drags it was asked to begin.
class Ziehfront final : public Oberflaeche {
 public:
  enum class Art { beginnt, klagt, verwirft, haengt };
  std::atomic<Art> art = Art::beginnt;
  std::vector<std::string> gezogen;
  void fenster_oeffnen(const std::string&, const std::string&, const std::string&) override {}
  void fenster_schliessen(const std::string&) override {}
  void nach_vorne() override {}
  void extern_oeffnen(const std::string&) override {}
  // Jobs from this thread only are dropped or held; the UI-thread watchdog's probes always run.
  std::thread::id nur_von;
  bool auf_hauptthread(std::function<void()> job) override {
    const bool betroffen = std::this_thread::get_id() == nur_von;
    if (betroffen && art == Art::haengt) {
      std::lock_guard sperre(sperre_);
      behalten_.push_back(std::move(job));
      return true;
    }
    if (betroffen && art == Art::verwirft) return true;  // dropped unrun, as by an event loop that ends
    std::thread(std::move(job)).join();
    return true;
  }
  std::optional<std::string> datei_ziehen(const std::string& fenster, const std::string& uri) override {
    gezogen.push_back(fenster + " " + uri);
    if (art == Art::klagt) return std::string("Das Fenster ist nicht abgebildet.");
    return std::nullopt;
  }

 private:
  std::mutex sperre_;
  std::vector<std::function<void()>> behalten_;
};

TEST_F(Anhaenge, DraggingHandsTheProvidedFileToTheWindowsUiThread) {
  const auto bereit = J::parse(json("anhang_bereitstellen", arg("a1", "rechnung.pdf"))).get<std::string>();
  const auto ziehen = [&] { return json("anhang_ziehen", J{{"pfad", bereit}}.dump()); };
  EXPECT_EQ(ziehen(), fehler("Der Ziehvorgang liess sich nicht starten: Es ist kein Programmfenster offen."));

  // The browser front-end has no UI thread of its own and no window to drag from.
  static Oberflaeche* browser = nullptr;
  struct Browser final : Oberflaeche {
    void fenster_oeffnen(const std::string&, const std::string&, const std::string&) override {}
    void fenster_schliessen(const std::string&) override {}
    void nach_vorne() override {}
    void extern_oeffnen(const std::string&) override {}
  };
  static Browser b;
  browser = &b;
  einrichten_hook(*browser);
  EXPECT_EQ(ziehen(), fehler("Der Ziehvorgang liess sich nicht starten: Nur das Programmfenster gibt Dateien an andere "
                             "Programme, der Browser nicht."));
  anwendung_beendet();

  static Ziehfront front;
  einrichten_hook(front);
  EXPECT_EQ(ziehen(), "null");
  ASSERT_EQ(front.gezogen.size(), 1u);
  // The file goes out as a file URI of the private copy (every byte outside the safe set escaped).
  EXPECT_EQ(front.gezogen[0], "main file://" + fs::canonical(bereit).string());
  front.art = Ziehfront::Art::klagt;
  EXPECT_EQ(ziehen(), fehler("Der Ziehvorgang liess sich nicht starten: Das Fenster ist nicht abgebildet."));
  front.nur_von = std::this_thread::get_id();
  front.art = Ziehfront::Art::verwirft;
  EXPECT_EQ(befehle::datei_ziehen_lassen("main", fs::canonical(bereit), std::chrono::seconds(5)),
            std::unexpected(std::string("Der Ziehvorgang ist abgerissen.")));
  front.art = Ziehfront::Art::haengt;
  EXPECT_EQ(befehle::datei_ziehen_lassen("main", fs::canonical(bereit), std::chrono::milliseconds(20)),
            std::unexpected(std::string("Der Ziehvorgang ist abgerissen.")));
  anwendung_beendet();
}

TEST_F(Anhaenge, LinksAndFolders) {
  EXPECT_EQ(json("link_oeffnen", R"({"url":" https://beispiel.de "})"), "null");
  EXPECT_EQ(json("link_oeffnen", R"({"url":"file:///etc"})"),
            fehler("„file:///etc“ ist keine Adresse, die Vexo Pavon öffnet."));
  EXPECT_EQ(json("ordner_zeigen", J{{"pfad", ziel.string()}}.dump()), "null");
  EXPECT_EQ(json("ordner_zeigen", J{{"pfad", (ziel / "x").string()}}.dump()), fehler("Das ist kein Ordner."));
  EXPECT_EQ(oeffner->rufe,
            (std::vector<std::string>{"standardprogramm https://beispiel.de", "ordner " + ziel.string()}));
}

}  // namespace
}  // namespace korbel::mailtest
