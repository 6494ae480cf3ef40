// Events, contacts, tasks and the out-of-office setting an editor could not save while Microsoft 365 was away: kept on this computer under the
// editor's token, across a restart of the core, and saved once by the synchronisation after the server is back —
// through the real transport against the fake Graph server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/api/entwuerfe_testhilfe.hpp"
#include "core/wiederholung.hpp"
#include "graph/backend.hpp"
#include "graph/kern_testhilfe.hpp"
#include "graph/modell.hpp"

namespace korbel_graph {
namespace {

using korbel_app::api::Api;
using korbel_testing::GraphStoerung;
namespace entwurf_test = korbel_app::api::entwurf_test;

struct Kern : testhilfe::GraphKern {
  Kern() {
    u.server.objekt_ablegen("/me/todo/lists",
                            {{"id", "L1"}, {"displayName", "Aufgaben"}, {"wellknownListName", "defaultList"}});
  }
  std::size_t am_server(const entwurf_test::Art& art) const {
    const auto& [sammlung, feld] = ort(art);
    const auto alle = u.server.sammlung(sammlung);
    return static_cast<std::size_t>(
        std::count_if(alle.begin(), alle.end(), [&](const auto& j) { return j.value(feld, "") == art.titel; }));
  }
  std::pair<std::size_t, bool> am_server_erledigt(std::string_view titel) const {
    std::pair<std::size_t, bool> r{0, false};
    for (const auto& j : u.server.sammlung(aufgaben)) {
      if (j.value("title", "") != titel) continue;
      ++r.first;
      r.second = r.second || j.value("status", "") == "completed";
    }
    return r;
  }
  std::size_t notizen(std::string_view titel) const {
    const auto alle = u.server.sammlung("/me/notes");
    return static_cast<std::size_t>(std::count_if(alle.begin(), alle.end(), [&](const auto& j) {
      return j.value("subject", "") == titel || j.value("displayName", "") == titel;
    }));
  }
  static constexpr const char* aufgaben = "/me/todo/lists/L1/tasks";
  // Where the fake keeps the kind, and the field of its title.
  static std::pair<const char*, const char*> ort(const entwurf_test::Art& art) {
    switch (art.sorte) {
      case entwurf_test::Sorte::termin: return {"/me/events", "subject"};
      case entwurf_test::Sorte::kontakt: return {"/me/contacts", "displayName"};
      case entwurf_test::Sorte::notiz: return {"/me/notes", "subject"};
      case entwurf_test::Sorte::aufgabe: break;
    }
    return {aufgaben, "title"};
  }
};

struct Fall {
  entwurf_test::Ausfall ausfall;
  GraphStoerung stoerung;
};
// Whatever kept the server from taking a save: away, an answer lost, a refusal.
const Fall faelle[] = {
    {{"Server fort", false, false}, GraphStoerung::fehler(503, "Wartung")},
    {{"Antwort verloren", true, false}, GraphStoerung::antwort_verlieren()},
    {{"500 nach dem Anlegen", true, false}, GraphStoerung::weitergereicht(500)},
    {{"504 nach dem Anlegen", true, false}, GraphStoerung::weitergereicht(504)},
    {{"429", false, false}, GraphStoerung::fehler(429, "Zu viele Anfragen")},
    {{"502 mit einer Seite", false, false}, GraphStoerung::html_seite(502)},
    {{"503 mit einer Seite", false, false}, GraphStoerung::html_seite(503)},
    {{"429 mit einer Seite", false, false}, GraphStoerung::html_seite(429)},
    {{"abgewiesen", false, true}, GraphStoerung::fehler(400, "Ungueltige Eigenschaft")},
};

// Whatever kept Microsoft 365 from taking the save — away, an answer lost, a refusal — nothing typed is lost and
// nothing reaches the server twice; a creation whose answer was lost is found by its extended property.
TEST(UngespeicherteEingaben, WartenAufMicrosoft365UndEntstehenDortEinmal) {
  for (const auto& art : entwurf_test::arten) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(art.name) + ", " + f.ausfall.name);
      Kern k;
      k.u.server.einspeisen(std::string("POST /v1.0") + Kern::ort(art).first, f.stoerung);
      entwurf_test::durchspielen(k, art, f.ausfall);
    }
  }
}

