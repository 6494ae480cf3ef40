// A full-text index that had to be started afresh is fed every stored message again, in batches, with the
// remaining count in the status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/api/lauf_testhilfe.hpp"

namespace korbel_app::api {
namespace {

using namespace lauf_test;
using korbel_testing::FakeBackend;
using testhilfe::kern;
using testhilfe::Verzeichnis;
using Rolle = km::FolderRole;

constexpr std::int64_t jetzt = 1'700'000'000'000;
const std::string ich = "ich@firma.de";

TEST(Indexnachspeisen, BeschaedigterIndexWirdVollstaendigNachgespeist) {
  Verzeichnis dir;
  auto fake = std::make_shared<FakeBackend>();
  fake->folders_setzen({ordner("in", "Posteingang", Rolle::inbox, 3), ordner("pk", "Papierkorb", Rolle::trash, 1)});
  ablegen(*fake, "in",
          {nachricht("m1", "in", "Apfelkuchen"), nachricht("m2", "in", "Birnenkompott"),
           nachricht("m3", "in", "Kirschtorte")});
  ablegen(*fake, "pk", {nachricht("m4", "pk", "Pflaumenmus")});
  {
    Api api = kern(fake, ich, dir.pfad());
    ASSERT_TRUE(api.sync_now(jetzt));
    EXPECT_EQ(wert(api.index_nachspeisen_offen()), 0u);
  }
  // The full-text database is damaged beyond reading.
  const auto volltext = dir.pfad() / "index" / "volltext";
  std::filesystem::remove_all(volltext);
  std::ofstream(volltext) << "kaputt";

  {
    Api api = kern(fake, ich, dir.pfad());
    EXPECT_FALSE(im_index(api, ich, "m1", "Apfelkuchen"));
    EXPECT_EQ(wert(api.status()).volltextOffen, 4u);
    EXPECT_EQ(wert(api.index_nachspeisen(2)), 2u);
    EXPECT_EQ(wert(api.status()).volltextOffen, 2u);
  }
  // The mark survives a restart; the rest is fed by a background pass.
  Kern k(kern(fake, ich, dir.pfad()));
  std::jthread hintergrund([&](std::stop_token stop) { EXPECT_TRUE(index_nachspeisen(k, stop)); });
  hintergrund.join();
  auto z = k.sperren();
  ASSERT_TRUE(z);
  Api& api = **z;
  EXPECT_EQ(wert(api.index_nachspeisen_offen()), 0u);
  EXPECT_EQ(wert(api.status()).volltextOffen, 0u);
  EXPECT_EQ(api.index().doc_count(), 3u);
  for (const auto& [id, wort] : {std::pair{"m1", "Apfelkuchen"}, {"m2", "Birnenkompott"}, {"m3", "Kirschtorte"}}) {
    EXPECT_TRUE(im_index(api, ich, id, wort)) << id;
  }
  EXPECT_FALSE(im_index(api, ich, "m4", "Pflaumenmus"));  // the trash stays out
  EXPECT_EQ(wert(api.index_nachspeisen(2)), 0u);
}

}  // namespace
}  // namespace korbel_app::api
