// Events, contacts, tasks and the out-of-office setting an editor could not save while Exchange was away: kept on
// this computer under the editor's token, across a restart of the core, and saved once by the synchronisation after
// the server is back — through the real transport against the fake Exchange server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/api/entwuerfe_testhilfe.hpp"
#include "basis/uhr.hpp"
#include "app/api/ews_kern_testhilfe.hpp"

namespace korbel_app::api {
namespace {

using korbel_testing::Stoerung;

struct Kern : testhilfe::EwsKern {
  std::size_t notizen(std::string_view titel) const {
    const auto alle = server.nachrichten(server.ordner_id("notes"));
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [&](const auto& n) { return n.betreff == titel; }));
  }
  std::size_t am_server(const entwurf_test::Art& art) const {
    using entwurf_test::Sorte;
    const auto alle = server.nachrichten(server.ordner_id(art.sorte == Sorte::termin    ? "calendar"
                                                          : art.sorte == Sorte::kontakt ? "contacts"
                                                          : art.sorte == Sorte::notiz   ? "notes"
                                                                                        : "tasks"));
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [&](const auto& n) { return n.betreff == art.titel; }));
  }
  std::pair<std::size_t, bool> am_server_erledigt(std::string_view titel) const {
    std::pair<std::size_t, bool> r{0, false};
    for (const auto& n : server.nachrichten(server.ordner_id("tasks"))) {
      if (n.betreff != titel) continue;
      ++r.first;
      r.second = r.second || n.status == "Completed";
    }
    return r;
  }
};

struct Fall {
  entwurf_test::Ausfall ausfall;
  Stoerung stoerung;
};
// Whatever kept the server from taking a save: away, an answer lost, a refusal.
const Fall faelle[] = {
    {{"Server fort", false, false}, Stoerung::http_antwort(503)},
    {{"Antwort verloren", true, false}, Stoerung::verlieren()},
    {{"500 nach dem Anlegen", true, false}, Stoerung::weitergereicht(500)},
    {{"504 nach dem Anlegen", true, false}, Stoerung::weitergereicht(504)},
    {{"502 mit einer Seite", false, false}, Stoerung::http_antwort(502, "<html><body>Bad Gateway</body></html>")},
    {{"ErrorServerBusy", false, false}, Stoerung::beschaeftigt(50)},
    {{"abgewiesen", false, true}, Stoerung::antwort("ErrorInvalidPropertyValue")},
};

// Whatever kept Exchange from taking the save — away, an answer lost, a refusal — nothing typed is lost and
// nothing reaches the server twice.
TEST(UngespeicherteEingaben, WartenAufExchangeUndEntstehenDortEinmal) {
  for (const auto& art : entwurf_test::arten) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(art.name) + ", " + f.ausfall.name);
      Kern k;
      k.server.einspeisen("CreateItem", f.stoerung);
      entwurf_test::durchspielen(k, art, f.ausfall);
    }
  }
}

// Exchange busy at every replay: what is kept waits for it, and is made once when it takes it.
TEST(UngespeicherteEingaben, EinImmerBeschaeftigterServerLaesstWarten) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    entwurf_test::immer_beschaeftigt(
        k, art, [&] { k.server.einspeisen("CreateItem", Stoerung::http_antwort(503)); },
        [&] { k.server.einspeisen("CreateItem", Stoerung::beschaeftigt(50)); });
  }
}

