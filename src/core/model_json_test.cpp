#include "core/model_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace korbel_core::model {
namespace {

std::string ergebnis_text(const auto& r) { return r ? std::string("ok") : r.error().text(); }

struct Fall {
  std::string eingabe;
  std::function<std::string(std::string_view)> lesen;
  std::string erwartet;
};

TEST(ModelJson, LeserFallTabelle) {
  auto address = [](std::string_view t) { return ergebnis_text(address_aus_json(t)); };
  auto attachment = [](std::string_view t) { return ergebnis_text(attachment_aus_json(t)); };
  auto antwort = [](std::string_view t) { return ergebnis_text(antwort_aus_json(t)); };
  auto anschrift = [](std::string_view t) { return ergebnis_text(anschrift_aus_json(t)); };
  auto art = [](std::string_view t) { return ergebnis_text(anschriftsart_aus_json(t)); };
  const std::vector<Fall> faelle = {
      {R"({"email":"a@b.de"})", address, "ok"},
      {R"({"name":null,"email":"a@b.de"})", address, "ok"},
      {R"({"email":"a@b.de","x":[1,[2,{"y":null}]]})", address, "ok"},
      {R"(["Anna","a@b.de"])", address, "ok"},
      {R"({"name":"Anna"})", address, "missing field `email` at line 1 column 15"},
      {R"({"email":"a@b.de","email":"c@d.de"})", address, "duplicate field `email` at line 1 column 25"},
      {R"(["a@b.de"])", address, "invalid length 1, expected struct Address with 2 elements at line 1 column 10"},
      {R"(["A","a@b.de","x"])", address, "trailing characters at line 1 column 15"},
      {R"("a@b.de")", address, "invalid type: string \"a@b.de\", expected struct Address at line 1 column 8"},
      {R"({"id":"1","filename":"a.pdf","mime_type":"application/pdf"})", attachment,
       "missing field `size` at line 1 column 59"},
      {R"(["1","a.pdf","application/pdf",42])", attachment, "ok"},
      {R"(["1","a.pdf","application/pdf"])", attachment,
       "invalid length 3, expected struct Attachment with 4 elements at line 1 column 31"},
      {R"({"id":"1","filename":"a","mime_type":"b","size":-1})", attachment,
       "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {R"("allen_geantwortet")", antwort, "ok"},
      {R"({"weitergeleitet":null})", antwort, "ok"},
      {R"("allen")", antwort,
       "unknown variant `allen`, expected one of `keine`, `geantwortet`, `allen_geantwortet`, `weitergeleitet` at "
       "line 1 column 7"},
      {"{}", anschrift, "ok"},
      {"[]", anschrift, "ok"},
      {R"(["privat","Weg 1"])", anschrift, "ok"},
      {R"(["privat","a","b","c","d","e","f"])", anschrift, "trailing characters at line 1 column 31"},
      {R"({"art":"geschäftlich"})", anschrift,
       "unknown variant `geschäftlich`, expected one of `geschaeftlich`, `privat`, `sonstige` at line 1 column 22"},
      {R"({"plz":"1","plz":"2"})", anschrift, "duplicate field `plz` at line 1 column 16"},
      {R"({"ort":"Köln","telefon":"0221"})", anschrift, "ok"},
      {R"({"ort":5})", anschrift, "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"("Köln")", anschrift, "invalid type: string \"Köln\", expected struct Anschrift at line 1 column 7"},
      {R"({"art":"privat"} x)", anschrift, "trailing characters at line 1 column 18"},
      {R"("sonstige")", art, "ok"},
      {R"({"privat":null})", art, "ok"},
      {R"("Privat")", art,
       "unknown variant `Privat`, expected one of `geschaeftlich`, `privat`, `sonstige` at line 1 column 8"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.lesen(f.eingabe), f.erwartet) << "Eingabe: " << f.eingabe;
  }
}

TEST(ModelJson, AdresseUndAnhangHinUndZurueck) {
  const std::vector<Address> adressen = {{"Anna \"A\" Ä", "anna@b.de"}, {std::nullopt, "x@y.z"}};
  EXPECT_EQ(address_json(adressen[1]), R"({"name":null,"email":"x@y.z"})");
  EXPECT_EQ(adressen_json(adressen), R"([{"name":"Anna \"A\" Ä","email":"anna@b.de"},{"name":null,"email":"x@y.z"}])");
  EXPECT_EQ(adressen_aus_json(adressen_json(adressen)).value(), adressen);
  EXPECT_EQ(address_aus_json(R"({"email":"a@b.de"})").value(), (Address{std::nullopt, "a@b.de"}));

