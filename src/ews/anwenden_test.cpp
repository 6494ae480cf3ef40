// Replaying queued changes, sending at most once, and downloading attachments against the fake Exchange server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ews/ews_test_umgebung.hpp"
#include "testing/fake_backend.hpp"

namespace korbel_ews::backend::test {
namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
using korbel_testing::FakeEws;
using korbel_testing::FakeNachricht;
using korbel_testing::FakeWert;
using korbel_testing::Stoerung;
using M = kb::Mutation;
using R = kb::MutationResult;

std::vector<R> anwenden(EwsBackend& b, std::vector<kb::Mutation> m) { return wert(b.apply(std::move(m))); }

R eins(EwsBackend& b, kb::Mutation m) {
  auto r = anwenden(b, {std::move(m)});
  if (r.size() != 1) {
    ADD_FAILURE() << "nicht genau ein Ergebnis";
    return R{R::Failed{"", false}};
  }
  return r.front();
}

std::string fehltext(const R& r) {
  const auto* f = std::get_if<R::Failed>(&r.wert);
  return f != nullptr ? f->message : "";
}

TEST(EwsAnwenden, MarkierungenKategorienVerschiebenLoeschen) {
  struct Fall {
    const char* titel;
    std::function<void(FakeNachricht&)> vorher;
    std::function<kb::Mutation(const std::string& id, Umgebung& u)> mutation;
    std::function<void(Umgebung& u, const std::string& id, const R& r)> pruefen;
  };
  const auto erw = [](const FakeEws& s, const std::string& id, const char* tag) -> std::optional<FakeWert> {
    const auto n = s.nachricht(id);
    if (!n) return std::nullopt;
    const auto it = n->erweitert.find(tag);
    if (it == n->erweitert.end()) return std::nullopt;
    return it->second;
  };
  const std::vector<Fall> faelle = {
      {"gelesen", [](FakeNachricht&) {},
       [](auto& id, auto&) {
         return M{M::MarkRead{ki::ItemId(id), true}};
       },
       [](Umgebung& u, auto& id, const R& r) {
         EXPECT_TRUE(angewandt(r));
         EXPECT_TRUE(u.server.nachricht(id)->gelesen);
       }},
      {"ungelesen", [](FakeNachricht& n) { n.gelesen = true; },
       [](auto& id, auto&) {
         return M{M::MarkRead{ki::ItemId(id), false}};
       },
       [](Umgebung& u, auto& id, const R&) { EXPECT_FALSE(u.server.nachricht(id)->gelesen); }},
      {"Flagge setzen", [](FakeNachricht&) {},
       [](auto& id, auto&) {
         return M{M::Flag{ki::ItemId(id), true}};
       },
       [&](Umgebung& u, auto& id, const R&) {
         EXPECT_EQ(erw(u.server, id, "0x1090"), (FakeWert{"Integer", "2"}));
       }},
      {"Flagge loeschen statt 0 schreiben",
       [](FakeNachricht& n) {
         n.erweitert["0x1090"] = {"Integer", "2"};
       },
       [](auto& id, auto&) {
         return M{M::Flag{ki::ItemId(id), false}};
       },
       [&](Umgebung& u, auto& id, const R&) { EXPECT_EQ(erw(u.server, id, "0x1090"), std::nullopt); }},
      {"allen geantwortet", [](FakeNachricht&) {},
       [](auto& id, auto&) {
         return M{M::MarkAnswered{ki::ItemId(id), km::Antwort::allen_geantwortet}};
       },
       [&](Umgebung& u, auto& id, const R&) {
         EXPECT_EQ(erw(u.server, id, "0x1081"), (FakeWert{"Integer", "103"}));
       }},
      {"nicht beantwortet loescht",
       [](FakeNachricht& n) {
         n.erweitert["0x1081"] = {"Integer", "104"};
       },
       [](auto& id, auto&) {
         return M{M::MarkAnswered{ki::ItemId(id), km::Antwort::keine}};
       },
       [&](Umgebung& u, auto& id, const R&) { EXPECT_EQ(erw(u.server, id, "0x1081"), std::nullopt); }},
      {"Kategorien in Reihenfolge", [](FakeNachricht&) {},
       [](auto& id, auto&) {
         return M{M::SetCategories{ki::ItemId(id), {"B & C", "A"}}};
       },
       [](Umgebung& u, auto& id, const R&) {
         EXPECT_EQ(u.server.nachricht(id)->kategorien, (std::vector<std::string>{"B & C", "A"}));
       }},
      {"Kategorien leeren", [](FakeNachricht& n) { n.kategorien = {"X"}; },
       [](auto& id, auto&) {
         return M{M::SetCategories{ki::ItemId(id), {}}};
       },
       [](Umgebung& u, auto& id, const R&) { EXPECT_TRUE(u.server.nachricht(id)->kategorien.empty()); }},
      {"verschieben nennt die neue Kennung", [](FakeNachricht&) {},
       [](auto& id, Umgebung& u) {
         return M{M::Move{ki::ItemId(id), ki::FolderId(u.ordner("junkemail"))}};
       },
       [](Umgebung& u, auto&, const R& r) {
         ASSERT_TRUE(angewandt(r));
         const auto neu = std::get<R::Applied>(r.wert).new_id;
         ASSERT_TRUE(neu);
         EXPECT_EQ(u.server.nachricht(*neu)->ordner, u.ordner("junkemail"));
       }},
      {"loeschen verschiebt in den Papierkorb", [](FakeNachricht&) {},
       [](auto& id, auto&) { return M{M::Delete{ki::ItemId(id)}}; },
       [](Umgebung& u, auto&, const R& r) {
         EXPECT_EQ(r, (R{R::Applied{}}));
         EXPECT_EQ(u.server.nachrichten(u.ordner("deleteditems")).size(), 1u);
         EXPECT_TRUE(u.server.nachrichten(u.ordner("inbox")).empty());
       }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.titel);
    Umgebung u;
    auto n = post("x");
    f.vorher(n);
    const std::string id = u.server.nachricht_ablegen(u.ordner("inbox"), n);
    f.pruefen(u, id, eins(*u.backend, f.mutation(id, u)));
  }
}

TEST(EwsAnwenden, EinzelneAblehnungHaeltDieFolgendenNichtAuf) {
  Umgebung u;
  const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("a"));
  const auto r =
      anwenden(*u.backend, {M{M::Move{ki::ItemId("weg"), ki::FolderId(u.ordner("junkemail"))}},
                            M{M::MarkRead{ki::ItemId("auch-weg"), true}}, M{M::MarkRead{ki::ItemId(a), true}}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(angewandt(r[0]));
  EXPECT_TRUE(fehltext(r[0]).find("Verschieben (MoveItem): ") != std::string::npos) << fehltext(r[0]);
  EXPECT_EQ(r[1], (R{R::Failed{"auch-weg ist beim Server nicht (mehr) bekannt.", false}}));
  EXPECT_TRUE(angewandt(r[2]));
  EXPECT_TRUE(u.server.nachricht(a)->gelesen);
}

TEST(EwsAnwenden, UnvollendeteAnfrageBeendetDenAufruf) {
  Umgebung u;
  const std::string a = u.server.nachricht_ablegen(u.ordner("inbox"), post("a"));
  u.server.einspeisen("UpdateItem", Stoerung::http_antwort(503));
  auto r = u.backend->apply({M{M::MarkRead{ki::ItemId(a), true}}, M{M::MarkRead{ki::ItemId(a), true}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ist_voruebergehend());
  EXPECT_EQ(u.anfragen("UpdateItem"), 1u);
}

// ---- sending ----

M senden(const std::string& token, std::string mime = "Subject: Hallo\r\n\r\nText\r\n") {
  return M{M::Send{token, std::move(mime)}};
}

TEST(EwsSenden, SendetMitMarkeUndNurEinmalJeInstanz) {
  Umgebung u;
  EXPECT_EQ(eins(*u.backend, senden("T1")), (R{R::Applied{}}));
  ASSERT_EQ(u.server.gesendet().size(), 1u);
  const auto kopien = u.server.nachrichten(u.ordner("sentitems"));
  ASSERT_EQ(kopien.size(), 1u);
  EXPECT_EQ(kopien[0].erweitert.at("PublicStrings:KORBEL-Sendemarke").wert, "T1");

  u.server.protokoll_leeren();
  EXPECT_EQ(eins(*u.backend, senden("T1")), (R{R::Applied{}}));
  EXPECT_TRUE(u.server.anfragen().empty());
  // Another instance (after a restart) finds the copy through the marker instead.
  EXPECT_EQ(eins(*u.neu_backend(), senden("T1")), (R{R::Applied{}}));
  EXPECT_EQ(u.anfragen("CreateItem"), 0u);
  EXPECT_EQ(u.server.gesendet().size(), 1u);
}

TEST(EwsSenden, VerloreneAntwortFuehrtNichtZuZweitemVersand) {
  for (bool neue_instanz : {false, true}) {
    SCOPED_TRACE(neue_instanz ? "nach Neustart" : "dieselbe Instanz");
    Umgebung u;
    u.server.einspeisen("CreateItem", Stoerung::verlieren());
    auto erst = u.backend->apply({senden("T2")});
    ASSERT_FALSE(erst);
    EXPECT_TRUE(erst.error().ist<korbel_core::error::Network>()) << erst.error().text();
    ASSERT_EQ(u.server.gesendet().size(), 1u);

    auto b = neue_instanz ? u.neu_backend() : u.backend;
    EXPECT_EQ(eins(*b, senden("T2")), (R{R::Applied{}}));
    EXPECT_EQ(eins(*b, senden("T2")), (R{R::Applied{}}));
    EXPECT_EQ(u.server.gesendet().size(), 1u);
    EXPECT_EQ(u.anfragen("CreateItem"), 1u);
  }
}

TEST(EwsSenden, UnlesbareProbeNachFruehererVersuchSendetNichtErneut) {
  const std::vector<std::pair<const char*, Stoerung>> proben = {
      {"Fehlerklasse", Stoerung::antwort("ErrorAccessDenied")},
      {"ohne Antwortmeldung", Stoerung::roh_antwort(200, "<Envelope><Body/></Envelope>")},
  };
  for (const auto& [titel, probe] : proben) {
    SCOPED_TRACE(titel);
    Umgebung u;
    u.server.einspeisen("CreateItem", Stoerung::verlieren());
    ASSERT_FALSE(u.backend->apply({senden("T3")}));
    u.server.einspeisen("FindItem", probe);
    const R r = eins(*u.backend, senden("T3"));
    const auto* f = std::get_if<R::Failed>(&r.wert);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->retryable);
    EXPECT_TRUE(f->nur_gesucht);
    EXPECT_TRUE(f->message.starts_with("Sendeprobe (FindItem): ")) << f->message;
    EXPECT_EQ(u.anfragen("CreateItem"), 1u);
    // Once the probe reads again, the copy sent earlier is found.
    EXPECT_EQ(eins(*u.backend, senden("T3")), (R{R::Applied{}}));
    EXPECT_EQ(u.server.gesendet().size(), 1u);
  }
}

TEST(EwsSenden, ProbeOhneFruehererVersuch) {
  struct Fall {
    const char* titel;
    Stoerung probe;
    bool gesendet;
  };
  const std::vector<Fall> faelle = {
      {"Postfach verweigert die Suche: es wird gesendet", Stoerung::antwort("ErrorAccessDenied"), true},
      {"Netzfehler: nichts geht raus", Stoerung::verlieren(), false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.titel);
    Umgebung u;
    u.server.einspeisen("FindItem", f.probe);
    auto r = u.backend->apply({senden("T4")});
    ASSERT_TRUE(r);
    EXPECT_EQ(angewandt(r->front()), f.gesendet);
    // A probe that failed made no attempt at delivering.
    if (const auto* fehl = std::get_if<R::Failed>(&r->front().wert)) {
      EXPECT_TRUE(fehl->nur_gesucht);
    }
    EXPECT_EQ(u.server.gesendet().size(), f.gesendet ? 1u : 0u);
    // A later replay probes again and sends exactly once in all.
    EXPECT_EQ(eins(*u.backend, senden("T4")), (R{R::Applied{}}));
    EXPECT_EQ(u.server.gesendet().size(), 1u);
  }
}

// The MIME text reaches the server byte for byte, every byte value and every length modulo three included.
TEST(EwsSenden, MimeKommtBytegenauAn) {
  for (const std::size_t rest : {0u, 1u, 2u}) {
    SCOPED_TRACE(rest);
    Umgebung u;
    std::string mime = "Subject: Bytes\r\n\r\n";
    for (int i = 0; i < 3 * 256 + static_cast<int>(rest); ++i) mime.push_back(static_cast<char>(i % 256));
    EXPECT_EQ(eins(*u.backend, senden("T" + std::to_string(rest), mime)), (R{R::Applied{}}));
    ASSERT_EQ(u.server.gesendet().size(), 1u);
    EXPECT_TRUE(u.server.gesendet()[0].mime == mime);
  }
}

TEST(EwsSenden, AbgelehnterVersandIstEinFehlschlag) {
  Umgebung u;
  u.server.einspeisen("CreateItem", Stoerung::antwort("ErrorSendAsDenied"));
  const R r = eins(*u.backend, senden("T5"));
  EXPECT_EQ(r, (R{R::Failed{"Der Server meldet einen Fehler (200): Senden (CreateItem): Senden im Namen von "
                            "nutzer@example.org ist nicht erlaubt (das Recht 'Senden als' fehlt).",
                            false}}));
  EXPECT_TRUE(u.server.gesendet().empty());
}

TEST(EwsSenden, EntwurfWirdAbgelegtUndNichtGeprobt) {
  Umgebung u;
  const R r = eins(*u.backend, M{M::SaveDraft{"D1", "Subject: Entwurf\r\n\r\nText\r\n"}});
  ASSERT_TRUE(angewandt(r));
  const auto id = std::get<R::Applied>(r.wert).new_id;
  ASSERT_TRUE(id);
  EXPECT_EQ(u.server.nachricht(*id)->ordner, u.ordner("drafts"));
  EXPECT_EQ(u.server.nachricht(*id)->betreff, "Entwurf");
  EXPECT_TRUE(u.server.gesendet().empty());
  EXPECT_EQ(u.anfragen("FindItem"), 0u);
  EXPECT_EQ(eins(*u.backend, M{M::SaveDraft{"D1", "egal"}}), (R{R::Applied{}}));
  EXPECT_EQ(u.server.nachrichten(u.ordner("drafts")).size(), 1u);
}

// The word that a delivery may reach the server comes after the probe, right before CreateItem leaves: a probe
// that fails never gives it, and a delivery kept back at that word sends nothing.
TEST(EwsSenden, AbsendenWirdErstNachDerProbeGemeldet) {
  Umgebung u;
  auto zeuge = std::make_shared<korbel_testing::Absendezeuge>();
  std::size_t zugestellt_vorher = 0;
  zeuge->dabei = [&] {
    EXPECT_GE(u.anfragen("FindItem"), 1u);
    EXPECT_EQ(u.anfragen("CreateItem"), zugestellt_vorher);
  };
  const auto gemeldet = [&](M m) {
    m.absendemelder = zeuge;
    return m;
  };
  u.server.einspeisen("FindItem", Stoerung::http_antwort(503));
  const R r = eins(*u.backend, gemeldet(senden("T8")));
  EXPECT_FALSE(angewandt(r));
  EXPECT_EQ(zeuge->gemeldet, 0);

  zeuge->lassen = false;
  EXPECT_FALSE(u.backend->apply({gemeldet(senden("T8"))}));
  EXPECT_EQ(zeuge->gemeldet, 1);
  EXPECT_EQ(u.anfragen("CreateItem"), 0u);
  EXPECT_TRUE(u.server.gesendet().empty());

  zeuge->lassen = true;
  EXPECT_EQ(eins(*u.backend, gemeldet(senden("T8"))), (R{R::Applied{}}));
  EXPECT_EQ(zeuge->gemeldet, 2);
  EXPECT_EQ(u.server.gesendet().size(), 1u);
  zugestellt_vorher = 1;
  const R entwurf = eins(*u.backend, gemeldet(M{M::SaveDraft{"D9", "Subject: Entwurf\r\n\r\nText\r\n"}}));
  EXPECT_TRUE(angewandt(entwurf));
  EXPECT_EQ(zeuge->gemeldet, 3);
}

M nach_versuch(M m) {
  m.frueher_versucht = true;
  return m;
}

// After a restart only the outbox row remembers the uncertain attempt: a probe that cannot answer (a busy server
// inside an HTTP 200) must then make the entry wait, never deliver a second copy.
TEST(EwsSenden, NachNeustartSendetEineUnbeantworteteProbeNichtErneut) {
  Umgebung u;
  u.server.einspeisen("CreateItem", Stoerung::verlieren());
  ASSERT_FALSE(u.backend->apply({senden("T6")}));
  auto b = u.neu_backend();
  u.server.einspeisen("FindItem", Stoerung::beschaeftigt(500));
  const R r = eins(*b, nach_versuch(senden("T6")));
  const auto* f = std::get_if<R::Failed>(&r.wert);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->retryable);
  EXPECT_TRUE(f->message.starts_with("Sendeprobe (FindItem): ")) << f->message;
  EXPECT_EQ(u.anfragen("CreateItem"), 1u);
  EXPECT_EQ(eins(*b, nach_versuch(senden("T6"))), (R{R::Applied{}}));
  EXPECT_EQ(u.server.gesendet().size(), 1u);
}

// A draft whose answer was lost is looked for by its token before it is stored again.
TEST(EwsSenden, EntwurfNachVerlorenerAntwortWirdNichtVerdoppelt) {
  for (bool neue_instanz : {false, true}) {
    SCOPED_TRACE(neue_instanz ? "nach Neustart" : "dieselbe Instanz");
    Umgebung u;
    u.server.einspeisen("CreateItem", Stoerung::verlieren());
    ASSERT_FALSE(u.backend->apply({M{M::SaveDraft{"D2", "Subject: Entwurf\r\n\r\nText\r\n"}}}));
    const auto abgelegt = u.server.nachrichten(u.ordner("drafts"));
    ASSERT_EQ(abgelegt.size(), 1u);

    auto b = neue_instanz ? u.neu_backend() : u.backend;
    M nochmal{M::SaveDraft{"D2", "Subject: Entwurf\r\n\r\nText\r\n"}};
    if (neue_instanz) nochmal = nach_versuch(std::move(nochmal));
    u.server.einspeisen("FindItem", Stoerung::beschaeftigt(500));
    const R warten = eins(*b, nochmal);
    ASSERT_FALSE(angewandt(warten));
    EXPECT_TRUE(std::get<R::Failed>(warten.wert).retryable);
    EXPECT_TRUE(std::get<R::Failed>(warten.wert).nur_gesucht);
    EXPECT_TRUE(fehltext(warten).starts_with("Entwurfsprobe (FindItem): ")) << fehltext(warten);

    const R r = eins(*b, nochmal);
    ASSERT_TRUE(angewandt(r));
    EXPECT_EQ(std::get<R::Applied>(r.wert).new_id, std::optional<std::string>(abgelegt[0].id));
    EXPECT_EQ(u.server.nachrichten(u.ordner("drafts")).size(), 1u);
    EXPECT_EQ(u.anfragen("CreateItem"), 1u);
  }
}

// After an uncertain attempt the copy is looked for in every folder: a sent copy or a draft the user moved to
// Deleted Items still counts. A mail found nowhere waits for the user's word; once given, it goes out.
TEST(EwsSenden, TiefeProbeUndRueckfrage) {
  Umgebung u;
  u.server.einspeisen("CreateItem", Stoerung::verlieren());
  ASSERT_FALSE(u.backend->apply({senden("T7")}));
  const std::string kopie = u.server.nachrichten(u.ordner("sentitems")).at(0).id;
  const std::string weg = u.server.nachricht_verschieben(kopie, u.ordner("deleteditems"));
  ASSERT_FALSE(weg.empty());

  EXPECT_EQ(eins(*u.neu_backend(), nach_versuch(senden("T7"))), (R{R::Applied{}}));
  ASSERT_TRUE(u.server.nachricht_loeschen(weg));
  const R frage = eins(*u.neu_backend(), nach_versuch(senden("T7")));
  EXPECT_EQ(frage, (R{R::Failed{std::string(kb::rueckfrage_senden), false, true}}));
  EXPECT_EQ(u.server.gesendet().size(), 1u);
  EXPECT_EQ(eins(*u.neu_backend(), senden("T7")), (R{R::Applied{}}));
  EXPECT_EQ(u.server.gesendet().size(), 2u);

  u.server.einspeisen("CreateItem", Stoerung::verlieren());
  ASSERT_FALSE(u.backend->apply({M{M::SaveDraft{"D3", "Subject: Alt\r\n\r\nText\r\n"}}}));
  const std::string entwurf = u.server.nachrichten(u.ordner("drafts")).at(0).id;
  const std::string ersetzt = u.server.nachricht_verschieben(entwurf, u.ordner("deleteditems"));
  const R gefunden = eins(*u.neu_backend(), nach_versuch(M{M::SaveDraft{"D3", "Subject: Alt\r\n\r\nText\r\n"}}));
  EXPECT_EQ(gefunden, (R{R::Applied{ersetzt}}));
  EXPECT_TRUE(u.server.nachrichten(u.ordner("drafts")).empty());
}

// A move or deletion the server carried out before its answer was lost: "not found" at the source means done,
// but only after such an earlier attempt.
TEST(EwsAnwenden, NichtGefundenNachFruehererVersuchIstErledigt) {
  const std::vector<std::pair<const char*, std::function<M(const std::string&, Umgebung&)>>> faelle = {
      {"verschieben",
       [](const std::string& id, Umgebung& u) {
         return M{M::Move{ki::ItemId(id), ki::FolderId(u.ordner("junkemail"))}};
       }},
      {"loeschen", [](const std::string& id, Umgebung&) { return M{M::Delete{ki::ItemId(id)}}; }},
  };
  for (const auto& [titel, mutation] : faelle) {
    SCOPED_TRACE(titel);
    Umgebung u;
    const std::string id = u.server.nachricht_ablegen(u.ordner("inbox"), post("x"));
    u.server.einspeisen(titel == std::string("verschieben") ? "MoveItem" : "DeleteItem", Stoerung::verlieren());
    ASSERT_FALSE(u.backend->apply({mutation(id, u)}));
    ASSERT_TRUE(u.server.nachrichten(u.ordner("inbox")).empty());

    EXPECT_FALSE(angewandt(eins(*u.backend, mutation(id, u))));
    EXPECT_EQ(eins(*u.neu_backend(), nach_versuch(mutation(id, u))), (R{R::Applied{}}));
    // Any other refusal stays a failure.
    const std::string da = u.server.nachricht_ablegen(u.ordner("inbox"), post("y"));
    EXPECT_FALSE(angewandt(eins(*u.backend, nach_versuch(M{M::Move{ki::ItemId(da), ki::FolderId("kein-ordner")}}))));
  }
}

// A move confirmed only by its absence names the message's new id, found in the target by its Message-ID; a
// lookup that fails leaves the move unconfirmed, to be tried again.
TEST(EwsAnwenden, VerschiebungOhneAntwortFindetDieNeueId) {
  Umgebung u;
  auto n = post("Angebot");
  n.internet_id = "<angebot-7@firma.example>";
  const std::string id = u.server.nachricht_ablegen(u.ordner("inbox"), n);
  const std::string archiv = u.ordner("junkemail");
  const auto verschieben = [&](std::optional<std::string> kennung) {
    return nach_versuch(M{M::Move{ki::ItemId(id), ki::FolderId(archiv), std::move(kennung)}});
  };
  u.server.einspeisen("MoveItem", Stoerung::verlieren());
  ASSERT_FALSE(u.backend->apply({verschieben(n.internet_id)}));
  const auto dort = u.server.nachrichten(archiv);
  ASSERT_EQ(dort.size(), 1u);

  u.server.einspeisen("FindItem", Stoerung::beschaeftigt(10));
  EXPECT_FALSE(u.neu_backend()->apply({verschieben(n.internet_id)}));
  EXPECT_EQ(eins(*u.neu_backend(), verschieben(n.internet_id)), (R{R::Applied{dort[0].id}}));
  // Not in the target (moved on since) or no Message-ID known: applied, without a new id.
  EXPECT_EQ(eins(*u.neu_backend(), verschieben("<anderswo@firma.example>")), (R{R::Applied{}}));
  EXPECT_EQ(eins(*u.neu_backend(), verschieben(std::nullopt)), (R{R::Applied{}}));
}

// ---- attachments ----

std::string anhangantwort(const std::string& inhalt) {
  return R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
         R"(<s:Body><m:GetAttachmentResponse xmlns:m="urn:m" xmlns:t="urn:t"><m:ResponseMessages>)"
         R"(<m:GetAttachmentResponseMessage ResponseClass="Success"><m:Attachments><t:FileAttachment>)" +
         inhalt +
         "</t:FileAttachment></m:Attachments></m:GetAttachmentResponseMessage></m:ResponseMessages>"
         "</m:GetAttachmentResponse></s:Body></s:Envelope>";
}

TEST(EwsAnhang, LaedtInhaltUndTyp) {
  Umgebung u;
  auto n = post("mit Anhang");
  korbel_testing::FakeAnhang a;
  a.name = "a.bin";
  a.content_type = "application/x-test";
  a.inhalt = std::string("\0\x01\xff", 3);
  n.anhaenge = {a};
  const std::string id = u.server.nachricht_ablegen(u.ordner("inbox"), n);
  const std::string anhang_id = u.server.nachricht(id)->anhaenge.at(0).id;
  EXPECT_EQ(wert(u.backend->attachment(ki::ItemId(id), anhang_id)),
            (kb::Anhanginhalt{"application/x-test", std::string("\0\x01\xff", 3)}));
}

TEST(EwsAnhang, Antworten) {
  struct Fall {
    const char* titel;
    Stoerung antwort;
    kb::Ergebnis<kb::Anhanginhalt> erwartet;
  };
  const auto protokoll = [](std::string t) {
    return std::unexpected(korbel_core::error::Error::protocol(std::move(t)));
  };
  const std::vector<Fall> faelle = {
      {"ueber Zeilen gebrochen, ohne Typ",
       Stoerung::roh_antwort(200, anhangantwort("<t:Content>SGFs\r\n bG8=\n</t:Content>")),
       kb::Anhanginhalt{"application/octet-stream", "Hallo"}},
      {"kein Base64", Stoerung::roh_antwort(200, anhangantwort("<t:Content>SGFs-bG8=</t:Content>")),
       protokoll("Anhang (GetAttachment): Der Inhalt ist kein lesbares Base64.")},
      {"ohne Inhalt", Stoerung::roh_antwort(200, anhangantwort("<t:Name>x</t:Name>")),
       protokoll("Anhang (GetAttachment): Der Server hat keinen Inhalt geliefert.")},
      {"ohne Antwortmeldung", Stoerung::roh_antwort(200, "<Envelope/>"),
       protokoll("Anhang (GetAttachment): keine Antwortmeldung")},
      {"nicht gefunden", Stoerung::antwort("ErrorItemNotFound"),
       std::unexpected(korbel_core::error::Error::not_found("Anhang (GetAttachment): ErrorItemNotFound"))},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    u.server.einspeisen("GetAttachment", f.antwort);
    EXPECT_EQ(u.backend->attachment(ki::ItemId("egal"), "A1"), f.erwartet) << f.titel;
  }
}

}  // namespace
}  // namespace korbel_ews::backend::test
