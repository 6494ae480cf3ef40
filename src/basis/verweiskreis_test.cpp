#include "basis/verweiskreis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korbel_basis {
namespace {

// A link with a paging token counts as the page its address and tokens name, whatever else it carries; other links
// and opaque states count by their whole text.
TEST(Verweiskreis, SeitenmarkenBestimmenDieSeite) {
  struct Fall {
    std::string erst;
    std::string dann;
    bool gleich;
  };
  const std::string d = "https://graph.example/v1.0/me/mailFolders/A/messages/delta?";
  const std::vector<Fall> faelle = {
      {d + "$skiptoken=k&x=1", d + "$skiptoken=k&x=2", true},
      {d + "$skiptoken=k&x=1", d + "$skiptoken=l&x=1", false},
      {d + "$deltatoken=5&$select=id", d + "$select=id,subject&$deltatoken=5", true},
      {d + "$top=10&$skip=20&z=1", d + "$skip=20&$top=10&z=2", true},
      {d + "$skip=20", d + "$skip=30", false},
      {d + "kreis=a", d + "kreis=b", false},
      {"ews-stand-1", "ews-stand-1", true},
      {"ews-stand-1", "ews-stand-2", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.erst + " / " + f.dann);
    Verweiskreis k;
    EXPECT_EQ(k.merken(f.erst, 1), std::nullopt);
    EXPECT_EQ(k.merken(f.dann, 2), f.gleich ? std::optional<std::size_t>(1) : std::nullopt);
  }
}

}  // namespace
}  // namespace korbel_basis
