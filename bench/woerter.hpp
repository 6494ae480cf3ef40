#pragma once
// The word mix of the search benchmarks: mail text drawn from German and English words with the frequencies of
// natural language (Zipf: the word of rank r about 1/r as often as the most frequent one), and queries that mix
// common words (in a large share of the mailbox) with rare ones (in a few messages), as people search their mail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The most frequent words of business mail, German and English, roughly by rank.
inline constexpr std::string_view kHaeufig[] = {
    "der",         "die",          "und",      "the",      "Sie",        "to",        "zu",         "den",
    "and",         "mit",          "für",      "of",       "ist",        "Bitte",     "you",        "wir",
    "Ihnen",       "auf",          "for",      "das",      "please",     "eine",      "Termin",     "Rechnung",
    "Angebot",     "Projekt",      "meeting",  "Bericht",  "Kunde",      "Vertrag",   "Lieferung",  "invoice",
    "Freigabe",    "Budget",       "Planung",  "Entwurf",  "Prüfung",    "Anfrage",   "Bestellung", "Konzept",
    "Schulung",    "Server",       "release",  "Quartal",  "Umsatz",     "Personal",  "Urlaub",     "Reise",
    "Messe",       "Kampagne",     "report",   "schedule", "Unterlagen", "Rückfrage", "Abstimmung", "Protokoll",
    "Besprechung", "Präsentation", "contract", "deadline", "Zahlung",    "Mahnung",   "Kündigung",  "Wartung",
    "Datenschutz", "Lieferant",    "Auftrag",  "Kosten",   "Zeitplan",   "customer",  "payment",    "review",
    "Grüße",       "Donnerstag",   "Freitag",  "Montag",   "Januar",     "März",      "Oktober",    "budget",
};

// Parts of the rare words: German compounds and English names and codes, as found once or a few times per mailbox.
inline constexpr std::string_view kVorne[] = {
    "Liefer", "Kunden", "Vertrags", "Rechnungs", "Projekt", "Bau",     "Wartungs", "Personal", "Reise",  "Steuer",
    "Miet",   "Kredit", "Fracht",   "Zoll",      "Lager",   "Messe",   "Server",   "Netz",     "Daten",  "Schul",
    "Fahr",   "Garten", "Strom",    "Wasser",    "Heiz",    "Kranken", "Urlaubs",  "Gehalts",  "Termin", "Angebots"};
inline constexpr std::string_view kHinten[] = {
    "plan",      "frist",    "nummer",   "stelle",  "vertrag", "bescheid", "antrag", "prüfung", "meldung", "liste",
    "gutschein", "kosten",   "zuschlag", "rabatt",  "konto",   "wechsel",  "tarif",  "ordnung", "leitung", "schein",
    "wagen",     "zentrale", "abgabe",   "ausweis", "bericht", "sperre",   "zeile",  "kette",   "station", "ablage"};
inline constexpr std::string_view kCodes[] = {"Nordlicht", "Phoenix", "Atlas",  "Orion",  "Helios",
                                              "Kranich",   "Mercury", "Zephyr", "Falcon", "Sonnental"};

class Wortmix {
 public:
  Wortmix() {
    for (auto w : kHaeufig) woerter_.emplace_back(w);
    // 900 compounds and 10,000 project codes follow the common words; every code has five digits, so that none is
    // the prefix of another.
    for (auto v : kVorne) {
      for (auto h : kHinten) woerter_.push_back(std::string(v) + std::string(h));
    }
    for (int i = 0; i < 10000; ++i) {
      woerter_.push_back(std::string(kCodes[static_cast<std::size_t>(i) % std::size(kCodes)]) +
                         std::to_string(10000 + i));
    }
    // Zipf with exponent 1 over the whole vocabulary.
    double summe = 0;
    for (std::size_t r = 1; r <= woerter_.size(); ++r) {
      summe += 1.0 / static_cast<double>(r);
      kumuliert_.push_back(summe);
    }
    for (auto& k : kumuliert_) k /= summe;
  }

  const std::string& wort(std::mt19937_64& zufall) const {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(zufall);
    const auto it = std::lower_bound(kumuliert_.begin(), kumuliert_.end(), u);
    return woerter_[std::min(woerter_.size() - 1, static_cast<std::size_t>(it - kumuliert_.begin()))];
  }

  std::string text(std::mt19937_64& zufall, int anzahl) const {
    std::string t;
    for (int i = 0; i < anzahl; ++i) {
      if (!t.empty()) t += ' ';
      t += wort(zufall);
    }
    return t;
  }

  // Query i of a run: a third a common content word, a third a rare word (a compound or a project code), a third
  // a common and a rare word together.
  std::string anfrage(std::size_t i) const {
    // Content words of ranks 23..80: each in several per cent up to a third of a mailbox of 60-word mails.
    const std::string& haeufig = woerter_[22 + (i * 7) % (std::size(kHaeufig) - 22)];
    const std::size_t rar = std::size(kHaeufig) + (i * 389) % (woerter_.size() - std::size(kHaeufig));
    switch (i % 3) {
      case 0: return haeufig;
      case 1: return woerter_[rar];
      default: return haeufig + " " + woerter_[rar];
    }
  }

 private:
  std::vector<std::string> woerter_;
  std::vector<double> kumuliert_;
};

}  // namespace bench
