#pragma once
// For the tests of events, contacts and tasks an editor could not save while the server was away, over each protocol:
// the kinds, and one outage played through a core over a real backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <algorithm>
#include <tuple>
#include <vector>

#include "app/api.hpp"
#include "app/api/pim.hpp"
#include "app/api/lauf_testhilfe.hpp"
#include "basis/uhr.hpp"
#include "core/zurueckstellung.hpp"

namespace korbel_app::api::entwurf_test {

inline constexpr std::int64_t juni = 1748854800000;  // 2025-06-02T09:00:00Z

enum class Sorte { termin, kontakt, aufgabe, notiz };

struct Art {
  const char* name;
  Sorte sorte;
  const char* titel;  // the event's or task's title, the contact's name
  std::function<ApiErgebnis<std::string>(Api&, std::string_view marke)> speichern;
};

inline const Art arten[] = {
    {"Termin", Sorte::termin, "Planung",
     [](Api& a, std::string_view marke) {
       return a.termin_speichern(
           std::nullopt, {.titel = "Planung", .beginnMs = juni, .endeMs = juni + 3'600'000, .ort = "Raum 4"}, marke);
     }},
    {"Kontakt", Sorte::kontakt, "Eva Beispiel",
     [](Api& a, std::string_view marke) {
       return a.kontakt_speichern(std::nullopt, {.name = "Eva Beispiel", .adressen = {"eva@example.org"}}, marke);
     }},
    {"Aufgabe", Sorte::aufgabe, "Steuer abgeben",
     [](Api& a, std::string_view marke) {
       return a.aufgabe_speichern(std::nullopt, {.titel = "Steuer abgeben", .faelligMs = juni}, juni, marke);
     }},
};

// A note is changed like the others (its title and its text); it is made through tests of its own.
inline const Art notiz_art{"Notiz", Sorte::notiz, "Einkauf", [](Api& a, std::string_view marke) {
                             return a.notiz_speichern(std::nullopt, std::nullopt, "Einkauf", "Milch", "", false, juni,
                                                      marke);
                           }};
// The kinds whose known entries an editor changes field by field.
inline const Art* const aenderbare[] = {&arten[0], &arten[1], &arten[2], &notiz_art};

// How the first save met the server.
struct Ausfall {
  const char* name;
  bool kam_an;      // the server created the entry, only its answer was lost
  bool abgewiesen;  // the server judged the save and said no
};

// Plays an out-of-office setting through: its save fails as `stoeren()` arranged and is kept, also across a restart;
// the replay after the server is back sets it once (`gesetzt()` counts the server's writes, `am_server()` tells
// whether the server holds it) unless the server refused it, which waits for its user. A later setting the server
// takes replaces a kept one, which then never goes over it; one kept while `anderswo()` changed the server's setting
// after its user read it is not set over that change but waits for its user.
template <class Kern, class Stoeren, class Gesetzt, class AmServer, class Anderswo>
void abwesenheit_durchspielen(Kern& k, const Ausfall& f, Stoeren&& stoeren, Gesetzt&& gesetzt, AmServer&& am_server,
                              Anderswo&& anderswo) {
  using lauf_test::wert;
  const dto::AbwesenheitDto weg{"an", std::nullopt, std::nullopt, "Bin bis Montag weg.", "", "bekannte"};
  const auto behalten = [&] { return wert(k.api->entwuerfe(std::nullopt, std::nullopt)); };
  const auto gelesen = wert(k.api->abwesenheit(std::nullopt));
  stoeren();
  ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, weg, gelesen));
  k.starten();
  ASSERT_EQ(behalten().size(), 1u);
  EXPECT_EQ(behalten()[0].art, "abwesenheit");
  EXPECT_EQ(behalten()[0].abgewiesen, f.abgewiesen) << behalten()[0].fehler;
  const auto vorher = gesetzt();
  wert(k.api->entwuerfe_nachtragen(juni));
  if (f.abgewiesen) {
    EXPECT_EQ(gesetzt(), vorher);
    EXPECT_EQ(behalten().size(), 1u);
    return;
  }
  // A setting the server took while its answer was lost is not written a second time.
  EXPECT_EQ(gesetzt(), f.kam_an ? vorher : vorher + 1);
  EXPECT_TRUE(am_server());
  EXPECT_TRUE(behalten().empty());

  dto::AbwesenheitDto spaeter = weg;
  spaeter.innen = "Doch erst ab Dienstag weg.";
  stoeren();
  ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, spaeter));
  const auto aus = k.api->abwesenheit_setzen(std::nullopt, {"aus", std::nullopt, std::nullopt, "", "", "alle"});
  ASSERT_TRUE(aus) << aus.error().text();
  EXPECT_TRUE(behalten().empty());
  const auto danach = gesetzt();
  wert(k.api->entwuerfe_nachtragen(juni));
  EXPECT_EQ(gesetzt(), danach);
  const auto ausgeschaltet = wert(k.api->abwesenheit(std::nullopt));
  EXPECT_EQ(ausgeschaltet.stand, "aus");

  stoeren();
  ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, weg, ausgeschaltet));
  anderswo();
  const auto vor_dem_nachtrag = gesetzt();
  wert(k.api->entwuerfe_nachtragen(juni));
  EXPECT_EQ(gesetzt(), vor_dem_nachtrag);
  ASSERT_EQ(behalten().size(), 1u);
  EXPECT_TRUE(behalten()[0].abgewiesen);
  EXPECT_NE(behalten()[0].fehler.find(abwesenheit_anderswo), std::string::npos) << behalten()[0].fehler;
  EXPECT_NE(wert(k.api->abwesenheit(std::nullopt)).stand, "aus");

  // Saved again by its user, also while the server is away, it goes over that change once the server answers.
  stoeren();
  ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, weg));
  wert(k.api->entwuerfe_nachtragen(juni));
  EXPECT_TRUE(behalten().empty());
  EXPECT_NE(wert(k.api->abwesenheit(std::nullopt)).innen.find("Bin bis Montag weg."), std::string::npos);
}