// One kept change or delete Exchange asks to wait for every time, while it takes the others, holds none of them up;
// it is handed to its user after the bound, and a server that asks everything to wait gives nothing up.
TEST(UngespeicherteEingaben, EineImmerZurueckgestellteAenderungHaeltDieAnderenNichtAuf) {
  const std::pair<const char*, Stoerung> warten[] = {
      {"429", Stoerung::http_antwort(429)},
      {"ErrorServerBusy", Stoerung::beschaeftigt(50)},
      {"503", Stoerung::http_antwort(503)},
  };
  for (const auto& [name, stoerung] : warten) {
    for (const bool loeschen : {false, true}) {
      SCOPED_TRACE(std::string(name) + (loeschen ? ", Löschen" : ", Änderung"));
      Kern k;
      entwurf_test::einer_stockt(
          k, loeschen,
          [&](const std::string& id, bool l) {
            k.server.einspeisen_bei(l ? "DeleteItem" : "UpdateItem", "Id=\"" + id + "\"", stoerung, 1000);
          },
          [&] { k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503)); },
          [&] { k.server.einspeisen("*", stoerung, 1000); }, [&] { k.server.einspeisungen_aufheben(); });
    }
  }
}

// Exchange failing every replay of a creation without making the entry (500): after its attempts the creation waits
// for its user, who can try it again.
TEST(UngespeicherteEingaben, NachAllenVersuchenEntscheidetDerNutzer) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    entwurf_test::versuche_enden_beim_nutzer(
        k, art, [&] { k.server.einspeisen("CreateItem", Stoerung::http_antwort(503)); },
        [&] { k.server.einspeisen("CreateItem", Stoerung::http_antwort(500)); });
  }
}

// Exchange failing every look for a creation whose answer was lost: it waits on, its attempts untouched.
TEST(UngespeicherteEingaben, EineGescheiterteSucheKostetBeiExchangeKeinenVersuch) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    entwurf_test::suche_kostet_keinen_versuch(
        k, art, [&] { k.server.einspeisen("CreateItem", Stoerung::weitergereicht(500), 1); },
        [&] { k.server.einspeisen("FindItem", Stoerung::http_antwort(500), 1000); },
        [&] { k.server.einspeisungen_aufheben(); });
  }
}

// A note whose creation Exchange carried out but answered with a failure is made there once.
TEST(UngespeicherteEingaben, EineNotizEntstehtBeiExchangeEinmal) {
  for (const auto& f : faelle) {
    if (!f.ausfall.kam_an) continue;
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    entwurf_test::notiz_einmal(k, [&] { k.server.einspeisen("CreateItem", f.stoerung); });
  }
}

// A rename and a tick made in the task list while Exchange does not take them reach it once, together, when it is
// back; a refused one waits for its user.
TEST(UngespeicherteEingaben, AufgabenaenderungenWartenAufExchange) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    entwurf_test::aufgabe_aendern_durchspielen(k, f.ausfall, [&] { k.server.einspeisen("UpdateItem", f.stoerung, 2); });
  }
}

// An out-of-office setting Exchange did not take waits on this computer and is set once it is back.
TEST(UngespeicherteEingaben, EineAbwesenheitWartetAufExchange) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    entwurf_test::abwesenheit_durchspielen(
        k, f.ausfall, [&] { k.server.einspeisen("SetUserOofSettingsRequest", f.stoerung); },
        [&] { return k.server.anfragen("SetUserOofSettingsRequest").size(); },
        [&] { return k.server.abwesenheit().innen.find("Bin bis Montag weg.") != std::string::npos; },
        [&] {
          k.server.abwesenheit_setzen({.zustand = "Enabled",
                                       .kreis = "All",
                                       .beginn = std::nullopt,
                                       .ende = std::nullopt,
                                       .innen = "Im Web gesetzt.",
                                       .aussen = ""});
        });
  }
}

