#pragma once
// For the tests of invitation answers and deletes the server could not take while it was away, over each protocol:
// the kinds of entries, and one outage played through a core over a real backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/api.hpp"
#include "app/api/lauf_testhilfe.hpp"

namespace korbel_app::api::nachhol_test {

inline constexpr std::int64_t juni = 1748854800000;  // 2025-06-02T09:00:00Z

// How the first try met the server.
struct Ausfall {
  const char* name;
  bool kam_an;      // the server did the work, only its answer was lost
  bool abgewiesen;  // the server judged it and said no
};

// A kind of entry the user deletes: how it is made and deleted through the core, and whether the core holds it.
struct Art {
  const char* name;
  const char* art;  // the kind its unsaved edits are kept under
  const char* titel;
  std::function<ApiErgebnis<std::string>(Api&)> anlegen;
  std::function<ApiErgebnis<void>(Api&, const std::string& id)> loeschen;
  std::function<bool(Api&, const std::string& id)> hier;
};

// Whether the store holds the entry; a failed read fails the test.
template <class T>
bool hier(const korbel_store::Ergebnis<std::optional<T>>& gelesen) {
  EXPECT_TRUE(gelesen.has_value());
  return gelesen && gelesen->has_value();
}

inline const Art notiz{
    "Notiz",
    "notiz",
    "Einkauf",
    [](Api& a) { return a.notiz_speichern(std::nullopt, std::nullopt, "Einkauf", "Milch", "", false, juni); },
    [](Api& a, const std::string& id) -> ApiErgebnis<void> {
      auto r = a.notiz_entfernen(std::nullopt, id);
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    },
    [](Api& a, const std::string& id) { return hier(a.store().notiz(a.hauptkonto(), id)); }};
inline const Art termin{"Termin",
                        "termin",
                        "Planung",
                        [](Api& a) {
                          return a.termin_speichern(std::nullopt,
                                                    {.titel = "Planung", .beginnMs = juni, .endeMs = juni + 3'600'000});
                        },
                        [](Api& a, const std::string& id) { return a.termin_entfernen(std::nullopt, id); },
                        [](Api& a, const std::string& id) { return hier(a.store().termin(a.hauptkonto(), id)); }};
inline const Art kontakt{
    "Kontakt",
    "kontakt",
    "Eva Beispiel",
    [](Api& a) { return a.kontakt_speichern(std::nullopt, {.name = "Eva Beispiel", .adressen = {"eva@example.org"}}); },
    [](Api& a, const std::string& id) { return a.kontakt_entfernen(std::nullopt, id); },
    [](Api& a, const std::string& id) { return hier(a.store().kontakt(a.hauptkonto(), id)); }};
inline const Art aufgabe{"Aufgabe",
                         "aufgabe",
                         "Bericht",
                         [](Api& a) { return a.aufgabe_speichern(std::nullopt, {.titel = "Bericht"}, juni); },
                         [](Api& a, const std::string& id) -> ApiErgebnis<void> {
                           auto r = a.aufgabe_entfernen(std::nullopt, id);
                           if (!r) return std::unexpected(std::move(r.error()));
                           return {};
                         },
                         [](Api& a, const std::string& id) { return hier(a.store().aufgabe(a.hauptkonto(), id)); }};

// Plays one delete through: `art`'s entry is made, `stoere()` arranges how the server meets its delete, and the
// delete is done here at once unless the server refused it, kept also across a restart (`k.starten()`); the
// synchronisation after the server is back deletes it there exactly once, and list and server agree.
// `k.am_server(art)` counts the entries of that title at the server.
template <class Kern>
void loeschen_durchspielen(Kern& k, const Art& art, const Ausfall& f, const std::function<void()>& stoere) {
  using lauf_test::wert;
  const std::string id = wert(art.anlegen(*k.api));
  ASSERT_EQ(k.am_server(art), 1u);
  // An edit of the entry kept earlier (waiting for its user): the delete drops it, a refused one does not.
  ASSERT_TRUE(
      k.api->store().entwurf_merken({k.api->hauptkonto(), "editor-1", art.art, id, "{}", "", false, true, true, juni}));
  stoere();
  auto r = art.loeschen(*k.api, id);
  ASSERT_EQ(r.has_value(), !f.abgewiesen) << (r ? "" : r.error().text());
  EXPECT_EQ(art.hier(*k.api, id), f.abgewiesen);
  EXPECT_EQ(k.am_server(art), f.kam_an ? 0u : 1u);

  k.starten();
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_EQ(behalten[0].art, f.abgewiesen ? art.art : "loeschung");
  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  EXPECT_EQ(k.am_server(art), f.abgewiesen ? 1u : 0u);
  EXPECT_EQ(art.hier(*k.api, id), f.abgewiesen);
  EXPECT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), f.abgewiesen ? 1u : 0u);
}

