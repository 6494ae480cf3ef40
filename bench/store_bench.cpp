// Store benchmark: writes N synthetic German and English messages into a fresh korbel.db in a temporary
// directory, in batches of one transaction each, then runs 60 full-text searches (common words, rare words, both,
// beginnings of words) four times, each as the search view asks (hits with snippets, then the count), and each once
// more right after a message changed (a read mark, a new message, a move). Prints the write rate, the median and 95th-percentile search time (with and
// without the count, and per kind of query) and the size of the database file.
//
//   store_bench [N [DIR [TEILE [ANFRAGE]]]]   (N defaults to 200000; with DIR the database is created there and
//                                    kept; a kept database is searched again without writing; TEILE: how many parts
//                                    a search reads at once, 0 for one per core; ANFRAGE: only this query, by rank,
//                                    50 times, for a profiler)
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "store/store.hpp"
#include "woerter.hpp"

namespace {

namespace model = korbel_core::model;
using korbel_core::ids::AccountId;
using korbel_core::ids::FolderId;
using korbel_core::ids::ItemId;
using Uhr = std::chrono::steady_clock;

// splitmix64: small, fast and the same sequence on every machine.
class Zufall {
 public:
  explicit Zufall(uint64_t saat) : zustand_(saat) {}
  uint64_t naechste() {
    uint64_t z = (zustand_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t bis(std::size_t n) { return static_cast<std::size_t>(naechste() % n); }
  template <class T, std::size_t N>
  const T& aus(const std::array<T, N>& liste) {
    return liste[bis(N)];
  }

 private:
  uint64_t zustand_;
};

constexpr std::array<std::string_view, 24> vornamen = {"Anna",    "Jürgen", "Sören",  "Müge",   "Björn",      "Käthe",
                                                       "Lukas",   "Zoë",    "Günter", "Sophie", "Maximilian", "Elif",
                                                       "Ömer",    "Marie",  "Jonas",  "Hannah", "John",       "Emily",
                                                       "Michael", "Sarah",  "David",  "Olivia", "James",      "Chloé"};
constexpr std::array<std::string_view, 24> nachnamen = {
    "Müller", "Schröder", "Weiß",   "Jäger",  "Köhler", "Groß",    "Schäfer", "Bäcker",
    "Krüger", "Hoffmann", "Wagner", "Becker", "Schulz", "Fischer", "Öztürk",  "Nguyen",
    "Smith",  "Johnson",  "Brown",  "Taylor", "Wilson", "Davies",  "O'Brien", "García"};
constexpr std::array<std::string_view, 8> domains = {"firma.de",    "beispiel-gmbh.de", "stadtwerke-koeln.de",
                                                     "example.com", "acme-corp.co.uk",  "uni-muenchen.de",
                                                     "post.at",     "mail.ch"};
constexpr std::array<std::string_view, 16> betreffe = {
    "Rechnung Nr. {n} für {monat}",
    "Re: Angebot für das Projekt {projekt}",
    "AW: Terminabstimmung {monat}",
    "Lieferung verzögert – Bestellung {n}",
    "Protokoll der Besprechung vom {tag}. {monat}",
    "Urlaubsvertretung und Übergabe",
    "Änderungen am Vertrag {n}",
    "WG: Präsentation Quartalszahlen",
    "Meeting notes: {projekt} kickoff",
    "Invoice {n} overdue",
    "Re: Quick question about the {projekt} release",
    "Your order {n} has been shipped",
    "Weekly status report – {projekt}",
    "Einladung: Workshop Datenschutz",
    "Fwd: Travel arrangements for {monat}",
    "Grüße aus {stadt} und Rückfrage zur Anfrage",
};
constexpr std::array<std::string_view, 12> monate = {"Januar",    "Februar", "März",     "April",
                                                     "Mai",       "Juni",    "Juli",     "August",
                                                     "September", "Oktober", "November", "Dezember"};
constexpr std::array<std::string_view, 10> projekte = {"Nordlicht", "Phoenix",   "Brückenbau", "Atlas",   "Zugvogel",
                                                       "Mercury",   "Sonnental", "Orion",      "Kranich", "Helios"};
constexpr std::array<std::string_view, 10> staedte = {"Köln",   "München", "Düsseldorf", "Zürich", "Wien",
                                                      "Berlin", "Hamburg", "Lübeck",     "London", "Graz"};
constexpr std::array<std::string_view, 24> saetze = {
    "Vielen Dank für Ihre schnelle Rückmeldung zu unserem Angebot.",
    "Anbei erhalten Sie die Rechnung für die im letzten Monat erbrachten Leistungen.",
    "Leider verzögert sich die Lieferung um etwa zwei Wochen, da ein Zulieferer ausgefallen ist.",
    "Können wir den Termin auf nächsten Donnerstag um 14 Uhr verschieben?",
    "Die überarbeitete Präsentation liegt im gemeinsamen Ordner bereit.",
    "Bitte prüfen Sie die Änderungen im Vertrag, insbesondere Paragraph 4 zur Kündigungsfrist.",
    "Für Rückfragen stehe ich Ihnen selbstverständlich gerne zur Verfügung.",
    "Das Budget für das kommende Quartal muss bis Freitag freigegeben werden.",
    "Die Straßenbauarbeiten vor dem Büro dauern voraussichtlich bis Ende März.",
    "Ich bin ab Montag im Urlaub; meine Vertretung übernimmt Frau Schäfer.",
    "Mit freundlichen Grüßen aus dem Team Buchhaltung.",
    "Die Größe der Anhänge überschreitet leider das zulässige Maximum.",
    "Thanks for the update, I will review the document by tomorrow.",
    "Please find attached the minutes of today's meeting.",
    "The release has been postponed because of a blocking issue in the payment module.",
    "Could you send me the latest figures before the board meeting?",
    "We are happy to confirm your reservation for three nights.",
    "Let me know if you need anything else from our side.",
    "The invoice is overdue; please arrange payment within seven days.",
    "Our new office in Munich opens on the first of next month.",
    "Kind regards from the whole support team.",
    "Die Wartung des Servers findet am Wochenende zwischen 22 und 6 Uhr statt.",
    "Zur Abstimmung habe ich einen Vorschlag für die Tagesordnung beigefügt.",
    "Die Müllabfuhr kommt wegen des Feiertags erst am Mittwoch.",
};

std::string einsetzen(std::string_view muster, Zufall& z, uint64_t n) {
  std::string aus;
  for (std::size_t i = 0; i < muster.size();) {
    if (muster[i] == '{') {
      const auto ende = muster.find('}', i);
      const auto name = muster.substr(i + 1, ende - i - 1);
      if (name == "n")
        aus += std::to_string(10000 + n % 90000);
      else if (name == "monat")
        aus += z.aus(monate);
      else if (name == "projekt")
        aus += z.aus(projekte);
      else if (name == "stadt")
        aus += z.aus(staedte);
      else if (name == "tag")
        aus += std::to_string(1 + z.bis(28));
      i = ende + 1;
    } else {
      aus += muster[i++];
    }
  }
  return aus;
}

std::string ohne_umlaute(std::string_view text) {
  std::string aus;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto rest = text.substr(i);
    if (rest.starts_with("ä"))
      aus += "ae", ++i;
    else if (rest.starts_with("ö"))
      aus += "oe", ++i;
    else if (rest.starts_with("ü"))
      aus += "ue", ++i;
    else if (rest.starts_with("Ö"))
      aus += "Oe", ++i;
    else if (rest.starts_with("ß"))
      aus += "ss", ++i;
    else if (rest.starts_with("é") || rest.starts_with("ë"))
      aus += "e", ++i;
    else if (rest.starts_with("í"))
      aus += "i", ++i;
    else if (text[i] == '\'')
      continue;
    else
      aus += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
  }
  return aus;
}

model::Address adresse(Zufall& z) {
  const auto vor = z.aus(vornamen);
  const auto nach = z.aus(nachnamen);
  model::Address a;
  a.name = std::string(vor) + " " + std::string(nach);
  a.email = ohne_umlaute(vor) + "." + ohne_umlaute(nach) + "@" + std::string(z.aus(domains));
  return a;
}

const std::array<std::string_view, 3> konten = {"k1", "k2", "k3"};
const std::array<std::pair<std::string_view, model::FolderRole>, 5> ordner = {{
    {"inbox", model::FolderRole::inbox},
    {"sent", model::FolderRole::sent},
    {"archiv", model::FolderRole::archive},
    {"projekte", model::FolderRole::other},
    {"trash", model::FolderRole::trash},
}};

model::Message nachricht(Zufall& z, uint64_t n, const bench::Wortmix& mix, std::mt19937_64& worte) {
  model::Message m;
  m.id = ItemId("AAMkAD" + std::to_string(n * 7919 + 13));
  m.account = AccountId(std::string(konten[n % konten.size()]));
  // Most mail sits in the inbox and the archive.
  const std::size_t w = z.bis(10);
  m.folder = FolderId(std::string(ordner[w < 5 ? 0 : w < 7 ? 2 : w < 8 ? 1 : w < 9 ? 3 : 4].first));
  m.from = adresse(z);
  for (std::size_t i = 0, k = 1 + z.bis(3); i < k; ++i) m.an.push_back(adresse(z));
  if (z.bis(4) == 0) m.cc.push_back(adresse(z));
  m.subject = einsetzen(z.aus(betreffe), z, n);
  m.thread = "conv-" + std::to_string(n / 3);
  m.received_at = 1'600'000'000'000 + static_cast<int64_t>(n) * 60'000 + static_cast<int64_t>(z.bis(60'000));
  m.is_read = z.bis(3) != 0;
  m.has_attachments = z.bis(5) == 0;
  std::string rumpf = "Hallo " + m.an.front().name.value_or("") + ",\n\n";
  for (std::size_t i = 0, k = 3 + z.bis(10); i < k; ++i) {
    rumpf += z.aus(saetze);
    rumpf += i % 3 == 2 ? "\n\n" : " ";
  }
  // Free text beside the stock sentences, so that words occur with the frequencies of real mail.
  rumpf += "\n\n" + mix.text(worte, 40);
  rumpf += "\n\n" + m.from.name.value_or("");
  m.body_text = std::move(rumpf);
  if (z.bis(8) == 0) m.kategorien = {z.bis(2) == 0 ? "Projekt" : "Privat"};
  return m;
}