// Microsoft 365 answering 429 at every replay: what is kept waits for it, and is made once when it takes it.
TEST(UngespeicherteEingaben, EinImmerBeschaeftigterServerLaesstWarten) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    const std::string anlegen = std::string("POST /v1.0") + Kern::ort(art).first;
    entwurf_test::immer_beschaeftigt(
        k, art, [&] { k.u.server.einspeisen(anlegen, GraphStoerung::fehler(503, "Wartung")); },
        [&] { k.u.server.einspeisen(anlegen, GraphStoerung::fehler(429, "Zu viele Anfragen")); });
  }
}

// One kept change or delete Microsoft 365 (or a gateway in front of it) asks to wait for every time, while it takes the
// others, holds none of them up; it is handed to its user after the bound, and a server that asks everything to
// wait gives nothing up.
TEST(UngespeicherteEingaben, EineImmerZurueckgestellteAenderungHaeltDieAnderenNichtAuf) {
  const std::pair<const char*, GraphStoerung> warten[] = {
      {"429", GraphStoerung::fehler(429, "Zu viele Anfragen")},
      {"503 mit einer Seite", GraphStoerung::html_seite(503)},
      {"429 mit einer Seite", GraphStoerung::html_seite(429)},
  };
  for (const auto& [name, stoerung] : warten) {
    for (const bool loeschen : {false, true}) {
      SCOPED_TRACE(std::string(name) + (loeschen ? ", Löschen" : ", Änderung"));
      Kern k;
      entwurf_test::einer_stockt(
          k, loeschen,
          [&](const std::string& id, bool l) {
            k.u.server.einspeisen((l ? "DELETE" : "PATCH") + std::string(" /v1.0/me/events/") + backend::segment(id),
                                  stoerung, 1000);
          },
          [&] { k.u.server.einspeisen("PATCH /v1.0/me/", GraphStoerung::fehler(503, "Wartung")); },
          [&] { k.u.server.einspeisen("/v1.0", stoerung, 1000); }, [&] { k.u.server.einspeisungen_leeren(); });
    }
  }
}

// Microsoft 365 failing every replay of a creation without making the entry (500): after its attempts the creation
// waits for its user, who can try it again.
TEST(UngespeicherteEingaben, NachAllenVersuchenEntscheidetDerNutzer) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    const std::string anlegen = std::string("POST /v1.0") + Kern::ort(art).first;
    entwurf_test::versuche_enden_beim_nutzer(
        k, art, [&] { k.u.server.einspeisen(anlegen, GraphStoerung::fehler(503, "Wartung")); },
        [&] { k.u.server.einspeisen(anlegen, GraphStoerung::fehler(500, "Interner Fehler")); });
  }
}

// A note whose creation Microsoft 365 carried out but answered with a failure is made there once.
TEST(UngespeicherteEingaben, EineNotizEntstehtBeiMicrosoft365Einmal) {
  for (const auto& f : faelle) {
    if (!f.ausfall.kam_an) continue;
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    entwurf_test::notiz_einmal(k, [&] { k.u.server.einspeisen("POST /v1.0/me/notes", f.stoerung); });
  }
}

// A kept change sends what its user changed, not the whole form: what another client changed meanwhile stays.
TEST(UngespeicherteEingaben, EineBehalteneAenderungNimmtAnderenKeineAenderungWeg) {
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    SCOPED_TRACE(art.name);
    Kern k;
    const auto anderer = k.u.backend();
    entwurf_test::fremde_aenderung_bleibt(
        k, art, *anderer, [&] { k.u.server.einspeisen("PATCH /v1.0/me/", GraphStoerung::fehler(503, "Wartung"), 3); },
        [&] { k.u.server.einspeisungen_leeren(); });
  }
}

