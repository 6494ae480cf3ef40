// The calendar, task, note and contact writes of the core over the EWS backend against the fake Exchange server:
// the real requests reach a server, and what it answers (new ids, unknown ids) shapes the store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api.hpp"
#include "app/api/testhilfe.hpp"
#include "app/sicht/pim_dto.hpp"
#include "basis/uhr.hpp"
#include "ews/ablage_test_hilfe.hpp"
#include "ews/ews_test_umgebung.hpp"

namespace korbel_app::api {
namespace {

using korbel_ews::backend::test::Umgebung;
using testhilfe::fehlertext;

constexpr std::int64_t juni = 1748854800000;  // 2025-06-02T09:00:00Z

struct PimUeberEws : ::testing::Test {
  Umgebung u;
  std::string ich = u.server.optionen().adresse;
  Api api = [this] {
    auto a = Api::mit_backend(std::nullopt, std::make_unique<korbel_core::backend::Geteilt>(u.backend), ich, ich);
    if (!a) std::abort();
    return std::move(*a);
  }();
};

TEST_F(PimUeberEws, TerminRundreise) {
  auto id = api.termin_speichern(std::nullopt, {.titel = "Planung",
                                                .beginnMs = juni,
                                                .endeMs = juni + 3'600'000,
                                                .ort = " Raum 4 ",
                                                .teilnehmer = {" eva@example.org "}});
  ASSERT_EQ(fehlertext(id), "ok");
  auto am_server = u.server.nachricht(*id);
  ASSERT_TRUE(am_server);
  EXPECT_EQ(am_server->betreff, "Planung");
  auto gespeichert = api.store().termin(ich, *id).value();
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->ort, "Raum 4");

  auto geholt = api.termin_holen(std::nullopt, *id);
  ASSERT_EQ(fehlertext(geholt), "ok");
  ASSERT_TRUE(*geholt);
  EXPECT_EQ((*geholt)->titel, "Planung");
  EXPECT_EQ((*geholt)->ort, "Raum 4");

  ASSERT_EQ(fehlertext(api.termin_entfernen(std::nullopt, *id)), "ok");
  EXPECT_FALSE(u.server.nachricht(*id));
  EXPECT_FALSE(api.store().termin(ich, *id).value());
  // Gone at the server: reported, not hidden.
  const auto noch_mal = fehlertext(api.termin_entfernen(std::nullopt, *id));
  EXPECT_TRUE(noch_mal.starts_with("Postfach: ")) << noch_mal;
  EXPECT_NE(noch_mal.find("ErrorItemNotFound"), std::string::npos) << noch_mal;
  auto weg = api.termin_holen(std::nullopt, *id);
  ASSERT_EQ(fehlertext(weg), "ok");
  EXPECT_FALSE(*weg);
}

TEST_F(PimUeberEws, AmServerVerschwundeneAufgabenUndNotizenGehenAuchHier) {
  auto aufgabe = api.aufgabe_speichern(std::nullopt, {.titel = "Bericht", .faelligMs = juni}, juni);
  auto notiz = api.notiz_speichern(std::nullopt, std::nullopt, "Idee", "Text", "", false, juni);
  ASSERT_EQ(fehlertext(aufgabe), "ok");
  ASSERT_EQ(fehlertext(notiz), "ok");
  ASSERT_TRUE(u.server.nachricht(*aufgabe));
  ASSERT_TRUE(u.server.nachricht(*notiz));
  ASSERT_TRUE(u.server.nachricht_loeschen(*aufgabe));
  ASSERT_TRUE(u.server.nachricht_loeschen(*notiz));

  auto a = api.aufgabe_entfernen(std::nullopt, *aufgabe);
  ASSERT_EQ(fehlertext(a), "ok");
  EXPECT_TRUE(*a);
  auto n = api.notiz_entfernen(std::nullopt, *notiz);
  ASSERT_EQ(fehlertext(n), "ok");
  EXPECT_TRUE(n->weg);
  ASSERT_TRUE(n->hinweis);
  EXPECT_NE(n->hinweis->find("ErrorItemNotFound"), std::string::npos) << *n->hinweis;
  EXPECT_FALSE(api.store().aufgabe(ich, *aufgabe).value());
  EXPECT_FALSE(api.store().notiz(ich, *notiz).value());
}

TEST_F(PimUeberEws, AufgabeInNeuenOrdnerVerschieben) {
  auto ordner = api.aufgabenordner_anlegen(std::nullopt, "Projekte");
  ASSERT_EQ(fehlertext(ordner), "ok");
  EXPECT_EQ(ordner->konto, ich);
  EXPECT_EQ(ordner->name, "Projekte");
  ASSERT_EQ(api.store().aufgabenordner(ich).value().size(), 1u);

  auto id = api.aufgabe_speichern(std::nullopt, {.titel = "Bericht"}, juni);
  ASSERT_EQ(fehlertext(id), "ok");
  auto neu = api.aufgabe_ablegen(std::nullopt, *id, ordner->id);
  ASSERT_EQ(fehlertext(neu), "ok");
  auto am_server = u.server.nachricht(*neu);
  ASSERT_TRUE(am_server);
  EXPECT_EQ(am_server->ordner, ordner->id);
  auto gespeichert = api.store().aufgabe(ich, *neu).value();
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->collection.text(), ordner->id);

