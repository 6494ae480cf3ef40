#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

#include "app/dto/mail.hpp"
#include "app/sicht/marke.hpp"
#include "app/sicht/pim_testhilfe.hpp"
#include "core/mutation_json.hpp"

namespace korbel_app::sicht {
namespace {

using namespace pim_testhilfe;
namespace kb = korbel_core::backend;
const std::string kIch = "ich@firma.de";

km::Folder ordner(std::string id, km::FolderRole rolle) {
  km::Folder f;
  f.id = korbel_core::ids::FolderId(id);
  f.account = korbel_core::ids::AccountId(kIch);
  f.name = id;
  f.role = rolle;
  return f;
}

// The open outbox entries of the account as changes.
std::vector<kb::Mutation> warteschlange(Leser& l, const std::string& konto = kIch) {
  std::vector<kb::Mutation> r;
  for (const auto& e : wert(l.store().outbox_offen(konto))) r.push_back(*kb::mutation_aus_json(e.payload));
  return r;
}

TEST(Mailaktionen, AendernDenSpeicherUndReihenDieAenderungEin) {
  auto l = leser();
  ASSERT_TRUE(l.store().upsert_message(nachricht("M1", "a@x.de", "Hallo")));
  ASSERT_TRUE(l.gelesen_setzen(std::nullopt, "M1", true, 5));
  ASSERT_TRUE(l.markiert_setzen(std::string_view("  "), "M1", true, 5));
  ASSERT_TRUE(l.antwort_setzen(kIch, "M1", km::Antwort::weitergeleitet, 5));
  const std::vector<std::string> kat = {"Rot", "Blau"};
  ASSERT_TRUE(l.kategorien_setzen(std::string_view(" " + kIch + " "), "M1", kat, 5));
  ASSERT_TRUE(l.gelesen_setzen(std::nullopt, "UNBEKANNT", false, 5));  // queued all the same

  const auto z = wert(l.store().message_row(kIch, "M1"));
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->is_read);
  EXPECT_TRUE(z->is_flagged);
  EXPECT_EQ(z->antwort, km::Antwort::weitergeleitet);
  EXPECT_EQ(z->kategorien, kat);
  namespace ki = korbel_core::ids;
  EXPECT_EQ(warteschlange(l), (std::vector<kb::Mutation>{
                                  {kb::Mutation::MarkRead{ki::ItemId("M1"), true}},
                                  {kb::Mutation::Flag{ki::ItemId("M1"), true}},
                                  {kb::Mutation::MarkAnswered{ki::ItemId("M1"), km::Antwort::weitergeleitet}},
                                  {kb::Mutation::SetCategories{ki::ItemId("M1"), kat}},
                                  {kb::Mutation::MarkRead{ki::ItemId("UNBEKANNT"), false}},
                              }));
  const auto eintraege = wert(l.store().outbox_offen(kIch));
  EXPECT_TRUE(eintraege[0].client_token.starts_with("lese-5-"));
  EXPECT_TRUE(eintraege[1].client_token.starts_with("stern-5-"));
  EXPECT_TRUE(eintraege[2].client_token.starts_with("antwort-5-"));
  EXPECT_TRUE(eintraege[3].client_token.starts_with("etikett-5-"));
}

TEST(Mailaktionen, VerschiebenUndLoeschen) {
  namespace ki = korbel_core::ids;
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.set_folders(
      kIch, std::vector<km::Folder>{ordner("INBOX", km::FolderRole::inbox), ordner("PAPIER", km::FolderRole::trash)}));
  for (const char* id : {"M1", "M2", "M3"}) ASSERT_TRUE(s.upsert_message(nachricht(id, "a@x.de", "x")));
  ASSERT_TRUE(s.upsert_message(nachricht("IM_KORB", "a@x.de", "x", kIch, "PAPIER")));

