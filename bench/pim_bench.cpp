// Calendar, contact and task command benchmark over realistic sizes, and the core-lock hold time of a reminder
// pass: `termine` for a month holding 5,000 events, `kontakte` over 10,000 contacts, `aufgaben` (its page of 500)
// over 50,000 tasks, `aufgabenordner` over 200 task folders, a reminder pass over 10 accounts (each with events around now). Goal: p95 under 50 ms.
//   pim_bench [CALLS] [--glibc]
// The process sets its allocator as the desktop program does; --glibc leaves glibc's starting thresholds, to see
// what they cost. The load average is printed before and after: the machine may be shared.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "app/erinnerungen.hpp"
#include "shell/erinnerungen.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "shell/zuteilung.hpp"
#include "testing/fake_backend.hpp"

using namespace korbel;
using Uhr = std::chrono::steady_clock;
namespace km = korbel_core::model;
namespace ki = korbel_core::ids;

namespace {

constexpr std::int64_t minute = 60'000;
constexpr std::int64_t tag = 24 * 60 * minute;

void zeigen(const char* was, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s p50 %8.2f ms   p95 %8.2f ms   (%zu runs)\n", was, ms[ms.size() / 2], ms[ms.size() * 95 / 100],
              ms.size());
}

void rundreise(Verteiler& v, const char* was, const char* befehl, const std::string& argumente, int anzahl) {
  std::vector<double> ms;
  std::size_t laenge = 0;
  for (int i = 0; i < anzahl; ++i) {
    std::promise<Antwort> fertig;
    auto f = fertig.get_future();
    auto t0 = Uhr::now();
    v.aufrufen(Aufruf{"main", befehl, argumente}, [&](Antwort a) { fertig.set_value(std::move(a)); });
    const Antwort a = f.get();
    ms.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
    if (!a.ok) std::printf("%s: Fehler %s\n", befehl, a.json.c_str());
    laenge = a.json.size();
  }
  zeigen(was, std::move(ms));
  std::printf("%-34s   Antwort %zu Bytes\n", "", laenge);
}

void last(const char* wann) {
  std::ifstream datei("/proc/loadavg");
  std::string zeile;
  std::getline(datei, zeile);
  std::printf("Last %s: %s\n", wann, zeile.c_str());
}