// A change kept of an entry another client deleted meanwhile waits for its user; the entry is not made anew.
TEST(UngespeicherteEingaben, EineAenderungEinesAnderswoGeloeschtenEintragsWartetAufIhrenNutzer) {
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    SCOPED_TRACE(art.name);
    Kern k;
    const auto anderer = k.u.backend();
    entwurf_test::anderswo_geloescht(
        k, art, *anderer, [&] { k.u.server.einspeisen("PATCH /v1.0/me/", GraphStoerung::fehler(503, "Wartung"), 3); },
        [&] { k.u.server.einspeisungen_leeren(); });
  }
}

// Two changes of one entry made in two editors while Microsoft 365 was away both reach it, also when the second
// goes through at once because the server is back.
TEST(UngespeicherteEingaben, ZweiBehalteneFassungenErreichenBeideMicrosoft365) {
  for (const auto* a : entwurf_test::aenderbare) {
    const auto& art = *a;
    for (const bool online : {false, true}) {
      SCOPED_TRACE(std::string(art.name) + (online ? ", die zweite online" : ", beide behalten"));
      Kern k;
      const auto anderer = k.u.backend();
      entwurf_test::zwei_fassungen(
          k, art, online, *anderer,
          [&] { k.u.server.einspeisen("PATCH /v1.0/me/", GraphStoerung::fehler(503, "Wartung"), 3); },
          [&] { k.u.server.einspeisungen_leeren(); });
    }
  }
}

// A rename and a tick made in the task list while Microsoft 365 does not take them reach it once, together, when
// it is back; a refused one waits for its user.
TEST(UngespeicherteEingaben, AufgabenaenderungenWartenAufMicrosoft365) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    entwurf_test::aufgabe_aendern_durchspielen(
        k, f.ausfall, [&] { k.u.server.einspeisen(std::string("PATCH /v1.0") + Kern::aufgaben, f.stoerung, 2); });
  }
}

// An out-of-office setting Microsoft 365 did not take waits on this computer and is set once it is back.
TEST(UngespeicherteEingaben, EineAbwesenheitWartetAufMicrosoft365) {
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ausfall.name);
    Kern k;
    const auto gesetzt = [&] { return k.u.server.anfragen("PATCH /v1.0/me/mailboxSettings").size(); };
    entwurf_test::abwesenheit_durchspielen(
        k, f.ausfall, [&] { k.u.server.einspeisen("PATCH /v1.0/me/mailboxSettings", f.stoerung); }, gesetzt,
        [&] {
          const auto& a = k.u.server.regeln_und_einstellungen()["automaticRepliesSetting"];
          return a.value("status", "") == "alwaysEnabled" && a.dump().find("Bin bis Montag weg.") != std::string::npos;
        },
        [&] {
          auto& a = k.u.server.regeln_und_einstellungen()["automaticRepliesSetting"];
          a["status"] = "alwaysEnabled";
          a["internalReplyMessage"] = "Im Web gesetzt.";
        });
  }
}

// Two saves of the out-of-office setting while Microsoft 365 does not take them both reach it; one kept over
// another client's change waits for its user.
TEST(UngespeicherteEingaben, ZweiFassungenDerAbwesenheitErreichenMicrosoft365) {
  using entwurf_test::Abwesenheitsfall;
  const std::pair<const char*, Abwesenheitsfall> faelle_abwesenheit[] = {
      {"im Formular", Abwesenheitsfall::im_formular},
      {"zwei Fenster", Abwesenheitsfall::zwei_fenster},
      {"die zweite online", Abwesenheitsfall::zweite_online},
      {"anderswo geändert", Abwesenheitsfall::anderswo},
  };
  const std::string setzen = "PATCH /v1.0/me/mailboxSettings";
  for (const auto& [name, fall] : faelle_abwesenheit) {
    SCOPED_TRACE(name);
    Kern k;
    entwurf_test::abwesenheit_fassungen(
        k, fall, [&] { k.u.server.einspeisen(setzen, GraphStoerung::fehler(503, "Wartung"), 3); },
        [&] { k.u.server.einspeisungen_leeren(); }, [&] { return k.u.server.anfragen(setzen).size(); },
        [&] { k.u.server.regeln_und_einstellungen()["automaticRepliesSetting"]["externalReplyMessage"] = "Im Web."; });
  }
}