// Plays one answer to the invitation `nachricht` through: `stoere()` arranges how the server meets it; the answer
// is kept, also across a restart, and the synchronisation after the server is back sends it so that the organiser
// has exactly one answer (`k.antworten()` counts them); a refused one waits for its user until dropped.
template <class Kern>
void antwort_durchspielen(Kern& k, const std::string& nachricht, const Ausfall& f,
                          const std::function<void()>& stoere) {
  using korbel_core::backend::Einladungsantwort;
  using lauf_test::wert;
  stoere();
  auto erst = k.api->einladung_beantworten(std::nullopt, nachricht, Einladungsantwort::zusagen, "Gern", true);
  ASSERT_FALSE(erst);
  EXPECT_EQ(k.antworten(), f.kam_an ? 1u : 0u);

  k.starten();
  auto behalten = wert(k.api->entwuerfe(std::nullopt, std::string("antwort")));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_EQ(behalten[0].id, nachricht);
  EXPECT_EQ(behalten[0].fehler, erst.error().text());
  EXPECT_EQ(behalten[0].abgewiesen, f.abgewiesen);

  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  EXPECT_EQ(k.antworten(), f.abgewiesen ? 0u : 1u);
  if (f.abgewiesen) {
    ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 1u);
    EXPECT_TRUE(wert(k.api->entwurf_verwerfen(std::nullopt, behalten[0].marke)));
  }
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// A kept delete whose replay the server answers "not found" once while it still holds the entry: that answer may
// pass. The delete stays kept, is not called refused, and goes with the next replay; only a delete the server
// confirms, or an entry it no longer holds, ends it. `weg()` keeps the server from taking the first delete,
// `nicht_gefunden()` arranges the one "not found".
template <class Kern>
void loeschen_nicht_gefunden(Kern& k, const Art& art, const std::function<void()>& weg,
                             const std::function<void()>& nicht_gefunden) {
  using lauf_test::wert;
  const std::string id = wert(art.anlegen(*k.api));
  weg();
  ASSERT_TRUE(art.loeschen(*k.api, id));
  ASSERT_EQ(k.am_server(art), 1u);
  nicht_gefunden();
  wert(k.api->entwuerfe_nachtragen(juni));
  EXPECT_EQ(k.am_server(art), 1u);
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u) << "das Löschen wurde ohne Wort aufgegeben";
  EXPECT_EQ(behalten[0].art, "loeschung");
  EXPECT_FALSE(behalten[0].abgewiesen);
  wert(k.api->entwuerfe_nachtragen(juni + 1));
  EXPECT_EQ(k.am_server(art), 0u);
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
  EXPECT_FALSE(art.hier(*k.api, id));
}

// A kept answer to the invitation `nachricht` whose look (whether an earlier try reached the organiser) the server
// answers "not found" once while the invitation is still in the inbox: it is neither called refused nor dropped,
// and goes with the next replay, once. `weg()` keeps the server from taking the first answer, `nicht_gefunden()`
// arranges the one "not found" of the look.
template <class Kern>
void antwort_nicht_gefunden(Kern& k, const std::string& nachricht, const std::function<void()>& weg,
                            const std::function<void()>& nicht_gefunden) {
  using lauf_test::wert;
  weg();
  ASSERT_FALSE(k.api->einladung_beantworten(std::nullopt, nachricht, korbel_core::backend::Einladungsantwort::zusagen,
                                            "Gern", true));
  nicht_gefunden();
  wert(k.api->entwuerfe_nachtragen(juni));
  EXPECT_EQ(k.antworten(), 0u);
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::string("antwort")));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_FALSE(behalten[0].abgewiesen) << behalten[0].fehler;
  wert(k.api->entwuerfe_nachtragen(juni + 1));
  EXPECT_EQ(k.antworten(), 1u);
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// A kept delete whose replay the server answers "not found" every time while its listing still shows the entry:
// each replay spends one of the delete's attempts, and after the last the delete waits for its user, refused, with
// the server's reason, and is no longer sent by itself; the entry stays at the server. `weg()` keeps the server from
// taking the first delete, `nicht_gefunden(n)` arranges `n` such answers.
template <class Kern>
void loeschen_immer_nicht_gefunden(Kern& k, const Art& art, const std::function<void()>& weg,
                                   const std::function<void(int)>& nicht_gefunden) {
  using lauf_test::wert;
  const std::string id = wert(art.anlegen(*k.api));
  weg();
  ASSERT_TRUE(art.loeschen(*k.api, id));
  nicht_gefunden(static_cast<int>(korbel_store::versuche_grenze) + 1);
  std::string grund;
  for (std::uint32_t i = 1; i <= korbel_store::versuche_grenze; ++i) {
    SCOPED_TRACE(i);
    wert(k.api->entwuerfe_nachtragen(juni + i));
    const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    ASSERT_EQ(behalten.size(), 1u) << "das Löschen wurde ohne Wort aufgegeben";
    EXPECT_EQ(behalten[0].art, "loeschung");
    EXPECT_EQ(behalten[0].abgewiesen, i == korbel_store::versuche_grenze) << behalten[0].fehler;
    if (i == 1) grund = behalten[0].fehler;
    if (i == korbel_store::versuche_grenze) {
      EXPECT_NE(behalten[0].fehler.find(grund), std::string::npos) << behalten[0].fehler;
      EXPECT_NE(behalten[0].fehler, grund) << "the user is not told that it is no longer tried";
    }
  }
  EXPECT_EQ(k.am_server(art), 1u);
  // Waiting for its user, it is no longer sent: the "not found" left over is not asked for.
  wert(k.api->entwuerfe_nachtragen(juni + 10));
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_TRUE(behalten[0].abgewiesen);
  EXPECT_EQ(k.am_server(art), 1u);
}

}  // namespace korbel_app::api::nachhol_test
