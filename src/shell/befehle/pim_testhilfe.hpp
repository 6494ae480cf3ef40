// For the calendar, contact, task, note and reminder command tests: a state whose core (over a scriptable fake
// mailbox) and UI reader share one store on disk, and a call that waits for its one answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/api/testhilfe.hpp"
#include "basis/json/schreiber.hpp"
#include "shell/laufzeit.hpp"
#include "shell/testhilfe.hpp"
#include "shell/verteiler.hpp"
#include "testing/fake_backend.hpp"

namespace korbel::pim_testhilfe {

inline constexpr const char* ich = "ich@firma.de";

inline std::string fehler(std::string_view text) { return korbel_basis::json::zitiert(text); }

class PimTest : public ::testing::Test {
 protected:
  PimTest() {
    zustand->kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, ich, verzeichnis.pfad()));
    auto leser = Leser::oeffnen(verzeichnis.pfad());
    if (!leser) throw std::runtime_error(leser.error().text());
    zustand->leser = geteilt<Leser>(std::move(*leser));
    zustand->leser_hintergrund = zustand->leser;
    EXPECT_TRUE(store().set_meta("ms_konto", ich));
  }
  // Jobs still finishing must not outlive the state they work on.
  ~PimTest() override { laufzeit.abwarten(); }

  korbel_store::Store& store() { return (**zustand->kern->sperren()).store(); }

  Antwort rufen(std::string befehl, std::string argumente = "{}") {
    testhilfe::Empfang e;
    verteiler.aufrufen(Aufruf{"main", std::move(befehl), std::move(argumente)}, e.antworten());
    return e.warten();
  }
  std::uint64_t stand() const { return zustand->stand->load(); }

  korbel_app::api::testhilfe::Verzeichnis verzeichnis;
  std::shared_ptr<korbel_testing::FakeBackend> fake = std::make_shared<korbel_testing::FakeBackend>();
  std::unique_ptr<AppState> zustand = testhilfe::zustand();
  Laufzeit laufzeit{2, 4};
  Verteiler verteiler{zustand.get(), laufzeit};
};

}  // namespace korbel::pim_testhilfe
