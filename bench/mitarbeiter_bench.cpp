// Agent store benchmark: the scan of a mail store with 100,000 mails and 10,000 notes (first scan and a scan
// with nothing new), opening the agent store (fresh and up to date), the memory search over 10,000 facts and
// 10,000 messages, the hybrid memory search (words and cached embeddings, p50/p95) over 10,000 facts and 100,000
// messages, the bookkeeping of one message analysis, and the clean-up of a large memory topic, whose execution
// holds the write lock throughout.
//
//   mitarbeiter_bench [MAILS [FAKTEN [BREITE]]]   (defaults 100000, 10000 and 64-wide vectors)
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <algorithm>
#include <vector>

#include "basis/sha256.hpp"
#include "basis/uhr.hpp"
#include "shell/mitarbeiter/kontext/semantik.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
using korbel::mitarbeiter::speicher::Json;
using korbel::mitarbeiter::speicher::Speicher;
namespace sqlite = korbel_store::sqlite;

double ms_seit(Uhr::time_point start) { return std::chrono::duration<double, std::milli>(Uhr::now() - start).count(); }

[[noreturn]] void abbruch(const std::string& was) {
  std::fprintf(stderr, "mitarbeiter_bench: %s\n", was.c_str());
  std::exit(1);
}

template <class T>
T pruefen(korbel::mitarbeiter::speicher::Ergebnis<T> r, const char* was) {
  if (!r) abbruch(std::string(was) + ": " + r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class T>
T pruefen(sqlite::Ergebnis<T> r, const char* was) {
  if (!r) abbruch(std::string(was) + ": " + r.error().meldung);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

void mailablage_fuellen(const std::filesystem::path& dir, int mails, int notizen, int64_t jetzt) {
  if (!korbel_store::Store::open((dir / "korbel.db").string())) abbruch("korbel.db");
  auto db = pruefen(sqlite::Verbindung::oeffnen((dir / "korbel.db").string()), "korbel.db öffnen");
  pruefen(db.skript("BEGIN;"
                    "INSERT INTO accounts VALUES ('a','A','a@x.de','ews');"
                    "INSERT INTO folders(id,account,name,role) VALUES ('in','a','Posteingang','inbox'),"
                    "('out','a','Gesendet','sent');"),
          "Konto");
  auto mail = pruefen(db.vorbereiten("INSERT INTO messages(id,account,folder,thread,from_email,subject,received_at,"
                                     "body_text) VALUES (?,'a',?,?,?,?,?,?)"),
                      "mail");
  const std::string text(1500, 'x');
  for (int i = 0; i < mails; ++i) {
    mail.zuruecksetzen();
    const std::string id = "m" + std::to_string(i);
    pruefen(mail.binde_alle(id, i % 10 == 0 ? "out" : "in", id, "absender" + std::to_string(i % 500) + "@firma.de",
                            "Betreff Nummer " + std::to_string(i), jetzt - 20LL * 86'400'000 + i * 1000LL, text),
            "binden");
    pruefen(mail.ausfuehren(), "mail schreiben");
  }
  auto notiz = pruefen(
      db.vorbereiten("INSERT INTO notizen(id,account,titel,text,erstellt_ms,geaendert_ms) VALUES (?,'a',?,?,1,1)"),
      "notiz");
  for (int i = 0; i < notizen; ++i) {
    notiz.zuruecksetzen();
    pruefen(notiz.binde_alle("n" + std::to_string(i), "Notiz " + std::to_string(i), text), "binden");
    pruefen(notiz.ausfuehren(), "notiz schreiben");
  }
  pruefen(db.skript("COMMIT"), "commit");
}

// A topic (conversation 2) with `fakten` facts, each with a thread of its own, two versions and its evidence
// message, plus sections and objects.
void gedaechtnis_fuellen(Speicher& s, int fakten) {
  auto& db = s.verbindung();
  pruefen(db.skript("BEGIN"), "begin");
  const std::string worte[] = {"Angebot", "Rechnung", "Termin", "Vertrag", "Lieferung", "Projekt", "Kunde", "Frist"};
  for (int i = 0; i < fakten; ++i) {
    const std::string aussage = worte[i % 8] + " " + std::to_string(i) + " ist mit " + worte[(i / 8) % 8] +
                                " verbunden und betrifft Kunde " + std::to_string(i % 97);
    pruefen(db.ausfuehren("INSERT INTO nachrichten(rolle,text,zeit,gespraech) VALUES ('nutzer',?,1,2)", aussage),
            "nachricht");
    const int64_t m = db.letzte_rowid();
    pruefen(db.ausfuehren("INSERT INTO gedaechtnis_faeden(gespraech,titel) VALUES (2,?)", "Faden " + std::to_string(i)),
            "faden");
    const int64_t f = db.letzte_rowid();
    pruefen(db.ausfuehren("INSERT INTO gedaechtnis_zuordnung VALUES (?,?,0.9)", m, f), "zuordnung");
    pruefen(db.ausfuehren("INSERT INTO gedaechtnis_erinnerungen(gespraech,faden,schluessel) VALUES (2,?,?)", f,
                          "schluessel " + std::to_string(i)),
            "erinnerung");
    const int64_t e = db.letzte_rowid();
    for (int n = 1; n <= 2; ++n) {
      pruefen(db.ausfuehren("INSERT INTO gedaechtnis_versionen(erinnerung,nummer,text,beleg,zitat,quelle,zeit) VALUES "
                            "(?,?,?,?,?,'KI',1)",
                            e, n, aussage, m, aussage),
              "version");
    }
    pruefen(db.ausfuehren("UPDATE gedaechtnis_erinnerungen SET aktuell=? WHERE id=?", db.letzte_rowid(), e), "aktuell");
    if (i % 20 == 0) {
      pruefen(
          db.ausfuehren("INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) "
                        "VALUES (2,?,?,?,'h','m',1)",
                        m, m, R"({"zusammenfassung":")" + aussage + R"(","behandelteNachrichten":[],"notizen":[]})"),
          "abschnitt");
      pruefen(db.ausfuehren("INSERT INTO gedaechtnis_objekte(gespraech,arbeit,position,inhalt,hash) VALUES "
                            "(2,?,0,?,?)",
                            i, std::string(2000, 'o'), std::to_string(i)),
              "objekt");
    }
  }
  pruefen(db.skript("UPDATE gedaechtnis_aktivitaet SET zeit=1; COMMIT"), "commit");
}

}  // namespace

// Vectors computed locally from the text's digest: no network, the same vector for the same text.
class Rechner final : public korbel::mitarbeiter::kontext::semantik::Einbetter {
 public:
  explicit Rechner(std::size_t breite) : breite_(breite) {}
  std::string raum() const override { return "bench"; }
  std::expected<std::vector<std::vector<float>>, std::string> einbetten(
      const std::vector<std::string>& texte) override {
    std::vector<std::vector<float>> aus;
    for (const auto& t : texte) aus.push_back(vektor(t));
    return aus;
  }
  std::vector<float> vektor(const std::string& text) const {
    const auto d = korbel_basis::sha256::hash(text);
    std::vector<float> v(breite_);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(d[i % 32] ^ (i * 7)) - 127.5f;
    return v;
  }

 private:
  std::size_t breite_;
};

// p50 and p95 of `runden` runs of `suche`, in ms.
template <class F>
std::pair<double, double> verteilung(int runden, F&& suche) {
  std::vector<double> zeiten;
  for (int i = 0; i < runden; ++i) {
    auto start = Uhr::now();
    suche(i);
    zeiten.push_back(ms_seit(start));
  }
  std::sort(zeiten.begin(), zeiten.end());
  return {zeiten[zeiten.size() / 2], zeiten[zeiten.size() * 95 / 100]};
}

void hybride_suche(Speicher& s, std::size_t breite) {
  namespace sem = korbel::mitarbeiter::kontext::semantik;
  // Chat messages of the topic up to 100,000.
  const int64_t da = pruefen(s.verbindung().erste("SELECT count(*) FROM nachrichten WHERE gespraech=2",
                                                  [](sqlite::Anweisung& st) { return st.ganzzahl(0); }),
                             "zählen")
                         .value_or(0);
  auto start = Uhr::now();
  pruefen(s.verbindung().ausfuehren(
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?) INSERT INTO "
              "nachrichten(rolle,text,zeit,gespraech) SELECT CASE i%2 WHEN 0 THEN 'nutzer' ELSE 'assistent' END, "
              "'Nachricht '||i||' zum Angebot für Kunde '||(i%500)||' und den Vertrag '||(i%97), 1, 2 FROM n",
              std::max<int64_t>(100'000 - da, 0)),
          "Nachrichten");
  std::printf("Nachrichten auf 100.000 ergänzt in %.0f ms\n", ms_seit(start));
  // Every fact's vector already cached in the space the searches use.
  Rechner rechner(breite);
  const auto fakten = pruefen(s.fakten_suchen(""), "fakten");
  const std::string raum = "bench:" + std::to_string(breite);
  start = Uhr::now();
  pruefen(s.verbindung().skript("BEGIN"), "begin");
  for (const auto& f : fakten) {
    const std::string text = sem::ein_text(f);
    auto v = sem::normalisieren(rechner.vektor(text));
    pruefen(s.verbindung().ausfuehren("INSERT OR REPLACE INTO gedaechtnis_vektoren VALUES(?,?,?,?,CAST(? AS BLOB))",
                                      raum, f["version"].get<int64_t>(), korbel_basis::sha256::hex(text),
                                      static_cast<int64_t>(breite), sem::als_bytes(*v)),
            "vektor");
  }
  pruefen(s.verbindung().skript("COMMIT"), "commit");
  std::printf("%zu Vektoren vorbereitet in %.0f ms\n", fakten.size(), ms_seit(start));
  const char* fragen[] = {"Angebot Kunde 42 Vertrag", "Vertrag verlängern", "Kunde 17 Lieferung", "Budget Angebot"};
  auto [w50, w95] = verteilung(40, [&](int i) {
    if (!sem::suchen(s, fragen[i % 4], nullptr)) abbruch("Wortsuche");
  });
  std::printf("Gedächtnissuche, Wortsuche:    p50 %6.1f ms, p95 %6.1f ms\n", w50, w95);
  auto [h50, h95] = verteilung(40, [&](int i) {
    auto r = sem::suchen(s, fragen[i % 4], &rechner);
    if (!r || (*r)["modus"] != "hybrid") abbruch("hybride Suche");
  });
  std::printf("Gedächtnissuche, hybrid (%zu):  p50 %6.1f ms, p95 %6.1f ms (Ziel < 50 ms)\n", breite, h50, h95);
  // Its part over the original chat messages alone.
  auto [o50, o95] = verteilung(40, [&](int i) {
    if (!s.gedaechtnis_suchen(fragen[i % 4])) abbruch("Originalsuche");
  });
  std::printf("davon Originalnachrichten:     p50 %6.1f ms, p95 %6.1f ms\n", o50, o95);
  // The first search after a new chat message, which makes the copy of the messages stale.
  std::vector<double> nach_neuer;
  for (int i = 0; i < 20; ++i) {
    pruefen(s.nachricht("nutzer", "Noch eine Frage zum Angebot " + std::to_string(i), 1), "nachricht");
    const auto t = Uhr::now();
    if (!s.gedaechtnis_suchen(fragen[i % 4])) abbruch("Originalsuche");
    nach_neuer.push_back(ms_seit(t));
  }
  std::sort(nach_neuer.begin(), nach_neuer.end());
  std::printf("  nach neuer Nachricht:        p50 %6.1f ms, p95 %6.1f ms\n", nach_neuer[10], nach_neuer[19]);
}

// The store's side of one analysis: a message with one thread and one fact, taken over in one transaction.
void analysebuchung(Speicher& s) {
  constexpr int kRunden = 500;
  pruefen(s.auftrag("chat", Json::object(), 1), "auftrag");
  const int64_t arbeit =
      pruefen(s.verbindung().erste("SELECT max(id) FROM arbeit", [](sqlite::Anweisung& st) { return st.ganzzahl(0); }),
              "arbeit")
          .value_or(0);
  std::vector<int64_t> nachrichten;
  for (int i = 0; i < kRunden; ++i) {
    nachrichten.push_back(pruefen(
        s.nachricht("nutzer", "Der Liefertermin für Auftrag " + std::to_string(i) + " ist Mai.", 1), "nachricht"));
  }
  auto start = Uhr::now();
  for (int i = 0; i < kRunden; ++i) {
    korbel::mitarbeiter::kontext::ThemenAnalyse a;
    a.themen.push_back({"Auftrag " + std::to_string(i % 20), 0.9});
    a.fakten.push_back({"Auftrag " + std::to_string(i % 20), "auftrag-" + std::to_string(i) + "/termin",
                        "Liefertermin Mai", "Liefertermin für Auftrag " + std::to_string(i) + " ist Mai", 0, 0.9,
                        "neu"});
    pruefen(s.analyse_speichern(nachrichten[i], arbeit, pruefen(s.gedaechtnis_revision(), "revision"), a, {}, "bench"),
            "analyse");
  }
  std::printf("Analyse-Buchung je Nachricht:  %8.2f ms\n", ms_seit(start) / kRunden);
  pruefen(s.status(arbeit, "erledigt"), "erledigt");
}

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int fakten = argc > 2 ? std::atoi(argv[2]) : 10'000;
  const int breite = argc > 3 ? std::atoi(argv[3]) : 64;
  if (breite < 1 || breite > 65'536) abbruch("Breite 1 bis 65536");
  const int notizen = 10'000;
  std::string muster = (std::filesystem::temp_directory_path() / "mitarbeiter-bench-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) abbruch("kein temporäres Verzeichnis");
  const std::filesystem::path dir = muster;
  const int64_t jetzt = korbel_basis::now_ms();

  auto start = Uhr::now();
  Speicher s = pruefen(Speicher::oeffnen(dir), "öffnen");
  std::printf("Öffnen, neue Datei:            %8.2f ms\n", ms_seit(start));
  constexpr int kOeffnungen = 200;
  start = Uhr::now();
  for (int i = 0; i < kOeffnungen; ++i) pruefen(Speicher::oeffnen(dir), "öffnen");
  std::printf("Öffnen, aktuelle Datei:        %8.3f ms je Öffnung\n", ms_seit(start) / kOeffnungen);

  start = Uhr::now();
  mailablage_fuellen(dir, mails, notizen, jetzt);
  std::printf("korbel.db mit %d Mails, %d Notizen angelegt in %.0f ms\n", mails, notizen, ms_seit(start));
  pruefen(s.setzen("seit", "0"), "seit");
  start = Uhr::now();
  pruefen(s.ereignisse(dir, jetzt), "erster Scan");
  const double erster = ms_seit(start);
  auto posten =
      pruefen(s.verbindung().erste("SELECT count(*) FROM arbeit", [](sqlite::Anweisung& st) { return st.ganzzahl(0); }),
              "zählen");
  std::printf("Ereignis-Scan, erster Lauf:    %8.0f ms (%lld Arbeitsposten)\n", erster,
              static_cast<long long>(posten.value_or(0)));
  start = Uhr::now();
  pruefen(s.ereignisse(dir, jetzt + 30'000), "zweiter Scan");
  std::printf("Ereignis-Scan, nichts Neues:   %8.0f ms\n", ms_seit(start));

  pruefen(s.gespraech_neu("Großes Thema", 1), "gespräch");
  pruefen(s.gespraech_waehlen(2), "wählen");
  start = Uhr::now();
  gedaechtnis_fuellen(s, fakten);
  std::printf("Gedächtnis mit %d Erinnerungen angelegt in %.0f ms\n", fakten, ms_seit(start));

  start = Uhr::now();
  auto gefunden = pruefen(s.fakten_suchen("Angebot Kunde 42 Vertrag"), "fakten_suchen");
  std::printf("fakten_suchen (%zu Fakten):     %8.1f ms\n", gefunden.size(), ms_seit(start));
  start = Uhr::now();
  auto schlank = pruefen(s.suchfakten("Angebot Kunde 42 Vertrag"), "suchfakten");
  std::printf("suchfakten (%zu Fakten):       %8.1f ms\n", schlank.size(), ms_seit(start));
  start = Uhr::now();
  auto abschnitte = pruefen(s.erinnerungen_suchen("Angebot Kunde 42 Vertrag"), "erinnerungen_suchen");
  std::printf("erinnerungen_suchen (%zu):     %8.1f ms\n", abschnitte.size(), ms_seit(start));
  start = Uhr::now();
  auto originale = pruefen(s.gedaechtnis_suchen("Angebot Kunde Vertrag"), "gedaechtnis_suchen");
  std::printf("gedaechtnis_suchen (%zu Treffer): %6.1f ms\n", originale.size(), ms_seit(start));

  hybride_suche(s, static_cast<std::size_t>(breite));
  analysebuchung(s);

  pruefen(s.aufbewahrung_einstellen(1, true, pruefen(s.gedaechtnis_revision(), "revision")), "regel");
  const int64_t spaeter = jetzt + 2LL * 86'400'000;
  start = Uhr::now();
  auto vorschau = pruefen(s.bereinigung_vorschau(spaeter), "vorschau");
  std::printf("Löschvorschau:                 %8.0f ms (möglich: %s)\n", ms_seit(start),
              vorschau["moeglich"] == Json(true) ? "ja" : "nein");
  start = Uhr::now();
  pruefen(s.bereinigung_ausfuehren(vorschau["marke"].get<std::string>(), spaeter), "ausführen");
  std::printf("Bereinigung (Schreibsperre):   %8.0f ms\n", ms_seit(start));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