  const Attachment a{"AAMk=", "Bericht.pdf", "application/pdf", 18446744073709551615ull};
  EXPECT_EQ(attachment_json(a),
            R"({"id":"AAMk=","filename":"Bericht.pdf","mime_type":"application/pdf","size":18446744073709551615})");
  const std::vector<Attachment> anhaenge{a, {}};
  EXPECT_EQ(anhaenge_aus_json(anhaenge_json(anhaenge)).value(), anhaenge);
  EXPECT_EQ(antwort_json(Antwort::weitergeleitet), R"("weitergeleitet")");
  EXPECT_EQ(antwort_aus_json(R"({"weitergeleitet":null})").value(), Antwort::weitergeleitet);
}

TEST(ModelJson, AnschriftTextWertUndVorgaben) {
  const Anschrift a{Anschriftsart::privat, "Hauptstraße 1", "50667", "Köln", "NRW", "DE"};
  const std::string text = anschrift_json(a);
  EXPECT_EQ(text,
            R"({"art":"privat","strasse":"Hauptstraße 1","plz":"50667","ort":"Köln","region":"NRW","land":"DE"})");
  EXPECT_EQ(anschrift_aus_json(text).value(), a);
  EXPECT_EQ(anschrift_wert(a).dump(), text);

  const auto leer = anschrift_aus_json("{}").value();
  EXPECT_EQ(leer, Anschrift{});
  EXPECT_EQ(leer.art, Anschriftsart::geschaeftlich);
  EXPECT_TRUE(leer.ist_leer());
  EXPECT_FALSE(Anschrift(leer).gefuellt().has_value());

  EXPECT_EQ(anschrift_aus_wert(nlohmann::json::parse(R"({"land":"AT","art":"sonstige","x":{}})")).value(),
            (Anschrift{.art = Anschriftsart::sonstige, .land = "AT"}));
  auto falsch = anschrift_aus_wert(nlohmann::json::array({1}));
  ASSERT_FALSE(falsch.has_value());
  EXPECT_EQ(falsch.error().text(), "expected value");
  EXPECT_EQ(anschriftsart_aus_wert(nlohmann::json("privat")).value(), Anschriftsart::privat);
}

TEST(ModelJson, WerteVonKontaktAufgabeNotiz) {
  Contact c{.id = ids::ItemId("K1"),
            .account = ids::AccountId("konto"),
            .display_name = "Anna",
            .emails = {"a@b.de"},
            .extensions = {{"z", "1"}, {"a", "2"}}};
  EXPECT_EQ(contact_wert(c).dump(),
            R"({"id":"K1","account":"konto","collection":"","display_name":"Anna","emails":["a@b.de"],"phones":[],)"
            R"("organization":null,"address":null,"extensions":{"a":"2","z":"1"}})");
  c.address = Anschrift{.ort = "Bonn"};
  c.organization = "Firma";
  EXPECT_EQ(contact_wert(c)["address"]["ort"], "Bonn");
  EXPECT_EQ(contact_aus_wert(contact_wert(c)).value(), c);

  Task t{.id = ids::TaskId("T1"), .account = ids::AccountId("konto"), .title = "Zahlen"};
  EXPECT_EQ(task_wert(t).dump(),
            R"({"id":"T1","account":"konto","title":"Zahlen","due_at":null,"completed":false,"source_message":null,)"
            R"("collection":"","extensions":{}})");
  t.due_at = -5;
  t.source_message = ids::ItemId("M1");
  EXPECT_EQ(task_wert(t)["due_at"], -5);
  EXPECT_EQ(task_aus_wert(task_wert(t)).value(), t);

  const Note n{ids::ItemId("N1"), ids::AccountId("k"), ids::CollectionId("c"), "T", "B", "", 1, 2};
  EXPECT_EQ(
      note_wert(n).dump(),
      R"({"id":"N1","account":"k","collection":"c","title":"T","body":"B","html":"","created_at":1,"updated_at":2})");
  EXPECT_EQ(note_aus_wert(note_wert(n)).value(), n);
}

}  // namespace
}  // namespace korbel_core::model
