// For the mail command tests: a data directory with a core over a scriptable fake mailbox, the UI reader on the
// same store, a dispatcher, and a way to hold the core as a long synchronisation does.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/api/testhilfe.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_backend.hpp"

namespace korbel::mailtest {

namespace km = korbel_core::model;
namespace kb = korbel_core::backend;
namespace ki = korbel_core::ids;

inline const std::string kIch = "ich@firma.de";
inline const std::string kTeam = "team@firma.de";
constexpr const char* kVergiftet = "Der Kern befindet sich in einem unklaren Zustand. Bitte neu starten.";

inline std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

inline km::Message nachricht(std::string id, std::string ordner = "INBOX", std::int64_t wann = 1'700'000'000'000,
                             std::string konto = kIch) {
  km::Message m;
  m.id = ki::ItemId{std::move(id)};
  m.account = ki::AccountId{std::move(konto)};
  m.folder = ki::FolderId{std::move(ordner)};
  m.from = km::Address{"Anna Berg", "anna@beispiel.de"};
  m.subject = "Quartalsbericht " + m.id.text();
  m.body_text = "Der Bericht liegt bei.";
  m.received_at = wann;
  return m;
}

inline km::Folder ordner(std::string id, km::FolderRole rolle, std::string konto = kIch) {
  km::Folder f;
  f.id = ki::FolderId{id};
  f.account = ki::AccountId{std::move(konto)};
  f.name = std::move(id);
  f.role = rolle;
  return f;
}

/// Holds the core on a thread of its own until `loslassen`, as a running synchronisation does.
class Halter {
 public:
  explicit Halter(Kern& kern) {
    std::promise<void> gehalten;
    auto fertig = gehalten.get_future();
    faden_ = std::jthread([&kern, &gehalten, los = los_.get_future()]() mutable {
      auto z = kern.sperren();
      gehalten.set_value();
      los.wait();
    });
    fertig.wait();
  }
  ~Halter() { loslassen(); }
  void loslassen() {
    if (faden_.joinable()) {
      los_.set_value();
      faden_.join();
    }
  }

 private:
  std::promise<void> los_;
  std::jthread faden_;
};

class MailTest : public ::testing::Test {
 protected:
  MailTest() {
    auto api = korbel_app::api::testhilfe::kern(fake, kIch, dir.pfad());
    EXPECT_TRUE(api.konto_merken(kIch));
    EXPECT_TRUE(api.store().set_folders(kIch, std::vector<km::Folder>{ordner("INBOX", km::FolderRole::inbox),
                                                                      ordner("Papierkorb", km::FolderRole::trash),
                                                                      ordner("Archiv", km::FolderRole::archive)}));
    auto leser = Leser::oeffnen(dir.pfad());
    if (!leser) throw std::runtime_error(leser.error().text());
    zustand->leser = geteilt<Leser>(std::move(*leser));
    zustand->leser_hintergrund = zustand->leser;
    zustand->kern = std::make_shared<Kern>(std::move(api));
  }
  ~MailTest() override { laufzeit.abwarten(); }

  /// One call through the dispatcher; waits for its answer.
  Antwort rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten();
  }
  /// The answer's JSON text of a call, after every job it left behind has ended.
  std::string json(std::string befehl, std::string argumente = "{}") {
    auto a = rufen(std::move(befehl), std::move(argumente));
    laufzeit.abwarten();
    return a.json;
  }

  korbel_app::api::Api& api() { return **zustand->kern->sperren(); }
  korbel_store::Store& store() { return (*zustand->leser->sperren())->store(); }
  std::uint64_t stand() const { return zustand->stand->load(); }
  void ablegen(const km::Message& m) { ASSERT_TRUE(store().upsert_message(m)); }

  std::shared_ptr<korbel_testing::FakeBackend> fake = std::make_shared<korbel_testing::FakeBackend>();
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 8};
  Verteiler verteiler{zustand.get(), laufzeit};
};

}  // namespace korbel::mailtest
