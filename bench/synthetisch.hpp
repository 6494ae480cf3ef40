#pragma once
// The synthetic mail of the synchronisation benchmarks: message i of a run, the same in every program and run, a
// mailbox filled with them, and a temporary directory that removes itself.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "testing/fake_ews.hpp"

namespace bench {

inline constexpr std::string_view themen[] = {"Angebot",       "Rechnung",   "Projektplan", "Besprechung",
                                              "Urlaubsantrag", "Lieferung",  "Vertrag",     "Quartalsbericht",
                                              "Einladung",     "Reisekosten"};
inline constexpr std::string_view namen[] = {"Anna Müller", "Jürgen Schröder", "Sören Weiß",  "Käthe Jäger",
                                             "Emily Smith", "David Brown",     "Elif Öztürk", "Chloé García"};

inline korbel_testing::FakeNachricht nachricht(std::size_t i, std::int64_t jetzt) {
  korbel_testing::FakeNachricht n;
  const std::string_view thema = themen[i % std::size(themen)];
  const std::string_view name = namen[(i / 7) % std::size(namen)];
  n.betreff = std::string(thema) + " Nr. " + std::to_string(i);
  n.von = {std::string(name), "absender" + std::to_string(i % 97) + "@example.org"};
  n.an = {{"Nutzer Beispiel", "nutzer@example.org"}};
  n.text = "Guten Tag,\n\nanbei " + std::string(thema) + " zum Vorgang " + std::to_string(i * 31 % 1000) +
           ". Bitte prüfen Sie die Unterlagen bis Freitag und melden Sie sich bei Rückfragen.\n\nViele Grüße\n" +
           std::string(name);
  n.gelesen = i % 3 != 0;
  n.empfangen = jetzt - static_cast<std::int64_t>(i) * 60'000;
  return n;
}

// Files `n` messages into `server`: three in five to the inbox, one each to a subfolder "Projekte" and to sent
// items.
inline void postfach_fuellen(korbel_testing::FakeEws& server, std::size_t n, std::int64_t jetzt) {
  const std::string eingang = server.ordner_id("inbox");
  const std::string ordner[] = {eingang, server.ordner_anlegen(eingang, "Projekte"), server.ordner_id("sentitems")};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t wohin = i % 5 == 4 ? 2 : i % 5 == 3 ? 1 : 0;
    server.nachricht_ablegen(ordner[wohin], nachricht(i, jetzt), false);
  }
}

class Verzeichnis {
 public:
  explicit Verzeichnis(std::string_view name = "korbel-bench") {
    std::string muster = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(muster.data()) != nullptr) pfad_ = muster;
  }
  ~Verzeichnis() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  Verzeichnis(const Verzeichnis&) = delete;
  Verzeichnis& operator=(const Verzeichnis&) = delete;
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

}  // namespace bench