// Two saves of the out-of-office setting while Exchange does not take them both reach it; one kept over another
// client's change waits for its user.
TEST(UngespeicherteEingaben, ZweiFassungenDerAbwesenheitErreichenExchange) {
  using entwurf_test::Abwesenheitsfall;
  const std::pair<const char*, Abwesenheitsfall> faelle_abwesenheit[] = {
      {"im Formular", Abwesenheitsfall::im_formular},
      {"zwei Fenster", Abwesenheitsfall::zwei_fenster},
      {"die zweite online", Abwesenheitsfall::zweite_online},
      {"anderswo geändert", Abwesenheitsfall::anderswo},
  };
  for (const auto& [name, fall] : faelle_abwesenheit) {
    SCOPED_TRACE(name);
    Kern k;
    entwurf_test::abwesenheit_fassungen(
        k, fall, [&] { k.server.einspeisen("SetUserOofSettingsRequest", Stoerung::http_antwort(503), 3); },
        [&] { k.server.einspeisungen_aufheben(); },
        [&] { return k.server.anfragen("SetUserOofSettingsRequest").size(); },
        [&] {
          auto a = k.server.abwesenheit();
          a.aussen = "Im Web gesetzt.";
          k.server.abwesenheit_setzen(a);
        });
  }
}

// A date of a series or the whole series changed, or a date deleted, while Exchange did not take it: done once when
// it is back, the other dates as they were.
TEST(UngespeicherteEingaben, EineSerieBeiExchange) {
  using entwurf_test::Serienfall;
  const std::pair<const char*, Serienfall> faelle_serie[] = {
      {"ein Termin geändert", Serienfall::ein_termin_geaendert},
      {"die Serie geändert", Serienfall::serie_geaendert},
      {"ein Termin gelöscht", Serienfall::ein_termin_geloescht},
  };
  const std::pair<entwurf_test::Serienstoerung, Stoerung> stoerungen[] = {
      {{"Server fort", false}, Stoerung::http_antwort(503)},
      {{"Antwort verloren", true}, Stoerung::verlieren()},
  };
  for (const auto& [name, fall] : faelle_serie) {
    for (const auto& [f, stoerung] : stoerungen) {
      SCOPED_TRACE(std::string(name) + ", " + f.name);
      Kern k;
      const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
      const std::string operation = fall == Serienfall::ein_termin_geloescht ? "DeleteItem" : "UpdateItem";
      entwurf_test::serie_durchspielen(
          k, fall, f, *anderer,
          [&](std::int64_t beginn) {
            return lauf_test::wert(k.api->termin_speichern(std::nullopt,
                                                           {.titel = "Wochenrunde",
                                                            .beginnMs = beginn,
                                                            .endeMs = beginn + 3'600'000,
                                                            .ort = "Raum 4",
                                                            .serie = "FREQ=WEEKLY;COUNT=4"},
                                                           "serie-0"));
          },
          [&] { k.server.einspeisen(operation, stoerung); }, [&] { return k.server.anfragen(operation).size(); });
    }
  }
}

