#include "shell/konten/zubehoerlauf.hpp"

#include <gtest/gtest.h>

#include "app/api/testhilfe.hpp"
#include "testing/fake_backend.hpp"

namespace korbel::zubehoer {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using namespace std::chrono_literals;

const std::string ich = "ich@firma.de";

km::Contact kontakt(std::string id) {
  km::Contact k;
  k.id = ki::ItemId(id);
  k.account = ki::AccountId(ich);
  k.display_name = "Kontakt " + id;
  k.emails = {id + "@firma.de"};
  return k;
}

struct Zubehoerlauf : ::testing::Test {
  std::shared_ptr<korbel_testing::FakeBackend> fake = std::make_shared<korbel_testing::FakeBackend>();
  std::shared_ptr<Kern> kern = std::make_shared<Kern>(korbel_app::api::testhilfe::kern(fake, ich));
  std::atomic<std::uint64_t> aenderungen{0};
  Stand stand;

  std::size_t kontakte() {
    auto k = kern->sperren();
    auto liste = (*k)->store().kontakte_in(ich, std::nullopt);
    return liste ? liste->size() : 0;
  }
};

// Without any window asking: the address book is there after one look, and a fresh mirror is not repeated.
TEST_F(Zubehoerlauf, SpiegeltFaelligeKontenOhneFenster) {
  fake->contacts_setzen({kontakt("a"), kontakt("b")});
  EXPECT_EQ(durchgang(*kern, stand, 15min, &aenderungen), 1u);
  EXPECT_EQ(kontakte(), 2u);
  EXPECT_EQ(aenderungen.load(), 1u);

  fake->contacts_setzen({kontakt("a"), kontakt("b"), kontakt("c")});
  EXPECT_EQ(durchgang(*kern, stand, 15min, &aenderungen), 0u);
  EXPECT_EQ(kontakte(), 2u);
  // Once the pause has passed, the account is due again.
  EXPECT_EQ(durchgang(*kern, stand, 0ms, &aenderungen), 1u);
  EXPECT_EQ(kontakte(), 3u);
  EXPECT_EQ(aenderungen.load(), 2u);
}

// A mirror the page ran is recorded for the account: the thread does not repeat it.
TEST_F(Zubehoerlauf, EinLaufDerSeiteZaehltMit) {
  fake->contacts_setzen({kontakt("a")});
  stand.gespiegelt(ich, std::chrono::steady_clock::now());
  EXPECT_EQ(durchgang(*kern, stand, 15min, &aenderungen), 0u);
  EXPECT_EQ(kontakte(), 0u);
  EXPECT_FALSE(stand.faellig(ich, std::chrono::steady_clock::now(), 15min));
  EXPECT_TRUE(stand.faellig("andere@firma.de", std::chrono::steady_clock::now(), 15min));
}

}  // namespace
}  // namespace korbel::zubehoer
