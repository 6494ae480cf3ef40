// Agent step benchmark against the fake chat-completions server on loopback: the context assembly of a long
// conversation (rounds, 500 compacted sections, 10,000 facts), the tool catalogue with the system text, one step
// end to end (a chat message answered in one model turn, with the automatic compaction when it is due) beside the
// bare model call, ticks while a synchronisation holds the core, the live preview's writes, and the compaction of
// old rounds. Prints p50/p95 per part. The fake model answers every
// compaction request with a summary that covers exactly the messages it was sent.
//
//   agent_bench [RUNDEN [FAKTEN]]   (defaults 2000 and 10000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/provider.hpp"
#include "app/sicht/leser.hpp"
#include "basis/json/baum.hpp"
#include "shell/app_state.hpp"
#include "shell/mitarbeiter/arbeiter.hpp"
#include "shell/mitarbeiter/kontext/verdichten.hpp"
#include "shell/mitarbeiter/kontext/zusammenstellen.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "shell/mitarbeiter/vorschau.hpp"
#include "shell/testhilfe.hpp"
#include "store/sqlite.hpp"
#include "testing/fake_llm.hpp"

namespace {

namespace ma = korbel::mitarbeiter;
using Uhr = std::chrono::steady_clock;
using korbel_testing::FakeLlm;
using ma::Json;
using ma::Speicher;

double ms_seit(Uhr::time_point start) { return std::chrono::duration<double, std::milli>(Uhr::now() - start).count(); }

[[noreturn]] void abbruch(const std::string& was) {
  std::fprintf(stderr, "agent_bench: %s\n", was.c_str());
  std::exit(1);
}

template <class T>
T pruefen(ma::Ergebnis<T> r, const char* was) {
  if (!r) abbruch(std::string(was) + ": " + r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class T>
T pruefen(korbel_store::sqlite::Ergebnis<T> r, const char* was) {
  if (!r) abbruch(std::string(was) + ": " + r.error().meldung);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// p50 and p95 of `runden` runs, in ms; `vorher` runs untimed before each run.
template <class V, class F>
std::pair<double, double> verteilung(int runden, V&& vorher, F&& lauf) {
  std::vector<double> zeiten;
  for (int i = 0; i < runden; ++i) {
    vorher(i);
    const auto start = Uhr::now();
    lauf(i);
    zeiten.push_back(ms_seit(start));
  }
  std::sort(zeiten.begin(), zeiten.end());
  return {zeiten[zeiten.size() / 2], zeiten[zeiten.size() * 95 / 100]};
}

void zeigen(const char* was, std::pair<double, double> z) {
  std::printf("%-44s p50 %8.2f ms, p95 %8.2f ms\n", was, z.first, z.second);
}

// The compaction answer for a request: every message sent covered, one note backed by the last of them.
korbel_testing::LlmSchritt verdichtung_fuer(const std::string& nutzertext) {
  const Json anfrage = korbel_basis::json::lesen(nutzertext).value_or(Json());
  Json ids = Json::array();
  if (anfrage.is_object() && anfrage.contains("nachrichten") && anfrage["nachrichten"].is_array()) {
    for (const auto& n : anfrage["nachrichten"]) {
      if (n.is_object() && n.contains("id")) ids.push_back(n["id"]);
    }
  }
  const Json belege = ids.empty() ? Json::array() : Json::array({ids.back()});
  const Json antwort = {{"zusammenfassung", "Runden zum Angebot und zur Lieferung beantwortet."},
                        {"behandelteNachrichten", ids},
                        {"notizen", Json::array({Json{{"art", "fakt"}, {"text", "Angebot"}, {"belege", belege}}})}};
  return FakeLlm::strom(antwort.dump());
}

int64_t zahl(Speicher& s, const char* sql) {
  return pruefen(s.verbindung().erste(sql, [](korbel_store::sqlite::Anweisung& st) { return st.ganzzahl(0); }), sql)
      .value_or(0);
}

// `runden` finished rounds of realistic length (about 370 tokens each) at the end of the conversation; their ids.
std::vector<int64_t> runden_anhaengen(Speicher& s, int runden, int64_t jetzt) {
  const std::string frage =
      "Kannst du mir bitte sagen, was der Kunde zum Angebot geschrieben hat und ob wir die Lieferung im Mai halten? ";
  const std::string antwort(900, 'a');
  std::vector<int64_t> ids;
  for (int i = 0; i < runden; ++i) {
    ids.push_back(pruefen(s.nachricht("nutzer", frage + std::to_string(i), jetzt - 1000 + i), "frage"));
    ids.push_back(pruefen(s.nachricht("assistent", antwort + std::to_string(i), jetzt - 1000 + i), "antwort"));
  }
  return ids;
}

// Conversation 1 with `runden` finished rounds of realistic length, 500 compacted sections over the oldest of them,
// and `fakten` facts of its topic, each backed by one of its questions.
void fuellen(Speicher& s, int runden, int fakten, int64_t jetzt) {
  auto& db = s.verbindung();
  pruefen(db.skript("BEGIN"), "begin");
  const std::vector<int64_t> ids = runden_anhaengen(s, runden, jetzt);
  for (int i = 0; i < 500 && 2 * i + 1 < static_cast<int>(ids.size()) / 2; ++i) {
    pruefen(
        db.ausfuehren("INSERT INTO gedaechtnis_abschnitte(gespraech,von,bis,inhalt,quelle_hash,modell,zeit) "
                      "VALUES (1,?,?,?,'h','m',1)",
                      ids[2 * i], ids[2 * i + 1],
                      R"({"zusammenfassung":"Runde )" + std::to_string(i) +
                          R"( zum Angebot und zur Lieferung beantwortet.","behandelteNachrichten":[],"notizen":[]})"),
        "abschnitt");
  }
  const std::string worte[] = {"Angebot", "Rechnung", "Termin", "Vertrag", "Lieferung", "Projekt", "Kunde", "Frist"};
  for (int i = 0; i < fakten; ++i) {
    const std::string aussage = worte[i % 8] + " " + std::to_string(i) + " betrifft Kunde " + std::to_string(i % 97);
    // The evidence is a question of the conversation, as the analysis of the user's messages leaves it.
    const int64_t m = ids.empty() ? pruefen(s.nachricht("nutzer", aussage, jetzt - 2000), "beleg")
                                  : ids[2 * (static_cast<std::size_t>(i) % (ids.size() / 2))];
    pruefen(db.ausfuehren("INSERT INTO gedaechtnis_faeden(gespraech,titel) VALUES (1,?)", "Faden " + std::to_string(i)),
            "faden");
    const int64_t f = db.letzte_rowid();
    pruefen(db.ausfuehren("INSERT INTO gedaechtnis_erinnerungen(gespraech,faden,schluessel) VALUES (1,?,?)", f,
                          "schluessel " + std::to_string(i)),
            "erinnerung");
    const int64_t e = db.letzte_rowid();
    pruefen(db.ausfuehren("INSERT INTO gedaechtnis_versionen(erinnerung,nummer,text,beleg,zitat,quelle,zeit) VALUES "
                          "(?,1,?,?,?,'KI',1)",
                          e, aussage, m, aussage),
            "version");
    pruefen(db.ausfuehren("UPDATE gedaechtnis_erinnerungen SET aktuell=? WHERE id=?", db.letzte_rowid(), e), "aktuell");
  }
  pruefen(db.skript("COMMIT"), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const int runden = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int fakten = argc > 2 ? std::atoi(argv[2]) : 10'000;
  std::string muster = (std::filesystem::temp_directory_path() / "agent-bench-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) abbruch("kein temporäres Verzeichnis");
  const std::filesystem::path dir = muster;
  const int64_t jetzt = 1'700'000'000'000;

  FakeLlm llm;
  llm.antworten_fuer("Du verdichtest abgeschlossene Gesprächsrunden als Daten.", verdichtung_fuer);
  auto zustand = korbel::testhilfe::zustand();
  zustand->verzeichnis = dir;
  if (!korbel_app::sicht::Leser::oeffnen(dir)) abbruch("korbel.db");
  auto modell =
      std::shared_ptr<korbel_agent::provider::LlmProvider>(korbel_agent::provider::OpenAiCompatible::mit_grenzen(
          llm.basis_url(), "benchmodell", std::nullopt, std::chrono::seconds(20), std::chrono::seconds(20)));
  **zustand->modell->sperren() = korbel::ModellSlot(modell);
  ma::Anschluesse anschluesse;
  anschluesse.werkzeug = [](korbel::AppState&, std::string_view, const Json&) {
    return ma::Werkzeugergebnis::ok(Json{{"ok", true}});
  };
  ma::anschluesse_setzen(std::move(anschluesse));

  Speicher s = pruefen(Speicher::oeffnen(dir), "öffnen");
  auto start = Uhr::now();
  fuellen(s, runden, fakten, jetzt);
  std::printf("Gespräch mit %d Runden, %lld Abschnitten, %d Fakten angelegt in %.0f ms\n", runden,
              static_cast<long long>(zahl(s, "SELECT count(*) FROM gedaechtnis_abschnitte")), fakten, ms_seit(start));
  const auto einstellungen = pruefen(s.einstellungen(), "einstellungen");

  // The tool catalogue as the step builds it, and the system text around it.
  const auto katalog = ma::anschluesse().katalog;
  Json werkzeuge;
  zeigen("Werkzeugkatalog und Systemtext", verteilung(
                                               200, [](int) {},
                                               [&](int) {
                                                 werkzeuge = katalog();
                                                 for (auto& w : ma::kontext::werkzeuge()) werkzeuge.push_back(w);
                                                 if (ma::system(einstellungen, werkzeuge).empty()) abbruch("system");
                                               }));
  const std::string system = ma::system(einstellungen, werkzeuge);
  std::printf("  %zu Werkzeuge, Systemtext %zu Bytes\n", werkzeuge.size(), system.size());

  // Context assembly for a chat turn with memory hits, over the long conversation.
  const int64_t letzte =
      zahl(s, "SELECT coalesce(max(id),0) FROM nachrichten WHERE rolle='nutzer' AND text LIKE 'Kannst%'");
  auto fakten_liste = pruefen(s.fakten_suchen("Angebot Kunde 42"), "fakten");
  fakten_liste.resize(std::min<std::size_t>(fakten_liste.size(), 12));
  const Json nutzer{{"art", "chat"},
                    {"nutzerauftrag", "Was hat der Kunde 42 zum Angebot geschrieben?"},
                    {"erinnerungsTreffer", fakten_liste}};
  zeigen("Kontext zusammenstellen", verteilung(
                                        50, [](int) {},
                                        [&](int) {
                                          pruefen(
                                              ma::kontext::zusammenstellen(s, einstellungen, system, nutzer, 6000,
                                                                           ma::entscheidungsschema(), letzte, jetzt),
                                              "zusammenstellen");
                                        }));

  // The bare model call, then one whole step that answers a chat message in one turn.
  korbel_agent::provider::JsonRequest anfrage{system, nutzer.dump(), ma::entscheidungsschema(), 6000};
  const auto modellruf = verteilung(
      50, [&](int) { llm.planen(FakeLlm::entscheidung("Erledigt.")); },
      [&](int) {
        if (!modell->complete_json(anfrage)) abbruch("Modellaufruf");
      });
  zeigen("Modellaufruf allein (Attrappe)", modellruf);
  // Steps on the long conversation; those that compact first (one more model call) are shown on their own.
  ma::Arbeiter arbeiter(*zustand, pruefen(Speicher::oeffnen(dir), "öffnen"),
                        ma::Umgebung{[] { return int64_t{1'700'000'000'000}; }});
  const char* abschnitte_sql = "SELECT count(*) FROM gedaechtnis_abschnitte";
  std::vector<double> ohne, mit;
  for (int i = 0; i < 50; ++i) {
    pruefen(arbeiter.speicher().chat_kontext("Frage " + std::to_string(i) + " zum Angebot von Kunde 42", std::nullopt,
                                             jetzt),
            "chat");
    llm.planen(FakeLlm::entscheidung("Der Kunde 42 hat zugesagt."));
    const int64_t vorher = zahl(s, abschnitte_sql);
    const auto t = Uhr::now();
    pruefen(arbeiter.tick(), "tick");
    (zahl(s, abschnitte_sql) > vorher ? mit : ohne).push_back(ms_seit(t));
  }
  const auto erledigt = zahl(arbeiter.speicher(), "SELECT count(*) FROM arbeit WHERE status='erledigt'");
  if (erledigt < 50) {
    const auto status = pruefen(arbeiter.speicher().meta("status"), "status");
    abbruch(fmt::format("Schritte offen: {} von 50 erledigt; Statuszeile: {}", erledigt, status.value_or("")));
  }
  auto zeigen_liste = [](const char* was, std::vector<double> z) -> double {
    if (z.empty()) return 0;
    std::sort(z.begin(), z.end());
    std::printf("%-44s p50 %8.2f ms, p95 %8.2f ms (%zu Schritte)\n", was, z[z.size() / 2], z[z.size() * 95 / 100],
                z.size());
    return z[z.size() / 2];
  };
  const double schritt = zeigen_liste("Schritt von Anfang bis Ende (ein Modellzug)", ohne);
  zeigen_liste("Schritt mit fälliger Verdichtung (zwei Züge)", mit);
  if (!ohne.empty()) std::printf("  Aufwand neben dem Modellaufruf: p50 %.2f ms\n", schritt - modellruf.first);

  // Ticks while a synchronisation holds the core: the worker must not wait for it (a step that needs the core parks).
  // The core is let go after 30 s at the latest, so a tick that waits shows as such.
  std::vector<double> gehalten;
  {
    std::promise<void> gesperrt, los;
    auto loslassen = los.get_future();
    std::jthread abgleich([&] {
      auto kern = zustand->kern->sperren();
      gesperrt.set_value();
      loslassen.wait_for(std::chrono::seconds(30));
    });
    gesperrt.get_future().wait();
    for (int i = 0; i < 20; ++i) {
      pruefen(arbeiter.speicher().chat_kontext("Noch eine Frage " + std::to_string(i), std::nullopt, jetzt), "chat");
      llm.planen(FakeLlm::entscheidung("Erledigt."));
      const auto t = Uhr::now();
      pruefen(arbeiter.tick(), "tick");
      gehalten.push_back(ms_seit(t));
    }
    los.set_value();
  }
  zeigen_liste("Takt, während ein Abgleich den Kern hält", gehalten);

  // The live preview of an answer as the model writes it: one store write per 400 ms of a growing text.
  {
    const int64_t arbeit = zahl(arbeiter.speicher(), "SELECT max(id) FROM arbeit");
    int64_t uhr = jetzt;
    ma::Vorschau vorschau(dir, arbeit, 1, true, [&] { return uhr; });
    std::string text;
    zeigen("Vorschau schreiben (alle 400 ms)", verteilung(
                                                   200,
                                                   [&](int i) {
                                                     uhr += 400;
                                                     text += "Der Kunde 42 hat dem Angebot zugestimmt, Satz " +
                                                             std::to_string(i) + ". ";
                                                   },
                                                   [&](int) { vorschau(text); }));
    std::printf("  Vorschautext zuletzt %zu Bytes\n", text.size());
  }

  // Compaction of the oldest rounds not yet compacted (one model call each) with the default window, so that each
  // takes as many rounds as fit its input; rounds are added when fewer are left than one compaction and the newest
  // rounds it keeps need.
  const ma::kontext::KontextEinstellungen k = einstellungen.kontext;
  zeigen("Verdichtung alter Runden",
         verteilung(
             20,
             [&](int) {
               const auto offen = pruefen(s.kontext_nachrichten(std::nullopt), "offen");
               if (ma::kontext::runden(offen).size() < k.letzteRunden + 40) {
                 pruefen(s.verbindung().skript("BEGIN"), "begin");
                 runden_anhaengen(s, 80, jetzt);
                 pruefen(s.verbindung().skript("COMMIT"), "commit");
               }
             },
             [&](int) {
               if (!pruefen(ma::kontext::verdichten(s, modell, k, 0, true, jetzt), "verdichten"))
                 abbruch("nichts verdichtet");
             }));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