  const auto t1 = wert(l.verschieben(std::nullopt, "M1", "ARCHIV", 7));
  const auto t2 = wert(l.loeschen(std::nullopt, "M2", 7));
  const auto t3 = wert(l.loeschen(std::nullopt, "IM_KORB", 7));
  EXPECT_TRUE(t1.starts_with("ruecke-7-"));
  EXPECT_TRUE(t2.starts_with("weg-7-"));
  EXPECT_TRUE(t3.starts_with("weg-7-"));
  // Moved messages show where they were moved to; one deleted from the trash is gone.
  EXPECT_EQ(wert(s.message_row(kIch, "M1"))->folder, "ARCHIV");
  EXPECT_EQ(wert(s.message_row(kIch, "M2"))->folder, "PAPIER");
  EXPECT_FALSE(wert(s.message_row(kIch, "IM_KORB")));
  EXPECT_EQ(wert(s.message_row(kIch, "M3"))->folder, "INBOX");
  EXPECT_EQ(warteschlange(l), (std::vector<kb::Mutation>{
                                  {kb::Mutation::Move{ki::ItemId("M1"), ki::FolderId("ARCHIV")}},
                                  {kb::Mutation::Move{ki::ItemId("M2"), ki::FolderId("PAPIER")}},
                                  {kb::Mutation::Delete{ki::ItemId("IM_KORB")}},
                              }));

  // Without a trash folder a delete is final.
  auto ohne = leser("b@firma.de");
  ASSERT_TRUE(ohne.store().upsert_message(nachricht("X", "a@x.de", "x", "b@firma.de")));
  ASSERT_TRUE(ohne.loeschen(std::nullopt, "X", 1));
  EXPECT_EQ(warteschlange(ohne, "b@firma.de"), (std::vector<kb::Mutation>{{kb::Mutation::Delete{ki::ItemId("X")}}}));
}

// A message moved while the server is away shows in its new folder at once: listed there, opened, found by the
// search, each marked as not yet at the server, and gone from its old folder. Discarding the move takes it back;
// a second move on top of it keeps it where that one leads when only the first is discarded.
TEST(Mailaktionen, VerschobeneNachrichtZeigtSichSofortImNeuenOrdner) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.set_folders(
      kIch, std::vector<km::Folder>{ordner("INBOX", km::FolderRole::inbox), ordner("ARCHIV", km::FolderRole::archive),
                                    ordner("PROJEKT", km::FolderRole::other)}));
  ASSERT_TRUE(s.upsert_message(nachricht("M1", "a@x.de", "Quartalszahlen im Anhang", kIch, "INBOX", 2000)));
  ASSERT_TRUE(s.upsert_message(nachricht("M2", "a@x.de", "Kantine heute zu")));

  const auto zug = wert(l.verschieben(std::nullopt, "M1", "ARCHIV", 7));
  const auto im = [&](const char* ordner) {
    std::vector<std::pair<std::string, bool>> r;
    for (const auto& m : wert(l.messages(std::string_view(ordner), 50))) r.emplace_back(m.id, m.ausstehend);
    return r;
  };
  using Zeilen = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(im("ARCHIV"), (Zeilen{{"M1", true}}));
  EXPECT_EQ(im("INBOX"), (Zeilen{{"M2", false}}));
  const auto offen = wert(l.message("M1"));
  ASSERT_TRUE(offen);
  EXPECT_EQ(offen->folder, "ARCHIV");
  EXPECT_TRUE(offen->ausstehend);
  EXPECT_NE(dto::dto_json(*offen).find(R"("ausstehend":true)"), std::string::npos);
  EXPECT_EQ(dto::dto_json(wert(l.messages(std::string_view("INBOX"), 50)).at(0)).find("ausstehend"), std::string::npos);
  const auto suchen = [&](const char* bereich, std::optional<std::string_view> ordner) {
    std::vector<std::tuple<std::string, std::string, bool>> r;
    for (const auto& t : wert(l.suche("Quartalszahlen", bereich, std::nullopt, ordner, {}, 10, false)).treffer) {
      r.emplace_back(t.id, t.ordner, t.ausstehend);
    }
    return r;
  };
  using Treffer = std::vector<std::tuple<std::string, std::string, bool>>;
  EXPECT_EQ(suchen("postfach", std::nullopt), (Treffer{{"M1", "ARCHIV", true}}));
  EXPECT_EQ(suchen("ordner", "ARCHIV"), (Treffer{{"M1", "ARCHIV", true}}));
  EXPECT_TRUE(suchen("ordner", "INBOX").empty());

  // Discarded before the server carried it out: back where it came from, no longer marked.
  EXPECT_TRUE(wert(l.auftrag_verwerfen_falls_offen(zug)));
  EXPECT_EQ(im("INBOX"), (Zeilen{{"M1", false}, {"M2", false}}));
  EXPECT_TRUE(im("ARCHIV").empty());

  // Moved twice; the first move discarded in the outbox view: the second one still takes it to its folder.
  const auto erster = wert(l.verschieben(std::nullopt, "M1", "ARCHIV", 8));
  const auto zweiter = wert(l.verschieben(std::nullopt, "M1", "PROJEKT", 9));
  EXPECT_EQ(im("PROJEKT"), (Zeilen{{"M1", true}}));
  ASSERT_TRUE(l.postausgang_verwerfen(erster));
  EXPECT_EQ(im("PROJEKT"), (Zeilen{{"M1", true}}));
  ASSERT_TRUE(l.postausgang_verwerfen(zweiter));
  EXPECT_EQ(im("ARCHIV"), (Zeilen{{"M1", false}}));
  EXPECT_TRUE(warteschlange(l).empty());

  // Refused by the server for good: shown where the server holds it, without the mark; tried anew: moved again.
  const auto dritter = wert(l.verschieben(std::nullopt, "M1", "PROJEKT", 11));
  for (std::uint32_t i = 0; i < korbel_store::versuche_grenze; ++i) ASSERT_TRUE(s.mark_failed(dritter, "verweigert"));
  EXPECT_EQ(im("ARCHIV"), (Zeilen{{"M1", false}}));
  ASSERT_TRUE(l.postausgang_erneut(dritter));
  EXPECT_EQ(im("PROJEKT"), (Zeilen{{"M1", true}}));
}

