#pragma once
// A core over a real Microsoft 365 backend against the fake Graph server, on a data directory of its own that
// outlives restarts of the core: for the tests of what waits on this computer while the server is away.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "graph/testhilfe.hpp"

namespace korbel_graph::testhilfe {

struct GraphKern {
  Umgebung u;
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::optional<korbel_app::api::Api> api;

  GraphKern() { starten(); }
  // A new core with a new backend over the same data directory, as after a restart of the program.
  void starten() {
    api.reset();
    auto a = korbel_app::api::Api::mit_backend(dir.pfad(), std::make_unique<korbel_core::backend::Geteilt>(u.backend()),
                                               u.ich, u.ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
};

}  // namespace korbel_graph::testhilfe