// Two editors kept changes of the same event while the server was away, the second later. When the server is back
// and the later one fails once more while the earlier one goes through, the later one still reaches the server
// after it: what the user typed last is what the server ends with.
TEST(UngespeicherteEingaben, DieSpaetereAenderungBleibtDieLetzte) {
  using lauf_test::wert;
  Kern k;
  const auto woche = entwurf_test::juni;
  const std::string id = wert(k.api->termin_speichern(
      std::nullopt, {.titel = "Planung", .beginnMs = woche, .endeMs = woche + 3'600'000}, "editor-0"));
  const auto aendern = [&](const char* titel, const char* marke) {
    const auto vorher = korbel_basis::now_ms();
    while (korbel_basis::now_ms() == vorher) std::this_thread::yield();  // each edit in its own millisecond
    return k.api->termin_speichern(std::nullopt,
                                   {.id = id, .titel = titel, .beginnMs = woche, .endeMs = woche + 3'600'000}, marke);
  };
  k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 3);
  ASSERT_FALSE(aendern("Planung früh", "editor-a"));
  ASSERT_FALSE(aendern("Planung spät", "editor-b"));
  // The retries: the later one meets the server still away, the earlier one goes through.
  wert(k.api->sync_now(woche));
  wert(k.api->sync_now(woche + 1));
  const auto titel = [&] {
    std::vector<std::string> t;
    for (const auto& n : k.server.nachrichten(k.server.ordner_id("calendar"))) t.push_back(n.betreff);
    return t;
  };
  EXPECT_EQ(titel(), std::vector<std::string>{"Planung spät"});
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// The server created the entry, but the store could not take its answer (the disk full). The editor stays open with
// its message and its token; saving it again once the disk has room must change the entry the server made, not
// make a second one.
TEST(UngespeicherteEingaben, EineAngenommeneAnlageOhneGespeicherteAntwortEntstehtNurEinmal) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    const std::string sperre = std::string("CREATE TEMP TRIGGER voll BEFORE INSERT ON ") +
                               (art.sorte == entwurf_test::Sorte::termin    ? "termine"
                                : art.sorte == entwurf_test::Sorte::kontakt ? "kontakte"
                                                                            : "aufgaben") +
                               " BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END;";
    ASSERT_TRUE(k.api->store().verbindung().skript(sperre.c_str()));
    ASSERT_FALSE(art.speichern(*k.api, "editor-1"));
    EXPECT_EQ(k.am_server(art), 1u);
    ASSERT_TRUE(k.api->store().verbindung().skript("DROP TRIGGER voll;"));
    auto nochmal = art.speichern(*k.api, "editor-1");
    ASSERT_TRUE(nochmal) << nochmal.error().text();
    EXPECT_EQ(k.am_server(art), 1u) << "die Anlage kam zweimal an";
  }
}

// A save under a token whose earlier content is kept (refused, or waiting for the server) replaces that content
// before it leaves. When the process ends right after the server took it, before its answer reached the kept row,
// the next try finds the entry by its token and leaves it as last sent, not as first kept.
TEST(UngespeicherteEingaben, WasZuletztHinausgingErsetztDasBehalteneVorDemSenden) {
  using entwurf_test::Sorte;
  using lauf_test::wert;
  const auto speichern = [](Api& a, Sorte sorte, const char* titel) -> ApiErgebnis<std::string> {
    const auto j = entwurf_test::juni;
    if (sorte == Sorte::termin) {
      return a.termin_speichern(std::nullopt, {.titel = titel, .beginnMs = j, .endeMs = j + 3'600'000}, "editor-1");
    }
    if (sorte == Sorte::kontakt) return a.kontakt_speichern(std::nullopt, {.name = titel}, "editor-1");
    return a.aufgabe_speichern(std::nullopt, {.titel = titel}, j, "editor-1");
  };
  const std::pair<const char*, Stoerung> erste[] = {
      {"abgewiesen", Stoerung::antwort("ErrorInvalidPropertyValue")},
      {"Server fort", Stoerung::http_antwort(503)},
  };
  for (const auto& [name, stoerung] : erste) {
    for (const auto& art : entwurf_test::arten) {
      SCOPED_TRACE(std::string(art.name) + ", " + name);
      Kern k;
      const auto titel = [&] {
        std::vector<std::string> t;
        for (const auto& n : k.server.nachrichten(k.server.ordner_id(art.sorte == Sorte::termin    ? "calendar"
                                                                     : art.sorte == Sorte::kontakt ? "contacts"
                                                                                                   : "tasks"))) {
          t.push_back(n.betreff);
        }
        return t;
      };
      k.server.einspeisen("CreateItem", stoerung);
      ASSERT_FALSE(speichern(*k.api, art.sorte, "Erster Stand"));
      // The process ends right after the server took the next save: its answer never closes the kept row.
      ASSERT_TRUE(k.api->store().verbindung().skript(
          "CREATE TEMP TRIGGER ende BEFORE UPDATE OF offen ON entwuerfe WHEN NEW.offen = 0 "
          "BEGIN SELECT RAISE(ABORT, 'Prozess beendet'); END;"));
      ASSERT_FALSE(speichern(*k.api, art.sorte, "Zweiter Stand"));
      ASSERT_EQ(titel(), std::vector<std::string>{"Zweiter Stand"});

      k.starten();
      wert(k.api->sync_now(entwurf_test::juni));
      wert(k.api->sync_now(entwurf_test::juni + 1));
      EXPECT_EQ(titel(), std::vector<std::string>{"Zweiter Stand"});
      EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
    }
  }
}