  // The server keeps a folder that still holds a task, and so does the store.
  EXPECT_EQ(fehlertext(api.aufgabenordner_entfernen(std::nullopt, ordner->id)),
            "Postfach: Der Ordner ist nicht leer — es liegt noch 1 Aufgabe darin. Raeume ihn erst leer.");
  EXPECT_EQ(api.store().aufgabenordner(ich).value().size(), 1u);
  ASSERT_TRUE(api.aufgabe_entfernen(std::nullopt, *neu).value());
  ASSERT_EQ(fehlertext(api.aufgabenordner_entfernen(std::nullopt, ordner->id)), "ok");
  EXPECT_TRUE(api.store().aufgabenordner(ich).value().empty());
}

TEST_F(PimUeberEws, KontaktAnlegenUndEntfernen) {
  auto id = api.kontakt_speichern(std::nullopt,
                                  {.name = "Eva Beispiel", .adressen = {"eva@example.org"}, .firma = "Beispiel AG"});
  ASSERT_EQ(fehlertext(id), "ok");
  ASSERT_TRUE(u.server.nachricht(*id));
  auto gespeichert = api.store().kontakt(ich, *id).value();
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->display_name, "Eva Beispiel");
  EXPECT_EQ(api.store().kontakt_zu_adresse(ich, "EVA@example.org").value()->id.text(), *id);

  ASSERT_EQ(fehlertext(api.kontakt_entfernen(std::nullopt, *id)), "ok");
  EXPECT_FALSE(u.server.nachricht(*id));
  EXPECT_FALSE(api.store().kontakt(ich, *id).value());
}

// What the calendar shows of a series right after a save or a deletion, without a mirror in between: every date the
// server expands the series to, and none it dropped.
TEST_F(PimUeberEws, SerieStehtNachSpeichernUndLoeschenSofortRichtigImSpeicher) {
  constexpr std::int64_t tag = 86'400'000;
  constexpr std::int64_t woche = 7 * tag;
  const std::int64_t beginn = (korbel_basis::now_ms() / tag + 3) * tag + 9 * 3'600'000;
  const auto termine = [&] {
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> r;
    const auto zeilen = api.store().termine_zwischen(ich, beginn - woche, beginn + 20 * woche).value();
    for (const auto& t : zeilen) r.emplace_back(t.beginn_ms, sicht::serienmaster(t));
    return r;
  };
  const auto daten = [&](std::string_view master, int n) {
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> r;
    for (int i = 0; i < n; ++i) r.emplace_back(beginn + i * woche, std::string(master));
    return r;
  };
  TerminEingabe e{
      .titel = "Wochenrunde", .beginnMs = beginn, .endeMs = beginn + 3'600'000, .serie = "FREQ=WEEKLY;COUNT=4"};
  auto id = api.termin_speichern(std::nullopt, e);
  ASSERT_EQ(fehlertext(id), "ok");
  EXPECT_EQ(termine(), daten(*id, 4));

  // The master, as the calendar opens it for "the whole series", changed to two dates.
  e.id = *id;
  e.serie = "FREQ=WEEKLY;COUNT=2";
  auto geaendert = api.termin_speichern(std::nullopt, e);
  ASSERT_EQ(fehlertext(geaendert), "ok");
  EXPECT_EQ(termine(), daten(*id, 2));

  // Deleting one date leaves the other; deleting the series takes all.
  auto e2 = api.store().termine_zwischen(ich, beginn + woche, beginn + woche + 1).value();
  ASSERT_EQ(e2.size(), 1u);
  ASSERT_EQ(fehlertext(api.termin_entfernen(std::nullopt, e2[0].id.text())), "ok");
  EXPECT_EQ(termine(), daten(*id, 1));
  ASSERT_EQ(fehlertext(api.termin_entfernen(std::nullopt, *id)), "ok");
  EXPECT_TRUE(termine().empty());
}

