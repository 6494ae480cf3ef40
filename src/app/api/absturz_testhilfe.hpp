#pragma once
// For the crash tests: runs one test of this test program as a child process and kills it (SIGKILL) at a random
// point after it said it is ready, so that the data directory is left exactly as a crash would leave it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api.hpp"
#include "core/backend.hpp"
#include "core/mutation_json.hpp"
#include "store/store.hpp"

extern char** environ;

namespace korbel_app::api::absturz {

// The parts of a comma-separated list (as handed to the child in one variable).
inline std::vector<std::string> zerlegen(const std::string& text) {
  std::vector<std::string> r;
  std::size_t ab = 0;
  while (ab <= text.size()) {
    const auto komma = text.find(',', ab);
    r.push_back(text.substr(ab, komma == std::string::npos ? std::string::npos : komma - ab));
    if (komma == std::string::npos) break;
    ab = komma + 1;
  }
  return r;
}

namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;

// The messages whose marks the rounds change; after them the messages to move, then those to delete.
inline constexpr int nachrichten = 6;

// What round `r` queues, the same in every run: a mail, a draft, a flag and a read mark of message r % 6 (each
// set to a value that changes from round to round), and in some rounds a move or a deletion of a message of its
// own. `ids`: the six messages, then the messages to move and to delete.
struct Auftrag {
  std::string token;
  kb::Mutation mutation;
};
inline bool verschiebt(int r) { return r % 5 == 1; }
inline bool loescht(int r) { return r % 5 == 3; }
inline std::size_t verschoben_nr(int r) { return static_cast<std::size_t>(nachrichten + r / 5); }
inline std::size_t geloescht_nr(int r) { return static_cast<std::size_t>(nachrichten + 6 + r / 5); }

inline std::vector<Auftrag> auftraege(int r, const std::vector<std::string>& ids, const std::string& archiv) {
  const std::string n = std::to_string(r);
  const std::string& ziel = ids.at(static_cast<std::size_t>(r % nachrichten));
  std::vector<Auftrag> a{
      {"senden-" + n, kb::Mutation{kb::Mutation::Send{"senden-" + n, "Subject: Runde " + n + "\r\n\r\nText\r\n"}}},
      {"entwurf-" + n,
       kb::Mutation{kb::Mutation::SaveDraft{"entwurf-" + n, "Subject: Entwurf " + n + "\r\n\r\nText\r\n"}}},
      // Each mark twice, the first time the other way round: the last one queued decides.
      {"stern-" + n + "-1", kb::Mutation{kb::Mutation::Flag{ki::ItemId(ziel), (r / nachrichten) % 2 == 1}}},
      {"stern-" + n + "-2", kb::Mutation{kb::Mutation::Flag{ki::ItemId(ziel), (r / nachrichten) % 2 == 0}}},
      {"lesen-" + n + "-1", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ziel), (r / nachrichten) % 2 == 0}}},
      {"lesen-" + n + "-2", kb::Mutation{kb::Mutation::MarkRead{ki::ItemId(ziel), (r / nachrichten) % 2 == 1}}},
  };
  if (verschiebt(r)) {
    a.push_back(
        {"ruecke-" + n, kb::Mutation{kb::Mutation::Move{ki::ItemId(ids.at(verschoben_nr(r))), ki::FolderId(archiv)}}});
  }
  if (loescht(r)) a.push_back({"weg-" + n, kb::Mutation{kb::Mutation::Delete{ki::ItemId(ids.at(geloescht_nr(r)))}}});
  return a;
}