// How two versions of the out-of-office setting met while the server did not take them, or how another client's
// change met a kept one.
enum class Abwesenheitsfall {
  im_formular,    // the second saved in the settings, which show the kept one (no start of its own)
  zwei_fenster,   // two windows that both read the server's setting before it went away
  zweite_online,  // as zwei_fenster, but the second goes through at once: the server is back
  anderswo,       // another client changed the setting after its user read it; the user then saves the kept one again
};

// The user changes the reply inside the organisation in one save and the reply outside in another, while the server
// does not take them (`weg()` until `zurueck()`). Both changes reach the server, once it answers, in one write, and
// nothing else of the setting is lost. The setting is written as a whole: one kept over a change another client
// made meanwhile (`anderswo()`, which changes the outside reply) waits for its user with the reason, and what its
// user then saves is what the server ends with, exactly. `gesetzt()` counts the server's writes.
template <class Kern, class Weg, class Zurueck, class Gesetzt, class Anderswo>
void abwesenheit_fassungen(Kern& k, Abwesenheitsfall fall, Weg&& weg, Zurueck&& zurueck, Gesetzt&& gesetzt,
                           Anderswo&& anderswo) {
  using lauf_test::wert;
  const auto behalten = [&] { return wert(k.api->entwuerfe(std::nullopt, std::nullopt)); };
  const dto::AbwesenheitDto anfang{"an", std::nullopt, std::nullopt, "Bin im Haus.", "Bin erreichbar.", "bekannte"};
  const auto r = k.api->abwesenheit_setzen(std::nullopt, anfang);
  ASSERT_TRUE(r) << r.error().text();
  const auto gelesen = wert(k.api->abwesenheit(std::nullopt));
  ASSERT_EQ(gelesen, anfang);

  dto::AbwesenheitDto innen = gelesen;
  innen.innen = "Bin bis Montag weg.";
  dto::AbwesenheitDto erwartet = innen;
  weg();
  ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, innen, gelesen));
  ASSERT_EQ(behalten().size(), 1u);
  if (fall == Abwesenheitsfall::anderswo) {
    anderswo();
    zurueck();
    const auto vorher = gesetzt();
    wert(k.api->entwuerfe_nachtragen(juni));
    EXPECT_EQ(gesetzt(), vorher) << "over another client's change";
    ASSERT_EQ(behalten().size(), 1u);
    EXPECT_TRUE(behalten()[0].abgewiesen);
    EXPECT_NE(behalten()[0].fehler.find(abwesenheit_anderswo), std::string::npos) << behalten()[0].fehler;
    EXPECT_NE(wert(k.api->abwesenheit(std::nullopt)).innen, innen.innen);
    // Its user saves again what the settings show (the kept one), with the audience changed too.
    erwartet.aussenkreis = "alle";
    const auto neu = k.api->abwesenheit_setzen(std::nullopt, erwartet);
    ASSERT_TRUE(neu) << neu.error().text();
    EXPECT_EQ(gesetzt(), vorher + 1);
  } else {
    dto::AbwesenheitDto aussen = fall == Abwesenheitsfall::im_formular ? innen : gelesen;
    aussen.aussen = "Bin bis Montag nicht erreichbar.";
    const std::optional<dto::AbwesenheitDto> start =
        fall == Abwesenheitsfall::im_formular ? std::nullopt : std::optional(gelesen);
    erwartet.aussen = aussen.aussen;
    std::size_t vorher = 0;
    if (fall == Abwesenheitsfall::zweite_online) {
      zurueck();
      vorher = gesetzt();
      const auto zweite = k.api->abwesenheit_setzen(std::nullopt, aussen, start);
      ASSERT_TRUE(zweite) << zweite.error().text();
    } else {
      ASSERT_FALSE(k.api->abwesenheit_setzen(std::nullopt, aussen, start));
      ASSERT_EQ(behalten().size(), 1u);
      k.starten();
      zurueck();
      vorher = gesetzt();
    }
    wert(k.api->entwuerfe_nachtragen(juni));
    wert(k.api->entwuerfe_nachtragen(juni + 1));
    EXPECT_EQ(gesetzt(), vorher + 1);
  }
  EXPECT_EQ(abwesenheit_inhalt(wert(k.api->abwesenheit(std::nullopt))), abwesenheit_inhalt(erwartet))
      << "a change of the user was lost";
  EXPECT_TRUE(behalten().empty());
}

