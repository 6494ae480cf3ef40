// Language-model client benchmark.
//  1. Streamed answers of 16 KB to 1 MB from the fake endpoint on loopback, in deltas of 16 bytes (one server-sent
//     event each): time of one call without and with the live preview, and the answer throughput.
//  2. The stream reader alone (no network) on the same streams, and the preview computed incrementally versus
//     recomputed from the whole text after every piece.
//  3. The salutation analysis, the newsletter features and the whole pre-check on 1 MB of mail text.
//
//   llm_bench [runs]   (runs per measurement, default 5; the median is printed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/anrede.hpp"
#include "agent/provider.hpp"
#include "agent/strom.hpp"
#include "agent/vorpruefung.hpp"
#include "testing/fake_llm.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
namespace provider = korbel_agent::provider;

double median_ms(int laeufe, const std::function<void()>& f) {
  std::vector<double> zeiten;
  for (int i = 0; i < laeufe; ++i) {
    const auto t = Uhr::now();
    f();
    zeiten.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  return zeiten[zeiten.size() / 2];
}

// German-looking text of about `bytes` bytes, with umlauts and line breaks.
std::string fliesstext(std::size_t bytes) {
  static const char* saetze[] = {
      "Vielen Dank für Ihre Nachricht, wir melden uns bis Freitag. ",
      "Die Lieferung über 120 Stück kommt am 3. Mai, sofern nichts dazwischenkommt. ",
      "Können Sie mir bitte die Unterlagen zur Rechnung 2024-118 schicken?\n",
      "Grüße aus München und einen schönen Tag noch. ",
      "Das Angebot gilt bis Ende des Monats; danach müssen wir neu kalkulieren.\n",
  };
  std::string t;
  for (std::size_t i = 0; t.size() < bytes; ++i) t += saetze[i % 5];
  t.resize(bytes);
  while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
  if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0xC0) t.pop_back();
  return t;
}

std::string antwort_json(std::size_t bytes) {
  std::string innen;
  for (char c : fliesstext(bytes)) {
    if (c == '\n') {
      innen += "\\n";
    } else {
      innen += c;
    }
  }
  return "{\"antwort\":\"" + innen + "\"}";
}

// The bytes of a stream as the fake sends them.
std::vector<std::string> strom_stuecke(const std::string& text) {
  std::vector<std::string> stuecke;
  for (const auto& t : korbel_testing::FakeLlm::strom(text, 16).teile) stuecke.push_back(t.daten);
  return stuecke;
}

}  // namespace

int main(int argc, char** argv) {
  const int laeufe = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<std::size_t> groessen = {16 * 1024, 64 * 1024, 256 * 1024, 1024 * 1024};

  korbel_testing::FakeLlm fake;
  auto modell = provider::OpenAiCompatible::mit_grenzen(fake.basis_url(), "bench", std::nullopt,
                                                        std::chrono::seconds(600), std::chrono::seconds(90));
  const provider::JsonRequest anfrage{"S", "U", nlohmann::json{{"type", "object"}}, 16000};

  std::printf("1. Fake endpoint on loopback, 16-byte deltas (median of %d)\n", laeufe);
  std::printf("%10s %12s %12s %14s %10s\n", "answer", "plain ms", "preview ms", "previews/call", "MB/s");
  for (const std::size_t g : groessen) {
    const std::string text = antwort_json(g);
    double ohne = median_ms(laeufe, [&] {
      fake.planen(korbel_testing::FakeLlm::strom(text, 16));
      if (!modell->complete_json(anfrage)) std::abort();
    });
    std::size_t aufrufe = 0;
    double mit = median_ms(laeufe, [&] {
      fake.planen(korbel_testing::FakeLlm::strom(text, 16));
      aufrufe = 0;
      if (!modell->complete_json_live(anfrage, [&](std::string) { ++aufrufe; })) std::abort();
    });
    std::printf("%8zu KB %12.1f %12.1f %14zu %10.1f\n", g / 1024, ohne, mit, aufrufe,
                static_cast<double>(text.size()) / 1e6 / (ohne / 1e3));
  }

  std::printf("\n2. Stream reader without network; preview after every event (median of %d)\n", laeufe);
  std::printf("%10s %9s %12s %16s %18s\n", "answer", "events", "reader ms", "+incremental ms", "+full rescan ms");
  for (const std::size_t g : groessen) {
    const auto stuecke = strom_stuecke(antwort_json(g));
    const double lesen = median_ms(laeufe, [&] {
      provider::StromLeser l;
      for (const auto& s : stuecke) l.schlucken_bytes(s);
      l.abschliessen();
    });
    const double inkrementell = median_ms(laeufe, [&] {
      provider::StromLeser l;
      provider::Arbeitsvorschau v;
      std::size_t n = 0;
      for (const auto& s : stuecke) {
        l.schlucken_bytes(s);
        if (auto p = v.naechste(l.strom().text)) n += p->size();
      }
      l.abschliessen();
      if (n == 0) std::abort();
    });
    // The full rescan grows with the square of the answer; it is only measured up to 256 KB.
    double voll = -1;
    if (g <= 256 * 1024) {
      voll = median_ms(1, [&] {
        provider::StromLeser l;
        std::size_t n = 0;
        for (const auto& s : stuecke) {
          l.schlucken_bytes(s);
          if (auto p = provider::arbeitsvorschau(l.strom().text)) n += p->size();
        }
        if (n == 0) std::abort();
      });
    }
    std::printf("%8zu KB %9zu %12.1f %16.1f %18.1f\n", g / 1024, stuecke.size(), lesen, inkrementell, voll);
  }

  std::printf("\n3. Rule-based heuristics on 1 MB of text (median of %d)\n", laeufe);
  const std::string mail = "Hallo Anna,\n" + fliesstext(1024 * 1024) + "\nViele Grüße\nBernd";
  std::size_t merkmale = 0;
  const double anrede_ms = median_ms(laeufe, [&] { merkmale = korbel_agent::anrede::anrede(mail).merkmale.size(); });
  std::size_t rund = 0;
  const double rund_ms = median_ms(laeufe, [&] {
    rund = korbel_agent::vorpruefung::rundschreiben_merkmale("info@firma.de", "Angebot", mail).size();
  });
  const double sprache_ms = median_ms(laeufe, [&] { (void)korbel_agent::vorpruefung::sprache(mail); });
  const double pruef_ms = median_ms(laeufe, [&] {
    (void)korbel_agent::vorpruefung::ausschluss("info@firma.de", "Angebot", mail, std::nullopt, {}, {});
  });
  std::printf("salutation analysis %8.1f ms (%zu pieces of evidence)\n", anrede_ms, merkmale);
  std::printf("newsletter features %8.1f ms (%zu features)\n", rund_ms, rund);
  std::printf("language guess      %8.1f ms\n", sprache_ms);
  std::printf("whole pre-check     %8.1f ms\n", pruef_ms);
  return 0;
}