// Queues everything up to round `r` (queuing again adds nothing: the tokens make it idempotent). The mails and
// drafts of odd rounds are queued as the compose window queues them, their MIME text beside the job; those of even
// rounds hold it in the payload, as rows of earlier versions do.
inline void einreihen(Api& api, const std::string& konto, int r, const std::vector<std::string>& ids,
                      const std::string& archiv) {
  std::int64_t folge = 0;
  for (int i = 0; i <= r; ++i) {
    for (const Auftrag& a : auftraege(i, ids, archiv)) {
      const auto* mail = std::get_if<kb::Mutation::Send>(&a.mutation.wert);
      const auto* entwurf = std::get_if<kb::Mutation::SaveDraft>(&a.mutation.wert);
      if (i % 2 == 1 && (mail != nullptr || entwurf != nullptr)) {
        const kb::Mutation ohne = mail != nullptr ? kb::Mutation{kb::Mutation::Send{a.token, {}}}
                                                  : kb::Mutation{kb::Mutation::SaveDraft{a.token, {}}};
        const std::string& mime = mail != nullptr ? mail->raw_mime : entwurf->raw_mime;
        ASSERT_TRUE(api.store().enqueue(a.token, konto, kb::mutation_json(ohne), ++folge, {mime, "", "", ""}));
        continue;
      }
      ASSERT_TRUE(api.store().enqueue(a.token, konto, kb::mutation_json(a.mutation), ++folge));
    }
  }
}

// Queues only the mail of `token` (subject "Probe " and the token), as the compose window queues it.
inline void nur_senden(Api& api, const std::string& konto, const std::string& token) {
  const kb::Mutation ohne{kb::Mutation::Send{token, {}}};
  ASSERT_TRUE(api.store().enqueue(token, konto, kb::mutation_json(ohne), 1'000,
                                  {"Subject: Probe " + token + "\r\n\r\nText\r\n", "", "", ""}));
}

// The marks message `i` must end with after `runden` rounds: flagged, read.
inline std::pair<bool, bool> letzte_marken(int i, int runden) {
  int letzte = i;
  while (letzte + nachrichten < runden) letzte += nachrichten;
  return {(letzte / nachrichten) % 2 == 0, (letzte / nachrichten) % 2 == 1};
}

// Counts the mails and drafts of `runden` rounds beyond one (doppelt) and missing (verloren), by subject.
inline void post_zaehlen(std::map<std::string, int> gesendet, std::map<std::string, int> entwuerfe, int runden,
                         int& doppelt, int& verloren) {
  for (int r = 0; r < runden; ++r) {
    for (const auto& [zaehler, betreff] :
         {std::pair{&gesendet, "Runde " + std::to_string(r)}, std::pair{&entwuerfe, "Entwurf " + std::to_string(r)}}) {
      const int n = (*zaehler)[betreff];
      if (n > 1) ADD_FAILURE() << betreff << " " << n << "-mal";
      if (n == 0) ADD_FAILURE() << betreff << " fehlt";
      doppelt += n > 1 ? n - 1 : 0;
      verloren += n == 0 ? 1 : 0;
    }
  }
}

// The mails that ask the user whether they went out although no request to send them ever reached the server
// (`angekommen` tells, by client token, whether one did): each counted once in `grundlos`.
inline void grundlose_rueckfragen(Api& api, const std::string& konto,
                                  const std::function<bool(const std::string&)>& angekommen,
                                  std::set<std::string>& grundlos) {
  const auto offen = api.store().outbox_offen(konto).value();
  for (const auto& e : offen) {
    if (e.last_error != std::string(korbel_core::backend::rueckfrage_senden) || angekommen(e.client_token)) continue;
    if (grundlos.insert(e.client_token).second) ADD_FAILURE() << e.client_token << " fragt, ging aber nie hinaus";
  }
}

