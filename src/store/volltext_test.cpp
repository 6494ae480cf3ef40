#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/suchanfrage.hpp"
#include "store/store.hpp"
#include "store/testhilfe.hpp"
#include "store/volltext_rang.hpp"

namespace korbel_store {
namespace {

using testhilfe::ok;
using testhilfe::speicher;

struct Mail {
  const char* id;
  const char* subject = "";
  const char* body = nullptr;
  int64_t received_at = 1;
  const char* folder = "in";
  const char* konto = "a";
  const char* from_email = "x@y.de";
  const char* from_name = nullptr;
  bool anhang = false;
};

void einfuegen(Store& s, const Mail& m) {
  ok(s.verbindung().ausfuehren(
      "INSERT INTO messages (id, account, folder, thread, from_email, from_name, subject, received_at,"
      " body_text, has_attachments) VALUES (?1, ?2, ?3, 't', ?4, ?5, ?6, ?7, ?8, ?9)",
      m.id, m.konto, m.folder, m.from_email, m.from_name ? std::optional<std::string>(m.from_name) : std::nullopt,
      m.subject, m.received_at, m.body ? std::optional<std::string>(m.body) : std::nullopt, m.anhang));
}

void ordner(Store& s, const char* konto, const char* id, const char* name, const char* rolle) {
  ok(s.verbindung().ausfuehren("INSERT INTO folders (id, account, name, role) VALUES (?1, ?2, ?3, ?4)", id, konto, name,
                               rolle));
}

std::vector<std::string> ids_von(const std::vector<Suchtreffer>& treffer) {
  std::vector<std::string> ids;
  for (const auto& t : treffer) ids.push_back(t.id);
  return ids;
}

std::vector<std::string> suchen(Store& s, const char* anfrage, const Suchfilter& filter = {},
                                const Suchbereich& bereich = bereich::Alle{}, uint32_t limit = 100,
                                bool nach_datum = false) {
  return ids_von(ok(s.volltext_suchen(anfrage, bereich, filter, limit, nach_datum)));
}

TEST(Volltext, AnfrageAusWoertern) {
  struct Fall {
    const char* eingabe;
    std::optional<std::string> ausdruck;
  };
  const std::vector<Fall> faelle = {
      {"", std::nullopt},
      {"--- ?!", std::nullopt},
      {"a", R"("a")"},
      {"abc", R"("abc"*)"},
      {"Öl", R"("Öl")"},  // two characters in three bytes stay an exact term
      {"ab cd", R"("ab" AND "cd")"},
      // Numbers are looked for as they are: 2024 does not find 20241.
      {"Lieferung 12/2024 - ab?", R"("Lieferung"* AND "12" AND "2024" AND "ab")"},
      {"4711", R"("4711")"},
      {"RE4711", R"("RE4711"*)"},
      // An address is one phrase of exact words; typed up to the at sign, its first word is still a beginning.
      {"max@firma.de", R"("max firma de")"},
      {"Rechnung max.muster@firma-x.de", R"("Rechnung"* AND "max muster firma x de")"},
      {"max@", R"("max"*)"},
      {R"("Müller"* OR x)", R"("Müller"* AND "OR" AND "x")"},  // syntax of the user's text is no syntax here
      {"Straße—Köln", R"("Straße"* AND "Köln"*)"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fts_anfrage(f.eingabe), f.ausdruck) << f.eingabe;
}

// A pasted paragraph finds the mail it was copied from, and input that repeats a word thousands of times is one
// term of the expression: the search's cost follows the words looked for, not the length of what was pasted.
TEST(Volltext, EingefuegterTextUndWiederholungen) {
  const std::string absatz =
      "Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung für die Lieferung vom 12. März. Bitte "
      "überweisen Sie den Betrag innerhalb von vierzehn Tagen auf das unten genannte Konto. Bei Fragen zur "
      "Rechnung wenden Sie sich bitte an unsere Buchhaltung, die Ihnen gerne weiterhilft. Wir danken Ihnen für "
      "Ihren Auftrag und freuen uns auf die weitere Zusammenarbeit. Mit freundlichen Grüßen, Ihre Firma Beispiel "
      "aus Musterstadt, Abteilung Vertrieb und Kundendienst, Zimmer vier im zweiten Stock links neben dem Aufzug.";
  ASSERT_GT(absatz.size(), korbel_core::suchanfrage::kHoechstZeichen);
  Store s = speicher();
  einfuegen(s, {.id = "quelle", .subject = "Ihre Rechnung", .body = absatz.c_str()});
  einfuegen(s, {.id = "andere", .subject = "Rechnung ab März", .body = "Sehr geehrte Damen und Herren"});
  EXPECT_EQ(suchen(s, absatz.c_str()), std::vector<std::string>{"quelle"});

  std::string wiederholt, ab;
  for (int i = 0; i < 10'000; ++i) wiederholt += "Rechnung ";
  while (ab.size() < 10'240) ab += "ab ";
  EXPECT_EQ(fts_anfrage(wiederholt), R"("Rechnung"*)");
  EXPECT_EQ(fts_anfrage(ab), R"("ab")");
  EXPECT_EQ(suchen(s, wiederholt.c_str()).size(), 2u);
  EXPECT_EQ(suchen(s, ab.c_str()), std::vector<std::string>{"andere"});
  EXPECT_EQ(ok(s.volltext_zaehlen(wiederholt, bereich::Alle{}, {})), 2);
}

// A sender address finds that sender's mail and no other whose address merely begins the same; a number finds the
// message that holds it, not those holding longer numbers. Counted and chosen alike.
TEST(Volltext, AdressenUndZahlenGenau) {
  Store s = speicher();
  einfuegen(s,
            {.id = "von5", .subject = "Angebot Nr. 4711", .from_email = "absender5@example.org", .from_name = "Anna"});
  einfuegen(s, {.id = "von50", .subject = "Angebot Nr. 47110", .from_email = "absender50@example.org"});
  einfuegen(s, {.id = "von55", .subject = "Angebot Nr. 14711", .from_email = "absender55@example.org"});
  einfuegen(s, {.id = "erwaehnt", .subject = "Weiterleitung", .body = "Von: absender5@example.org (Anna)"});
  einfuegen(s, {.id = "andere_domain", .subject = "absender5", .from_email = "absender5@example.com"});
  ok(s.verbindung().skript("UPDATE messages SET empfaenger = 'absender5@example.org' WHERE id = 'von55'"));
  struct Fall {
    const char* anfrage;
    std::vector<std::string> ids;
  };
  const std::vector<Fall> faelle = {
      {"absender5@example.org", {"von5", "von55", "erwaehnt"}},
      {"ABSENDER5@Example.ORG", {"von5", "von55", "erwaehnt"}},
      {"Angebot absender5@example.org", {"von5", "von55"}},
      {"absender50@example.org", {"von50"}},
      {"absender5@example.com", {"andere_domain"}},
      {"4711", {"von5"}},
      {"47110", {"von50"}},
      // Without the at sign it is a word being typed: the beginning of longer words.
      {"absender5", {"von5", "von50", "von55", "erwaehnt", "andere_domain"}},
  };
  for (const auto& f : faelle) {
    for (const bool nach_datum : {false, true}) {
      const auto ergebnis = ok(s.volltext_suchen_zaehlen(f.anfrage, bereich::Alle{}, {}, 100, nach_datum));
      auto ids = ids_von(ergebnis.treffer);
      auto soll = f.ids;
      std::sort(ids.begin(), ids.end());
      std::sort(soll.begin(), soll.end());
      EXPECT_EQ(ids, soll) << f.anfrage;
      EXPECT_EQ(ergebnis.gesamt, static_cast<int64_t>(soll.size())) << f.anfrage;
      EXPECT_EQ(ok(s.volltext_zaehlen(f.anfrage, bereich::Alle{}, {})), static_cast<int64_t>(soll.size())) << f.anfrage;
    }
  }
  // The address is marked in the excerpt as a whole.
  const auto treffer = ok(s.volltext_suchen("absender50@example.org", bereich::Alle{}, {}, 10, false));
  ASSERT_EQ(treffer.size(), 1u);
  EXPECT_EQ(treffer[0].ausschnitt,
            "\x0e"
            "absender50@example.org\x0f");
}

TEST(Volltext, UmlauteUndDiakritika) {
  Store s = speicher();
  einfuegen(s, {.id = "mueller", .subject = "Rechnung von Müller", .body = "Grüße aus Köln, Café Zentral"});
  einfuegen(s, {.id = "ausgeschrieben", .subject = "Angebot Mueller Bau"});
  struct Fall {
    const char* anfrage;
    std::vector<std::string> ids;
  };
  const std::vector<Fall> faelle = {
      {"muller", {"mueller"}},
      {"MÜLLER", {"mueller"}},
      {"Müll", {"mueller"}},
      {"koln", {"mueller"}},
      {"cafe", {"mueller"}},
      {"Grüße", {"mueller"}},
      // Only diacritics are folded; the spelled-out umlaut is a different word.
      {"Mueller", {"ausgeschrieben"}},
      {"Rechnung Köln", {"mueller"}},
      {"Rechnung Bau", {}},
  };
  for (const auto& f : faelle) EXPECT_EQ(suchen(s, f.anfrage), f.ids) << f.anfrage;
}

TEST(Volltext, TrefferFelderUndAusschnitt) {
  Store s = speicher();
  ordner(s, "a", "in", "Posteingang", "inbox");
  einfuegen(s, {.id = "m1",
                .subject = "Quartalsbericht",
                .body = "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf Lieferung dreizehn "
                        "vierzehn fünfzehn sechzehn siebzehn achtzehn neunzehn zwanzig",
                .received_at = 42,
                .from_email = "anna@firma.de",
                .from_name = "Anna",
                .anhang = true});
  auto treffer = ok(s.volltext_suchen("lieferung", bereich::Alle{}, {}, 10, false));
  ASSERT_EQ(treffer.size(), 1u);
  const Suchtreffer& t = treffer[0];
  EXPECT_EQ(t.konto, "a");
  EXPECT_EQ(t.ordner, "in");
  EXPECT_EQ(t.ordner_name, "Posteingang");
  EXPECT_EQ(t.subject, "Quartalsbericht");
  EXPECT_EQ(t.from_name, "Anna");
  EXPECT_EQ(t.from_email, "anna@firma.de");
  EXPECT_EQ(t.received_at, 42);
  EXPECT_FALSE(t.is_read);
  EXPECT_TRUE(t.hat_anhang);
  EXPECT_FALSE(t.anlass.has_value());
  EXPECT_LT(t.rang, 0.0);
  EXPECT_NE(t.ausschnitt.find("\x0eLieferung\x0f"), std::string::npos) << t.ausschnitt;
  EXPECT_NE(t.ausschnitt.find("…"), std::string::npos) << t.ausschnitt;
}

TEST(Volltext, BereichFilterUndPapierkorb) {
  Store s = speicher({"a", "b"});
  ordner(s, "a", "in", "Posteingang", "inbox");
  ordner(s, "a", "weg", "Papierkorb", "trash");
  ordner(s, "a", "spam", "Junk", "junk");
  einfuegen(s, {.id = "a1", .subject = "Projekt", .received_at = 100});
  einfuegen(s, {.id = "a2", .subject = "Projekt", .received_at = 200, .folder = "archiv", .anhang = true});
  einfuegen(s, {.id = "a3", .subject = "Projekt", .received_at = 300, .folder = "weg"});
  einfuegen(s, {.id = "a4", .subject = "Projekt", .received_at = 400, .folder = "spam"});
  einfuegen(s, {.id = "b1", .subject = "Projekt", .received_at = 500, .konto = "b", .from_email = "chef@b.de"});
  einfuegen(s, {.id = "a5", .body = "das Projekt im Text", .received_at = 600});

  struct Fall {
    const char* name;
    Suchbereich bereich;
    Suchfilter filter;
    std::vector<std::string> ids;  // newest first
  };
  const std::vector<Fall> faelle = {
      {"alle, ohne Papierkorb und Junk", bereich::Alle{}, {}, {"a5", "b1", "a2", "a1"}},
      {"ein Konto", bereich::Konto{"b"}, {}, {"b1"}},
      {"ein Ordner", bereich::Ordner{"a", "archiv"}, {}, {"a2"}},
      {"Papierkorb auch gezielt nicht", bereich::Ordner{"a", "weg"}, {}, {}},
      {"von inklusive, bis exklusive", bereich::Alle{}, {.von_ms = 200, .bis_ms = 600}, {"b1", "a2"}},
      {"nur mit Anhang", bereich::Alle{}, {.nur_anhang = true}, {"a2"}},
      {"Absender genau", bereich::Alle{}, {.von_adresse = "chef@b.de"}, {"b1"}},
      {"Absender ohne Fallfaltung", bereich::Alle{}, {.von_adresse = "Chef@b.de"}, {}},
      {"nur Betreff", bereich::Alle{}, {.nur_betreff = true}, {"b1", "a2", "a1"}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(suchen(s, "projekt", f.filter, f.bereich), f.ids) << f.name;
    EXPECT_EQ(ok(s.volltext_zaehlen("projekt", f.bereich, f.filter)), static_cast<int64_t>(f.ids.size())) << f.name;
  }
  // A message whose folder is not stored is found, with an empty folder name.
  auto t = ok(s.volltext_suchen("projekt", bereich::Ordner{"a", "archiv"}, {}, 10, false));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].ordner_name, "");
  EXPECT_EQ(ok(s.volltext_zaehlen("?!", bereich::Alle{}, {})), 0);
  EXPECT_TRUE(ok(s.volltext_suchen("", bereich::Alle{}, {}, 10, false)).empty());
}

// The filter rows beside the full-text table follow every change of a message and of its folder.
TEST(Volltext, FilterFolgtAenderungen) {
  Store s = speicher({"a"});
  ordner(s, "a", "in", "Posteingang", "inbox");
  ordner(s, "a", "weg", "Papierkorb", "trash");
  einfuegen(s, {.id = "m1", .subject = "Projekt", .received_at = 100});
  einfuegen(s, {.id = "m2", .subject = "Projekt", .received_at = 200});
  const auto aendern = [&](const char* sql) { ok(s.verbindung().ausfuehren(sql)); };
  const auto anhang = Suchfilter{.nur_anhang = true};
  const auto ab_300 = Suchfilter{.von_ms = 300};

  aendern("UPDATE messages SET folder = 'weg' WHERE id = 'm1'");
  EXPECT_EQ(suchen(s, "projekt"), (std::vector<std::string>{"m2"}));
  aendern("UPDATE messages SET has_attachments = 1, received_at = 300 WHERE id = 'm2'");
  EXPECT_EQ(suchen(s, "projekt", anhang), (std::vector<std::string>{"m2"}));
  EXPECT_EQ(suchen(s, "projekt", ab_300), (std::vector<std::string>{"m2"}));
  // A folder that becomes the trash takes its mail out of the search at once; a new folder's mail is found.
  aendern("UPDATE folders SET role = 'trash' WHERE id = 'in'");
  EXPECT_EQ(suchen(s, "projekt"), (std::vector<std::string>{}));
  aendern("UPDATE messages SET folder = 'neu' WHERE id = 'm1'");
  EXPECT_EQ(suchen(s, "projekt", {}, bereich::Ordner{"a", "neu"}), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(ok(s.volltext_zaehlen("projekt", bereich::Alle{}, {})), 1);
  // The same message stored again keeps its one filter row; a deleted one leaves none behind.
  korbel_core::model::Message m;
  m.id = korbel_core::ids::ItemId("m1");
  m.account = korbel_core::ids::AccountId("a");
  m.folder = korbel_core::ids::FolderId("neu");
  m.subject = "Projekt";
  m.received_at = 500;
  ok(s.upsert_message(m));
  ok(s.upsert_message(m));
  EXPECT_EQ(suchen(s, "projekt", ab_300), (std::vector<std::string>{"m1"}));
  aendern("DELETE FROM messages WHERE id = 'm1'");
  EXPECT_EQ(ok(s.volltext_zaehlen("projekt", bereich::Alle{}, {})), 0);
  auto zeilen = ok(s.verbindung().erste("SELECT COUNT(*) FROM mail_suchfilter",
                                        [](sqlite::Anweisung& st) { return st.ganzzahl(0); }));
  EXPECT_EQ(zeilen, std::optional<int64_t>(1));
}

TEST(Volltext, LimitNachRangOderDatum) {
  Store s = speicher();
  einfuegen(s, {.id = "alt", .subject = "Wartung Server", .received_at = 100});
  einfuegen(s, {.id = "mitte", .subject = "Wartung", .received_at = 200});
  einfuegen(s, {.id = "neu",
                .subject = "Allerlei",
                .body = "ein langer Text in dem irgendwo auch das Wort Wartung vorkommt und noch viel mehr steht",
                .received_at = 300});
  // Both lists come newest first; the flag decides which hits survive the limit.
  EXPECT_EQ(suchen(s, "wartung", {}, bereich::Alle{}, 2, true), (std::vector<std::string>{"neu", "mitte"}));
  EXPECT_EQ(suchen(s, "wartung", {}, bereich::Alle{}, 2, false), (std::vector<std::string>{"mitte", "alt"}));
  EXPECT_EQ(ok(s.volltext_zaehlen("wartung", bereich::Alle{}, {})), 3);
  EXPECT_TRUE(suchen(s, "wartung", {}, bereich::Alle{}, 0, false).empty());
}

TEST(Volltext, MarkeAusMeta) {
  Store s = speicher();
  struct Fall {
    const char* wert;
    int64_t marke;
  };
  const std::vector<Fall> faelle = {
      {"  42 ", 42},
      {"+7", 7},
      {"-3", -3},
      {"x", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-5", 0},
      {"4 2", 0},
      {"99999999999999999999", 0},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& f : faelle) {
    ok(s.set_meta("volltext_aufbau", f.wert));
    EXPECT_EQ(ok(s.volltext_marke()), f.marke) << f.wert;
  }
  ok(s.verbindung().ausfuehren("DELETE FROM meta WHERE key = 'volltext_aufbau'"));
  EXPECT_EQ(ok(s.volltext_marke()), 0);
  EXPECT_EQ(ok(s.volltext_offen()), 0);
}

// Messages stored while the marker lies above them wait for the backfill, as after an upgrade.
void unindiziert_einfuegen(Store& s, int anzahl) {
  ok(s.set_meta("volltext_aufbau", std::to_string(anzahl)));
  for (int i = 1; i <= anzahl; ++i) {
    const std::string id = "m" + std::to_string(i);
    einfuegen(s, {.id = id.c_str(), .subject = "Bestellung", .received_at = i});
  }
}

TEST(Volltext, AufbauInSchritten) {
  Store s = speicher();
  unindiziert_einfuegen(s, 450);
  EXPECT_EQ(ok(s.volltext_offen()), 450);
  EXPECT_EQ(ok(s.volltext_zaehlen("bestellung", bereich::Alle{}, {})), 0);

  struct Schritt {
    int64_t antwort;
    int64_t marke;
    int64_t indiziert;
  };
  for (const Schritt& erwartet :
       {Schritt{250, 250, 200}, Schritt{50, 50, 400}, Schritt{0, 0, 450}, Schritt{0, 0, 450}}) {
    EXPECT_EQ(ok(s.volltext_aufbau_schritt(200)), erwartet.antwort);
    EXPECT_EQ(ok(s.volltext_marke()), erwartet.marke);
    EXPECT_EQ(ok(s.volltext_zaehlen("bestellung", bereich::Alle{}, {})), erwartet.indiziert);
  }
  // The highest rowids go first.
  auto neueste = ok(s.volltext_suchen("bestellung", bereich::Alle{}, {}, 1, true));
  ASSERT_EQ(neueste.size(), 1u);
  EXPECT_EQ(neueste[0].id, "m450");
}

TEST(Volltext, AufbauUeberLueckenUndOhneArbeit) {
  Store s = speicher();
  unindiziert_einfuegen(s, 10);
  ok(s.verbindung().ausfuehren("DELETE FROM messages WHERE rowid <= 2"));
  EXPECT_EQ(ok(s.volltext_aufbau_schritt(0)), 0);
  EXPECT_EQ(ok(s.volltext_marke()), 10);
  // Nothing lies at or below 2 any more, so one step of 8 finishes the backfill.
  EXPECT_EQ(ok(s.volltext_aufbau_schritt(8)), 0);
  EXPECT_EQ(ok(s.volltext_marke()), 0);
  EXPECT_EQ(ok(s.volltext_zaehlen("bestellung", bereich::Alle{}, {})), 8);
}

TEST(Volltext, AenderungVorUndNachDemAufbau) {
  Store s = speicher();
  unindiziert_einfuegen(s, 2);
  // Below the marker the trigger leaves the index alone; the backfill takes the current content.
  ok(s.verbindung().ausfuehren("UPDATE messages SET subject = 'Reklamation' WHERE id = 'm1'"));
  EXPECT_EQ(ok(s.volltext_aufbau_schritt(200)), 0);
  EXPECT_EQ(suchen(s, "reklamation"), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(suchen(s, "bestellung"), (std::vector<std::string>{"m2"}));
  // Past the marker the trigger keeps the entry current.
  ok(s.verbindung().ausfuehren("UPDATE messages SET subject = 'Gutschrift' WHERE id = 'm1'"));
  EXPECT_TRUE(suchen(s, "reklamation").empty());
  EXPECT_EQ(suchen(s, "gutschrift"), (std::vector<std::string>{"m1"}));
  ok(s.verbindung().ausfuehren("DELETE FROM messages WHERE id = 'm2'"));
  EXPECT_TRUE(suchen(s, "bestellung").empty());
}

TEST(Volltext, Indexzeilen) {
  Store s = speicher({"a", "b"});
  for (int i = 0; i < 450; ++i) {
    const std::string id = "m" + std::to_string(i);
    einfuegen(s, {.id = id.c_str(), .subject = "S", .body = "B", .received_at = i, .from_name = "Anna"});
  }
  einfuegen(s, {.id = "leer", .received_at = 1000, .from_email = "ohne@name.de", .from_name = ""});
  einfuegen(s, {.id = "m1", .konto = "b"});

  EXPECT_TRUE(ok(s.indexzeilen("a", {})).empty());
  // 1000 ids: three statements (400, 400, 200) of which only the stored ones answer.
  std::vector<std::string> ids;
  for (int i = 0; i < 999; ++i) ids.push_back("m" + std::to_string(i));
  ids.push_back("leer");
  auto zeilen = ok(s.indexzeilen("a", ids));
  EXPECT_EQ(zeilen.size(), 451u);

  auto neueste = ok(s.indexzeilen_in_account("a", 2));
  ASSERT_EQ(neueste.size(), 2u);
  EXPECT_EQ(neueste[0], (Indexzeile{"leer", "in", "", "", "ohne@name.de", "ohne@name.de", 1000}));
  EXPECT_EQ(neueste[1], (Indexzeile{"m449", "in", "S", "B", "Anna", "x@y.de", 449}));
}

// The answer of one statement that ranks, cuts and orders all matches at once with their snippets, read from a
// full-text table of the same mail without lists of word beginnings (`vergleich_fts`): the search must give the same
// hits, fields and order, however it gets there.
std::vector<Suchtreffer> in_einem_schritt(Store& s, const std::string& ausdruck, const std::string& konto,
                                          const std::string& ordner_id, const Suchfilter& f, uint32_t limit,
                                          bool nach_datum) {
  const std::string sql =
      std::string(
          "SELECT * FROM (\n"
          "  SELECT m.account AS konto, m.id AS id, m.received_at AS received_at,\n"
          "         snippet(vergleich_fts, -1, char(14), char(15), '…', 12) AS ausschnitt,\n"
          "         bm25(vergleich_fts, 10.0, 4.0, 4.0, 4.0, 1.0) AS rang\n"
          "  FROM vergleich_fts JOIN messages m ON m.rowid = vergleich_fts.rowid\n"
          "  LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
          "  WHERE vergleich_fts MATCH ?1 AND (?2 = '' OR m.account = ?2) AND (?3 = '' OR m.folder = ?3)\n"
          "    AND COALESCE(f.role, 'other') NOT IN ('trash', 'junk')\n"
          "    AND (?4 IS NULL OR m.received_at >= ?4) AND (?5 IS NULL OR m.received_at < ?5)\n"
          "    AND (?6 = 0 OR m.has_attachments <> 0) AND (?7 = '' OR m.from_email = ?7)\n") +
      (nach_datum ? "  ORDER BY m.received_at DESC, m.id, m.rowid LIMIT ?8\n"
                  : "  ORDER BY rang, m.received_at DESC, m.id, m.rowid LIMIT ?8\n") +
      ") ORDER BY received_at DESC, id, konto";
  return ok(s.verbindung().alle(
      sql,
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        Suchtreffer t;
        t.konto = z.text();
        t.id = z.text();
        t.received_at = z.ganzzahl();
        t.ausschnitt = z.text();
        t.rang = z.gleitkomma();
        return z.ergebnis(std::move(t));
      },
      ausdruck, konto, ordner_id, f.von_ms, f.bis_ms, f.nur_anhang, f.von_adresse, limit));
}

// Fills `vergleich_fts` with the mail stored now.
void vergleich_aufbauen(Store& s) {
  ok(s.verbindung().skript(
      "CREATE VIRTUAL TABLE IF NOT EXISTS vergleich_fts USING fts5 (\n"
      "    subject, from_name, from_email, empfaenger, body_text,\n"
      "    content = 'messages', content_rowid = 'rowid', tokenize = 'unicode61 remove_diacritics 2');\n"
      "INSERT INTO vergleich_fts (vergleich_fts) VALUES ('rebuild');"));
}

// Mail with many equal times and ranks, an id in two accounts, and a trash folder.
void gemischte_post(Store& s) {
  ordner(s, "a", "in", "Posteingang", "inbox");
  ordner(s, "a", "weg", "Papierkorb", "trash");
  ordner(s, "b", "in", "Posteingang", "inbox");
  const char* betreffe[] = {"Rechnung März", "Angebot und Rechnung", "Besprechung", "Rechnung Rechnung Mahnung"};
  const char* texte[] = {"Bitte die Rechnung prüfen", "Anbei das Angebot", "Termin am Montag, Rechnungen folgen",
                         "Zweite Mahnung zur Rechnung von Müller"};
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(std::to_string(1000 + (i * 37) % 120));
  for (int i = 0; i < 120; ++i) {
    Mail m{.id = ids[static_cast<std::size_t>(i)].c_str(),
           .subject = betreffe[i % 4],
           .body = texte[(i / 3) % 4],
           .received_at = 100 + i % 9,  // many equal times
           .folder = i % 11 == 0 ? "weg" : "in",
           .konto = i % 5 == 0 ? "b" : "a",
           .from_email = i % 2 == 0 ? "anna@firma.de" : "bob@firma.de",
           .anhang = i % 3 == 0};
    einfuegen(s, m);
  }
  // An id in both accounts at the same time.
  einfuegen(s, {.id = "1001", .subject = "Rechnung", .received_at = 104, .konto = "b"});
}

// Whether the search, read in parts or in one, answers what the single statement answers, with the same count.
void wie_in_einem_schritt(Store& s) {
  struct Fall {
    const char* anfrage;
    Suchbereich bereich;
    Suchfilter filter;
    uint32_t limit;
  };
  vergleich_aufbauen(s);
  const std::vector<Fall> faelle = {
      {"Rechnung", bereich::Alle{}, {}, 10},
      {"Rechnung", bereich::Alle{}, {}, 500},
      {"rech", bereich::Konto{"a"}, {}, 7},
      // Beginnings of three, four and more characters, one with a letter of two bytes.
      {"rec", bereich::Alle{}, {}, 8},
      {"rechn", bereich::Alle{}, {}, 11},
      {"mär", bereich::Alle{}, {}, 5},
      {"Mär Rech", bereich::Alle{}, {}, 5},
      {"Rechnungen", bereich::Alle{}, {}, 3},
      {"mah mon", bereich::Alle{}, {}, 4},
      {"Mahnung Müller", bereich::Ordner{"a", "in"}, {}, 5},
      {"Rechnung Mahnung zweite", bereich::Alle{}, {}, 3},
      {"Rechnung", bereich::Alle{}, {.von_ms = 102, .bis_ms = 106, .von_adresse = "anna@firma.de"}, 9},
      {"Angebot", bereich::Alle{}, {.nur_anhang = true}, 4},
      {"Rechnung", bereich::Alle{}, {.nur_betreff = true}, 12},
      {"rech mahn", bereich::Alle{}, {.nur_betreff = true}, 6},
      {"Montag", bereich::Konto{"b"}, {}, 1},
      {"Rechnung", bereich::Alle{}, {}, 0},
      {"nichts", bereich::Alle{}, {}, 10},
  };
  for (const Fall& f : faelle) {
    for (const bool nach_datum : {false, true}) {
      SCOPED_TRACE(std::string(f.anfrage) + " limit " + std::to_string(f.limit) + (nach_datum ? " nach Datum" : ""));
      std::string konto;
      std::string ordner_id;
      if (const auto* o = std::get_if<bereich::Ordner>(&f.bereich)) {
        konto = o->konto;
        ordner_id = o->ordner;
      } else if (const auto* k = std::get_if<bereich::Konto>(&f.bereich)) {
        konto = k->konto;
      }
      std::string ausdruck = *fts_anfrage(f.anfrage);
      if (f.filter.nur_betreff) ausdruck = "subject:(" + ausdruck + ")";
      const auto erwartet = in_einem_schritt(s, ausdruck, konto, ordner_id, f.filter, f.limit, nach_datum);
      const auto ergebnis = ok(s.volltext_suchen_zaehlen(f.anfrage, f.bereich, f.filter, f.limit, nach_datum));
      EXPECT_EQ(ergebnis.gesamt, ok(s.volltext_zaehlen(f.anfrage, f.bereich, f.filter)));
      const auto& treffer = ergebnis.treffer;
      ASSERT_EQ(treffer.size(), erwartet.size());
      for (std::size_t i = 0; i < treffer.size(); ++i) {
        EXPECT_EQ(treffer[i].konto + "/" + treffer[i].id, erwartet[i].konto + "/" + erwartet[i].id) << i;
        EXPECT_EQ(treffer[i].received_at, erwartet[i].received_at) << i;
        EXPECT_EQ(treffer[i].ausschnitt, erwartet[i].ausschnitt) << i;
        EXPECT_EQ(treffer[i].rang, erwartet[i].rang) << i;  // to the bit
      }
    }
  }
}

TEST(Volltext, GleicheTrefferInGleicherReihenfolgeWieInEinemSchritt) {
  Store s = speicher({"a", "b"});
  gemischte_post(s);
  wie_in_einem_schritt(s);
  // The same with the filter rows read into the kept copy instead of looked up one by one.
  s.set_suchspiegel_ab(0);
  wie_in_einem_schritt(s);
}

// korbel.db in `dir` with the accounts a and b and the mixed mail.
Store gemischt_auf_platte(const testhilfe::TempVerzeichnis& dir) {
  auto geoeffnet = Store::open(dir.datei("korbel.db"));
  EXPECT_TRUE(geoeffnet.has_value());
  Store s = std::move(geoeffnet.value());
  for (const char* k : {"a", "b"}) ok(s.ensure_account(k, k, std::string(k) + "@x.de", "ews"));
  gemischte_post(s);
  return s;
}

TEST(Volltext, InTeilenGelesenGleicheTreffer) {
  testhilfe::TempVerzeichnis dir;
  Store s = gemischt_auf_platte(dir);
  for (const unsigned teile : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(teile) + " Teile");
    s.set_suchteile(teile);
    s.set_suchspiegel_ab(teile % 2 == 0 ? 0 : 5000);
    wie_in_einem_schritt(s);
  }
  // A message stored after the parts' connections were opened is found by them.
  einfuegen(s, {.id = "neu", .subject = "Rechnung Rechnung Rechnung", .received_at = 50});
  const auto neu = ok(s.volltext_suchen_zaehlen("rechnung", bereich::Alle{}, {}, 1, false));
  ASSERT_EQ(neu.treffer.size(), 1u);
  EXPECT_EQ(neu.treffer[0].id, "neu");
  wie_in_einem_schritt(s);
  // Inside an open transaction the search sees what the transaction has not committed yet.
  ok(s.verbindung().skript("BEGIN"));
  einfuegen(s, {.id = "offen", .subject = "Rechnung Rechnung Rechnung Rechnung", .received_at = 60});
  const auto offen = ok(s.volltext_suchen_zaehlen("rechnung", bereich::Alle{}, {}, 1, false));
  ASSERT_EQ(offen.treffer.size(), 1u);
  EXPECT_EQ(offen.treffer[0].id, "offen");
  EXPECT_EQ(offen.gesamt, ok(s.volltext_zaehlen("rechnung", bereich::Alle{}, {})));
  ok(s.verbindung().skript("ROLLBACK"));
}

// Once searches stop, the store lets go of the file pages it and its parts' connections mapped; the next search maps
// what it needs again and finds the same.
TEST(Volltext, SuchspeicherAbgebenLaesstDieAbgebildetenSeitenLos) {
  testhilfe::TempVerzeichnis dir;
  const std::string datei = dir.datei("korbel.db");
  Store s = gemischt_auf_platte(dir);
  // Mapped as the reader maps it, and with the mail in the file itself (pages in the write-ahead log are read).
  ok(s.verbindung().skript("PRAGMA mmap_size = 1073741824; PRAGMA wal_checkpoint(TRUNCATE)"));
  s.set_suchteile(3);
  s.set_suchspiegel_ab(0);
  const auto vorher = ok(s.volltext_suchen_zaehlen("rechnung", bereich::Alle{}, {}, 5, false));
  ASSERT_GT(vorher.gesamt, 0);
  EXPECT_GT(testhilfe::abgebildet_kib(datei), 0u);

  ok(s.suchspeicher_abgeben());
  EXPECT_EQ(testhilfe::abgebildet_kib(datei), 0u);
  const auto nachher = ok(s.volltext_suchen_zaehlen("rechnung", bereich::Alle{}, {}, 5, false));
  EXPECT_EQ(nachher.gesamt, vorher.gesamt);
  ASSERT_EQ(nachher.treffer.size(), vorher.treffer.size());
  for (std::size_t i = 0; i < vorher.treffer.size(); ++i) EXPECT_EQ(nachher.treffer[i].id, vorher.treffer[i].id);
  wie_in_einem_schritt(s);

  // A store in memory has nothing mapped and gives nothing back, without error.
  Store m = speicher({"a"});
  ok(m.suchspeicher_abgeben());
}

// Rows whose length is read only when they can still reach the limit: a short row with a lower frequency outranks
// longer rows with a higher one, and is found among many of them, whether few or many rows need their length.
TEST(Volltext, KurzeZeileSchlaegtHaeufigereLange) {
  for (const int lange : {3, 9000}) {
    SCOPED_TRACE(std::to_string(lange) + " lange Zeilen");
    Store s = speicher({"a"});
    ok(s.verbindung().skript("BEGIN"));
    einfuegen(s, {.id = "doppelt", .subject = "Mahnung Mahnung"});
    std::vector<std::string> ids;
    for (int i = 0; i < lange; ++i) ids.push_back("lang" + std::to_string(i));
    for (const auto& id : ids) {
      einfuegen(s, {.id = id.c_str(), .subject = "Mahnung", .body = "Mahnung eins zwei drei vier fuenf sechs sieben"});
    }
    einfuegen(s, {.id = "kurz", .subject = "Mahnung"});
    ok(s.verbindung().skript("COMMIT"));
    vergleich_aufbauen(s);
    for (int runde = 0; runde < 2; ++runde) {
      EXPECT_EQ(suchen(s, "Mahnung", {}, bereich::Alle{}, 2), (std::vector<std::string>{"doppelt", "kurz"}));
      const auto erwartet = in_einem_schritt(s, *fts_anfrage("Mahnung"), "", "", {}, 3, false);
      const auto treffer = ok(s.volltext_suchen("Mahnung", bereich::Alle{}, {}, 3, false));
      ASSERT_EQ(treffer.size(), erwartet.size());
      for (std::size_t i = 0; i < treffer.size(); ++i) {
        EXPECT_EQ(treffer[i].id, erwartet[i].id) << i;
        EXPECT_EQ(treffer[i].rang, erwartet[i].rang) << i;
      }
    }
  }
}

// The rows of the journal after change `stand`, ascending, each once.
std::vector<int64_t> geaendert_seit(Store& s, int64_t stand) {
  return ok(s.verbindung().alle(
      "SELECT DISTINCT zeile FROM suchjournal WHERE folge > ?1 ORDER BY zeile",
      [](sqlite::Anweisung& st) { return st.ganzzahl(0); }, stand));
}

int64_t journalstand(Store& s) {
  return ok(s.verbindung().erste("SELECT COALESCE(MAX(folge), 0) FROM suchjournal",
                                 [](sqlite::Anweisung& st) { return st.ganzzahl(0); }))
      .value_or(-1);
}

// The filter rows and phrase counts a search keeps between searches follow every change of the file: by another
// connection, by this one, and by a transaction of this one that is rolled back.
TEST(Volltext, GemerkteFilterzeilenFolgenAenderungen) {
  testhilfe::TempVerzeichnis dir;
  const std::string datei = dir.datei("korbel.db");
  auto geoeffnet = Store::open(datei);
  ASSERT_TRUE(geoeffnet.has_value());
  Store s = std::move(*geoeffnet);
  s.set_suchspiegel_ab(0);
  for (const char* k : {"a", "b"}) ok(s.ensure_account(k, k, std::string(k) + "@x.de", "ews"));
  gemischte_post(s);
  wie_in_einem_schritt(s);

  {
    auto zweite = Store::open(datei);
    ASSERT_TRUE(zweite.has_value());
    Store& andere = *zweite;
    einfuegen(andere, {.id = "neu", .subject = "Rechnung Mahnung", .body = "Angebot Montag", .received_at = 104});
    ok(andere.verbindung().ausfuehren("UPDATE messages SET folder = 'weg' WHERE id IN ('1000', '1003', '1010')"));
    ok(andere.verbindung().ausfuehren("UPDATE messages SET received_at = 200 WHERE id = '1004'"));
    ok(andere.verbindung().ausfuehren("UPDATE messages SET has_attachments = 1 - has_attachments WHERE id = '1005'"));
    ok(andere.verbindung().ausfuehren("DELETE FROM messages WHERE id IN ('1006', '1007')"));
    ok(andere.verbindung().ausfuehren("UPDATE folders SET role = 'junk' WHERE account = 'b' AND id = 'in'"));
  }
  wie_in_einem_schritt(s);

  ok(s.verbindung().ausfuehren("UPDATE folders SET role = 'inbox' WHERE account = 'b' AND id = 'in'"));
  ok(s.verbindung().ausfuehren("UPDATE messages SET folder = 'in' WHERE id = '1000'"));
  einfuegen(s, {.id = "zwei", .subject = "Rechnung Rechnung", .received_at = 90, .konto = "b"});
  wie_in_einem_schritt(s);

  ok(s.verbindung().skript("BEGIN"));
  ok(s.verbindung().ausfuehren("UPDATE messages SET folder = 'weg' WHERE account = 'a' AND received_at < 105"));
  ok(s.verbindung().ausfuehren("DELETE FROM messages WHERE id = 'zwei'"));
  wie_in_einem_schritt(s);
  ok(s.verbindung().skript("ROLLBACK"));
  wie_in_einem_schritt(s);

  // Changes that leave the filter rows and the text alone, then one by one what a sync does to stored mail; each
  // followed by every query.
  const std::vector<const char*> aenderungen = {
      "UPDATE messages SET is_read = 1 - is_read, is_flagged = 1 WHERE id IN ('1011', '1012')",
      "UPDATE messages SET body_text = 'Rechnung Rechnung Mahnung Montag' WHERE id = '1013'",
      "UPDATE messages SET subject = 'Angebot', empfaenger = 'rechnung@firma.de' WHERE id = '1014'",
      "UPDATE messages SET folder = 'in' WHERE id IN (SELECT id FROM messages WHERE folder = 'weg' LIMIT 2)",
      "UPDATE messages SET has_attachments = 1 - has_attachments WHERE id IN ('1015', '1016')",
      "UPDATE folders SET role = 'junk' WHERE account = 'a' AND id = 'weg'",
      "INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at, body_text)"
      " VALUES ('fuenf', 'b', 'in', 't', 'anna@firma.de', 'Rechnung Mahnung März', 103, 'zweite Rechnungen Montag')",
      "INSERT INTO messages (id, account, folder, thread, from_email, from_name, subject, received_at)"
      " VALUES ('sechs', 'a', 'neu', 't', 'mahn@firma.de', 'Mahnstufe', 'Angebot', 102),"
      " ('sieben', 'a', 'weg', 't', 'x@y.de', NULL, 'Rechnung Rechnung', 105)",
      "DELETE FROM messages WHERE rowid = 30",
      "INSERT INTO messages (rowid, id, account, folder, thread, from_email, subject, received_at)"
      " VALUES (30, 'tief', 'a', 'in', 't', 'x@y.de', 'Rechnung Mahnung', 104)",
  };
  for (const char* sql : aenderungen) {
    SCOPED_TRACE(sql);
    ok(s.verbindung().ausfuehren(sql));
    wie_in_einem_schritt(s);
  }
  // Changed in a transaction, searched inside it, committed.
  ok(s.verbindung().skript("BEGIN"));
  einfuegen(s, {.id = "drei", .subject = "Mahnung", .body = "Rechnung", .received_at = 101, .konto = "b"});
  ok(s.verbindung().ausfuehren("UPDATE messages SET received_at = 99 WHERE id = '1018'"));
  wie_in_einem_schritt(s);
  ok(s.verbindung().skript("COMMIT"));
  wie_in_einem_schritt(s);
  // Entries the copy has not seen yet dropped from the journal, as its trimming does: the copy is read anew.
  const int64_t vorher = journalstand(s);
  ok(
      s.verbindung().ausfuehren("UPDATE messages SET folder = 'weg' WHERE rowid IN (SELECT rowid FROM messages\n"
                                "  WHERE account = 'a' AND folder = 'in' AND subject LIKE '%Rechnung%' LIMIT 3)"));
  ok(s.verbindung().ausfuehren("DELETE FROM suchjournal WHERE folge <= ?1 + 2", vorher));
  wie_in_einem_schritt(s);
  // More changes than the journal keeps: the copy is read anew. The journal stays small.
  for (int i = 0; i < 100; ++i) {
    ok(s.verbindung().ausfuehren("UPDATE messages SET received_at = received_at + 1 WHERE account = 'a'"));
  }
  wie_in_einem_schritt(s);
  const auto eintraege = ok(
      s.verbindung().erste("SELECT COUNT(*) FROM suchjournal", [](sqlite::Anweisung& st) { return st.ganzzahl(0); }));
  EXPECT_LE(eintraege.value_or(0), 8192 + 1024);
}

volltext_rang::Spiegel frisch_gelesen(Store& s, bool laengen) {
  auto spiegel = ok(volltext_rang::spiegel_lesen(s.verbindung(), 0));
  if (laengen) ok(volltext_rang::laengen_lesen(s.verbindung(), spiegel));
  return spiegel;
}

// A copy brought up to date from the rows the journal names holds what a copy read anew holds, after every kind of
// change; a change of marks alone names no row.
TEST(Volltext, NachgefuehrteKopieWieNeuGelesen) {
  struct Fall {
    const char* name;
    std::vector<const char*> sql;
    std::size_t zeilen;  // rows the journal names
  };
  const std::vector<Fall> faelle = {
      {"neue Nachricht",
       {"INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at)"
        " VALUES ('n1', 'a', 'in', 't', 'x@y.de', 'Rechnung neu', 500)"},
       1},
      {"in neuem Ordner",
       {"INSERT INTO messages (id, account, folder, thread, from_email, subject, received_at)"
        " VALUES ('n2', 'b', 'ganz-neu', 't', 'x@y.de', 'Rechnung', 501)"},
       1},
      {"gelöscht", {"DELETE FROM messages WHERE rowid IN (5, 50)"}, 2},
      {"unter den anderen",
       {"INSERT INTO messages (rowid, id, account, folder, thread, from_email, received_at)"
        " VALUES (5, 'n3', 'a', 'in', 't', 'x@y.de', 7)"},
       1},
      {"verschoben", {"UPDATE messages SET folder = 'weg' WHERE rowid = 10"}, 1},
      {"Datum und Anhang",
       {"UPDATE messages SET received_at = 7, has_attachments = 1 - has_attachments"
        " WHERE rowid IN (11, 12)"},
       2},
      {"Text neu", {"UPDATE messages SET body_text = 'eins zwei drei vier fünf sechs' WHERE rowid = 13"}, 1},
      {"gelöscht und neu",
       {"DELETE FROM messages WHERE rowid = 14",
        "INSERT INTO messages (id, account, folder, thread, from_email, received_at)"
        " VALUES ('1005', 'a', 'in', 't', 'x@y.de', 9)"},
       2},
      {"Marken", {"UPDATE messages SET is_read = 1 - is_read, is_flagged = 1, kategorien = '[\"x\"]'"}, 0},
      {"unverändert gespeichert", {"UPDATE messages SET folder = folder, subject = subject WHERE rowid = 15"}, 0},
  };
  for (const bool laengen : {false, true}) {
    Store s = speicher({"a", "b"});
    gemischte_post(s);
    auto spiegel = frisch_gelesen(s, laengen);
    for (const Fall& f : faelle) {
      SCOPED_TRACE(std::string(f.name) + (laengen ? " mit Längen" : ""));
      const int64_t vorher = journalstand(s);
      for (const char* sql : f.sql) ok(s.verbindung().ausfuehren(sql));
      const auto zeilen = geaendert_seit(s, vorher);
      EXPECT_EQ(zeilen.size(), f.zeilen);
      ok(volltext_rang::spiegel_nachfuehren(s.verbindung(), spiegel, zeilen,
                                            "SELECT ort, received_at, has_attachments FROM mail_suchfilter"
                                            " WHERE zeile = ?1"));
      const auto neu = frisch_gelesen(s, laengen);
      ASSERT_EQ(spiegel.zeilen, neu.zeilen);
      for (std::size_t i = 0; i < neu.zeilen.size(); ++i) {
        const auto& a = spiegel.daten[i];
        const auto& b = neu.daten[i];
        EXPECT_EQ(a.zeit, b.zeit) << neu.zeilen[i];
        EXPECT_EQ(a.merkmal, b.merkmal) << neu.zeilen[i];
        EXPECT_EQ(a.laenge, b.laenge) << neu.zeilen[i];
        EXPECT_EQ(spiegel.orte[a.ort], neu.orte[b.ort]) << neu.zeilen[i];
      }
    }
  }
}

// Mail entering the full-text table through the backfill changes row lengths and phrase counts without a change of
// its message: a copy kept from before gives way to one read anew.
TEST(Volltext, NachgetragenerVolltextErneuertDieKopie) {
  Store s = speicher({"a", "b"});
  gemischte_post(s);
  s.set_suchspiegel_ab(0);
  // The older half of the mail leaves the table and waits for the backfill, as after an upgrade.
  ok(s.verbindung().skript(
      "INSERT INTO mail_fts (mail_fts, rowid, subject, from_name, from_email, empfaenger, body_text)\n"
      "  SELECT 'delete', rowid, subject, from_name, from_email, empfaenger, body_text FROM messages\n"
      "  WHERE rowid <= 60;\n"
      "INSERT INTO meta (key, value) VALUES ('volltext_aufbau', '60')\n"
      "  ON CONFLICT(key) DO UPDATE SET value = excluded.value;"));
  // Searches keep their copy and phrase counts of the table without that mail.
  for (const char* anfrage : {"Rechnung", "rech mahn", "Rechnung Mahnung zweite", "Mär Rech"}) {
    ok(s.volltext_suchen_zaehlen(anfrage, bereich::Alle{}, {}, 5, false));
  }
  EXPECT_EQ(ok(s.volltext_aufbau_schritt(500)), 0);
  wie_in_einem_schritt(s);
}

}  // namespace
}  // namespace korbel_store
