#pragma once
// A core over a real Exchange backend against the fake Exchange server, on a data directory of its own that outlives
// restarts of the core: for the tests of what waits on this computer while the server is away.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/api.hpp"
#include "app/api/lauf_testhilfe.hpp"
#include "app/api/testhilfe.hpp"
#include "ews/backend.hpp"
#include "ews/transport.hpp"
#include "testing/fake_ews.hpp"

namespace korbel_app::api::testhilfe {

struct EwsKern {
  korbel_testing::FakeEws server;
  Verzeichnis dir;
  std::shared_ptr<korbel_ews::transport::HttpUebergang> uebergang = korbel_ews::transport::HttpUebergang::neu(
      server.url(), server.optionen().benutzer, server.optionen().passwort,
      korbel_ews::transport::Optionen{.client = nullptr, .frist = std::chrono::seconds(10), .stopp = {}});
  const std::string ich = server.optionen().adresse;
  std::optional<Api> api;

  EwsKern() { starten(); }
  ~EwsKern() {
    for (const auto& v : server.verstoesse()) ADD_FAILURE() << "Anfrage verstoesst: " << v;
  }
  // A new core with a new backend over the same data directory, as after a restart of the program.
  void starten() {
    api.reset();
    auto a = Api::mit_backend(
        dir.pfad(), std::make_unique<lauf_test::kb::Geteilt>(korbel_ews::backend::EwsBackend::neu(uebergang, ich)), ich,
        ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
};

}  // namespace korbel_app::api::testhilfe