// The response message of a GetItem answer that names `id`, rewritten by `f`; the answer unchanged without one.
std::string meldung_umformen(std::string antwort, const std::string& id, const std::function<void(std::string&)>& f) {
  const auto pos = antwort.find("Id=\"" + id + "\"");
  if (pos == std::string::npos) return antwort;
  const auto anfang = antwort.rfind("<m:GetItemResponseMessage", pos);
  const auto ende = antwort.find("</m:GetItemResponseMessage>", pos);
  if (anfang == std::string::npos || ende == std::string::npos) return antwort;
  std::string teil = antwort.substr(anfang, ende - anfang);
  f(teil);
  return antwort.replace(anfang, ende - anfang, teil);
}

// A calendar entry or contact the server answers under another id is not the one asked for: the stored one stays,
// nothing is stored under the other id, and the run says so.
TEST_F(PimUeberEws, EinUnterFremderKennungGeliefertesStueckErsetztDasGespeicherteNicht) {
  enum class Art { termin, kontakt };
  for (const Art art : {Art::termin, Art::kontakt}) {
    SCOPED_TRACE(art == Art::termin ? "Termin" : "Kontakt");
    Umgebung v;
    Api eigen = [&] {
      auto a = Api::mit_backend(std::nullopt, std::make_unique<korbel_core::backend::Geteilt>(v.backend), ich, ich);
      if (!a) std::abort();
      return std::move(*a);
    }();
    auto id =
        art == Art::termin
            ? eigen.termin_speichern(std::nullopt, {.titel = "Planung", .beginnMs = juni, .endeMs = juni + 3'600'000})
            : eigen.kontakt_speichern(std::nullopt, {.name = "Eva Beispiel", .adressen = {"eva@example.org"}});
    ASSERT_EQ(fehlertext(id), "ok");
    const auto gespeichert = [&](const std::string& k) {
      return art == Art::termin ? eigen.store().termin(ich, k).value().has_value()
                                : eigen.store().kontakt(ich, k).value().has_value();
    };
    ASSERT_TRUE(gespeichert(*id));
    v.server.antwort_umformen(
        "GetItem",
        [&](std::string antwort) {
          return meldung_umformen(std::move(antwort), *id, [&](std::string& teil) {
            const std::string alt = "Id=\"" + *id + "\"";
            teil.replace(teil.find(alt), alt.size(), "Id=\"AAMkFremd\"");
          });
        },
        100);

    const auto lauf = eigen.sync_zubehoer(std::nullopt, juni);
    ASSERT_EQ(fehlertext(lauf), "ok");
    EXPECT_TRUE(gespeichert(*id));
    EXPECT_FALSE(gespeichert("AAMkFremd"));
    const std::string wo = art == Art::termin ? "Termine" : "Adressbuch";
    ASSERT_EQ(lauf->klagen.size(), 1u);
    EXPECT_TRUE(lauf->klagen[0].starts_with(wo)) << lauf->klagen[0];
    // A contact listing says besides that it is incomplete.
    const std::string_view unvollstaendig =
        art == Art::termin ? "" : "Kontaktabruf unvollständig; vorhandene Kontakte bleiben erhalten. ";
    EXPECT_NE(
        lauf->klagen[0].find(fmt::format("Ein Eintrag kam nicht lesbar an und bleibt, wie er gespeichert ist. {}Der "
                                         "Server hat statt des Eintrags einen anderen geliefert.",
                                         unvollstaendig)),
        std::string::npos)
        << lauf->klagen[0];
  }
}

