#pragma once
// For the tests of invitation answers and deletes the server could not take while it was away, over each protocol:
// the kinds of entries, and one outage played through a core over a real backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/api.hpp"
#include "app/api/entwuerfe_testhilfe.hpp"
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

// How many entries of `sorte` titled `titel` another client, `anderer`, reads at the server.
inline std::size_t am_server_betitelt(korbel_core::backend::Backend& anderer, entwurf_test::Sorte sorte,
                                      std::string_view titel) {
  using entwurf_test::Sorte;
  const auto zaehlen = [&](const auto& liste, auto&& titel_von) {
    if (!liste) {
      ADD_FAILURE() << liste.error().text();
      return std::size_t{0};
    }
    return static_cast<std::size_t>(
        std::ranges::count_if(*liste, [&](const auto& x) { return titel_von(x) == titel; }));
  };
  if (sorte == Sorte::termin) {
    auto liste = anderer.events(juni - 86'400'000, juni + 86'400'000);
    if (!liste) {
      ADD_FAILURE() << liste.error().text();
      return 0;
    }
    return static_cast<std::size_t>(
        std::ranges::count_if(liste->events, [&](const auto& t) { return t.titel == titel; }));
  }
  if (sorte == Sorte::kontakt) {
    return zaehlen(anderer.contacts_in(korbel_core::ids::CollectionId("")),
                   [](const korbel_core::model::Contact& c) { return c.display_name; });
  }
  if (sorte == Sorte::aufgabe) {
    return zaehlen(anderer.tasks(), [](const korbel_core::model::Task& t) { return t.title; });
  }
  return zaehlen(anderer.notes(), [](const korbel_core::model::Note& n) { return n.title; });
}

// The server away for ten minutes: an entry of every kind made, changed and deleted, an invitation answered and
// the out-of-office set while `weg()` keeps every request from it. The replays come as the planner paces them (after
// 5 s, doubling up to 2 min) for ten minutes of program time, with a restart in between: each meets the server away,
// and nothing kept is given up or handed to its user for waiting. After `zurueck()` the next replay carries each out,
// exactly once. `k.einladung()` puts a meeting request into the inbox, `k.antworten()` counts the organiser's answers;
// `anderer` reads the server.
template <class Kern, class Weg, class Zurueck>
void zehn_minuten_fort(Kern& k, korbel_core::backend::Backend& anderer, Weg&& weg, Zurueck&& zurueck) {
  using korbel_core::backend::Einladungsantwort;
  using lauf_test::wert;
  struct Eintrag {
    const entwurf_test::Art* art;
    const Art* loeschbar;
    std::string geaendert, geloescht;
  };
  const Art* const loeschbare[] = {&termin, &kontakt, &aufgabe, &notiz};
  std::vector<Eintrag> eintraege;
  for (std::size_t i = 0; i < std::size(entwurf_test::aenderbare); ++i) {
    const auto* art = entwurf_test::aenderbare[i];
    eintraege.push_back({art, loeschbare[i],
                         wert(entwurf_test::zwei_felder_speichern(*k.api, art->sorte, std::nullopt, "Bestand", "A",
                                                                  std::string("bestand-") + art->name)),
                         wert(loeschbare[i]->anlegen(*k.api))});
    ASSERT_FALSE(eintraege.back().geaendert.empty());
    ASSERT_FALSE(eintraege.back().geloescht.empty());
  }
  const std::string einladung = k.einladung();
  const auto gelesen = wert(k.api->abwesenheit(std::nullopt));
  const dto::AbwesenheitDto abwesend{"an", std::nullopt, std::nullopt, "Bin bis Montag weg.", "", "bekannte"};

  weg();
  for (const auto& e : eintraege) {
    const std::string name = e.art->name;
    ASSERT_FALSE(entwurf_test::zwei_felder_speichern(*k.api, e.art->sorte, std::nullopt, "Neu", "A", "neu-" + name));
    ASSERT_FALSE(
        entwurf_test::zwei_felder_speichern(*k.api, e.art->sorte, e.geaendert, "Bestand neu", "A", "aendern-" + name));
    ASSERT_TRUE(e.loeschbar->loeschen(*k.api, e.geloescht)) << name;
  }
  ASSERT_FALSE(k.api->einladung_beantworten(std::nullopt, einladung, Einladungsantwort::zusagen, "Gern", true));
  ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, abwesend, gelesen));
  const std::size_t alle = 3 * eintraege.size() + 2;
  ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), alle);

  std::int64_t zeit = 0;
  std::int64_t pause = 5'000;
  bool neu_gestartet = false;
  while (zeit < 600'000) {
    zeit += pause;
    pause = std::min<std::int64_t>(2 * pause, 120'000);
    if (!neu_gestartet && zeit >= 300'000) {
      k.starten();
      neu_gestartet = true;
    }
    wert(k.api->entwuerfe_nachtragen(juni + zeit));
    const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    ASSERT_EQ(behalten.size(), alle) << "nach " << zeit / 1000 << " s";
    for (const auto& b : behalten) ASSERT_FALSE(b.abgewiesen) << b.art << ": " << b.fehler;
  }

  zurueck();
  wert(k.api->entwuerfe_nachtragen(juni + zeit + pause));
  wert(k.api->entwuerfe_nachtragen(juni + zeit + 2 * pause));
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  EXPECT_TRUE(behalten.empty()) << behalten.size() << " left, first " << behalten[0].art << ": " << behalten[0].fehler;
  for (const auto& e : eintraege) {
    SCOPED_TRACE(e.art->name);
    EXPECT_EQ(am_server_betitelt(anderer, e.art->sorte, "Neu"), 1u);
    EXPECT_EQ(am_server_betitelt(anderer, e.art->sorte, "Bestand neu"), 1u);
    EXPECT_EQ(entwurf_test::zwei_felder(anderer, e.art->sorte, e.geaendert),
              (std::pair<std::string, std::string>{"Bestand neu", "A"}));
    EXPECT_EQ(am_server_betitelt(anderer, e.art->sorte, e.loeschbar->titel), 0u) << "not deleted";
  }
  EXPECT_EQ(k.antworten(), 1u);
  EXPECT_EQ(wert(k.api->abwesenheit(std::nullopt)).innen, abwesend.innen);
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