// What the user did to a weekly series of four dates while the server did not take it.
enum class Serienfall {
  ein_termin_geaendert,  // the second date's title
  serie_geaendert,       // the whole series' place, as the calendar opens it for "the whole series"
  ein_termin_geloescht,  // the second date
};

struct Serienstoerung {
  const char* name;
  bool kam_an;  // the server carried the write out, only its answer was lost
};

// The dates of the series as another client reads them at the server: week, title and place, in order.
using Seriendaten = std::vector<std::tuple<std::int64_t, std::string, std::string>>;

template <class Backend>
Seriendaten seriendaten(Backend& anderer, std::int64_t beginn) {
  constexpr std::int64_t woche = 7 * 86'400'000LL;
  Seriendaten aus;
  auto liste = anderer.events(beginn - woche, beginn + 8 * woche);
  if (!liste) {
    ADD_FAILURE() << liste.error().text();
    return aus;
  }
  for (const auto& t : liste->events) aus.emplace_back((t.beginn_ms - beginn) / woche, t.titel, t.ort.value_or(""));
  std::ranges::sort(aus);
  return aus;
}

// A weekly series "Wochenrunde" in "Raum 4" whose dates the store holds, as the calendar shows them: `anlegen(beginn)`
// makes it at the server and answers the master's id. The user changes or deletes a date or the whole series while
// `stoeren()` makes the server fail that write (away, or the answer lost); the replay after the server is back (also
// after a restart) carries it out once: as typed, the other dates untouched, nothing kept. `schreiben()` counts the
// writes of that kind the server got.
template <class Kern, class Anlegen, class Stoeren, class Schreiben>
void serie_durchspielen(Kern& k, Serienfall fall, const Serienstoerung& f, korbel_core::backend::Backend& anderer,
                        Anlegen&& anlegen, Stoeren&& stoeren, Schreiben&& schreiben) {
  using lauf_test::wert;
  constexpr std::int64_t tag = 86'400'000;
  constexpr std::int64_t h = 3'600'000;
  const std::int64_t beginn = (korbel_basis::now_ms() / tag + 3) * tag + 9 * h;
  const std::string master = anlegen(beginn);
  ASSERT_FALSE(master.empty());
  // The store holds the dates, as after a mirror.
  auto liste = anderer.events(beginn - tag, beginn + 8 * 7 * tag);
  ASSERT_TRUE(liste) << liste.error().text();
  std::vector<korbel_core::model::CalendarEvent> termine;
  for (auto t : liste->events) {
    t.account = korbel_core::ids::AccountId(k.api->hauptkonto());
    ASSERT_TRUE(k.api->store().termin_merken(t));
    if (t.id.text() != master) termine.push_back(std::move(t));
  }
  std::ranges::sort(termine, {}, &korbel_core::model::CalendarEvent::beginn_ms);
  ASSERT_EQ(termine.size(), 4u);
  Seriendaten erwartet;
  for (std::int64_t i = 0; i < 4; ++i) erwartet.emplace_back(i, "Wochenrunde", "Raum 4");
  ASSERT_EQ(seriendaten(anderer, beginn), erwartet);

  const auto& zweiter = termine[1];
  stoeren();
  const auto vorher = schreiben();
  if (fall == Serienfall::ein_termin_geaendert) {
    ASSERT_FALSE(k.api->termin_speichern(std::nullopt,
                                         {.id = zweiter.id.text(),
                                          .titel = "Wochenrunde verlegt",
                                          .beginnMs = zweiter.beginn_ms,
                                          .endeMs = zweiter.ende_ms,
                                          .ort = "Raum 4"},
                                         "editor-1"));
    std::get<1>(erwartet[1]) = "Wochenrunde verlegt";
  } else if (fall == Serienfall::serie_geaendert) {
    ASSERT_FALSE(k.api->termin_speichern(std::nullopt,
                                         {.id = master,
                                          .titel = "Wochenrunde",
                                          .beginnMs = beginn,
                                          .endeMs = beginn + h,
                                          .ort = "Raum 9",
                                          .serie = "FREQ=WEEKLY;COUNT=4"},
                                         "editor-1"));
    for (auto& e : erwartet) std::get<2>(e) = "Raum 9";
  } else {
    ASSERT_TRUE(k.api->termin_entfernen(std::nullopt, zweiter.id.text()));
    erwartet.erase(erwartet.begin() + 1);
  }
  ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 1u);
  const auto versucht = schreiben();
  ASSERT_GT(versucht, vorher);

  k.starten();
  wert(k.api->entwuerfe_nachtragen(juni));
  wert(k.api->entwuerfe_nachtragen(juni + 1));
  EXPECT_EQ(seriendaten(anderer, beginn), erwartet);
  // Once: a change the server carried out is not written again (a delete may ask once more: it finds nothing).
  if (fall == Serienfall::ein_termin_geloescht && f.kam_an) {
    EXPECT_LE(schreiben(), versucht + 1);
  } else {
    EXPECT_EQ(schreiben(), versucht + (f.kam_an ? 0u : 1u));
  }
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  EXPECT_TRUE(behalten.empty()) << behalten[0].fehler;
}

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
  EXPECT_EQ(behalten[0].abgewiesen, f.abgewiesen) << behalten[0].fehler;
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

