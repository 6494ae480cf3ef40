// Events and contacts an editor could not save while Microsoft 365 was away: kept on this computer under the
// editor's token, across a restart of the core, and saved once by the synchronisation after the server is back —
// through the real transport against the fake Graph server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/api/entwuerfe_testhilfe.hpp"
#include "graph/testhilfe.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_testing::GraphStoerung;
namespace entwurf_test = korbel_app::api::entwurf_test;

struct Kern {
  testhilfe::Umgebung u;
  korbel_app::api::testhilfe::Verzeichnis dir;
  std::optional<Api> api;

  Kern() { starten(); }
  // A new core with a new backend over the same data directory, as after a restart of the program.
  void starten() {
    api.reset();
    auto a = Api::mit_backend(dir.pfad(), std::make_unique<korbel_core::backend::Geteilt>(u.backend()), u.ich, u.ich);
    ASSERT_TRUE(a) << a.error().text();
    api.emplace(std::move(*a));
  }
  std::size_t am_server(const entwurf_test::Art& art) const {
    const auto alle = u.server.sammlung(art.termin ? "/me/events" : "/me/contacts");
    return static_cast<std::size_t>(std::count_if(alle.begin(), alle.end(), [&](const auto& j) {
      return j.value(art.termin ? "subject" : "displayName", "") == art.titel;
    }));
  }
};

// Whatever kept Microsoft 365 from taking the save — away, an answer lost, a refusal — nothing typed is lost and
// nothing reaches the server twice; a creation whose answer was lost is found by its extended property.
TEST(UngespeicherteEingaben, WartenAufMicrosoft365UndEntstehenDortEinmal) {
  struct Fall {
    entwurf_test::Ausfall ausfall;
    GraphStoerung stoerung;
  };
  const Fall faelle[] = {
      {{"Server fort", false, false}, GraphStoerung::fehler(503, "Wartung")},
      {{"Antwort verloren", true, false}, GraphStoerung::antwort_verlieren()},
      {{"abgewiesen", false, true}, GraphStoerung::fehler(400, "Ungueltige Eigenschaft")},
  };
  for (const auto& art : entwurf_test::arten) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(art.name) + ", " + f.ausfall.name);
      Kern k;
      k.u.server.einspeisen(art.termin ? "POST /v1.0/me/events" : "POST /v1.0/me/contacts", f.stoerung);
      entwurf_test::durchspielen(k, art, f.ausfall);
    }
  }
}

}  // namespace
}  // namespace korbel_graph
