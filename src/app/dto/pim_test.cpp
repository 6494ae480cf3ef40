#include "app/dto/pim.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korbel_app::dto {
namespace {

namespace km = korbel_core::model;

KontaktDto kontakt() {
  KontaktDto k;
  k.id = "K1";
  k.konto = "ich@firma.de";
  k.name = "Anna \"A\" Berg";
  k.adressen = {"anna@berg.de"};
  k.anschrift = km::Anschrift{};
  k.anrede = "du";
  k.anredeGesetzt = true;
  return k;
}

TEST(PimDto, GoldeneBytes) {
  TerminDto t;
  t.id = "T1";
  t.konto = "ich@firma.de";
  t.titel = "Jour fixe";
  t.beginnMs = 1700000000000;
  t.endeMs = 1700003600000;
  t.teilnehmer = {"Bea", "c@x.de"};
  t.serie = true;
  t.serienMaster = "M1";
  EXPECT_EQ(pim_json(t),
            R"({"id":"T1","konto":"ich@firma.de","titel":"Jour fixe","beginnMs":1700000000000,"endeMs":1700003600000,)"
            R"("ganztaegig":false,"ort":null,"nachricht":null,"organisator":null,"teilnehmer":["Bea","c@x.de"],)"
            R"("serie":true,"serienMaster":"M1","wiederholung":null,"hinweis":null})");
  t.ganztaegig = true;
  t.ort = "Raum 1";
  t.nachricht = "";
  t.organisator = "Chef";
  t.teilnehmer.clear();
  t.serienMaster.reset();
  t.wiederholung = "FREQ=WEEKLY";
  t.hinweis = "Nur ein Teil der Teilnehmer ist gespeichert — 4.994 von 6.000.";
  EXPECT_EQ(pim_json(t),
            R"({"id":"T1","konto":"ich@firma.de","titel":"Jour fixe","beginnMs":1700000000000,"endeMs":1700003600000,)"
            R"("ganztaegig":true,"ort":"Raum 1","nachricht":"","organisator":"Chef","teilnehmer":[],)"
            R"("serie":true,"serienMaster":null,"wiederholung":"FREQ=WEEKLY",)"
            R"("hinweis":"Nur ein Teil der Teilnehmer ist gespeichert — 4.994 von 6.000."})");

  auto k = kontakt();
  EXPECT_EQ(pim_json(k),
            R"({"id":"K1","konto":"ich@firma.de","ordner":"","name":"Anna \"A\" Berg","adressen":["anna@berg.de"],)"
            R"("telefone":[],"firma":null,"anschrift":{"art":"geschaeftlich","strasse":"","plz":"","ort":"",)"
            R"("region":"","land":""},"anrede":"du","anredeGesetzt":true,"binIch":false})");
  k.anschrift.reset();
  k.firma = "Berg GmbH";
  k.telefone = {"+49 30 1"};
  k.binIch = true;
  EXPECT_EQ(pim_json(k),
            R"({"id":"K1","konto":"ich@firma.de","ordner":"","name":"Anna \"A\" Berg","adressen":["anna@berg.de"],)"
            R"("telefone":["+49 30 1"],"firma":"Berg GmbH","anschrift":null,"anrede":"du","anredeGesetzt":true,)"
            R"("binIch":true})");

  EXPECT_EQ(pim_json(KontaktordnerDto{"F1", "ich@firma.de", "Kunden", true}),
            R"({"id":"F1","konto":"ich@firma.de","name":"Kunden","standard":true})");
  EXPECT_EQ(pim_json(std::vector<SammelordnerDto>{{"A1", "ich@firma.de", "Aufgaben", false, 18446744073709551615ull}}),
            R"([{"id":"A1","konto":"ich@firma.de","name":"Aufgaben","standard":false,"anzahl":18446744073709551615}])");
  EXPECT_EQ(pim_json(std::vector<SammelordnerDto>{}), "[]");

  EXPECT_EQ(
      pim_json(AufgabeDto{"a1-2", "Angebot", std::nullopt, false, std::nullopt, "", true}),
      R"({"id":"a1-2","titel":"Angebot","faelligMs":null,"erledigt":false,"quelle":null,"ordner":"","nurHier":true})");
  EXPECT_EQ(pim_json(AufgabeDto{"X", "", -5, true, "M9", "O1", false}),
            R"({"id":"X","titel":"","faelligMs":-5,"erledigt":true,"quelle":"M9","ordner":"O1","nurHier":false})");

  EXPECT_EQ(pim_json(NotizDto{"N1", "Ideen", "Zeile 1\nZeile 2", "", 1, 2, "", false}),
            R"({"id":"N1","titel":"Ideen","text":"Zeile 1\nZeile 2","html":"","erstelltMs":1,"geaendertMs":2,)"
            R"("ordner":"","nurHier":false})");
  EXPECT_EQ(pim_json(NotizWegDto{true, std::nullopt}), R"({"weg":true,"hinweis":null})");
  EXPECT_EQ(pim_json(NotizWegDto{false, "Schon weg."}), R"({"weg":false,"hinweis":"Schon weg."})");

  EXPECT_EQ(
      pim_json(KontaktUebernahmeDto{false, kontakt(), {"Telefon +1"}, {}}),
      R"({"angelegt":false,"kontakt":)" + pim_json(kontakt()) + R"(,"ergaenzt":["Telefon +1"],"uebergangen":[]})");

  EXPECT_EQ(pim_json(AbwesenheitDto{"geplant", 10, std::nullopt, "Innen", "Außen", "bekannte"}),
            R"({"stand":"geplant","vonMs":10,"bisMs":null,"innen":"Innen","aussen":"Außen","aussenkreis":"bekannte"})");
  EXPECT_EQ(pim_json(BestandDto{1, 2, 3, 4, 5}),
            R"({"kontakte":1,"termine":2,"aufgabenOffen":3,"aufgabenUeberfaellig":4,"notizen":5})");

  EXPECT_EQ(pim_json(SignaturDto{"Kurz", "<p>A</p>", std::nullopt, true, false}),
            R"({"name":"Kurz","html":"<p>A</p>","konto":null,"standard":true,"standardAntwort":false})");
  EXPECT_EQ(pim_json(SignaturDto{"Lang", "", "ich@firma.de", false, true}),
            R"({"name":"Lang","html":"","konto":"ich@firma.de","standard":false,"standardAntwort":true})");

  SignaturAngabenDto a;
  EXPECT_EQ(
      pim_json(a),
      R"({"name":"","rolle":"","firma":"","email":"","telefon":"","mobil":"","webseite":"","strasse":"",)"
      R"("plz":"","ort":"","pflicht":false,"sitz":"","gericht":"","hrnummer":"","geschaeftsfuehrer":"",)"
      R"("aufsichtsrat":"","ustid":"","farbe":"","logo":"","logoHoehe":0,"logoBreiteNatur":0,"logoHoeheNatur":0})");

  EXPECT_EQ(pim_json(SignaturAbgleichDto{std::nullopt,
                                         {{"name", "Anna", "", Feldlage::neu},
                                          {"email", "a@b.de", "a@b.de", Feldlage::vorhanden},
                                          {"rolle", "Chefin", "", Feldlage::kein}}}),
            R"({"kontakt":null,"felder":[{"schluessel":"name","wert":"Anna","vorhanden":"","lage":"neu"},)"
            R"({"schluessel":"email","wert":"a@b.de","vorhanden":"a@b.de","lage":"vorhanden"},)"
            R"({"schluessel":"rolle","wert":"Chefin","vorhanden":"","lage":"kein"}]})");
  EXPECT_EQ(pim_json(SignaturAbgleichDto{kontakt(), {}}), R"({"kontakt":)" + pim_json(kontakt()) + R"(,"felder":[]})");
}