// Drains the outbox of `konto` as a user would: a mail that asks whether it went out is sent again, a row given up
// is tried anew. What is still open afterwards fails the test, and so does a full-text index that differs from the
// store. Answers how many mails asked whether they went out though no send request of theirs had reached the
// server (see `angekommen`), before or while draining.
inline std::size_t ausschoepfen(Api& api, const std::string& konto, std::int64_t jetzt,
                                const std::function<bool(const std::string&)>& angekommen) {
  std::set<std::string> grundlos;
  grundlose_rueckfragen(api, konto, angekommen, grundlos);
  for (int i = 0; i < 8; ++i) {
    const auto lauf = api.sync_now(jetzt + i);
    EXPECT_TRUE(lauf) << lauf.error().text();
    if (!lauf) return grundlos.size();
    grundlose_rueckfragen(api, konto, angekommen, grundlos);
    const auto offen = api.store().outbox_offen(konto).value();
    for (const auto& e : offen) {
      if (e.last_error == std::string(korbel_core::backend::rueckfrage_senden) ||
          e.attempts >= korbel_store::versuche_grenze) {
        auto r = api.store().outbox_zuruecksetzen(e.client_token);
        EXPECT_TRUE(r) << r.error().text();
      }
    }
  }
  const auto uebrig = api.store().outbox_offen(konto).value();
  for (const auto& e : uebrig) {
    ADD_FAILURE() << "offen: " << e.client_token << ": " << e.last_error.value_or("");
  }
  // The full-text index caught up with what the store holds, however the runs before ended.
  EXPECT_EQ(api.store().index_journal_offen().value(), 0u);
  EXPECT_EQ(api.index().doc_count(), api.store().indexierbare_nachrichten().value());
  return grundlos.size();
}

// The child's side: the write end of the readiness pipe, from the variable `fd_variable`.
inline void bereit_melden(const char* fd_variable) {
  const int meldung = std::atoi(std::getenv(fd_variable));
  const char bereit = 'b';
  if (::write(meldung, &bereit, 1) != 1) ADD_FAILURE() << "Bereitschaft nicht gemeldet";
}

// Starts this program filtered to `test` with `umgebung` added to the environment (and the pipe's write end in
// `fd_variable`) and waits until the child reports readiness. The child's id, or -1 when it did not start.
inline pid_t kind_starten(const std::string& test, std::vector<std::string> umgebung, const char* fd_variable) {
  int rohr[2];
  if (::pipe(rohr) != 0) {
    ADD_FAILURE() << "pipe";
    return -1;
  }
  umgebung.push_back(std::string(fd_variable) + "=" + std::to_string(rohr[1]));
  // The child's own run of the test program reports nowhere the parent's does.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("GTEST_")) umgebung.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : umgebung) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programm = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{programm.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  pid_t kind = 0;
  const int gestartet = ::posix_spawn(&kind, programm.c_str(), &aktionen, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&aktionen);
  ::close(rohr[1]);
  if (gestartet != 0) {
    ::close(rohr[0]);
    ADD_FAILURE() << "Kindprozess startet nicht";
    return -1;
  }
  pollfd p{rohr[0], POLLIN, 0};
  if (::poll(&p, 1, 60'000) != 1) ADD_FAILURE() << "Kindprozess meldet sich nicht";
  ::close(rohr[0]);
  return kind;
}

// Kills the child; true when the kill met it running.
inline bool toeten(pid_t kind) {
  const bool getoetet = ::kill(kind, SIGKILL) == 0;
  int status = 0;
  ::waitpid(kind, &status, 0);
  return getoetet;
}

// Starts the child (kind_starten) and kills it (SIGKILL) at a random point up to `hoechstens_us` microseconds after
// it reported readiness: mostly while it works, sometimes after it ended. True when the kill met it running.
inline bool starten_und_toeten(const std::string& test, std::vector<std::string> umgebung, const char* fd_variable,
                               std::mt19937& zufall, unsigned hoechstens_us = 60'000) {
  const pid_t kind = kind_starten(test, std::move(umgebung), fd_variable);
  if (kind < 0) return false;
  std::this_thread::sleep_for(std::chrono::microseconds(zufall() % hoechstens_us));
  return toeten(kind);
}

// Starts the child and kills it the moment `erreicht` holds (asked every millisecond, for at most 30 s): a crash at
// a chosen point, such as while the server holds one of its requests. True when the point was reached.
inline bool starten_und_toeten_bei(const std::string& test, std::vector<std::string> umgebung, const char* fd_variable,
                                   const std::function<bool()>& erreicht) {
  const pid_t kind = kind_starten(test, std::move(umgebung), fd_variable);
  if (kind < 0) return false;
  bool ja = false;
  for (int i = 0; i < 30'000 && !(ja = erreicht()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  toeten(kind);
  return ja;
}

}  // namespace korbel_app::api::absturz
