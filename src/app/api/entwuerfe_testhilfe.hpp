#pragma once
// For the tests of events and contacts an editor could not save while the server was away, over each protocol:
// the kinds, and one outage played through a core over a real backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/api.hpp"
#include "app/api/lauf_testhilfe.hpp"

namespace korbel_app::api::entwurf_test {

inline constexpr std::int64_t juni = 1748854800000;  // 2025-06-02T09:00:00Z

struct Art {
  const char* name;
  bool termin;        // an event, else a contact
  const char* titel;  // the event's title, the contact's name
  std::function<ApiErgebnis<std::string>(Api&, std::string_view marke)> speichern;
};

inline const Art arten[] = {
    {"Termin", true, "Planung",
     [](Api& a, std::string_view marke) {
       return a.termin_speichern(
           std::nullopt, {.titel = "Planung", .beginnMs = juni, .endeMs = juni + 3'600'000, .ort = "Raum 4"}, marke);
     }},
    {"Kontakt", false, "Eva Beispiel",
     [](Api& a, std::string_view marke) {
       return a.kontakt_speichern(std::nullopt, {.name = "Eva Beispiel", .adressen = {"eva@example.org"}}, marke);
     }},
};

// How the first save met the server.
struct Ausfall {
  const char* name;
  bool kam_an;      // the server created the entry, only its answer was lost
  bool abgewiesen;  // the server judged the save and said no
};

// Plays one outage through: the creation of `art`, whose failure `Kern` has arranged, fails and is kept, also
// across a restart (`k.starten()`); the synchronisation after the server is back saves it exactly once (a creation
// whose answer was lost is found by its token), a later save under the same token changes that entry, and a save
// the server refused waits for its user until dropped. `k.am_server(art)` counts the entries at the server.
template <class Kern>
void durchspielen(Kern& k, const Art& art, const Ausfall& f) {
  using lauf_test::wert;
  auto erst = art.speichern(*k.api, "editor-1");
  ASSERT_FALSE(erst);
  EXPECT_EQ(k.am_server(art), f.kam_an ? 1u : 0u);

  k.starten();
  auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_EQ(behalten[0].marke, "editor-1");
  EXPECT_EQ(behalten[0].fehler, erst.error().text());
  EXPECT_EQ(behalten[0].abgewiesen, f.abgewiesen);
  EXPECT_NE(behalten[0].inhalt.find(art.titel), std::string::npos) << behalten[0].inhalt;

  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  const auto offen = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  if (f.abgewiesen) {
    EXPECT_EQ(k.am_server(art), 0u);
    ASSERT_EQ(offen.size(), 1u);
    EXPECT_TRUE(wert(k.api->entwurf_verwerfen(std::nullopt, "editor-1")));
    EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
    return;
  }
  EXPECT_EQ(k.am_server(art), 1u);
  EXPECT_TRUE(offen.empty());
  // The editor still holds its token: a later save changes the entry the kept one became.
  auto spaeter = art.speichern(*k.api, "editor-1");
  ASSERT_TRUE(spaeter) << spaeter.error().text();
  EXPECT_EQ(k.am_server(art), 1u);
}

}  // namespace korbel_app::api::entwurf_test
