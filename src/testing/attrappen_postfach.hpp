#pragma once
// A fake Exchange mailbox filled like a real one, for live end-to-end tests of the whole program: folders, about
// thirty mails (plain, HTML, with an attachment, one hostile HTML mail, an unanswered meeting request), calendar entries with a series, contacts,
// tasks and notes. Beside the fake a small control server on loopback lets a test file new mail and read what the
// fake received.
#include <cstdint>
#include <memory>
#include <string>

#include "testing/fake_ews.hpp"

namespace korbel_testing {

// The sign-in of the seeded mailbox.
inline constexpr const char* attrappen_adresse = "anna.berger@example.org";
inline constexpr const char* attrappen_benutzer = "anna";
inline constexpr const char* attrappen_kennwort = "Sommer-2026";
// A team mailbox shared with Anna.
inline constexpr const char* attrappen_geteilt = "vertrieb@example.org";
inline constexpr const char* attrappen_geteilt_name = "Team Vertrieb";

// Subjects a test can look for.
inline constexpr const char* attrappen_feindlich = "Gewinnspiel: Sie haben gewonnen";
inline constexpr const char* attrappen_mit_anhang = "Angebot mit Anlage";
inline constexpr const char* attrappen_serie = "Wochenrunde";
inline constexpr const char* attrappen_einladung = "Einladung: Strategieklausur";

// Files the seed; `jetzt_ms` anchors the dates (mails in the last weeks, events this week).
void attrappen_fuellen(FakeEws& ews, std::int64_t jetzt_ms);

// The control server (plain http on 127.0.0.1):
//   GET  /anfragen[?operation=NAME]  → [{"operation","benutzer","befund"}] of the requests received
//   GET  /gesendet                   → [{"betreff","an":[…],"text","mime"}] of the mails sent through the fake (the
//                                      plain body of an item the fake built itself, such as a meeting answer)
//   GET  /nachrichten?ordner=ROLLE[&postfach=ADRESSE]  → [{"id","betreff","gelesen","text","html",…}] of a well-known folder
//                                      ("inbox", …) of the user's mailbox or of the team mailbox
//   POST /nachricht  {"betreff","von","text"?,"html"?,"ordner"?}  → {"id"}: files new mail (with a new-mail event)
//   POST /einladung  {"betreff"}      → {"id"}: files a new unanswered meeting request (with a new-mail event)
//   POST /ankuendigen                → {}: Autodiscover names the team mailbox as a delegate mailbox from now on
class Steuerung {
 public:
  virtual ~Steuerung() = default;
  virtual std::string url() const = 0;
};
class FakeLlm;
// `llm`, when given, is scripted through the same control server: POST /llm/entscheidung {antwort, werkzeug,
// argumente} plans one agent step, GET /llm/aufrufe answers how many model requests arrived, GET /llm/anfragen
// the text of each request's last message.
std::unique_ptr<Steuerung> steuerung_starten(FakeEws& ews, FakeLlm* llm = nullptr);

}  // namespace korbel_testing