void pruefen(const auto& r) {
  if (!r) {
    if constexpr (requires { r.error().text(); }) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
    } else {
      std::fprintf(stderr, "%s\n", r.error().meldung.c_str());
    }
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int anzahl = argc > 1 ? std::atoi(argv[1]) : 50;
  const bool glibc = argc > 2 && std::string_view(argv[2]) == "--glibc";
  if (!glibc) zuteilung_einstellen();
  std::printf("Zuteilung: %s\n", glibc ? "glibc-Vorgaben" : "wie das Programm");
  last("vorher");
  std::string muster = (std::filesystem::temp_directory_path() / "korbel-pim-bench-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) return 1;
  const std::filesystem::path dir = muster;
  const std::string ich = "ich@firma.de";

  auto api = korbel_app::api::Api::mit_backend(dir, std::make_unique<korbel_testing::FakeBackend>(), ich, ich);
  pruefen(api);
  auto& store = api->store();
  pruefen(store.set_meta("ms_konto", ich));
  const std::int64_t jetzt = korbel_app::erinnerungen::jetzt_ms();
  const std::int64_t monat = jetzt - jetzt % (30 * tag);

  auto t0 = Uhr::now();
  pruefen(store.verbindung().skript("BEGIN"));
  for (int i = 0; i < 5000; ++i) {
    km::CalendarEvent t;
    t.id = ki::ItemId("t" + std::to_string(i));
    t.account = ki::AccountId(ich);
    t.titel = "Termin " + std::to_string(i);
    t.beginn_ms = monat + (i % 30) * tag + (i % 20) * 30 * minute;
    t.ende_ms = t.beginn_ms + 30 * minute;
    t.ort = "Raum " + std::to_string(i % 12);
    pruefen(store.termin_merken(t));
  }
  for (int i = 0; i < 10000; ++i) {
    km::Contact k;
    k.id = ki::ItemId("k" + std::to_string(i));
    k.account = ki::AccountId(ich);
    k.display_name = "Kontakt " + std::to_string(i);
    k.emails = {"kontakt" + std::to_string(i) + "@beispiel.de"};
    k.organization = "Firma " + std::to_string(i % 300);
    pruefen(store.kontakt_merken(k));
  }
  for (int i = 0; i < 50000; ++i) {
    km::Task a;
    a.id = ki::TaskId("a" + std::to_string(i));
    a.account = ki::AccountId(ich);
    a.title = "Aufgabe " + std::to_string(i);
    a.completed = i % 3 == 0;
    if (i % 2 == 0) a.due_at = jetzt + (i % 90) * tag;
    pruefen(store.aufgabe_merken(a));
  }
  for (int i = 0; i < 200; ++i) {
    km::Sammelordner o;
    o.id = "o" + std::to_string(i);
    o.account = ki::AccountId(ich);
    o.name = "Aufgabenliste " + std::to_string(i);
    o.standard = i == 0;
    pruefen(store.aufgabenordner_merken(o));
  }
  // Ten accounts with 200 events each in the 96 hours around now, some of them due.
  for (int k = 0; k < 10; ++k) {
    const std::string konto = "konto" + std::to_string(k) + "@firma.de";
    pruefen(store.ensure_account(konto, konto, konto, "ews"));
    pruefen(store.set_konto_wert(konto, korbel_app::erinnerungen::schluessel_einstellungen,
                                 R"({"minuten":30,"quittungen":{}})"));
    for (int i = 0; i < 200; ++i) {
      km::CalendarEvent t;
      t.id = ki::ItemId(std::string("e").append(std::to_string(i)));
      t.account = ki::AccountId(konto);
      t.titel = "Besprechung";
      t.beginn_ms = jetzt - 2 * tag + i * 29 * minute;
      t.ende_ms = t.beginn_ms + 45 * minute;
      pruefen(store.termin_merken(t));
    }
  }
  pruefen(store.verbindung().skript("COMMIT"));
  std::printf("Daten angelegt in %.1f s\n", std::chrono::duration<double>(Uhr::now() - t0).count());

  auto zustand = testhilfe::zustand();
  zustand->kern = std::make_shared<Kern>(std::move(*api));
  auto leser = Leser::oeffnen(dir);
  pruefen(leser);
  zustand->leser = geteilt<Leser>(std::move(*leser));
  Laufzeit laufzeit;
  Verteiler v(zustand.get(), laufzeit);

  const std::string fenster =
      R"({"vonMs":)" + std::to_string(monat) + R"(,"bisMs":)" + std::to_string(monat + 30 * tag) + "}";
  rundreise(v, "termine (Monat, 5.000 Termine)", "termine", fenster, anzahl);
  rundreise(v, "kontakte (10.000)", "kontakte", "{}", anzahl);
  // The command answers its first 500 tasks, chosen and ordered among all 50,000.
  rundreise(v, "aufgaben (500 von 50.000, alle)", "aufgaben", R"({"nurOffene":false})", anzahl);
  rundreise(v, "aufgaben (500 von 50.000, offene)", "aufgaben", R"({"nurOffene":true})", anzahl);
  rundreise(v, "aufgabenordner (200 Ordner)", "aufgabenordner", "{}", anzahl);

  std::vector<double> halten;
  for (int i = 0; i < anzahl; ++i) {
    auto kern = zustand->kern->sperren();
    auto t = Uhr::now();
    erinnerungen::Gezeigt gezeigt;
    auto d = erinnerungen::abfragen(**kern, korbel_app::erinnerungen::jetzt_ms(), &gezeigt);
    halten.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t).count());
    if (!d.fehler.empty()) std::printf("Durchgang: %s\n", d.fehler.front().c_str());
  }
  zeigen("Erinnerungsdurchgang (10 Konten)", std::move(halten));

  last("nachher");
  laufzeit.abwarten();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