// Two fields of an entry as another client reads them at the server: an event's title and place, a contact's name
// and company, a task's title and due date ("A" on the first of June, "B" a day later; "erledigt" appended once it
// is done), a note's title and text.
template <class Backend>
std::pair<std::string, std::string> zwei_felder(Backend& anderer, Sorte sorte, const std::string& id) {
  namespace ki = korbel_core::ids;
  const auto da = [](auto r) {
    if (!r) ADD_FAILURE() << r.error().text();
    return r ? std::move(*r) : typename decltype(r)::value_type{};
  };
  if (sorte == Sorte::termin) {
    const auto t = da(anderer.event_by_id(ki::ItemId(id)));
    return t ? std::pair{t->titel, t->ort.value_or("")} : std::pair<std::string, std::string>{};
  }
  if (sorte == Sorte::kontakt) {
    for (const auto& c : da(anderer.contacts_in(ki::CollectionId("")))) {
      if (c.id.text() == id) return {c.display_name, c.organization.value_or("")};
    }
    return {};
  }
  if (sorte == Sorte::notiz) {
    for (const auto& n : da(anderer.notes())) {
      if (n.id.text() == id) return {n.title, n.body};
    }
    return {};
  }
  for (const auto& t : da(anderer.tasks())) {
    if (t.id.text() != id) continue;
    // By the day: a server may keep the date alone.
    const auto tag = [](std::int64_t ms) { return ms / 86'400'000; };
    const std::string faellig = !t.due_at                         ? "?"
                                : tag(*t.due_at) == tag(juni)     ? "A"
                                : tag(*t.due_at) == tag(juni) + 1 ? "B"
                                                                  : "?";
    return {t.title, t.completed ? faellig + " erledigt" : faellig};
  }
  return {};
}

// Saves an entry of `sorte` under `marke` with its first field `erstes` and its second `zweites` ("A" or "B").
inline ApiErgebnis<std::string> zwei_felder_speichern(Api& a, Sorte sorte, std::optional<std::string> id,
                                                      const char* erstes, const char* zweites, std::string_view marke) {
  if (sorte == Sorte::termin) {
    return a.termin_speichern(
        std::nullopt, {.id = id, .titel = erstes, .beginnMs = juni, .endeMs = juni + 3'600'000, .ort = zweites}, marke);
  }
  if (sorte == Sorte::kontakt)
    return a.kontakt_speichern(std::nullopt, {.name = erstes, .id = id, .firma = zweites}, marke);
  if (sorte == Sorte::notiz) return a.notiz_speichern(std::nullopt, id, erstes, zweites, "", false, juni, marke);
  const std::int64_t faellig = std::string_view(zweites) == "A" ? juni : juni + 86'400'000;
  return a.aufgabe_speichern(std::nullopt, {.id = id, .titel = erstes, .faelligMs = faellig}, juni, marke);
}

