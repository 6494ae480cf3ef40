#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/testhilfe.hpp"

namespace korbel_store {
namespace {

namespace model = korbel_core::model;
using korbel_core::ids::AccountId;
using korbel_core::ids::FolderId;
using korbel_core::ids::ItemId;
using testhilfe::ok;
using testhilfe::speicher;
using Liste = std::vector<std::string>;

model::Message nachricht(const char* id, int64_t zeit = 1000, const char* folder = "f", const char* thread = "t") {
  model::Message m;
  m.id = ItemId(id);
  m.account = AccountId("a");
  m.folder = FolderId(folder);
  m.thread = thread;
  m.from = {"Absender", "ab@x.de"};
  m.subject = std::string("Betreff ") + id;
  m.received_at = zeit;
  return m;
}

int64_t zahl(Store& s, const std::string& sql) {
  auto v = s.verbindung().erste(sql, [](sqlite::Anweisung& st) { return st.ganzzahl(0); });
  return v && *v ? **v : -1;
}

std::string text(Store& s, const std::string& sql) {
  auto v = s.verbindung().erste(sql, [](sqlite::Anweisung& st) { return st.text(0); });
  return v && *v ? **v : "<keiner>";
}

Liste ids(const std::vector<MessageRow>& rows) {
  Liste l;
  for (const auto& r : rows) l.push_back(r.id);
  return l;
}

TEST(Nachrichten, SchreibenUndZuruecklesen) {
  Store s = speicher();
  model::Message m = nachricht("m1");
  m.from.name.reset();
  m.an = {{"Anna", "anna@x.de"}, {std::nullopt, "bert@x.de"}};
  m.cc = {{"Cora", "cora@x.de"}};
  m.is_read = true;
  m.has_attachments = true;
  m.antwort = model::Antwort::allen_geantwortet;
  m.kategorien = {"Rot", "Projekt"};
  m.anhaenge = {{"att1", "bericht.pdf", "application/pdf", 12345}};
  m.body_text = "Hallo";
  m.body_html = "<p>Hallo</p>";
  m.anlass = model::AnlassTermin{100, 200, "Raum 1", model::Einladungsart::absage, model::Zusage::zugesagt};
  m.extensions = {{"z", "1"}, {"a", "2"}};
  ok(s.upsert_message(m));

  const MessageRow erwartet{
      "m1",     "f",          "t",        "ab@x.de",      std::nullopt, "Betreff m1", 1000,
      true,     false,        "Hallo",    "<p>Hallo</p>", "Anna, +1",   true,         model::Antwort::allen_geantwortet,
      m.anlass, m.kategorien, m.anhaenge, std::nullopt,
  };
  EXPECT_EQ(ok(s.message_row("a", "m1")), erwartet);
  EXPECT_EQ(ok(s.empfaenger_von("a", "m1")), (Empfaenger{m.an, m.cc}));
  EXPECT_EQ(text(s, "SELECT extensions FROM messages"), "{\"a\":\"2\",\"z\":\"1\"}");
  EXPECT_EQ(text(s, "SELECT antwort FROM messages"), "allen");
  EXPECT_EQ(ok(s.message_row("a", "fehlt")), std::nullopt);
  EXPECT_EQ(ok(s.empfaenger_von("a", "fehlt")), Empfaenger{});

  // Addresses and categories of a stored message are recorded as seen.
  EXPECT_EQ(zahl(s, "SELECT COUNT(*) FROM adressen_bekannt WHERE account = 'a'"), 4);
  EXPECT_EQ(zahl(s, "SELECT zuletzt FROM kategorien_bekannt WHERE name = 'Rot'"), 1000);

  model::Message fremd = nachricht("m3");
  fremd.account = AccountId("fremd");
  EXPECT_FALSE(s.upsert_message(fremd).has_value());
}

TEST(Nachrichten, ZweitesSchreibenErsetztDieZeile) {
  Store s = speicher();
  model::Message m = nachricht("m1");
  m.body_text = "alter Text";
  m.is_flagged = true;
  ok(s.upsert_message(m));
  const int64_t rowid = zahl(s, "SELECT rowid FROM messages WHERE id = 'm1'");
  m.subject = "Neuer Betreff";
  m.body_text.reset();
  m.is_flagged = false;
  m.folder = FolderId("g");
  ok(s.upsert_message(m));
  EXPECT_EQ(zahl(s, "SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(zahl(s, "SELECT rowid FROM messages WHERE id = 'm1'"), rowid);
  auto row = ok(s.message_row("a", "m1"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->subject, "Neuer Betreff");
  EXPECT_EQ(row->body_text, std::nullopt);
  EXPECT_FALSE(row->is_flagged);
  EXPECT_EQ(row->folder, "g");
  // The full-text entry follows the row.
  EXPECT_EQ(zahl(s, "SELECT COUNT(*) FROM mail_fts WHERE mail_fts MATCH 'neuer'"), 1);
  EXPECT_EQ(zahl(s, "SELECT COUNT(*) FROM mail_fts WHERE mail_fts MATCH 'alter'"), 0);
}

// Many messages at once give the rows, full-text entries, journal and known addresses that storing them one by one
// gives, however they are cut into statements; a repeated id is replaced by its later copy.
TEST(Nachrichten, VieleAufEinmalWieEinzeln) {
  std::vector<model::Message> ms;
  for (int i = 0; i < 301; ++i) {
    model::Message m = nachricht(("m" + std::to_string(i)).c_str(), 1000 + i, i % 2 == 0 ? "f" : "g");
    m.body_text = "Wort" + std::to_string(i % 7) + " Lieferung";
    m.from = {"Absender " + std::to_string(i % 5), "ab" + std::to_string(i % 5) + "@x.de"};
    m.kategorien = {"K" + std::to_string(i % 3)};
    ms.push_back(std::move(m));
  }
  ms[200] = ms[3];
  ms[200].subject = "spaeter";
  Store einzeln = speicher();
  for (const auto& m : ms) ok(einzeln.upsert_message(m));

  for (const std::size_t n : {std::size_t{2}, std::size_t{129}, ms.size()}) {
    SCOPED_TRACE(n);
    Store zusammen = speicher();
    ok(zusammen.upsert_messages(std::span(ms).first(n)));
    ok(zusammen.upsert_messages(std::span(ms).subspan(n)));
    for (const char* sql :
         {"SELECT group_concat(id || folder || subject || received_at || coalesce(body_text, ''), ';') FROM "
          "(SELECT * FROM messages ORDER BY rowid)",
          "SELECT group_concat(adresse || name || anzahl, ';') FROM (SELECT * FROM adressen_bekannt ORDER BY adresse)",
          "SELECT group_concat(name || zuletzt, ';') FROM (SELECT * FROM kategorien_bekannt ORDER BY name)",
          "SELECT group_concat(id, ';') FROM (SELECT * FROM index_journal ORDER BY folge)",
          "SELECT group_concat(rowid, ';') FROM mail_fts WHERE mail_fts MATCH 'wort3'",
          "SELECT group_concat(rowid, ';') FROM mail_fts WHERE mail_fts MATCH 'spaeter'"}) {
      EXPECT_EQ(text(zusammen, sql), text(einzeln, sql)) << sql;
    }
    EXPECT_EQ(zahl(zusammen, "SELECT COUNT(*) FROM messages"), 300);
  }

  // A statement that fails writes none of its rows.
  Store s = speicher();
  std::vector<model::Message> zwei = {nachricht("ok"), nachricht("fremd")};
  zwei[1].account = AccountId("fremd");
  EXPECT_FALSE(s.upsert_messages(zwei).has_value());
  EXPECT_EQ(zahl(s, "SELECT COUNT(*) FROM messages"), 0);
}

TEST(Nachrichten, Empfaengerlabel) {
  struct Fall {
    std::vector<model::Address> an;
    const char* label;
  };
  const std::vector<Fall> faelle = {
      {{}, ""},
      {{{"", "leer@x.de"}}, "leer@x.de"},
      {{{std::nullopt, "ohne@x.de"}}, "ohne@x.de"},
      {{{"Anna", "anna@x.de"}, {"B", "b@x.de"}, {"C", "c@x.de"}}, "Anna, +2"},
  };
  Store s = speicher();
  for (const Fall& fall : faelle) {
    model::Message m = nachricht("m");
    m.an = fall.an;
    ok(s.upsert_message(m));
    EXPECT_EQ(ok(s.message_row("a", "m"))->empfaenger, fall.label);
  }
}

TEST(Nachrichten, AnlassHinUndZurueck) {
  struct Fall {
    std::optional<model::Anlass> anlass;
    const char* art;            // anlass_art as stored, "-" for NULL
    const char* einladung_art;  // "-" for NULL
  };
  const std::vector<Fall> faelle = {
      {std::nullopt, "-", "-"},
      {model::AnlassAufgabe{}, "aufgabe", "-"},
      {model::AnlassAufgabe{500}, "aufgabe", "-"},
      {model::AnlassTermin{100, std::nullopt, std::nullopt, std::nullopt, model::Zusage::offen}, "termin", "-"},
      {model::AnlassTermin{100, 200, "Ort", model::Einladungsart::absage, model::Zusage::zugesagt}, "termin", "absage"},
      {model::AnlassTermin{100, 200, "Ort", model::Einladungsart::anfrage, model::Zusage::organisator}, "termin",
       "anfrage"},
  };
  Store s = speicher();
  for (const Fall& fall : faelle) {
    model::Message m = nachricht("m");
    m.anlass = fall.anlass;
    ok(s.upsert_message(m));
    EXPECT_EQ(ok(s.message_row("a", "m"))->anlass, fall.anlass) << fall.art;
    EXPECT_EQ(text(s, "SELECT IFNULL(anlass_art, '-') FROM messages"), fall.art);
    EXPECT_EQ(text(s, "SELECT IFNULL(einladung_art, '-') FROM messages"), fall.einladung_art);
    if (std::string(fall.einladung_art) == "-") {
      EXPECT_EQ(zahl(s, "SELECT einladung_zusage IS NULL FROM messages"), 1);
    }
  }
}

// Stored values that no writer produces read with their fall-backs; only JSON columns and the response never
// fail a read.
TEST(Nachrichten, FremdeWerteLesen) {
  struct Fall {
    const char* aenderung;
    std::optional<model::Anlass> anlass;
    model::Antwort antwort;
    Liste kategorien;
  };
  const model::Anlass termin_offen =
      model::AnlassTermin{100, std::nullopt, std::nullopt, model::Einladungsart::anfrage, model::Zusage::offen};
  const std::vector<Fall> faelle = {
      {"anlass_art = 'termin', anlass_start = NULL", std::nullopt, model::Antwort::keine, {}},
      {"anlass_art = 'feier', anlass_start = 100", std::nullopt, model::Antwort::keine, {}},
      {"anlass_art = 'termin', anlass_start = 100, einladung_art = 'einladung'",
       termin_offen,
       model::Antwort::keine,
       {}},
      {"anlass_art = 'termin', anlass_start = 100, einladung_art = 'anfrage', einladung_zusage = 'ja'",
       termin_offen,
       model::Antwort::keine,
       {}},
      {"anlass_art = 'termin', anlass_start = 100, einladung_art = 'anfrage', einladung_zusage = 7",
       termin_offen,
       model::Antwort::keine,
       {}},
      {"antwort = 'Allen'", std::nullopt, model::Antwort::keine, {}},
      {"antwort = 'weitergeleitet'", std::nullopt, model::Antwort::weitergeleitet, {}},
      {"kategorien = '{\"a\":1}'", std::nullopt, model::Antwort::keine, {}},
      {"kategorien = '[\"x\"]', anhaenge = 'kaputt'", std::nullopt, model::Antwort::keine, {"x"}},
      {"kategorien = 12, anhaenge = x'00'", std::nullopt, model::Antwort::keine, {}},
  };
  Store s = speicher();
  for (const Fall& fall : faelle) {
    ok(s.upsert_message(nachricht("m")));
    ok(s.verbindung().skript((std::string("UPDATE messages SET ") + fall.aenderung).c_str()));
    auto row = s.message_row("a", "m");
    ASSERT_TRUE(row.has_value()) << fall.aenderung << ": " << row.error().text();
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->anlass, fall.anlass) << fall.aenderung;
    EXPECT_EQ((*row)->antwort, fall.antwort) << fall.aenderung;
    EXPECT_EQ((*row)->kategorien, fall.kategorien) << fall.aenderung;
    EXPECT_TRUE((*row)->anhaenge.empty()) << fall.aenderung;
    EXPECT_EQ((*row)->subject, "Betreff m") << fall.aenderung;
  }
  // A value of the wrong type elsewhere fails the read, and a list with it fails as a whole.
  for (const char* aenderung : {"received_at = 'gestern'", "subject = x'41'", "anlass_start = 'bald'"}) {
    ok(s.upsert_message(nachricht("m")));
    ok(s.upsert_message(nachricht("n")));
    ok(s.verbindung().skript((std::string("UPDATE messages SET ") + aenderung + " WHERE id = 'm'").c_str()));
    EXPECT_FALSE(s.message_row("a", "m").has_value()) << aenderung;
    EXPECT_FALSE(s.liste_in_account("a", 10).has_value()) << aenderung;
  }
}

TEST(Nachrichten, ListenUndFaeden) {
  Store s = speicher({"a", "b"});
  for (int i = 1; i <= 5; ++i) {
    model::Message m = nachricht(("m" + std::to_string(i)).c_str(), i * 100, i % 2 ? "f" : "g");
    m.body_text = std::string(500, 'x');
    m.body_html = "<p>lang</p>";
    ok(s.upsert_message(m));
  }
  model::Message anders = nachricht("m9", 999);
  anders.account = AccountId("b");
  ok(s.upsert_message(anders));

  auto liste = ok(s.liste_in_folder("a", "f", 10));
  EXPECT_EQ(ids(liste), (Liste{"m5", "m3", "m1"}));
  EXPECT_EQ(liste[0].body_text, std::string(160, 'x'));
  EXPECT_EQ(liste[0].body_html, std::nullopt);
  EXPECT_EQ(ok(s.message_row("a", "m5"))->body_text, std::string(500, 'x'));
  EXPECT_EQ(ok(s.message_row("a", "m5"))->body_html, std::optional<std::string>("<p>lang</p>"));

  EXPECT_EQ(ids(ok(s.liste_in_account("a", 2))), (Liste{"m5", "m4"}));
  EXPECT_EQ(ids(ok(s.messages_in_account("a", 10))), (Liste{"m5", "m4", "m3", "m2", "m1"}));
  EXPECT_EQ(ok(s.messages_in_account("a", 1))[0].body_html, std::optional<std::string>("<p>lang</p>"));
  EXPECT_EQ(ids(ok(s.faden("a", "t", 2))), (Liste{"m4", "m5"}));
  const auto leicht = ok(s.faden_leicht("a", "t", 2));
  EXPECT_EQ(ids(leicht), (Liste{"m4", "m5"}));
  EXPECT_EQ(leicht[0].body_html, std::nullopt);
  EXPECT_EQ(ok(s.message_count("a")), 5);
  EXPECT_EQ(ok(s.message_count("leer")), 0);
}

TEST(Nachrichten, MarkierungenAendernNurIhreSpalte) {
  Store s = speicher();
  ok(s.upsert_message(nachricht("m")));
  model::Message einladung = nachricht("e");
  einladung.anlass = model::AnlassTermin{100, 200, std::nullopt, model::Einladungsart::anfrage, model::Zusage::offen};
  ok(s.upsert_message(einladung));

  ok(s.set_read("a", "m", true));
  ok(s.set_flagged("a", "m", true));
  ok(s.set_antwort("a", "m", model::Antwort::weitergeleitet));
  ok(s.set_zusage("a", "m", model::Zusage::zugesagt));  // no meeting request: unchanged
  ok(s.set_zusage("a", "e", model::Zusage::vorbehalt));
  auto m = *ok(s.message_row("a", "m"));
  EXPECT_TRUE(m.is_read);
  EXPECT_TRUE(m.is_flagged);
  EXPECT_EQ(m.antwort, model::Antwort::weitergeleitet);
  EXPECT_EQ(zahl(s, "SELECT einladung_zusage IS NULL FROM messages WHERE id = 'm'"), 1);
  EXPECT_EQ(std::get<model::AnlassTermin>(*ok(s.message_row("a", "e"))->anlass).zusage, model::Zusage::vorbehalt);

  // Marks of a message that is not stored change nothing and are no error.
  ok(s.set_read("a", "fehlt", true));
  ok(s.set_antwort("a", "fehlt", model::Antwort::geantwortet));
  ok(s.set_kategorien("a", "fehlt", Liste{"x"}));
}

TEST(Nachrichten, KategorienSetzen) {
  Store s = speicher();
  ok(s.upsert_message(nachricht("m")));
  int64_t jetzt = 5000;
  s.set_uhr([&jetzt] { return jetzt; });
  const Liste namen = {" Rot ", "", "Blau"};
  ok(s.set_kategorien("a", "m", namen));
  EXPECT_EQ(ok(s.message_row("a", "m"))->kategorien, namen);
  EXPECT_EQ(zahl(s, "SELECT zuletzt FROM kategorien_bekannt WHERE name = 'Rot'"), 5000);
  EXPECT_EQ(zahl(s, "SELECT zuletzt FROM kategorien_bekannt WHERE name = 'Blau'"), 5000);
  EXPECT_EQ(zahl(s, "SELECT COUNT(*) FROM kategorien_bekannt"), 2);

  // A clock that stands earlier never lowers the time; one before 1970 counts as 0.
  jetzt = 10;
  ok(s.set_kategorien("a", "m", Liste{"Rot", "Neu"}));
  EXPECT_EQ(zahl(s, "SELECT zuletzt FROM kategorien_bekannt WHERE name = 'Rot'"), 5000);
  jetzt = -7;
  ok(s.set_kategorien("a", "m", Liste{"Vor1970"}));
  EXPECT_EQ(zahl(s, "SELECT zuletzt FROM kategorien_bekannt WHERE name = 'Vor1970'"), 0);
}

TEST(Nachrichten, LoeschenUndPlatzhalter) {
  Store s = speicher();
  ok(s.upsert_message(nachricht("alt", 10)));
  ok(s.upsert_message(nachricht("neu", 5000)));
  for (const char* id : {"p2", "p1"}) {
    model::Message platzhalter;
    platzhalter.id = ItemId(id);
    platzhalter.account = AccountId("a");
    platzhalter.folder = FolderId("f");
    ok(s.upsert_message(platzhalter));
  }
  model::Message mit_betreff = nachricht("p0", 0);
  ok(s.upsert_message(mit_betreff));  // received 0 but a subject: no placeholder

  EXPECT_EQ(ok(s.unvollstaendige_nachrichten("a", "f", 1)), Liste{"p1"});
  EXPECT_EQ(ok(s.unvollstaendige_nachrichten("a", "f", 10)), (Liste{"p1", "p2"}));
  EXPECT_TRUE(ok(s.unvollstaendige_nachrichten("a", "g", 10)).empty());

  auto weg = ok(s.delete_messages_older_than("a", 100));
  std::sort(weg.begin(), weg.end());
  EXPECT_EQ(weg, (Liste{"alt", "p0", "p1", "p2"}));
  EXPECT_TRUE(ok(s.delete_message("a", "neu")));
  EXPECT_FALSE(ok(s.delete_message("a", "neu")));
  EXPECT_EQ(ok(s.message_count("a")), 0);
}

}  // namespace
}  // namespace korbel_store