// Kept entries go to the server in the order they were made, and a server that is still away is asked once per
// synchronisation, not once per kept entry; once it is back each arrives once — the one it asked to wait for after
// the others, which do not depend on it.
TEST(UngespeicherteEingaben, EinFernerServerWirdEinmalJeAbgleichGefragt) {
  using lauf_test::wert;
  Kern k;
  const char* titel[] = {"Erste", "Zweite", "Dritte"};
  k.server.einspeisen("CreateItem", Stoerung::http_antwort(503), 3);
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::string t = titel[i];
    ASSERT_FALSE(k.api->aufgabe_speichern(std::nullopt, {.titel = t}, entwurf_test::juni + i, "aufgabe-" + t));
  }
  k.server.einspeisen("CreateItem", Stoerung::http_antwort(503));
  const auto vorher = k.server.anfragen("CreateItem").size();
  wert(k.api->sync_now(entwurf_test::juni));
  EXPECT_EQ(k.server.anfragen("CreateItem").size(), vorher + 1);
  EXPECT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 3u);

  wert(k.api->sync_now(entwurf_test::juni + 1));
  std::vector<std::string> am_server;
  for (const auto& n : k.server.nachrichten(k.server.ordner_id("tasks"))) am_server.push_back(n.betreff);
  EXPECT_EQ(am_server, (std::vector<std::string>{"Zweite", "Dritte", "Erste"}));
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// A kept change sends what its user changed, not the whole form: what another client changed meanwhile stays.
TEST(UngespeicherteEingaben, EineBehalteneAenderungNimmtAnderenKeineAenderungWeg) {
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    SCOPED_TRACE(art.name);
    Kern k;
    const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
    entwurf_test::fremde_aenderung_bleibt(
        k, art, *anderer, [&] { k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 3); },
        [&] { k.server.einspeisungen_aufheben(); });
  }
}

// A change kept of an entry another client deleted meanwhile waits for its user; the entry is not made anew.
TEST(UngespeicherteEingaben, EineAenderungEinesAnderswoGeloeschtenEintragsWartetAufIhrenNutzer) {
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    SCOPED_TRACE(art.name);
    Kern k;
    const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
    entwurf_test::anderswo_geloescht(
        k, art, *anderer, [&] { k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 3); },
        [&] { k.server.einspeisungen_aufheben(); });
  }
}

// Two changes of one entry made in two editors while Exchange was away both reach it, also when the second goes
// through at once because the server is back.
TEST(UngespeicherteEingaben, ZweiBehalteneFassungenErreichenBeideExchange) {
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    for (const bool online : {false, true}) {
      SCOPED_TRACE(std::string(art.name) + (online ? ", die zweite online" : ", beide behalten"));
      Kern k;
      const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
      entwurf_test::zwei_fassungen(
          k, art, online, *anderer, [&] { k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 3); },
          [&] { k.server.einspeisungen_aufheben(); });
    }
  }
}

// What the server did not take lives only on this computer; disconnecting the mailbox removes it. The check before
// a disconnect must name it, as it names notes and tasks kept only here, so that the user is asked first.
TEST(UngespeicherteEingaben, DasTrennenNenntWasNurHierBehaltenIst) {
  using lauf_test::wert;
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    k.server.einspeisen("CreateItem", Stoerung::http_antwort(503));
    ASSERT_FALSE(art.speichern(*k.api, "editor-1"));
    ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 1u);
    const auto verlust = wert(k.api->trennen_verlust());
    ASSERT_EQ(verlust.size(), 1u) << "das Trennen würde ohne Frage löschen, was nur hier liegt";
    EXPECT_EQ(verlust[0].ungespeichert, 1u);
  }
}