// A change of an entry's first field (an event's title, a contact's name, a task's or note's title) was kept while
// the server was away; meanwhile another client, `anderer`, changed the entry at the server (the event's place, the
// contact's company, the task ticked off, the note's text). The kept change goes out after the server is back: what the other client did must
// not be put back to what the editor had read. `weg()` makes the server refuse changes for a while, `zurueck()` ends
// that.
template <class Kern, class Weg, class Zurueck>
void fremde_aenderung_bleibt(Kern& k, const Art& art, korbel_core::backend::Backend& anderer, Weg&& weg,
                             Zurueck&& zurueck) {
  using lauf_test::wert;
  namespace ki = korbel_core::ids;
  const auto ok = [](auto r) {
    if (!r) ADD_FAILURE() << r.error().text();
  };
  const auto da = [](auto r) {
    if (!r) ADD_FAILURE() << r.error().text();
    return r ? std::move(*r) : typename decltype(r)::value_type{};
  };
  const std::string id = wert(zwei_felder_speichern(*k.api, art.sorte, std::nullopt, art.titel, "A", "editor-0"));
  weg();
  ASSERT_FALSE(zwei_felder_speichern(*k.api, art.sorte, id, "Neu", "A", "editor-1"));
  zurueck();
  std::string erwartet = "B";
  if (art.sorte == Sorte::termin) {
    auto t = da(anderer.event_by_id(ki::ItemId(id)));
    ASSERT_TRUE(t);
    t->ort = "B";
    ok(anderer.event_save(*t));
  } else if (art.sorte == Sorte::kontakt) {
    for (auto c : da(anderer.contacts_in(ki::CollectionId("")))) {
      if (c.id.text() != id) continue;
      c.organization = "B";
      ok(anderer.contact_save(c));
    }
  } else if (art.sorte == Sorte::notiz) {
    for (auto n : da(anderer.notes())) {
      if (n.id.text() != id) continue;
      n.body = "B";
      n.html.clear();
      ok(anderer.note_save(n));
    }
  } else {
    for (auto t : da(anderer.tasks())) {
      if (t.id.text() != id) continue;
      t.completed = true;
      ok(anderer.task_save(t));
    }
    erwartet = "A erledigt";
  }
  ASSERT_EQ(zwei_felder(anderer, art.sorte, id).second, erwartet);
  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  EXPECT_EQ(zwei_felder(anderer, art.sorte, id), (std::pair<std::string, std::string>{"Neu", erwartet}))
      << "die Änderung des anderen ging verloren";
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// Two editors changed one entry while the server was away, the second opened from the stored copy, which does not
// show the first change: the first changed the entry's first field (title, name), the second its second (place,
// company, due date). Both changes reach the server, whether the second is kept too or, the server back already
// (`online`), goes through before the next synchronisation. `weg()` makes the server refuse changes for a while,
// `zurueck()` ends that; `anderer` reads the server.
template <class Kern, class Weg, class Zurueck>
void zwei_fassungen(Kern& k, const Art& art, bool online, korbel_core::backend::Backend& anderer, Weg&& weg,
                    Zurueck&& zurueck) {
  using lauf_test::wert;
  const std::string id = wert(zwei_felder_speichern(*k.api, art.sorte, std::nullopt, art.titel, "A", "editor-0"));
  weg();
  ASSERT_FALSE(zwei_felder_speichern(*k.api, art.sorte, id, "Neu", "A", "editor-1"));
  if (online) {
    zurueck();
    const auto zweite = zwei_felder_speichern(*k.api, art.sorte, id, art.titel, "B", "editor-2");
    ASSERT_TRUE(zweite) << zweite.error().text();
  } else {
    ASSERT_FALSE(zwei_felder_speichern(*k.api, art.sorte, id, art.titel, "B", "editor-2"));
    k.starten();
    zurueck();
  }
  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  EXPECT_EQ(zwei_felder(anderer, art.sorte, id), (std::pair<std::string, std::string>{"Neu", "B"}))
      << "eine der beiden Änderungen ging verloren";
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// How many tasks of a title the server holds, and whether one of them is done.
inline std::pair<std::size_t, bool> am_server_stand(std::size_t anzahl, bool erledigt) { return {anzahl, erledigt}; }

// A task the server holds is renamed and ticked off in the list while the server does not take it: both changes
// are kept under the row's token, also across a restart, and reach the server in one save after it is back; a change
// the server refused waits for its user with its reason until dropped, and the server keeps the task as it was.
// `k.am_server_erledigt(titel)` counts the tasks of that title at the server and whether one of them is done.
template <class Kern>
void aufgabe_aendern_durchspielen(Kern& k, const Ausfall& f, const std::function<void()>& stoeren) {
  using lauf_test::wert;
  const std::string id =
      wert(k.api->aufgabe_speichern(std::nullopt, {.titel = "Steuer", .faelligMs = juni}, juni, "zeile-0"));
  stoeren();
  ASSERT_FALSE(k.api->aufgabe_speichern(std::nullopt, {.id = id, .titel = "Steuer abgeben", .faelligMs = juni}, juni,
                                        "zeile-1"));
  auto zweite = k.api->aufgabe_speichern(
      std::nullopt, {.id = id, .titel = "Steuer abgeben", .faelligMs = juni, .erledigt = true}, juni + 1, "zeile-1");
  ASSERT_FALSE(zweite);

  k.starten();
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::string("aufgabe")));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_EQ(behalten[0].id, id);
  EXPECT_EQ(behalten[0].abgewiesen, f.abgewiesen) << behalten[0].fehler;
  EXPECT_EQ(behalten[0].fehler, zweite.error().text());
  const auto inhalt = aufgabe_aus_inhalt(behalten[0].inhalt);
  ASSERT_TRUE(inhalt);
  EXPECT_EQ(inhalt->titel, "Steuer abgeben");
  EXPECT_TRUE(inhalt->erledigt);

  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  if (f.abgewiesen) {
    EXPECT_EQ(k.am_server_erledigt("Steuer"), am_server_stand(1, false));
    EXPECT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 1u);
    EXPECT_TRUE(wert(k.api->entwurf_verwerfen(std::nullopt, "zeile-1")));
    EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
    return;
  }
  EXPECT_EQ(k.am_server_erledigt("Steuer abgeben"), am_server_stand(1, true));
  EXPECT_EQ(k.am_server_erledigt("Steuer"), am_server_stand(0, false));
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
  // The list shows the server's task as saved.
  const auto gespeichert = k.api->store().aufgabe(k.api->hauptkonto(), id);
  ASSERT_TRUE(gespeichert && *gespeichert);
  EXPECT_EQ((*gespeichert)->title, "Steuer abgeben");
  EXPECT_TRUE((*gespeichert)->completed);
}