// A date of a series or the whole series changed, or a date deleted, while Microsoft 365 did not take it: done once
// when it is back, the other dates as they were. The series is placed at the fake as Graph keeps one: a master and
// its dates as objects of their own.
TEST(UngespeicherteEingaben, EineSerieBeiMicrosoft365) {
  using entwurf_test::Serienfall;
  const std::pair<const char*, Serienfall> faelle_serie[] = {
      {"ein Termin geändert", Serienfall::ein_termin_geaendert},
      {"die Serie geändert", Serienfall::serie_geaendert},
      {"ein Termin gelöscht", Serienfall::ein_termin_geloescht},
  };
  const std::pair<entwurf_test::Serienstoerung, GraphStoerung> stoerungen[] = {
      {{"Server fort", false}, GraphStoerung::fehler(503, "Wartung")},
      {{"Antwort verloren", true}, GraphStoerung::antwort_verlieren()},
  };
  for (const auto& [name, fall] : faelle_serie) {
    for (const auto& [f, stoerung] : stoerungen) {
      SCOPED_TRACE(std::string(name) + ", " + f.name);
      Kern k;
      const auto anderer = k.u.backend();
      const std::string anfrage =
          std::string(fall == Serienfall::ein_termin_geloescht ? "DELETE" : "PATCH") + " /v1.0/me/events/";
      entwurf_test::serie_durchspielen(
          k, fall, f, *anderer,
          [&](std::int64_t beginn) {
            constexpr std::int64_t woche = 7 * 86'400'000LL;
            korbel_core::model::CalendarEvent t{
                .titel = "Wochenrunde", .beginn_ms = beginn, .ende_ms = beginn + 3'600'000, .ort = "Raum 4"};
            auto master = modell::termin_nach_json(t);
            master["id"] = "SERIE";
            master["type"] = "seriesMaster";
            master["recurrence"] = modell::wiederholung_nach_json(
                *korbel_core::wiederholung::Wiederholung::aus_rrule("FREQ=WEEKLY;COUNT=4"), beginn, 0);
            k.u.server.objekt_ablegen("/me/events", master);
            for (std::int64_t i = 0; i < 4; ++i) {
              t.beginn_ms = beginn + i * woche;
              t.ende_ms = t.beginn_ms + 3'600'000;
              auto datum = modell::termin_nach_json(t);
              datum["id"] = "SERIE-" + std::to_string(i);
              datum["type"] = "occurrence";
              datum["seriesMasterId"] = "SERIE";
              k.u.server.objekt_ablegen("/me/events", datum);
            }
            return std::string("SERIE");
          },
          [&] { k.u.server.einspeisen(anfrage, stoerung); }, [&] { return k.u.server.anfragen(anfrage).size(); });
    }
  }
}

// Microsoft 365 failing every look for a creation whose answer was lost: it waits on, its attempts untouched.
TEST(UngespeicherteEingaben, EineGescheiterteSucheKostetBeiMicrosoft365KeinenVersuch) {
  for (const auto& art : entwurf_test::arten) {
    SCOPED_TRACE(art.name);
    Kern k;
    entwurf_test::suche_kostet_keinen_versuch(
        k, art,
        [&] {
          k.u.server.einspeisen(std::string("POST /v1.0") + Kern::ort(art).first, GraphStoerung::weitergereicht(500));
        },
        [&] { k.u.server.einspeisen("GET /v1.0", GraphStoerung::fehler(500, "Interner Fehler"), 1000); },
        [&] { k.u.server.einspeisungen_leeren(); });
  }
}

