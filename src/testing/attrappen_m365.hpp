#pragma once
// A stand-in Microsoft 365 beside the fake Exchange mailbox of korbel_attrappen: the fake Graph server filled with a
// few mails, the fake identity platform the program signs in at, and a control server on loopback through which a
// test files new mail and reads what the fake received.
#include <cstdint>
#include <memory>

#include "testing/attrappen_postfach.hpp"
#include "testing/fake_graph.hpp"

namespace korbel_testing {

// The account the identity platform signs in, and the app registration the program is started with.
inline constexpr const char* attrappen_m365_adresse = "anna.berger@example.org";
inline constexpr const char* attrappen_m365_client_id = "11112222-bbbb-3333-cccc-4444dddd5555";

// Files a handful of mails into the inbox and one into the archive, and gives the mailbox a To Do list beside its
// calendar; `jetzt_ms` anchors the dates.
void attrappen_m365_fuellen(FakeGraph& graph, std::int64_t jetzt_ms);

// The control server (plain http on 127.0.0.1):
//   GET  /anfragen[?rumpf=1]         → [{"methode","pfad"[,"rumpf"]}] of the requests received (path without query)
//   GET  /gesendet                   → [{"betreff"}] of the mails sent
//   GET  /nachrichten?ordner=NAME    → [{"id","betreff","gelesen","markiert","kategorien"}] of a well-known folder
//                                      ("inbox", "drafts", "archive", "deleteditems", …)
//   GET  /eintraege?ordner=NAME      → [{"id","betreff","name","adressen","ort","text","html"}] of the events ("calendar"),
//                                      contacts ("contacts"), tasks of every To Do list ("tasks") or notes ("notes")
//   POST /nachricht  {"betreff","von"?,"text"?,"ordner"?}  → {"id"}: files new mail
//   POST /einladung  {"betreff"}     → {"id"}: an unanswered meeting request from a colleague in the inbox, its event
//                                      in the calendar (the day after tomorrow, 13:00 UTC, two hours, "Raum Elbe")
//   POST /ursprung   {"ursprung"}    → {}: next and delta links begin with this origin (a relay in front)
//   POST /stoerung   {"muster","status","anzahl"?}  → {}: the next `anzahl` requests whose "METHOD path?query"
//                                      contains `muster` are answered with `status`
std::unique_ptr<Steuerung> m365_steuerung_starten(FakeGraph& graph);

}  // namespace korbel_testing