// A note whose creation the server carried out although its answer failed (500, a gateway's 504, the answer lost)
// is looked for by its token before it goes again: one note at the server, and nothing kept. `stoeren()` arranges
// the failure; `k.notizen(titel)` counts the notes of that title at the server.
template <class Kern>
void notiz_einmal(Kern& k, const std::function<void()>& stoeren) {
  using lauf_test::wert;
  stoeren();
  ASSERT_FALSE(
      k.api->notiz_speichern(std::nullopt, std::nullopt, "Einkauf", "Milch, Brot", "", false, juni, "notiz-1"));
  ASSERT_EQ(k.notizen("Einkauf"), 1u);
  k.starten();
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::string("notiz")));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_FALSE(behalten[0].abgewiesen) << behalten[0].fehler;
  wert(k.api->sync_now(juni));
  wert(k.api->sync_now(juni + 1));
  EXPECT_EQ(k.notizen("Einkauf"), 1u) << "die Notiz entstand zweimal";
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// A server that asks to wait at every replay (busy, too many requests) keeps the kept creation of `art` waiting,
// neither refused nor lost nor made, for as long as it asks; once it takes it, the entry is made there once. `weg()`
// fails the first save, `beschaeftigt()` has the next replay's write meet the request to wait.
template <class Kern>
void immer_beschaeftigt(Kern& k, const Art& art, const std::function<void()>& weg,
                        const std::function<void()>& beschaeftigt) {
  using lauf_test::wert;
  weg();
  ASSERT_FALSE(art.speichern(*k.api, "editor-1"));
  // Longer than the attempts a change gets: a request to wait spends none.
  for (std::int64_t i = 0; i <= static_cast<std::int64_t>(korbel_store::versuche_grenze); ++i) {
    beschaeftigt();
    wert(k.api->entwuerfe_nachtragen(juni + i));
    const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    ASSERT_EQ(behalten.size(), 1u);
    EXPECT_FALSE(behalten[0].abgewiesen) << behalten[0].fehler;
    EXPECT_EQ(k.am_server(art), 0u);
  }
  wert(k.api->entwuerfe_nachtragen(juni + 9));
  EXPECT_EQ(k.am_server(art), 1u);
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// A server that answers every replay of the kept creation of `art` with a failure after which it did not make the
// entry (`scheitern()` arranges one): each replay spends one of its attempts, and after the last the creation waits
// for its user, refused, with the server's reason, and is no longer sent by itself. Saved again by its user
// ("Erneut versuchen"), it gets its attempts anew, and goes once the server takes it. `weg()` fails the first save.
template <class Kern>
void versuche_enden_beim_nutzer(Kern& k, const Art& art, const std::function<void()>& weg,
                                const std::function<void()>& scheitern) {
  using lauf_test::wert;
  const auto behalten = [&] {
    auto b = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    EXPECT_EQ(b.size(), 1u);
    return b.empty() ? korbel_store::Entwurf{} : b.front();
  };
  weg();
  ASSERT_FALSE(art.speichern(*k.api, "editor-1"));
  std::string grund;
  for (std::uint32_t i = 1; i <= korbel_store::versuche_grenze; ++i) {
    SCOPED_TRACE(i);
    scheitern();
    wert(k.api->entwuerfe_nachtragen(juni + i));
    const auto b = behalten();
    EXPECT_EQ(b.abgewiesen, i == korbel_store::versuche_grenze) << b.fehler;
    if (i == 1) grund = b.fehler;
    if (i == korbel_store::versuche_grenze) {
      EXPECT_NE(b.fehler.find(grund), std::string::npos) << b.fehler;
      EXPECT_NE(b.fehler, grund) << "the user is not told that it is no longer tried";
    }
  }
  EXPECT_EQ(k.am_server(art), 0u);
  // Waiting for its user, it is no longer sent: nothing keeps the server from taking it now.
  wert(k.api->entwuerfe_nachtragen(juni + 10));
  EXPECT_TRUE(behalten().abgewiesen);
  EXPECT_EQ(k.am_server(art), 0u);

  // "Erneut versuchen": its user saves it again, and it fails once more, its first attempt of a count started anew.
  scheitern();
  ASSERT_FALSE(art.speichern(*k.api, "editor-1"));
  for (std::uint32_t i = 2; i < korbel_store::versuche_grenze; ++i) {
    SCOPED_TRACE(i);
    scheitern();
    wert(k.api->entwuerfe_nachtragen(juni + 10 + i));
    EXPECT_FALSE(behalten().abgewiesen) << "the user's word did not start the count anew";
  }
  wert(k.api->entwuerfe_nachtragen(juni + 20));
  EXPECT_EQ(k.am_server(art), 1u);
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// A creation of `art` whose answer was lost (`verlieren()` arranges it: the server makes the entry and answers with a
// failure) is looked for by its token before it goes again. A look that fails (`suche_scheitert()`) tells nothing
// about the creation and spends none of its attempts: however often it fails, the creation is never handed to its
// user as one the server did not carry out (it may be there), and once the look works it is found, not made twice.
// `aufheben()` ends every fault.
template <class Kern>
void suche_kostet_keinen_versuch(Kern& k, const Art& art, const std::function<void()>& verlieren,
                                 const std::function<void()>& suche_scheitert, const std::function<void()>& aufheben) {
  using lauf_test::wert;
  verlieren();
  ASSERT_FALSE(art.speichern(*k.api, "editor-1"));
  aufheben();
  suche_scheitert();
  for (std::uint32_t i = 1; i <= korbel_store::versuche_grenze + 2; ++i) {
    SCOPED_TRACE(i);
    wert(k.api->entwuerfe_nachtragen(juni + i));
    const auto b = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FALSE(b[0].abgewiesen) << b[0].fehler;
    EXPECT_TRUE(b[0].ungewiss);
  }
  aufheben();
  wert(k.api->entwuerfe_nachtragen(juni + 20));
  EXPECT_EQ(k.am_server(art), 1u);
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// An entry changed while the server was away and deleted meanwhile by another client (`anderer`): the kept change
// is not sent into nothing nor makes the entry anew; missed twice in a row, it waits for its user, who is told why. `weg()` makes the server
// refuse changes for a while, `zurueck()` ends that.
template <class Kern, class Weg, class Zurueck>
void anderswo_geloescht(Kern& k, const Art& art, korbel_core::backend::Backend& anderer, Weg&& weg, Zurueck&& zurueck) {
  using lauf_test::wert;
  namespace ki = korbel_core::ids;
  const std::string id = wert(zwei_felder_speichern(*k.api, art.sorte, std::nullopt, art.titel, "A", "editor-0"));
  weg();
  ASSERT_FALSE(zwei_felder_speichern(*k.api, art.sorte, id, "Neu", "A", "editor-1"));
  zurueck();
  korbel_core::backend::Ergebnis<void> r = std::unexpected(korbel_core::error::Error::other("nicht gelöscht"));
  if (art.sorte == Sorte::termin) r = anderer.event_delete(ki::ItemId(id));
  if (art.sorte == Sorte::kontakt) r = anderer.contact_delete(ki::ItemId(id), ki::CollectionId(""));
  if (art.sorte == Sorte::notiz) r = anderer.note_delete(ki::ItemId(id));
  if (art.sorte == Sorte::aufgabe) {
    auto liste = anderer.tasks();
    ASSERT_TRUE(liste) << liste.error().text();
    for (const auto& t : *liste) {
      if (t.id.text() == id) r = anderer.task_delete(t);
    }
  }
  ASSERT_TRUE(r) << r.error().text();
  // "Not found" once may pass (a server that has not settled yet): the change stays kept and is looked at again.
  wert(k.api->sync_now(juni));
  const auto einmal = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(einmal.size(), 1u);
  EXPECT_FALSE(einmal[0].abgewiesen) << "handed to its user at the first miss: " << einmal[0].fehler;
  wert(k.api->sync_now(juni + 1));
  Art neu = art;
  neu.titel = "Neu";
  EXPECT_EQ(k.am_server(art) + k.am_server(neu), 0u) << "der Eintrag entstand neu";
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_TRUE(behalten[0].abgewiesen);
  EXPECT_NE(behalten[0].fehler.find("nicht mehr vorhanden"), std::string::npos) << behalten[0].fehler;
}

// One kept change the server asks to wait for every time (`stocken(id, loeschen)`: busy, too many requests, a
// gateway's page for that one request), while it answers the others, holds no later kept change of another entry:
// that one reaches the server with the next synchronisation. The stuck one is an event's change or, with `loeschen`,
// its delete. A server that asks everything to wait (`alles_wartet()`) gives nothing up however long it does so;
// once it answers other requests again (`aufheben()` ends every fault), the stuck change is handed to its user after
// `zurueckstell_grenze` synchronisations that found it answering, with the reason, and goes no more by itself.
// `weg_einmal()` fails the next change once as a server that is away.
template <class Kern>
void einer_stockt(Kern& k, bool loeschen, const std::function<void(const std::string&, bool)>& stocken,
                  const std::function<void()>& weg_einmal, const std::function<void()>& alles_wartet,
                  const std::function<void()>& aufheben) {
  using lauf_test::wert;
  const Art geaendert{"Termin", Sorte::termin, "Planung neu", {}};
  const Art danach{"Termin", Sorte::termin, "Treffen neu", {}};
  const std::string termin = wert(zwei_felder_speichern(*k.api, Sorte::termin, std::nullopt, "Planung", "A", "e-0"));
  const std::string treffen = wert(zwei_felder_speichern(*k.api, Sorte::termin, std::nullopt, "Treffen", "A", "e-00"));
  stocken(termin, loeschen);
  if (loeschen) {
    const auto r = k.api->termin_entfernen(std::nullopt, termin);
    ASSERT_TRUE(r) << r.error().text();  // kept, to be carried out when the server takes it
  } else {
    ASSERT_FALSE(zwei_felder_speichern(*k.api, Sorte::termin, termin, "Planung neu", "A", "editor-1"));
  }
  const auto vorher = korbel_basis::now_ms();
  while (korbel_basis::now_ms() == vorher) std::this_thread::yield();  // the second kept in a later millisecond
  weg_einmal();
  ASSERT_FALSE(zwei_felder_speichern(*k.api, Sorte::termin, treffen, "Treffen neu", "A", "editor-2"));
  const auto stockend = [&]() -> korbel_store::Entwurf {
    for (auto& e : wert(k.api->entwuerfe(std::nullopt, std::nullopt))) {
      if (e.id == termin) return e;
    }
    ADD_FAILURE() << "was mit dem Termin geschehen sollte, ist nicht mehr aufbewahrt";
    return {};
  };
  std::int64_t runde = 0;
  const auto abgleichen = [&] { wert(k.api->sync_now(juni + runde++)); };

  abgleichen();
  abgleichen();
  EXPECT_EQ(k.am_server(danach), 1u) << "die stockende Änderung hielt die spätere auf";
  EXPECT_EQ(k.am_server(geaendert), 0u);
  EXPECT_FALSE(stockend().abgewiesen) << stockend().fehler;
  EXPECT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 1u);

  alles_wartet();
  for (int i = 0; i < 30; ++i) {
    (void)k.api->sync_now(juni + runde++);
    wert(k.api->entwuerfe_nachtragen(juni + runde));
    ASSERT_FALSE(stockend().abgewiesen) << "ein Server, der alles warten lässt, gab sie nach " << i + 1
                                        << " Läufen auf: " << stockend().fehler;
  }

  aufheben();
  stocken(termin, loeschen);
  // The second synchronisation above counted once; each of these counts once more.
  for (std::uint32_t n = 2; n < korbel_core::zurueckstell_grenze; ++n) {
    abgleichen();
    ASSERT_FALSE(stockend().abgewiesen) << "nach " << n << " Abgleichen aufgegeben: " << stockend().fehler;
  }
  abgleichen();
  const auto aufgegeben = stockend();
  EXPECT_TRUE(aufgegeben.abgewiesen);
  EXPECT_TRUE(aufgegeben.fehler.starts_with(korbel_core::zurueckgestellt_text)) << aufgegeben.fehler;
  EXPECT_GT(aufgegeben.fehler.size(), korbel_core::zurueckgestellt_text.size() + 1) << "ohne den Grund des Servers";
  // It waits for its user now: the server taking changes again does not send it.
  aufheben();
  abgleichen();
  EXPECT_EQ(k.am_server(geaendert), 0u);
  EXPECT_EQ(k.am_server(Art{"Termin", Sorte::termin, "Planung", {}}), 1u)
      << "der Termin wurde doch geändert oder gelöscht";
  EXPECT_TRUE(stockend().abgewiesen);
}

}  // namespace korbel_app::api::entwurf_test