// A kept change of a note another client deleted meanwhile.
TEST(UngespeicherteEingaben, EineAenderungEinerAnderswoGeloeschtenNotizWartetAufIhrenNutzer) {
  using korbel_app::api::lauf_test::wert;
  Kern k;
  const std::string id = wert(
      k.api->notiz_speichern(std::nullopt, std::nullopt, "Einkauf", "Milch", "", false, entwurf_test::juni, "n-0"));
  k.u.server.einspeisen("PATCH /v1.0/me/notes", GraphStoerung::fehler(503, "Wartung"), 1);
  ASSERT_FALSE(
      k.api->notiz_speichern(std::nullopt, id, "Einkauf", "Milch, Brot", "", false, entwurf_test::juni, "n-1"));
  const auto anderer = k.u.backend();
  ASSERT_TRUE(anderer->note_delete(korbel_core::ids::ItemId(id)));
  (void)k.api->entwuerfe_nachtragen(entwurf_test::juni);
  const auto einmal = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(einmal.size(), 1u);
  EXPECT_FALSE(einmal[0].abgewiesen) << "missed once, handed to its user: " << einmal[0].fehler;
  for (int i = 1; i < 4; ++i) (void)k.api->entwuerfe_nachtragen(entwurf_test::juni + i);
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_TRUE(behalten[0].abgewiesen) << "waits for ever, not handed to its user: " << behalten[0].fehler;
  EXPECT_NE(behalten[0].fehler.find("nicht mehr vorhanden"), std::string::npos) << behalten[0].fehler;
  EXPECT_LE(k.u.server.anfragen("PATCH /v1.0/me/notes").size(), 3u) << "sent again at every replay";
  EXPECT_EQ(k.notizen("Einkauf"), 0u);
}

// A kept creation into a list another client deleted meanwhile.
TEST(UngespeicherteEingaben, EineAnlageInEineAnderswoGeloeschteListeWartetAufIhrenNutzer) {
  using korbel_app::api::lauf_test::wert;
  Kern k;
  k.u.server.objekt_ablegen("/me/todo/lists", {{"id", "L2"}, {"displayName", "Privat"}});
  k.u.server.einspeisen("POST /v1.0/me/todo/lists/L2/tasks", GraphStoerung::fehler(503, "Wartung"), 1);
  ASSERT_FALSE(k.api->aufgabe_speichern(std::nullopt, {.titel = "Steuer", .ordner = "L2"}, entwurf_test::juni, "t-1"));
  // The list is gone at the server (the fake keeps taking posts into it): it answers 404 as Graph does.
  k.u.server.einspeisen("POST /v1.0/me/todo/lists/L2/tasks",
                        GraphStoerung::fehler(404, "The specified object was not found in the store."), 10);
  for (int i = 0; i < 4; ++i) (void)k.api->entwuerfe_nachtragen(entwurf_test::juni + i);
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_TRUE(behalten[0].abgewiesen) << "waits for ever: " << behalten[0].fehler;
  EXPECT_LE(k.u.server.anfragen("POST /v1.0/me/todo/lists/L2/tasks").size(), 3u) << "sent at every replay";
}

// A kept contact change whose contact another client deleted, after the mirror dropped the local copy.
TEST(UngespeicherteEingaben, EinAnderswoGeloeschterKontaktOhneLokaleKopieWartetAufSeinenNutzer) {
  using korbel_app::api::lauf_test::wert;
  Kern k;
  const std::string id = wert(k.api->kontakt_speichern(std::nullopt, {.name = "Eva", .firma = "A"}, "k-0"));
  k.u.server.einspeisen("PATCH /v1.0/me/", GraphStoerung::fehler(503, "Wartung"), 1);
  ASSERT_FALSE(k.api->kontakt_speichern(std::nullopt, {.name = "Eva Neu", .id = id, .firma = "A"}, "k-1"));
  ASSERT_TRUE(k.u.backend()->contact_delete(korbel_core::ids::ItemId(id), korbel_core::ids::CollectionId("")));
  ASSERT_TRUE(k.api->store().kontakt_loeschen(k.api->hauptkonto(), id));  // as the mirror does
  for (int i = 0; i < 4; ++i) (void)k.api->entwuerfe_nachtragen(entwurf_test::juni + i);
  const auto behalten = wert(k.api->entwuerfe(std::nullopt, std::nullopt));
  ASSERT_EQ(behalten.size(), 1u);
  EXPECT_TRUE(behalten[0].abgewiesen) << "waits for ever: " << behalten[0].fehler;
  EXPECT_NE(behalten[0].fehler.find("nicht mehr vorhanden"), std::string::npos) << behalten[0].fehler;
  EXPECT_LE(k.u.server.anfragen("PATCH /v1.0/me/contacts").size(), 2u) << "sent at every replay";
}
}  // namespace
}  // namespace korbel_graph