TEST(Mailaktionen, OhnePostfachEinFehlerStattStillemErfolg) {
  auto l = leser("");
  const std::string text = "Ablage: Ohne verbundenes Postfach lässt sich keine Nachricht ändern.";
  EXPECT_EQ(fehlertext(l.gelesen_setzen(std::nullopt, "M", true, 1)), text);
  EXPECT_EQ(fehlertext(l.markiert_setzen(std::string_view(" "), "M", true, 1)), text);
  EXPECT_EQ(fehlertext(l.verschieben(std::nullopt, "M", "Z", 1)), text);
  EXPECT_EQ(fehlertext(l.loeschen(std::nullopt, "M", 1)), text);
  EXPECT_TRUE(wert(l.store().outbox_offen("")).empty());
}

TEST(Mailaktionen, ScheitertDasEinreihenBleibtDerSpeicherUnveraendert) {
  auto l = leser();
  auto& s = l.store();
  ASSERT_TRUE(s.upsert_message(nachricht("M1", "a@x.de", "x")));
  ASSERT_TRUE(s.verbindung().skript(
      "CREATE TEMP TRIGGER voll BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'Postausgang voll'); END;"));
  EXPECT_FALSE(l.gelesen_setzen(std::nullopt, "M1", true, 1));
  EXPECT_FALSE(l.verschieben(std::nullopt, "M1", "Z", 1));
  EXPECT_FALSE(l.loeschen(std::nullopt, "M1", 1));
  const auto z = wert(s.message_row(kIch, "M1"));
  ASSERT_TRUE(z);
  EXPECT_FALSE(z->is_read);
  EXPECT_FALSE(s.verbindung().in_transaktion());
}

TEST(Mailaktionen, MarkenSindUeberFadenHinwegEindeutig) {
  std::atomic<std::uint64_t> lauf{0};
  std::vector<std::vector<std::string>> je_faden(8);
  {
    std::vector<std::jthread> faeden;
    for (auto& liste : je_faden) {
      faeden.emplace_back([&lauf, &liste] {
        for (int i = 0; i < 2000; ++i) liste.push_back(marke::neu(lauf, "lese", 1700000000000));
      });
    }
  }
  std::set<std::string> alle;
  for (const auto& liste : je_faden) alle.insert(liste.begin(), liste.end());
  EXPECT_EQ(alle.size(), 8u * 2000u);

  // Two readers queue in the same millisecond: tokens differ, both entries are kept.
  auto a = leser();
  auto b = leser();
  const auto ta = wert(a.einreihen("lese", kIch, {kb::Mutation::Delete{}}, 9));
  const auto tb = wert(b.einreihen("lese", kIch, {kb::Mutation::Delete{}}, 9));
  EXPECT_NE(ta, tb);
}

}  // namespace
}  // namespace korbel_app::sicht