// A token names one editor's content. Used again by an editor of another kind (a caller that reuses it), the kept
// note must neither be replaced by the event nor lend the event its id: that save is refused, and says why.
TEST(UngespeicherteEingaben, EineMarkeEinerAnderenArtErsetztNichtsBehaltenes) {
  using lauf_test::wert;
  Kern k;
  k.server.einspeisen("CreateItem", Stoerung::http_antwort(503));
  ASSERT_FALSE(k.api->notiz_speichern(std::nullopt, std::nullopt, "Einkauf", "Milch, Brot", "", false,
                                      entwurf_test::juni, "marke-1"));
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    const auto abgelehnt = art.speichern(*k.api, "marke-1");
    ASSERT_FALSE(abgelehnt);
    EXPECT_NE(abgelehnt.error().text().find("nicht gespeichert"), std::string::npos) << abgelehnt.error().text();
    EXPECT_EQ(k.am_server(art), 0u);
    const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
    ASSERT_EQ(behalten.size(), 1u);
    EXPECT_EQ(behalten[0].art, "notiz") << "was getippt war, ging verloren";
    EXPECT_NE(behalten[0].inhalt.find("Milch, Brot"), std::string::npos) << behalten[0].inhalt;
  }
}

// A meeting's change the server carried out although its answer was a 500 is not written (and its update mailed to
// every attendee) a second time.
TEST(UngespeicherteEingaben, EineBesprechungsaenderungNachFuenfhundertGehtEinmalAnAlle) {
  using entwurf_test::juni;
  using lauf_test::wert;
  constexpr std::int64_t h = 3'600'000;
  Kern k;
  const std::string id = wert(k.api->termin_speichern(
      std::nullopt, {.titel = "Planung", .beginnMs = juni, .endeMs = juni + h, .teilnehmer = {"eva@example.org"}},
      "e-0"));
  k.server.protokoll_leeren();
  k.server.einspeisen("UpdateItem", Stoerung::weitergereicht(500), 1);
  ASSERT_FALSE(k.api->termin_speichern(
      std::nullopt, {.id = id, .titel = "Planung neu", .beginnMs = juni, .endeMs = juni + h}, "e-1"));
  wert(k.api->entwuerfe_nachtragen(juni));
  std::size_t an_alle = 0;
  for (const auto& a : k.server.anfragen("UpdateItem")) {
    if (a.rumpf.find("SendToAllAndSaveCopy") != std::string::npos) ++an_alle;
  }
  EXPECT_EQ(an_alle, 1u) << "the attendees got the change twice";
  EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
}

// One editor moved the event (begin and end), the other, opened from the stored copy, shortened it (end only). The
// merged save must not send an event that ends before it begins: the times go as one change.
TEST(UngespeicherteEingaben, ZeitenWerdenNichtFeldweiseGemischt) {
  using entwurf_test::juni;
  using lauf_test::wert;
  constexpr std::int64_t h = 3'600'000;
  Kern k;
  const std::string id =
      wert(k.api->termin_speichern(std::nullopt, {.titel = "Planung", .beginnMs = juni, .endeMs = juni + h}, "e-0"));
  k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 1);
  ASSERT_FALSE(k.api->termin_speichern(
      std::nullopt, {.id = id, .titel = "Planung", .beginnMs = juni + 2 * h, .endeMs = juni + 3 * h}, "e-1"));
  const auto zweite = k.api->termin_speichern(
      std::nullopt, {.id = id, .titel = "Planung", .beginnMs = juni, .endeMs = juni + h / 2}, "e-2");
  EXPECT_TRUE(zweite) << zweite.error().text();
  const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
  const auto t = anderer->event_by_id(korbel_core::ids::ItemId(id));
  ASSERT_TRUE(t && *t);
  EXPECT_LE((**t).beginn_ms, (**t).ende_ms)
      << "begin " << ((**t).beginn_ms - juni) / 60000 << " min, end " << ((**t).ende_ms - juni) / 60000 << " min";
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  EXPECT_TRUE(behalten.empty()) << behalten.size();
}

