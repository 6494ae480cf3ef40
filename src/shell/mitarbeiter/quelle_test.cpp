#include <gtest/gtest.h>

#include "shell/mitarbeiter/kontext/pflege.hpp"
#include "shell/mitarbeiter/testhilfe.hpp"

namespace korbel::mitarbeiter {
namespace {

using namespace testhilfe;
namespace pf = kontext::pflege;

const std::string kGrund =
    "Fachreferenz braucht System, Objektart, Kennung, Argumente und einen einzelnen erwarteten Wert.";
const std::string kPfad = "Feldpfade müssen JSON-Pointer sein (z. B. /kunde/id).";
const std::string kIdentitaet =
    "Objektkennung, Mandant und Konto müssen zu den gespeicherten Abrufargumenten passen und in der Antwort prüfbar "
    "sein.";

Json gueltig() { return kundenreferenz(); }

TEST(Fachreferenz, ReaderAndRules) {
  EXPECT_TRUE(pf::Fachreferenz::lesen(gueltig()));
  auto ohne = gueltig();
  ohne.erase("wertPfad");
  EXPECT_EQ(pf::Fachreferenz::lesen(ohne).error(), "missing field `wertPfad`");
  auto mehr = gueltig();
  mehr["x"] = 1;
  EXPECT_FALSE(pf::Fachreferenz::lesen(mehr));
  auto null = gueltig();
  null["mandant"] = nullptr;
  EXPECT_FALSE(pf::Fachreferenz::lesen(null));

  std::string zweibyte;
  for (int i = 0; i < 200; ++i) zweibyte += "ä";
  struct Fall {
    const char* name;
    std::function<void(Json&)> aendern;
    std::optional<std::string> meldung;
  };
  const std::vector<Fall> faelle = {
      {"valid", [](Json&) {}, std::nullopt},
      {"blank identifier, wrong pointers too",
       [](Json& j) {
         j["kennung"] = "   ";
         j["wertPfad"] = "x";
       },
       kGrund},
      {"200 two-byte letters",
       [&](Json& j) {
         j["kennung"] = zweibyte;
         j["argumente"]["id"] = zweibyte;
       },
       std::nullopt},
      {"tenant of 202 bytes", [&](Json& j) { j["mandant"] = zweibyte.substr(0, 202); }, kGrund},
      {"arguments as array", [](Json& j) { j["argumente"] = Json::array(); }, kGrund},
      {"expected null", [](Json& j) { j["erwarteterWert"] = nullptr; }, kGrund},
      {"expected object", [](Json& j) { j["erwarteterWert"] = Json::object(); }, kGrund},
      {"expected false", [](Json& j) { j["erwarteterWert"] = false; }, std::nullopt},
      {"pointer without slash", [](Json& j) { j["wertPfad"] = "kunde/id"; }, kPfad},
      {"empty compared field", [](Json& j) { j["wertPfad"] = ""; }, std::nullopt},
      {"identifier as text argument", [](Json& j) { j["argumente"]["id"] = "4711"; }, std::nullopt},
      {"identifier as fraction", [](Json& j) { j["argumente"]["id"] = 4711.0; }, kIdentitaet},
      {"identifier as boolean", [](Json& j) { j["argumente"]["id"] = true; }, kIdentitaet},
      {"tenant without answer path",
       [](Json& j) {
         j["mandant"] = "m1";
         j["mandantArgument"] = "/m";
         j["argumente"]["m"] = "m1";
       },
       kIdentitaet},
  };
  for (const auto& f : faelle) {
    Json j = gueltig();
    f.aendern(j);
    auto r = pf::Fachreferenz::lesen(j);
    ASSERT_TRUE(r) << f.name;
    EXPECT_EQ(r->pruefen(), f.meldung) << f.name;
  }
}

TEST(Fachreferenz, Bewerten) {
  struct Fall {
    const char* name;
    Json erwartet;
    Json antwort;
    const char* status;
  };
  const std::vector<Fall> faelle = {
      {"equal integer", 1200, {{"id", 4711}, {"budget", 1200}}, "bestaetigt"},
      {"integer against float", 1200, {{"id", 4711}, {"budget", 1200.0}}, "abweichung"},
      {"float against float", 1200.0, {{"id", 4711}, {"budget", 1.2e3}}, "bestaetigt"},
      {"other object, right value", 1200, {{"id", 4712}, {"budget", 1200}}, "falsches_objekt"},
      {"field missing", 1200, {{"id", 4711}}, "nicht_verfuegbar"},
      {"field null, 0 expected", 0, {{"id", 4711}, {"budget", nullptr}}, "abweichung"},
      {"case counts", "offen", {{"id", "4711"}, {"budget", "Offen"}}, "abweichung"},
      {"text equal", "offen", {{"id", "4711"}, {"budget", "offen"}}, "bestaetigt"},
      {"answer null", 1200, nullptr, "falsches_objekt"},
  };
  for (const auto& f : faelle) {
    Json j = gueltig();
    j["erwarteterWert"] = f.erwartet;
    EXPECT_EQ(pf::Fachreferenz::lesen(j)->bewerten(f.antwort).first, f.status) << f.name;
  }
}

// The integration side of the checks: one connection "crm" with a reading and a writing tool.
class Quellenpruefung : public MitChat {
 public:
  void SetUp() override {
    MitChat::SetUp();
    konfiguration("stand1", "lesen");
    pf::abrufer_setzen([this](const std::filesystem::path&, const pf::AnbindungVerbindung&,
                              const pf::AnbindungWerkzeug& w, const Json& argumente) {
      aufrufe.push_back(w.kennung);
      EXPECT_EQ(argumente.value("_pavonAnbindungStand", ""), "stand1");
      if (waehrend) waehrend();
      if (!antwort) return std::expected<Json, std::string>(std::unexpected("Zeitüberschreitung"));
      return std::expected<Json, std::string>(Json{{"inhalt", *antwort}});
    });
    e = kundenbudget(s());
    kontext::pflege::PflegeEinstellung einst;
    einst.referenz = pf::Fachreferenz::lesen(gueltig()).value();
    ok(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Einstellen{e, einst}, dir_.pfad()));
  }
  void TearDown() override {
    pf::abrufer_setzen(nullptr);
    pf::anbindung_lader_setzen(nullptr);
  }
  void konfiguration(std::string stand, std::string wirkung, bool aktiv = true) {
    pf::anbindung_lader_setzen([=](const std::filesystem::path&) {
      pf::AnbindungKonfiguration k;
      k.verbindungen.push_back({"crm", aktiv, stand, {{"kunde", true, wirkung, {}}}});
      return k;
    });
  }
  std::expected<Json, std::string> pruefen() {
    pf::AnbindungenLeser leser(dir_.pfad());
    return pf::quelle_pruefen(s(), e, leser, 5000);
  }