// An entry moved to another folder of its kind between the listing that names it and its fetch (it gets a new id
// there) arrives within two rounds, once, under the id the server gives it now; the old id leaves.
TEST_F(PimUeberEws, EinZwischenListeUndAbrufVerschobenerEintragKommtEinmalAn) {
  enum class Art { kontakt, aufgabe };
  for (const Art art : {Art::kontakt, Art::aufgabe}) {
    SCOPED_TRACE(art == Art::kontakt ? "Kontakt" : "Aufgabe");
    Umgebung v;
    Api eigen = [&] {
      auto a = Api::mit_backend(std::nullopt, std::make_unique<korbel_core::backend::Geteilt>(v.backend), ich, ich);
      if (!a) std::abort();
      return std::move(*a);
    }();
    const std::string rolle = art == Art::kontakt ? "contacts" : "tasks";
    const std::string ziel = v.server.ordner_anlegen(v.server.ordner_id(rolle), "Woanders",
                                                     art == Art::kontakt ? "IPF.Contact" : "IPF.Task");
    std::string id;
    if (art == Art::kontakt) {
      korbel_testing::FakeNachricht n;
      n.kontakt.emplace();
      n.kontakt->anzeigename = "Eva Beispiel";
      n.kontakt->datei_als = "Eva Beispiel";
      id = v.server.kontakt_ablegen(std::move(n));
    } else {
      id = v.server.nachricht_ablegen(v.server.ordner_id(rolle),
                                      korbel_ews::backend::test::fake_aufgabe("Eva Beispiel"), false);
    }
    const auto hier = [&] {
      std::vector<std::string> ids;
      if (art == Art::kontakt) {
        const auto liste = eigen.store().kontakte_in(ich, std::nullopt).value();
        for (const auto& k : liste) {
          if (k.display_name == "Eva Beispiel") ids.push_back(k.id.text());
        }
      } else {
        const auto liste = eigen.store().aufgaben(ich, 100).value();
        for (const auto& t : liste) {
          if (t.title == "Eva Beispiel") ids.push_back(t.id.text());
        }
      }
      return ids;
    };
    ASSERT_EQ(fehlertext(eigen.sync_zubehoer(std::nullopt, juni)), "ok");
    ASSERT_EQ(hier(), std::vector<std::string>{id});

    v.server.nach_auflistung_verschieben("FindItem", id, ziel);
    ASSERT_EQ(fehlertext(eigen.sync_zubehoer(std::nullopt, juni + 1)), "ok");
    ASSERT_EQ(fehlertext(eigen.sync_zubehoer(std::nullopt, juni + 2)), "ok");
    const auto dort = v.server.nachrichten(ziel);
    ASSERT_EQ(dort.size(), 1u);
    EXPECT_NE(dort[0].id, id);
    EXPECT_EQ(hier(), std::vector<std::string>{dort[0].id});
  }
}

// An entry the server lists but never hands out says so in words that are true of it: a stored one stays as it is
// stored, one never stored is missing until the server hands it out.
TEST_F(PimUeberEws, EinNieGespeicherterUnlesbarerEintragBleibtNichtWieGespeichert) {
  auto da = api.aufgabe_speichern(std::nullopt, {.titel = "Gespeichert"}, juni);
  auto nie = api.aufgabe_speichern(std::nullopt, {.titel = "Nie gesehen"}, juni);
  ASSERT_EQ(fehlertext(da), "ok");
  ASSERT_EQ(fehlertext(nie), "ok");
  ASSERT_TRUE(api.store().aufgabe_loeschen(ich, *nie));
  u.server.element_fehler(*da, "ErrorItemCorrupt");
  u.server.element_fehler(*nie, "ErrorItemCorrupt");

  const auto lauf = api.sync_zubehoer(std::nullopt, juni);
  ASSERT_EQ(fehlertext(lauf), "ok");
  const std::string grund = "Der Server gibt den Eintrag nicht heraus.\n\nAntwort des Servers: ErrorItemCorrupt";
  EXPECT_EQ(lauf->klagen,
            (std::vector<std::string>{
                "Aufgaben: Ein Eintrag kam nicht lesbar an und bleibt, wie er gespeichert ist. " + grund,
                "Aufgaben: Ein Eintrag kam nicht lesbar an und fehlt hier, bis der Server ihn herausgibt; jeder "
                "Abgleich fragt ihn wieder an. " +
                    grund}));
  EXPECT_TRUE(api.store().aufgabe(ich, *da).value());
  EXPECT_FALSE(api.store().aufgabe(ich, *nie).value());

  u.server.element_fehler(*nie, "");
  u.server.element_fehler(*da, "");
  EXPECT_TRUE(api.sync_zubehoer(std::nullopt, juni).value().klagen.empty());
  EXPECT_TRUE(api.store().aufgabe(ich, *nie).value());
}

}  // namespace
}  // namespace korbel_app::api