// A kept change the user discards does not reach the server inside another editor's kept version: each kept row
// holds what its own editor typed, and the versions still kept are merged only when one is sent.
TEST(UngespeicherteEingaben, EineVerworfeneFassungGehtNichtMit) {
  using lauf_test::wert;
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    SCOPED_TRACE(art.name);
    Kern k;
    const std::string id =
        wert(entwurf_test::zwei_felder_speichern(*k.api, art.sorte, std::nullopt, art.titel, "A", "editor-0"));
    k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 3);
    ASSERT_FALSE(entwurf_test::zwei_felder_speichern(*k.api, art.sorte, id, "Neu", "A", "editor-1"));
    ASSERT_FALSE(entwurf_test::zwei_felder_speichern(*k.api, art.sorte, id, art.titel, "B", "editor-2"));
    k.server.einspeisungen_aufheben();
    ASSERT_TRUE(wert(k.api->entwurf_verwerfen(std::nullopt, "editor-1")));  // the user throws the title change away
    wert(k.api->entwuerfe_nachtragen(entwurf_test::juni));
    const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
    EXPECT_EQ(entwurf_test::zwei_felder(*anderer, art.sorte, id), (std::pair<std::string, std::string>{art.titel, "B"}))
        << "the discarded title went out with the other editor's version";
    EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
  }
}

// The process ends right after the server took a later save, which carried an older kept version along, and before
// the store learnt of it: the replay must not send the older version over the later one.
TEST(UngespeicherteEingaben, NachEinemAbsturzGewinntDieAeltereFassungNicht) {
  using lauf_test::wert;
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    SCOPED_TRACE(art.name);
    Kern k;
    const std::string id =
        wert(entwurf_test::zwei_felder_speichern(*k.api, art.sorte, std::nullopt, art.titel, "A", "editor-0"));
    k.server.einspeisen("UpdateItem", Stoerung::http_antwort(503), 1);
    ASSERT_FALSE(entwurf_test::zwei_felder_speichern(*k.api, art.sorte, id, "Alt", "A", "editor-1"));
    ASSERT_EQ(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).size(), 1u);
    // What the store holds when the server has written the later save (its answer not yet read).
    const std::vector<std::string> marken{"editor-1", "editor-2"};
    std::map<std::string, std::optional<korbel_store::Entwurf>> beim_schreiben;
    k.server.antwort_umformen("UpdateItem", [&](std::string antwort) {
      for (const auto& m : marken) beim_schreiben[m] = k.api->store().entwurf(k.api->hauptkonto(), m).value();
      return antwort;
    });
    ASSERT_TRUE(entwurf_test::zwei_felder_speichern(*k.api, art.sorte, id, "Neu", "A", "editor-2"));
    ASSERT_EQ(beim_schreiben.size(), marken.size());
    for (const auto& m : marken) {
      if (beim_schreiben[m]) {
        ASSERT_TRUE(k.api->store().entwurf_merken(*beim_schreiben[m]));
      } else {
        ASSERT_TRUE(k.api->store().entwurf_verwerfen(k.api->hauptkonto(), m));
      }
    }
    k.starten();
    wert(k.api->entwuerfe_nachtragen(entwurf_test::juni));
    const auto anderer = korbel_ews::backend::EwsBackend::neu(k.uebergang, k.ich);
    EXPECT_EQ(entwurf_test::zwei_felder(*anderer, art.sorte, id).first, "Neu")
        << "the older kept title went over the later save";
    EXPECT_TRUE(wert(k.api->entwuerfe(std::nullopt, std::nullopt)).empty());
  }
}
}  // namespace
}  // namespace korbel_app::api
