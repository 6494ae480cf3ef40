#include <gtest/gtest.h>

#include "agent/provider.hpp"
#include "app/api.hpp"
#include "app/sicht/leser.hpp"
#include "app/sicht/pim_testhilfe.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
using Ids = std::vector<std::string>;

class Modell final : public korbel_agent::provider::LlmProvider {
 public:
  std::string name() const override { return "probe"; }
};

constexpr const char* kText = "Bitte schicken Sie mir bis Freitag das Angebot für die neue Anlage.";

void eingang(Leser& l) {
  korbel_core::model::Folder f;
  f.id = korbel_core::ids::FolderId("INBOX");
  f.role = korbel_core::model::FolderRole::inbox;
  const std::vector<korbel_core::model::Folder> ordner{f};
  ASSERT_TRUE(l.store().set_folders("ich@firma.de", ordner));
}

TEST(Assistent, ErgebnisGiltNurFuerDenTextAusDemEsEntstand) {
  auto l = leser();
  auto m = nachricht("M1", "a@x.de", "erst ein Teil");
  ASSERT_TRUE(l.store().upsert_message(m));
  ASSERT_TRUE(l.assist_merken("  ", "M1", "einschaetzung/2", "{\"a\":1}", "probe", 5));
  EXPECT_EQ(wert(l.assist_gemerkt(std::nullopt, "M1", "einschaetzung/2")), std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(wert(l.assist_gemerkt(" ich@firma.de ", "M1", "einschaetzung/2")), std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(wert(l.assist_gemerkt(std::nullopt, "M1", "anders")), std::optional<std::string>());

  // The body was completed: the result is not shown again, but the message is not queued again either.
  eingang(l);
  m.body_text = "erst ein Teil, dann der ganze Text";
  ASSERT_TRUE(l.store().upsert_message(m));
  EXPECT_EQ(wert(l.assist_gemerkt(std::nullopt, "M1", "einschaetzung/2")), std::optional<std::string>());
  EXPECT_EQ(wert(l.assist_warteschlange(3)), Ids{});
  EXPECT_EQ(wert(l.assist_vorhanden(std::nullopt, "INBOX")), Ids{"M1"});
  EXPECT_EQ(wert(l.assist_vorhanden("  ", "INBOX")), Ids{});  // used as given: no such mailbox

  // Nothing is stored for a message that is not stored.
  ASSERT_TRUE(l.assist_merken(std::nullopt, "fehlt", "x", "y", "probe", 5));
  EXPECT_EQ(wert(l.assist_gemerkt(std::nullopt, "fehlt", "x")), std::optional<std::string>());
}

TEST(Assistent, WarteschlangeNurImEingangUndNurImHintergrund) {
  auto l = leser();
  eingang(l);
  for (int i = 0; i < 15; ++i) {
    auto m = nachricht("M" + std::to_string(i), "a@x.de", kText, "ich@firma.de", "INBOX", 1000 + i);
    m.is_read = i >= 5;  // five unread, ten read
    ASSERT_TRUE(l.store().upsert_message(m));
  }
  ASSERT_TRUE(l.store().upsert_message(nachricht("S", "a@x.de", kText, "ich@firma.de", "SENT", 9999)));
  EXPECT_EQ(wert(l.assist_warteschlange(3)), (Ids{"M4", "M3", "M2"}));
  ASSERT_TRUE(l.assist_merken(std::nullopt, "M4", "einschaetzung/2", "Sperrliste", "vorpruefung", 1));
  EXPECT_EQ(wert(l.assist_warteschlange(3)), (Ids{"M3", "M2", "M1"}));
  EXPECT_EQ(wert(l.assist_vorhanden(std::nullopt, "INBOX")), Ids{});

  ASSERT_TRUE(l.ki_automatisch_setzen(false));
  EXPECT_EQ(wert(l.assist_warteschlange(3)), Ids{});
  ASSERT_TRUE(l.ki_umfang_setzen("ich@firma.de", KiUmfang::Voll));
  EXPECT_EQ(wert(l.assist_warteschlange(1)), Ids{"M3"});
  ASSERT_TRUE(l.ki_automatisch_setzen(true));
  ASSERT_TRUE(l.ki_umfang_setzen("ich@firma.de", KiUmfang::Knopf));
  EXPECT_EQ(wert(l.assist_warteschlange(3)), Ids{});

  // Orphans go when their message is gone.
  ASSERT_TRUE(l.store().delete_message("ich@firma.de", "M4"));
  EXPECT_EQ(wert(l.assist_ausmisten()), 1u);
}

TEST(Assistent, VorpruefungMitSperrlisteUndEigenenAdressen) {
  auto l = leser();
  ASSERT_TRUE(l.store().upsert_message(nachricht("A", "Shop <News@Laden.DE>", kText)));
  ASSERT_TRUE(l.store().upsert_message(nachricht("B", "ich@firma.de", kText)));
  ASSERT_TRUE(l.store().upsert_message(nachricht("C", "kunde@x.de", kText)));
  auto einladung = nachricht("D", "kunde@x.de", kText);
  einladung.anlass =
      korbel_core::model::AnlassTermin{.start = 1, .einladung = korbel_core::model::Einladungsart::absage};
  ASSERT_TRUE(l.store().upsert_message(einladung));
  const std::vector<std::string> sperre{" @Laden.de "};
  ASSERT_TRUE(l.ki_gesperrt_setzen(sperre));
  EXPECT_EQ(wert(l.assist_uebergehen(std::nullopt, "A")),
            std::optional<std::string>("@laden.de steht auf der Sperrliste"));
  EXPECT_EQ(wert(l.assist_uebergehen(" ", "B")),
            std::optional<std::string>("Von dir selbst (ich@firma.de) — an eigener Post ist nichts einzuschätzen"));
  EXPECT_EQ(wert(l.assist_uebergehen(std::nullopt, "C")), std::optional<std::string>());
  EXPECT_EQ(wert(l.assist_uebergehen(std::nullopt, "D")),
            std::optional<std::string>("Eine abgesagte Besprechung — mehr steht nicht darin"));
  EXPECT_EQ(wert(l.assist_uebergehen(std::nullopt, "fehlt")), std::optional<std::string>());
}

TEST(Assistent, AuftraegeFuerDasKonto) {
  auto l = leser();
  ASSERT_TRUE(l.store().upsert_message(nachricht("M", "a@x.de", kText)));
  const auto modell = std::make_shared<Modell>();
  const auto a = l.assist_auftrag(std::nullopt, "M", modell);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->konto, "ich@firma.de");
  EXPECT_EQ(a->modell(), "probe");
  EXPECT_EQ(fehlertext(l.assist_auftrag("andere@firma.de", "M", modell)), "Nachricht M nicht gefunden");
  const auto s = l.schreibauftrag(std::nullopt, "Hallo", "Betreff", "b@x.de", modell);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->konto, "ich@firma.de");
  const auto w = l.wunschauftrag("zweit@firma.de", "kuerzer", "", modell);
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->konto, "zweit@firma.de");
}

TEST(Assistent, Verbrauch) {
  auto l = leser();
  EXPECT_EQ(wert(l.verbrauch(0)), dto::VerbrauchDto{});
  ASSERT_TRUE(l.verbrauch_buchen("ich@firma.de", "einschaetzung", "a", 10, 5, 100));
  ASSERT_TRUE(l.verbrauch_buchen("ich@firma.de", "einschaetzung", "b", 1, 1, 200));
  ASSERT_TRUE(l.verbrauch_buchen("", "desktop-agent", "a", 100, 0, 300));
  ASSERT_TRUE(l.verbrauch_buchen("", "alt", "a", 1000, 0, 50));
  EXPECT_EQ(
      wert(l.verbrauch(100)),
      (dto::VerbrauchDto{111, 6, 3, {{"", "desktop-agent", 100, 0, 1}, {"ich@firma.de", "einschaetzung", 11, 6, 2}}}));
  EXPECT_EQ(wert(l.verbrauch(301)), dto::VerbrauchDto{});
}

}  // namespace
}  // namespace korbel_app::sicht