  int64_t e = 0;
  std::optional<Json> antwort = Json{{"id", 4711}, {"budget", 1200}};
  std::vector<std::string> aufrufe;
  std::function<void()> waehrend;
};

TEST_F(Quellenpruefung, OutcomesAreRecordedAndRaiseTheRevision) {
  struct Fall {
    const char* name;
    std::function<void(Quellenpruefung&)> vorbereiten;
    const char* status;
    bool gerufen;
  };
  const std::vector<Fall> faelle = {
      {"confirmed", [](Quellenpruefung&) {}, "bestaetigt", true},
      {"other value",
       [](Quellenpruefung& t) {
         t.antwort = Json{{"id", 4711}, {"budget", 1300}};
       },
       "abweichung", true},
      {"other object",
       [](Quellenpruefung& t) {
         t.antwort = Json{{"id", 1}, {"budget", 1200}};
       },
       "falsches_objekt", true},
      {"unreachable", [](Quellenpruefung& t) { t.antwort.reset(); }, "nicht_verfuegbar", true},
      {"tool now writes", [](Quellenpruefung& t) { t.konfiguration("stand1", "schreiben"); }, "nicht_verfuegbar",
       false},
      {"connection inactive", [](Quellenpruefung& t) { t.konfiguration("stand1", "lesen", false); }, "nicht_verfuegbar",
       false},
      {"connection saved again", [](Quellenpruefung& t) { t.konfiguration("stand2", "lesen"); }, "nicht_verfuegbar",
       false},
  };
  for (const auto& f : faelle) {
    konfiguration("stand1", "lesen");
    antwort = Json{{"id", 4711}, {"budget", 1200}};
    aufrufe.clear();
    f.vorbereiten(*this);
    const auto vorher = ok(s().gedaechtnis_revision());
    auto r = pruefen();
    ASSERT_TRUE(r) << f.name << ": " << r.error();
    EXPECT_EQ(text(s(), "SELECT status FROM gedaechtnis_pflege"), f.status) << f.name;
    EXPECT_EQ((*r)["revision"], vorher + 1) << f.name;
    EXPECT_EQ((*r)["pflege"]["pruefstatus"], f.status) << f.name;
    EXPECT_EQ(aufrufe.empty(), !f.gerufen) << f.name;
    if (std::string(f.status) == "nicht_verfuegbar") {
      EXPECT_EQ((*r)["hinweis"], pf::kNichtSicher) << f.name;
    }
  }
  // The memory text is never changed by a check.
  EXPECT_EQ(text(s(), "SELECT text FROM gedaechtnis_versionen"), "Budget 1200");
}

// A stored reference that no longer reads as one counts as none: the check says so in German and calls nothing.
TEST_F(Quellenpruefung, UnreadableStoredReferenceCountsAsNone) {
  for (const char* gespeichert : {"{kaputt", "", "[]", R"({"anbindung":"crm"})", "null"}) {
    ASSERT_TRUE(s().verbindung().ausfuehren("UPDATE gedaechtnis_pflege SET referenz=?", std::string(gespeichert)));
    aufrufe.clear();
    auto r = pruefen();
    ASSERT_FALSE(r) << gespeichert;
    EXPECT_EQ(r.error(), "Für diese Erinnerung ist keine Fachquelle eingerichtet.") << gespeichert;
    EXPECT_TRUE(aufrufe.empty()) << gespeichert;
    EXPECT_EQ(text(s(), "SELECT status FROM gedaechtnis_pflege"), "ungeprueft") << gespeichert;
  }
}

TEST_F(Quellenpruefung, RefusalsRecordNothing) {
  // A memory changed while the company system answers: the outcome is discarded.
  waehrend = [this] { ok(s().revision_erhoehen()); };
  EXPECT_EQ(pruefen().error(), "Erinnerung wurde während der Quellenprüfung geändert; Ergebnis verworfen.");
  waehrend = nullptr;
  EXPECT_EQ(text(s(), "SELECT status FROM gedaechtnis_pflege"), "ungeprueft");
  // Saving a reference to a writing tool is refused.
  konfiguration("stand1", "schreiben");
  kontext::pflege::PflegeEinstellung einst;
  einst.referenz = pf::Fachreferenz::lesen(gueltig()).value();
  EXPECT_EQ(fehler(s().pflege_befehl(ok(s().gedaechtnis_revision()), pf::Einstellen{e, einst}, dir_.pfad())),
            "Quellenprüfung erlaubt ausschließlich als lesend eingerichtete Werkzeuge.");
  // An excluded memory is not checked.
  const auto aktuell = zahl(s(), "SELECT aktuell FROM gedaechtnis_erinnerungen");
  ok(s().erinnerung_entscheiden(e, aktuell, ok(s().gedaechtnis_revision()), aktuell, true));
  aufrufe.clear();
  EXPECT_EQ(pruefen().error(), "Ausgeschlossene Erinnerungen oder Quellen werden nicht geprüft.");
  EXPECT_TRUE(aufrufe.empty());
}

}  // namespace
}  // namespace korbel::mitarbeiter