// The kinds of query reported on their own.
enum Art { haeufig, selten, beides, wortanfang, arten };
constexpr const char* artnamen[] = {"häufiges Wort", "seltenes Wort", "häufig + selten", "Wortanfang"};

struct Anfrage {
  std::string text;
  bool nur_betreff = false;
  bool nach_datum = false;
  Art art = haeufig;
};

// The mix's 50 queries (a third each common, rare, both), and 10 beginnings of common words as typed while the
// search shows hits.
std::vector<Anfrage> anfragen(const bench::Wortmix& mix) {
  std::vector<Anfrage> liste;
  for (std::size_t i = 0; i < 50; ++i) {
    liste.push_back({mix.anfrage(i), i % 7 == 3, i % 2 == 1, static_cast<Art>(i % 3)});
  }
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string_view wort = bench::kHaeufig[22 + (i * 11) % (std::size(bench::kHaeufig) - 22)];
    liste.push_back({std::string(wort.substr(0, 4)), false, i % 2 == 1, wortanfang});
  }
  return liste;
}

double perzentil(std::vector<double> werte, double p) {
  std::sort(werte.begin(), werte.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(werte.size() - 1) + 0.5);
  return werte[std::min(i, werte.size() - 1)];
}

int fehler(const char* wo, const korbel_store::StoreError& e) {
  std::fprintf(stderr, "%s: %s\n", wo, e.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t anzahl = 200000;
  if (argc > 1) anzahl = std::strtoull(argv[1], nullptr, 10);
  constexpr uint64_t stapel = 1000;

  const bool behalten = argc > 2;
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-bench-XXXXXX").string();
  if (behalten) {
    muster = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(muster, ec);
  } else if (::mkdtemp(muster.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path verzeichnis(muster);
  const std::string datei = (verzeichnis / "korbel.db").string();
  // A kept file that already holds the messages is searched again without writing them anew.
  const bool vorhanden = behalten && std::filesystem::exists(datei);
  {
    auto s = korbel_store::Store::open(datei);
    if (!s) return fehler("open", s.error());
    // Read through memory mapping, as the UI's reader connection does.
    if (auto r = s->verbindung().skript("PRAGMA mmap_size = 1073741824"); !r) return fehler("mmap", r.error());
    if (argc > 3) s->set_suchteile(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    for (const auto k : konten) {
      if (auto r = s->ensure_account(k, k, std::string(k) + "@firma.de", "ews"); !r) return fehler("konto", r.error());
      std::vector<model::Folder> liste;
      for (const auto& [id, rolle] : ordner) {
        model::Folder f;
        f.id = FolderId(std::string(id));
        f.name = std::string(id);
        f.role = rolle;
        liste.push_back(std::move(f));
      }
      if (auto r = s->set_folders(k, liste); !r) return fehler("ordner", r.error());
    }

    Zufall z(20240611);
    std::mt19937_64 worte(20240611);
    const bench::Wortmix mix;
    const auto start = Uhr::now();
    for (uint64_t n = vorhanden ? anzahl : 0; n < anzahl;) {
      auto tx = korbel_store::sqlite::Transaktion::beginnen(s->verbindung(), korbel_store::sqlite::Beginn::sofort);
      if (!tx) return fehler("begin", tx.error());
      for (uint64_t ende = std::min(anzahl, n + stapel); n < ende; ++n) {
        if (auto r = s->upsert_message(nachricht(z, n, mix, worte)); !r) return fehler("upsert", r.error());
      }
      if (auto r = tx->festschreiben(); !r) return fehler("commit", r.error());
    }
    const double sekunden = std::chrono::duration<double>(Uhr::now() - start).count();
    // A kept file from an older build may hold mail below the backfill marker, which a search does not find yet:
    // indexed here as the program's backfill would, and timed.
    const auto aufbau_start = Uhr::now();
    auto marke = s->volltext_marke();
    if (!marke) return fehler("aufbau", marke.error());
    const bool nachgetragen = *marke > 0;
    for (bool weiter = nachgetragen; weiter;) {
      auto offen = s->volltext_aufbau_schritt(5000);
      if (!offen) return fehler("aufbau", offen.error());
      weiter = *offen > 0;
    }
    const double aufbau = std::chrono::duration<double>(Uhr::now() - aufbau_start).count();

    if (argc > 4) {
      std::vector<double> einzeln;
      int64_t gesamt = 0;
      for (int i = 0; i < 50; ++i) {
        const auto t0 = Uhr::now();
        auto zahl = s->volltext_suchen_zaehlen(argv[4], korbel_store::bereich::Alle{}, {}, 50, false);
        if (!zahl) return fehler("suche", zahl.error());
        einzeln.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
        gesamt = zahl->gesamt;
      }
      std::printf("%s: p50 %.2f ms, p95 %.2f ms, %lld Treffer\n", argv[4], perzentil(einzeln, 0.5),
                  perzentil(einzeln, 0.95), static_cast<long long>(gesamt));
      return 0;
    }
    // As the search view asks: the hits with their snippets, then the count of all hits.
    std::vector<double> zeiten;
    std::vector<double> mit_zahl;
    std::vector<double> je_art[arten];
    // Processor time of all threads, to tell work from waiting for a processor on a loaded machine.
    const auto prozessorzeit = [] {
      rusage r{};
      ::getrusage(RUSAGE_SELF, &r);
      return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
             static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    const double cpu_vorher = prozessorzeit();
    std::size_t treffer = 0;
    for (int runde = 0; runde < 4; ++runde) {
      for (const auto& a : anfragen(mix)) {
        korbel_store::Suchfilter filter;
        filter.nur_betreff = a.nur_betreff;
        const auto t0 = Uhr::now();
        auto r = s->volltext_suchen(a.text, korbel_store::bereich::Alle{}, filter, 50, a.nach_datum);
        const auto t1 = Uhr::now();
        // As the search view asks since hits and count come from one pass.
        auto zahl = s->volltext_suchen_zaehlen(a.text, korbel_store::bereich::Alle{}, filter, 50, a.nach_datum);
        const auto t2 = Uhr::now();
        if (!r) return fehler("suche", r.error());
        if (!zahl) return fehler("zaehlen", zahl.error());
        zeiten.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        mit_zahl.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        if (runde == 3 && mit_zahl.back() > 50.0) {
          std::printf("  langsam: %-32s %s%s %.1f ms, %lld Treffer\n", a.text.c_str(), a.nur_betreff ? "Betreff " : "",
                      a.nach_datum ? "nach Datum" : "nach Rang", mit_zahl.back(), static_cast<long long>(zahl->gesamt));
        }
        je_art[a.art].push_back(mit_zahl.back());
        if (runde == 0) treffer += r->size();
      }
    }
    const double cpu_nachher = prozessorzeit();
    // Each query once right after a message changed, as while a sync stores mail: a read mark, which no search
    // reads; a new message; a message moved between the inbox and the archive. The new messages are removed and the
    // moves undone afterwards, so that a kept file stays as it was.
    enum Aenderung { gelesen, neu, verschoben, aenderungsarten };
    constexpr const char* aenderungsnamen[] = {"Gelesen-Marke", "neue Nachricht", "verschoben"};
    std::vector<double> nach_aenderung[aenderungsarten];
    const auto ende_der_zeilen = s->nachrichten_hoechste_zeile();
    if (!ende_der_zeilen) return fehler("zeilen", ende_der_zeilen.error());
    constexpr const char* verschieben =
        "UPDATE messages SET folder = CASE folder WHEN 'inbox' THEN 'archiv' ELSE 'inbox' END\n"
        "  WHERE rowid = ?1 AND folder IN ('inbox', 'archiv')";
    for (int art = 0; art < aenderungsarten; ++art) {
      int64_t zeile = 1;
      uint64_t n = anzahl;
      for (const auto& a : anfragen(mix)) {
        korbel_store::sqlite::Ergebnis<int64_t> geaendert = 0;
        if (art == gelesen) {
          geaendert = s->verbindung().ausfuehren("UPDATE messages SET is_read = 1 - is_read WHERE rowid = ?1", zeile);
        } else if (art == verschoben) {
          geaendert = s->verbindung().ausfuehren(verschieben, zeile);
        } else if (auto r = s->upsert_message(nachricht(z, n++, mix, worte)); !r) {
          return fehler("neu", r.error());
        }
        if (!geaendert) return fehler("ändern", korbel_store::StoreError(geaendert.error()));
        zeile += 997;
        korbel_store::Suchfilter filter;
        filter.nur_betreff = a.nur_betreff;
        const auto t0 = Uhr::now();
        auto zahl = s->volltext_suchen_zaehlen(a.text, korbel_store::bereich::Alle{}, filter, 50, a.nach_datum);
        if (!zahl) return fehler("zaehlen", zahl.error());
        nach_aenderung[art].push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
      }
      for (int64_t z2 = 1; art == verschoben && z2 < zeile; z2 += 997) {
        if (auto r = s->verbindung().ausfuehren(verschieben, z2); !r) {
          return fehler("zurück", korbel_store::StoreError(r.error()));
        }
      }
    }
    if (auto r = s->verbindung().ausfuehren("DELETE FROM messages WHERE rowid > ?1", *ende_der_zeilen); !r) {
      return fehler("aufräumen", korbel_store::StoreError(r.error()));
    }
    (void)s->verbindung().skript("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto groesse = std::filesystem::file_size(datei);

    std::printf("Nachrichten:        %llu (Stapel zu %llu)\n", static_cast<unsigned long long>(anzahl),
                static_cast<unsigned long long>(stapel));
    if (!vorhanden) {
      std::printf("Schreiben:          %.1f s, %.0f Zeilen/s\n", sekunden,
                  sekunden > 0 ? static_cast<double>(anzahl) / sekunden : 0.0);
    }
    if (nachgetragen) std::printf("Volltext nachgetragen: %.1f s\n", aufbau);
    std::printf("Volltextsuche (60): p50 %.2f ms, p95 %.2f ms, max %.2f ms, %zu Treffer\n", perzentil(zeiten, 0.5),
                perzentil(zeiten, 0.95), *std::max_element(zeiten.begin(), zeiten.end()), treffer);
    std::printf("  mit Zählung:      p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", perzentil(mit_zahl, 0.5),
                perzentil(mit_zahl, 0.95), *std::max_element(mit_zahl.begin(), mit_zahl.end()));
    for (int art = 0; art < arten; ++art) {
      std::printf("  %s: p50 %.2f ms, p95 %.2f ms (mit Zählung, %zu Suchen)\n", artnamen[art],
                  perzentil(je_art[art], 0.5), perzentil(je_art[art], 0.95), je_art[art].size());
    }
    for (int art = 0; art < aenderungsarten; ++art) {
      std::printf("  nach Änderung (%s): p50 %.2f ms, p95 %.2f ms (mit Zählung, je eine Nachricht)\n",
                  aenderungsnamen[art], perzentil(nach_aenderung[art], 0.5), perzentil(nach_aenderung[art], 0.95));
    }
    std::printf("  Prozessorzeit:    %.1f ms je Suche mit Zählung und ohne (alle Fäden)\n",
                (cpu_nachher - cpu_vorher) / static_cast<double>(zeiten.size()));
    std::printf("Datenbank:          %.1f MiB\n", static_cast<double>(groesse) / (1024.0 * 1024.0));
  }
  if (!behalten) {
    std::error_code ec;
    std::filesystem::remove_all(verzeichnis, ec);
  }
  return 0;
}