TEST(PimDto, WerteFuerDieWerkzeugeHabenDieselbenSchluessel) {
  const auto w = json_wert(kontakt());
  EXPECT_EQ(w.dump(), pim_json(kontakt()));
  EXPECT_EQ(json_wert(SammelordnerDto{"A", "k", "n", true, 3}).dump(),
            pim_json(SammelordnerDto{"A", "k", "n", true, 3}));
}

template <class T>
std::string lesen(std::string_view text) {
  auto r = json::aus_text<T>(text);
  return r ? std::string("ok") : r.error().meldung;
}

TEST(PimDto, LeserLehnenAb) {
  struct Fall {
    const char* name;
    std::string (*lesen)(std::string_view);
    std::string text;
    std::string meldung;
  };
  const std::vector<Fall> faelle{
      {"Abwesenheit vollstaendig", lesen<AbwesenheitDto>,
       R"({"stand":"an","innen":"i","aussen":"a","aussenkreis":"alle","neu":{"x":[1]}})", "ok"},
      {"Abwesenheit mit null", lesen<AbwesenheitDto>,
       R"({"stand":"an","vonMs":null,"bisMs":-1,"innen":"i","aussen":"a","aussenkreis":"alle"})", "ok"},
      {"Abwesenheit ohne Kreis", lesen<AbwesenheitDto>, R"({"stand":"an","innen":"i","aussen":"a"})",
       "missing field `aussenkreis`"},
      {"Abwesenheit doppelt", lesen<AbwesenheitDto>,
       R"({"stand":"an","stand":"aus","innen":"i","aussen":"a","aussenkreis":"alle"})", "duplicate field `stand`"},
      {"Abwesenheit Zeit als Text", lesen<AbwesenheitDto>,
       R"({"stand":"an","vonMs":"1","innen":"i","aussen":"a","aussenkreis":"alle"})",
       "invalid type: string \"1\", expected i64"},
      {"Abwesenheit Bruch", lesen<AbwesenheitDto>,
       R"({"stand":"an","vonMs":1.5,"innen":"i","aussen":"a","aussenkreis":"alle"})",
       "invalid type: floating point `1.5`, expected i64"},
      {"Abwesenheit ausserhalb i64", lesen<AbwesenheitDto>,
       R"({"stand":"an","bisMs":9223372036854775808,"innen":"i","aussen":"a","aussenkreis":"alle"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"Abwesenheit innen als Zahl", lesen<AbwesenheitDto>,
       R"({"stand":"an","innen":1,"aussen":"a","aussenkreis":"alle"})", "invalid type: integer `1`, expected a string"},
      {"Abwesenheit als Text", lesen<AbwesenheitDto>, R"("an")",
       "invalid type: string \"an\", expected struct AbwesenheitDto"},
      {"Signatur knapp", lesen<SignaturDto>, R"({"name":"n","html":"h","zusatz":true})", "ok"},
      {"Signatur ohne html", lesen<SignaturDto>, R"({"name":"n"})", "missing field `html`"},
      {"Signatur doppelt", lesen<SignaturDto>, R"({"name":"n","html":"h","standard":true,"standard":false})",
       "duplicate field `standard`"},
      {"Signatur Flag als Zahl", lesen<SignaturDto>, R"({"name":"n","html":"h","standard":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"Signatur konto als Zahl", lesen<SignaturDto>, R"({"name":"n","html":"h","konto":5})",
       "invalid type: integer `5`, expected a string"},
      {"Angaben leer", lesen<SignaturAngabenDto>, "{}", "ok"},
      {"Angaben groesste Zahl", lesen<SignaturAngabenDto>, R"({"logoHoehe":4294967295})", "ok"},
      {"Angaben Zahl zu gross", lesen<SignaturAngabenDto>, R"({"logoHoehe":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"Angaben negativ", lesen<SignaturAngabenDto>, R"({"logoBreiteNatur":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"Angaben Bruch", lesen<SignaturAngabenDto>, R"({"logoHoeheNatur":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {"Angaben Exponent", lesen<SignaturAngabenDto>, R"({"logoHoehe":1e2})",
       "invalid type: floating point `100.0`, expected u32"},
      {"Angaben pflicht als Text", lesen<SignaturAngabenDto>, R"({"pflicht":"ja"})",
       "invalid type: string \"ja\", expected a boolean"},
      {"Angaben farbe null", lesen<SignaturAngabenDto>, R"({"farbe":null})", "invalid type: null, expected a string"},
      {"Angaben doppelt", lesen<SignaturAngabenDto>, R"({"ort":"a","ort":"b"})", "duplicate field `ort`"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.lesen(f.text), f.meldung) << f.name;
}

TEST(PimDto, LesenUndSchreibenGehenHinUndZurueck) {
  SignaturAngabenDto a;
  a.name = "Anna";
  a.pflicht = true;
  a.farbe = "#2563EB";
  a.logoHoehe = 40;
  EXPECT_EQ(json::aus_text<SignaturAngabenDto>(pim_json(a)), a);
  const SignaturDto s{"Kurz", "<p>x</p>", "k@x.de", true, true};
  EXPECT_EQ(json::aus_text<SignaturDto>(pim_json(s)), s);
  const AbwesenheitDto w{"aus", std::nullopt, 7, "i", "a", "niemand"};
  EXPECT_EQ(json::aus_text<AbwesenheitDto>(pim_json(w)), w);
}

}  // namespace
}  // namespace korbel_app::dto
