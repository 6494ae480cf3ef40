// Connection rules with their exact messages, the base address, schemas and arguments, the fingerprint and the
// preparation of a call; the schema validator against the JSON Schema test suite.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/anbindungen.hpp"
#include "app/anbindungen/testhilfe.hpp"

namespace ab = korbel_app::anbindungen;
using nlohmann::json;

namespace {

ab::Quellen quellen(std::string liste, std::string text, std::string titel = "") {
  ab::Quellen q;
  q.liste = std::move(liste);
  q.text = std::move(text);
  q.titel = std::move(titel);
  return q;
}

ab::Verbindung basis() { return ab::testhilfe::lesende_verbindung("https://crm.example.com/api"); }

ab::Verbindung mcp_basis() {
  auto v = basis();
  v.protokoll = ab::Protokoll::Mcp;
  v.werkzeuge[0].remoteName = "suchen";
  v.werkzeuge[0].remoteStand = std::string(64, 'a');
  return v;
}

struct Fall {
  const char* was;
  std::function<void(ab::Verbindung&)> aendern;
  const char* meldung;  // nullptr: passes
};

constexpr const char* kIdentitaet =
    "Anbindung braucht eine eindeutige Kennung (a–z, 0–9, _) und einen Namen; höchstens 128 Werkzeuge.";
constexpr const char* kVoll = "Bitte eine vollständige HTTP(S)-Basisadresse eingeben.";
constexpr const char* kZusatz = "Zugangsdaten, Parameter und Fragmente gehören nicht in die Basisadresse.";
constexpr const char* kHttps = "Bitte HTTPS verwenden oder HTTP im eigenen Netz ausdrücklich erlauben.";
constexpr const char* kHeaderLang = "Als Schlüsselheader ist Authorization, API-Key oder ein X-Header zulässig.";
constexpr const char* kWerkzeug = "Werkzeuge brauchen eindeutige Kennungen und eine Beschreibung.";
constexpr const char* kMethode = "HTTP-Methode oder Wirkung des Werkzeugs ist ungültig.";
constexpr const char* kPfad = "Werkzeugpfade bleiben unter der Basisadresse, ohne URL-Parameter oder Pfadausbrüche.";
constexpr const char* kMcp = "Ein MCP-Werkzeug braucht seinen ursprünglichen Werkzeugnamen.";

auto url(const char* u, bool erlaubt = false) {
  return [=](ab::Verbindung& v) {
    v.basisUrl = u;
    v.httpErlaubt = erlaubt;
  };
}
auto werkzeug(std::function<void(ab::Werkzeug&)> f) {
  return [=](ab::Verbindung& v) { f(v.werkzeuge[0]); };
}

TEST(Verbindungspruefung, RegelnUndMeldungen) {
  const Fall faelle[] = {
      {"gültig", [](ab::Verbindung&) {}, nullptr},
      {"Kennung groß", [](ab::Verbindung& v) { v.kennung = "Crm"; }, kIdentitaet},
      {"Kennung Bindestrich", [](ab::Verbindung& v) { v.kennung = "c-rm"; }, kIdentitaet},
      {"Kennung 65", [](ab::Verbindung& v) { v.kennung = std::string(65, 'a'); }, kIdentitaet},
      {"Kennung 64", [](ab::Verbindung& v) { v.kennung = std::string(64, 'a'); }, nullptr},
      {"Name leer", [](ab::Verbindung& v) { v.name = "   "; }, kIdentitaet},
      {"Name 120", [](ab::Verbindung& v) { v.name = std::string(120, 'n'); }, nullptr},
      {"Name 121", [](ab::Verbindung& v) { v.name = std::string(121, 'n'); }, kIdentitaet},
      {"128 Werkzeuge",
       [](ab::Verbindung& v) {
         v.werkzeuge.resize(128, v.werkzeuge[0]);
         for (int i = 0; i < 128; ++i) v.werkzeuge[i].kennung = "w" + std::to_string(i);
       },
       nullptr},
      {"129 Werkzeuge", [](ab::Verbindung& v) { v.werkzeuge.resize(129, v.werkzeuge[0]); }, kIdentitaet},
      {"localhost mit Port und Pfad", url("http://localhost:8080/api"), nullptr},
      {"LOCALHOST", url("http://LOCALHOST/api"), nullptr},
      {"IPv6 loopback", url("http://[::1]:9/x"), nullptr},
      {"Netz ohne Erlaubnis", url("http://192.168.1.5/api"), kHttps},
      {"Netz mit Erlaubnis", url("http://192.168.1.5/api", true), nullptr},
      {"127.0.0.2", url("http://127.0.0.2/"), kHttps},
      {"ftp", url("ftp://files.example.com/"), kHttps},
      {"ohne Schema", url("crm.example.com/api"), kVoll},
      {"leer und aktiv", url(""), kVoll},
      {"Benutzer", url("https://ich@crm.example.com/"), kZusatz},
      {"Benutzer und Passwort", url("https://ich:geheim@crm.example.com/"), kZusatz},
      {"leere Abfrage", url("https://crm.example.com/api?"), kZusatz},
      {"Fragment", url("https://crm.example.com/api#x"), kZusatz},
      {"http mit Abfrage", url("http://crm.example.com/?a=1"), kZusatz},
      {"Port zu groß", url("https://crm.example.com:70000/"), kVoll},
      {"inaktiv leer",
       [](ab::Verbindung& v) {
         v.aktiv = false;
         v.basisUrl = "";
       },
       nullptr},
      {"inaktiv kaputt",
       [](ab::Verbindung& v) {
         v.aktiv = false;
         v.basisUrl = "kaputt";
       },
       kVoll},
      {"Authorization", [](ab::Verbindung& v) { v.schluesselHeader = "Authorization"; }, nullptr},
      {"API-Key", [](ab::Verbindung& v) { v.schluesselHeader = "API-Key"; }, nullptr},
      {"X-Api-Key", [](ab::Verbindung& v) { v.schluesselHeader = "X-Api-Key"; }, nullptr},
      {"X-Tenant-Token", [](ab::Verbindung& v) { v.schluesselHeader = "X-Tenant-Token"; }, nullptr},
      {"X-Forwarded-For", [](ab::Verbindung& v) { v.schluesselHeader = "X-Forwarded-For"; },
       "Dieser Header ist kein Schlüsselheader."},
      {"x-forwarded-host", [](ab::Verbindung& v) { v.schluesselHeader = "x-forwarded-host"; },
       "Dieser Header ist kein Schlüsselheader."},
      {"Cookie", [](ab::Verbindung& v) { v.schluesselHeader = "Cookie"; }, kHeaderLang},
      {"X-Leer zeichen", [](ab::Verbindung& v) { v.schluesselHeader = "X-Mit Leer"; }, kHeaderLang},
      {"Werkzeugkennung doppelt", [](ab::Verbindung& v) { v.werkzeuge.push_back(v.werkzeuge[0]); }, kWerkzeug},
      {"Beschreibung 4000", werkzeug([](ab::Werkzeug& t) { t.beschreibung = std::string(4000, 'b'); }), nullptr},
      {"Beschreibung 4001", werkzeug([](ab::Werkzeug& t) { t.beschreibung = std::string(4001, 'b'); }), kWerkzeug},
      {"Beschreibung leer", werkzeug([](ab::Werkzeug& t) { t.beschreibung = "\t"; }), kWerkzeug},
      {"Ergebnispfad", werkzeug([](ab::Werkzeug& t) { t.ergebnisPfad = "data"; }),
       "Ergebnis-Pfade sind JSON-Pointer, z. B. /data."},
      {"Quellen ohne Text", werkzeug([](ab::Werkzeug& t) { t.quellen = ab::Quellen{}; }),
       "Quellen brauchen einen Text-Pointer; alle Pfade müssen JSON-Pointer sein."},
      {"Quellen ohne Schrägstrich", werkzeug([](ab::Werkzeug& t) { t.quellen = quellen("", "/t", "titel"); }),
       "Quellen brauchen einen Text-Pointer; alle Pfade müssen JSON-Pointer sein."},
      {"delete klein", werkzeug([](ab::Werkzeug& t) {
         t.methode = "delete";
         t.wirkung = ab::Wirkung::Schreiben;
       }),
       kMethode},
      {"DELETE lesend", werkzeug([](ab::Werkzeug& t) { t.methode = "DELETE"; }), kMethode},
      {"DELETE schreibend", werkzeug([](ab::Werkzeug& t) {
         t.methode = "DELETE";
         t.wirkung = ab::Wirkung::Schreiben;
       }),
       nullptr},
      {"PUT lesend", werkzeug([](ab::Werkzeug& t) { t.methode = "PUT"; }), kMethode},
      {"PATCH lesend", werkzeug([](ab::Werkzeug& t) { t.methode = "PATCH"; }), kMethode},
      {"POST lesend", werkzeug([](ab::Werkzeug& t) { t.methode = "POST"; }), nullptr},
      {"GET schreibend", werkzeug([](ab::Werkzeug& t) { t.wirkung = ab::Wirkung::Schreiben; }), nullptr},
      {"Platzhalterpfad", werkzeug([](ab::Werkzeug& t) { t.pfad = "/kunden/{id}"; }), nullptr},
      {"Pfad ohne Schrägstrich", werkzeug([](ab::Werkzeug& t) { t.pfad = "kunden"; }), nullptr},
      {"Pfad ..", werkzeug([](ab::Werkzeug& t) { t.pfad = "/a/../b"; }), kPfad},
      {"Pfad .", werkzeug([](ab::Werkzeug& t) { t.pfad = "./b"; }), kPfad},
      {"Pfad //", werkzeug([](ab::Werkzeug& t) { t.pfad = "//evil.example.com/x"; }), kPfad},
      {"Pfad ://", werkzeug([](ab::Werkzeug& t) { t.pfad = "https://evil"; }), kPfad},
      {"Pfad ?", werkzeug([](ab::Werkzeug& t) { t.pfad = "/a?b=1"; }), kPfad},
      {"Pfad #", werkzeug([](ab::Werkzeug& t) { t.pfad = "/a#b"; }), kPfad},
      {"Pfad %", werkzeug([](ab::Werkzeug& t) { t.pfad = "/a%2e"; }), kPfad},
      {"Pfad \\", werkzeug([](ab::Werkzeug& t) { t.pfad = "/a\\b"; }), kPfad},
      {"GET mit null-Rumpf", werkzeug([](ab::Werkzeug& t) { t.rumpf.reset(); }), nullptr},
      {"GET mit Rumpf", werkzeug([](ab::Werkzeug& t) { t.rumpf = json::object(); }),
       "GET-Werkzeuge verwenden Parameter statt eines Anfragekörpers."},
      {"Schema kein Objekt", werkzeug([](ab::Werkzeug& t) { t.schema = json::parse(R"({"type":"string"})"); }),
       "Das Eingabeschema muss ein JSON-Objektschema sein (maximal 64 KB)."},
  };
  for (const auto& f : faelle) {
    auto v = basis();
    f.aendern(v);
    auto r = v.pruefen();
    if (f.meldung) {
      ASSERT_FALSE(r) << f.was;
      EXPECT_EQ(r.error(), f.meldung) << f.was;
    } else {
      EXPECT_TRUE(r) << f.was << ": " << r.error();
    }
  }
}

TEST(Verbindungspruefung, McpWerkzeugeUndKonfiguration) {
  auto v = mcp_basis();
  v.werkzeuge[0].methode = "unsinn";  // not looked at for MCP
  EXPECT_TRUE(v.pruefen());
  v.werkzeuge[0].remoteStand.clear();
  EXPECT_EQ(v.pruefen().error(), kMcp);
  v.werkzeuge[0].aktiv = false;
  EXPECT_TRUE(v.pruefen());
  v.werkzeuge[0].remoteName = std::string(129, 'r');
  EXPECT_EQ(v.pruefen().error(), kMcp);

  ab::Konfiguration k;
  for (int i = 0; i < 32; ++i) {
    auto c = basis();
    c.kennung = "c" + std::to_string(i);
    k.verbindungen.push_back(c);
  }
  EXPECT_TRUE(k.pruefen());
  k.verbindungen.push_back(basis());
  EXPECT_EQ(k.pruefen().error(), "Anbindungsversion oder Anzahl wird nicht unterstützt.");
}

TEST(Basisadresse, NormalformUndLoopback) {
  const std::pair<const char*, const char*> faelle[] = {
      {"https://CRM.Example.com:443/api/", "https://crm.example.com/api/"},
      {"https://crm.example.com", "https://crm.example.com/"},
      {"http://localhost:8080/a/./b/../c", "http://localhost:8080/a/c"},
      {"  https://crm.example.com/mit leer", "https://crm.example.com/mit%20leer"},
  };
  for (const auto& [ein, aus] : faelle) {
    ab::Verbindung v;
    v.basisUrl = ein;
    auto a = v.url();
    ASSERT_TRUE(a) << ein << ": " << a.error();
    EXPECT_EQ(a->text, aus);
  }
}

TEST(Schema, PruefungUndArgumente) {
  EXPECT_TRUE(ab::schema_pruefen(ab::objekt_schema()));
  auto lokal = json::parse(
      R"({"type":"object","definitions":{"t":{"type":"string"}},"properties":{"a":{"$ref":"#/definitions/t"}}})");
  EXPECT_TRUE(ab::schema_pruefen(lokal));
  const std::pair<const char*, const char*> schlecht[] = {
      {R"({"type":"object","properties":{"a":{"$ref":"https://example.com/s.json"}}})",
       "Externe Schema-Verweise sind nicht erlaubt; bitte ein vollständiges lokales Schema verwenden."},
      {R"({"type":"object","properties":{"$ref":{"type":"string"}}})",
       "Externe Schema-Verweise sind nicht erlaubt; bitte ein vollständiges lokales Schema verwenden."},
      {R"({"type":"object","properties":{"a":{"type":7}}})", "Das JSON-Eingabeschema ist ungültig."},
      {R"(["type","object"])", "Das Eingabeschema muss ein JSON-Objektschema sein (maximal 64 KB)."},
      {"null", "Das Eingabeschema muss ein JSON-Objektschema sein (maximal 64 KB)."},
  };
  for (const auto& [s, m] : schlecht) {
    auto r = ab::schema_pruefen(json::parse(s));
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error(), m) << s;
  }
  // 64,000 bytes of compact JSON pass, one more fails.
  json gross = {{"type", "object"}, {"description", ""}};
  gross["description"] = std::string(64'000 - gross.dump().size(), 'x');
  ASSERT_EQ(gross.dump().size(), 64'000u);
  EXPECT_TRUE(ab::schema_pruefen(gross));
  gross["description"] = gross["description"].get<std::string>() + "x";
  EXPECT_FALSE(ab::schema_pruefen(gross));

  const auto schema = json::parse(
      R"({"type":"object","properties":{"frage":{"type":"string"},"liste":{"type":"array","items":{"type":"integer"}}},"required":["frage"]})");
  const std::pair<const char*, const char*> argumente[] = {
      {R"({"frage":"x"})", nullptr},
      {R"({})", "Werkzeugargumente passen nicht zum Schema (Feld /frage)."},
      {R"({"frage":1})", "Werkzeugargumente passen nicht zum Schema (Feld /frage)."},
      {R"({"frage":"x","liste":[1,"a"]})", "Werkzeugargumente passen nicht zum Schema (Feld /liste/1)."},
      {R"([])", "Werkzeugargumente sind ungültig oder zu groß."},
  };
  for (const auto& [a, m] : argumente) {
    auto r = ab::argumente_pruefen(schema, json::parse(a));
    if (m) {
      ASSERT_FALSE(r) << a;
      EXPECT_EQ(r.error(), m) << a;
    } else {
      EXPECT_TRUE(r) << a << r.error();
    }
  }
  json gross_arg = {{"frage", ""}};
  gross_arg["frage"] = std::string(256'000 - gross_arg.dump().size(), 'y');
  EXPECT_TRUE(ab::argumente_pruefen(schema, gross_arg));
  gross_arg["frage"] = gross_arg["frage"].get<std::string>() + "y";
  EXPECT_EQ(ab::argumente_pruefen(schema, gross_arg).error(), "Werkzeugargumente sind ungültig oder zu groß.");
  EXPECT_EQ(
      ab::argumente_pruefen(json::parse(R"({"type":"object","properties":{"a":{"type":7}}})"), json::object()).error(),
      "Werkzeugschema ist ungültig.");
}

constexpr const char* kZirkulaer =
    "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
constexpr const char* kZuGross =
    "Das Eingabeschema ist über seine $ref-Verweise zu tief verschachtelt oder zu umfangreich.";
constexpr const char* kUngueltig = "Das JSON-Eingabeschema ist ungültig.";
constexpr const char* kAufwendig = "Die Werkzeugargumente sind für eine Prüfung gegen dieses Schema zu umfangreich.";

// Schemas a company system may send: references that lead back to themselves (the validator's parser or its check
// recursed until the stack ran out, at discovery, on saving, at every start and before every call), that double at
// every level, that name nothing or take hundreds of steps to resolve. Each is refused with its reason before the
// validator sees it; references that lead somewhere else inside the schema keep working, escapes included.
TEST(Schema, FeindlicheSchemata) {
  json verdopplung = {{"type", "object"}, {"definitions", json::object()}, {"$ref", "#/definitions/d0"}};
  json kette = {{"type", "object"}, {"definitions", json::object()}, {"$ref", "#/definitions/d0"}};
  for (int i = 0; i < 30; ++i) {
    const json weiter = {{"$ref", "#/definitions/d" + std::to_string(i + 1)}};
    verdopplung["definitions"]["d" + std::to_string(i)] = {{"anyOf", {weiter, weiter}}};
  }
  verdopplung["definitions"]["d30"] = {{"type", "object"}};
  for (int i = 0; i < 70; ++i) {
    kette["definitions"]["d" + std::to_string(i)] = {{"$ref", "#/definitions/d" + std::to_string(i + 1)}};
  }
  kette["definitions"]["d70"] = {{"type", "object"}};
  std::string umweg = "#";
  for (int i = 0; i < 300; ++i) umweg += "//";
  umweg += "definitions/t";
  const std::pair<json, const char*> faelle[] = {
      {json::parse(R"({"type":"object","allOf":[{"$ref":"#"}]})"), kZirkulaer},
      {json::parse(R"({"type":"object","$ref":"#"})"), kZirkulaer},
      {json::parse(R"({"type":"object","properties":{"a":{"anyOf":[{"$ref":"#"},{"$ref":"#"}]}}})"), kZirkulaer},
      {json::parse(R"({"type":"object","properties":{"a":{"$ref":"#/definitions/b"}},)"
                   R"("definitions":{"b":{"$ref":"#/definitions/c"},"c":{"items":{"$ref":"#/definitions/b"}}}})"),
       kZirkulaer},
      {json::parse(
           R"({"type":"object","definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}}})"),
       kZirkulaer},
      {verdopplung, kZuGross},
      {kette, kZuGross},
      {json::parse(R"({"type":"object","properties":{"a":{"$ref":"#/definitions/fehlt"}}})"), kUngueltig},
      {json::parse(R"({"type":"object","properties":{"a":{"$ref":"#/definitions/t%zz"}},"definitions":{"t":{}}})"),
       kUngueltig},
      {{{"type", "object"}, {"definitions", {{"t", {{"type", "string"}}}}}, {"properties", {{"a", {{"$ref", umweg}}}}}},
       kUngueltig},
  };
  for (const auto& [schema, meldung] : faelle) {
    SCOPED_TRACE(schema.dump().substr(0, 200));
    EXPECT_EQ(ab::schema_pruefen(schema).error(), meldung);
    // What a call prepares with such a schema (stored before these rules): refused, not a crash.
    auto v = basis();
    v.werkzeuge[0].schema = schema;
    json argumente = {{"a", json::array()}};
    const auto r = v.vorbereiten(v.werkzeuge[0], argumente);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(meldung) == kUngueltig ? "Werkzeugschema ist ungültig." : meldung);
  }
  // Shared definitions, and names with "/" and "%" reached through their escapes.
  const auto geteilt = json::parse(
      R"({"type":"object","definitions":{"a/b":{"type":"string"},"c%d":{"type":"integer"},"t":{"$ref":"#/definitions/a~1b"}},)"
      R"("properties":{"x":{"$ref":"#/definitions/t"},"y":{"$ref":"#/definitions/c%25d"},"z":{"$ref":"#/definitions/t/"}}})");
  EXPECT_TRUE(ab::schema_pruefen(geteilt));
  EXPECT_TRUE(ab::argumente_pruefen(geteilt, {{"x", "s"}, {"y", 1}, {"z", "s"}}));
  EXPECT_EQ(ab::argumente_pruefen(geteilt, {{"x", 1}}).error(), "Werkzeugargumente passen nicht zum Schema (Feld /x).");
  EXPECT_EQ(ab::argumente_pruefen(geteilt, {{"y", "s"}}).error(),
            "Werkzeugargumente passen nicht zum Schema (Feld /y).");
}

// A check's outcome as its text, "gültig" when it passed.
std::string ergebnis(const ab::Ergebnis<void>& r) { return r ? std::string("gültig") : r.error(); }

// Schemas the validator used to build differently from the one checked: it keys what it resolves by path and by
// "id", so a subschema naming itself "/definitions" made its check recurse into itself until the stack ran out, and a
// member named like a path ("q/properties/r") was checked against the node that path names. The validator now
// builds exactly the schema that was checked.
TEST(Schema, DerPrueferBautWasGeprueftWurde) {
  const auto im_kreis =
      json::parse(R"({"type":"object","allOf":[{"$ref":"#/definitions/x/allOf/0"}],"definitions":{"x":{"allOf":[{"id":)"
                  R"("/definitions","allOf":[{"$ref":"#/x/allOf/0"}]}]}},"x":{"allOf":[{"required":["a"]}]}})");
  ASSERT_TRUE(ab::schema_pruefen(im_kreis));
  // In a child process (started afresh: other tests' threads may hold locks): before, the check overflowed the stack.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ab::argumente_pruefen(im_kreis, {{"a", 1}}) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  if (!HasFailure()) {
    EXPECT_TRUE(ab::argumente_pruefen(im_kreis, {{"a", 1}}));
    EXPECT_EQ(ergebnis(ab::argumente_pruefen(im_kreis, json::object())),
              "Werkzeugargumente passen nicht zum Schema (Feld /a).");
  }

  const auto pfadname =
      json::parse(R"({"type":"object","properties":{"q":{"type":"object","properties":{"r":{"type":"integer"},)"
                  R"("s":{"$ref":"#/properties/q/properties/r"}}},"q/properties/r":{"type":"string"}}})");
  ASSERT_TRUE(ab::schema_pruefen(pfadname));
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(pfadname, {{"q/properties/r", "Text"}, {"q", {{"r", 1}, {"s", 2}}}})),
            "gültig");
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(pfadname, {{"q/properties/r", 1}})),
            "Werkzeugargumente passen nicht zum Schema (Feld /q~1properties~1r).");
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(pfadname, {{"q", {{"s", "Text"}}}})),
            "Werkzeugargumente passen nicht zum Schema (Feld /q/s).");
}

// The bound on a check's work holds for the steps the validator really takes, each of which walks the members of the
// value it checks: 2^10 paths through shared definitions check arguments of 5000 members, millions of steps that
// were counted as a few thousand (members no property names cost nothing there) and ran for seconds.
TEST(Schema, ArbeitsgrenzeGiltFuerDieWirklicheArbeit) {
  json schema = {{"type", "object"}, {"definitions", json::object()}, {"$ref", "#/definitions/d0"}};
  for (int i = 0; i < 10; ++i) {
    const json weiter = {{"$ref", "#/definitions/d" + std::to_string(i + 1)}};
    schema["definitions"]["d" + std::to_string(i)] = {{"allOf", {weiter, weiter}}};
  }
  schema["definitions"]["d10"] = {{"properties", {{"x", {{"type", "integer"}}}}}};
  ASSERT_TRUE(ab::schema_pruefen(schema));
  json viele = json::object();
  for (int i = 0; i < 5000; ++i) viele["m" + std::to_string(i)] = 0;
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(schema, viele)), kAufwendig);
  // A few members pass the same paths.
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(schema, {{"m", 0}, {"x", 1}})), "gültig");
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(schema, {{"x", "s"}})),
            "Werkzeugargumente passen nicht zum Schema (Feld /x).");
}

// References resolved into copies of their own multiply what they name: a chain of references that doubles at each
// step, or four references to the next level over a few levels, ending in one long text, passed the bound on values
// (a text counts as one) and cost gigabytes and many seconds at every check. The bytes such a schema reaches with its
// references followed are bounded by a few megabytes; within that bound a shared long definition works, used five
// times as well as twice (a bound of four times the schema's own size refused it, and with it real schemas whose
// shared definitions unfold to some ten times their size).
TEST(Schema, VerweiseVervielfachenKeineLangenTexte) {
  const std::string lang(60'000, 'x');
  const auto kette = [](int stufen, int breite, const std::string& schluessel, json ende) {
    json s = {{"type", "object"}, {"definitions", json::object()}, {"$ref", "#/definitions/d0"}};
    for (int i = 0; i < stufen; ++i) {
      json weiter = json::array();
      for (int j = 0; j < breite; ++j) weiter.push_back({{"$ref", "#/definitions/d" + std::to_string(i + 1)}});
      s["definitions"]["d" + std::to_string(i)] = {{schluessel, weiter}};
    }
    s["definitions"]["d" + std::to_string(stufen)] = std::move(ende);
    return s;
  };
  // A definition named `mal` times, 16 KB of text in it, beside a property of type string.
  const auto geteilt = [](int mal) {
    json s = {{"type", "object"},
              {"definitions", {{"t", {{"type", "string"}, {"description", std::string(16'000, 'b')}}}}},
              {"properties", json::object()}};
    for (int i = 0; i < mal; ++i) s["properties"]["p" + std::to_string(i)] = {{"$ref", "#/definitions/t"}};
    return s;
  };
  const struct {
    const char* fall;
    json schema;
    const char* meldung;  // nullptr: passes
  } faelle[] = {
      {"Verdopplung bis zu einem langen Text", kette(8, 2, "allOf", {{"description", lang}}), kZuGross},
      {"Vierfach über vier Stufen bis zu einem langen enum", kette(4, 4, "allOf", {{"enum", {lang}}}), kZuGross},
      {"Verdopplung über anyOf bis zu einem langen Muster", kette(8, 2, "anyOf", {{"pattern", lang}}), kZuGross},
      {"langer Text einmal genannt", kette(1, 1, "allOf", {{"enum", {lang}}}), nullptr},
      {"Verdopplung über fünf Stufen bis zu einem langen Text", kette(5, 2, "allOf", {{"description", lang}}), nullptr},
      {"geteilte Definition zweimal", geteilt(2), nullptr},
      {"geteilte Definition fünfmal", geteilt(5), nullptr},
      {"geteilte Definition sechshundertmal", geteilt(600), kZuGross},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.fall);
    ASSERT_LE(f.schema.dump().size(), 64'000u);
    EXPECT_EQ(ergebnis(ab::schema_pruefen(f.schema)), f.meldung ? f.meldung : "gültig");
    auto v = basis();
    v.werkzeuge[0].schema = f.schema;
    EXPECT_EQ(ergebnis(v.pruefen()), f.meldung ? f.meldung : "gültig");
    json argumente = {{"p0", "Text"}};
    const auto r = v.vorbereiten(v.werkzeuge[0], argumente);
    if (f.meldung) {
      EXPECT_EQ(ergebnis(r), f.meldung);
    }
  }
  // Within the bound the arguments are checked as the schema says.
  const auto zwei = geteilt(2);
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(zwei, {{"p0", "a"}, {"p1", "b"}})), "gültig");
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(zwei, {{"p1", 7}})),
            "Werkzeugargumente passen nicht zum Schema (Feld /p1).");
  const auto einmal = kette(1, 1, "allOf", {{"enum", {lang}}});
  EXPECT_EQ(ergebnis(ab::argumente_pruefen(einmal, json::object())), "Werkzeugargumente passen nicht zum Schema.");
}

// Arguments a model may write against patterns and formats: the validator's own regular expressions recursed once
// per character (100,000 characters overflowed the stack) and backtracked without end. Patterns now run under one
// step budget, formats are read by hand in the validator's grammar, and the work of a whole check is counted first.
TEST(Schema, MusterFormateUndArbeit) {
  const auto schema = [](const char* eigenschaften) {
    return json::parse(std::string(R"({"type":"object","properties":)") + eigenschaften + "}");
  };
  const auto muster = schema(R"({"a":{"type":"string","pattern":"^[a-z]+$"}})");
  const auto rueckwaerts = schema(R"({"a":{"type":"string","pattern":"^(a+)+$"}})");
  const auto datum = schema(R"({"a":{"format":"date"}})");
  const auto zeit = schema(R"({"a":{"format":"time"}})");
  const auto zeitpunkt = schema(R"({"a":{"format":"date-time"}})");
  const auto namen = json::parse(
      R"({"type":"object","patternProperties":{"^x[a-z]*$":{"type":"integer"}},"additionalProperties":false,)"
      R"("propertyNames":{"pattern":"^[a-z]+$"}})");
  const auto nur_muster = json::parse(R"({"type":"object","patternProperties":{"^x[a-z]*$":{"type":"integer"}}})");
  const auto kaputt = schema(R"({"a":{"type":"string","pattern":"("}})");
  const auto faecher = json::parse(R"({"type":"object","properties":{"z":{"type":"array","items":{"allOf":[]}}}})");
  auto viele = faecher;
  for (int i = 0; i < 40; ++i) viele["properties"]["z"]["items"]["allOf"].push_back({{"type", "integer"}});
  const auto einzig = schema(R"({"z":{"type":"array","uniqueItems":true}})");
  // The longest string arguments may hold.
  const std::string lang(255'000, 'a');
  const std::string ziffern(100'000, '1');
  struct Fall {
    const json& schema;
    json argumente;
    const char* meldung;  // nullptr: passes
  };
  const char* bei_a = "Werkzeugargumente passen nicht zum Schema (Feld /a).";
  const std::string bei_langem_namen = "Werkzeugargumente passen nicht zum Schema (Feld /x" + lang + ").";
  const Fall faelle[] = {
      {muster, {{"a", lang}}, nullptr},
      {muster, {{"a", lang + "1"}}, bei_a},
      {rueckwaerts, {{"a", "aaaa"}}, nullptr},
      {rueckwaerts, {{"a", std::string(40, 'a') + "b"}}, kAufwendig},
      {kaputt, {{"a", "x"}}, "Werkzeugschema ist ungültig."},
      {datum, {{"a", ziffern + "-01-01"}}, nullptr},
      {datum, {{"a", "2024-12-31"}}, nullptr},
      {datum, {{"a", "2024-02-30"}}, bei_a},
      {datum, {{"a", "2024-04-31"}}, bei_a},
      {datum, {{"a", "2024-13-01"}}, bei_a},
      {datum, {{"a", "2024-1-01"}}, bei_a},
      {zeit, {{"a", "12:00:00+01:00"}}, nullptr},
      {zeit, {{"a", "23:59:60.25z"}}, nullptr},
      {zeit, {{"a", "24:00:00Z"}}, bei_a},
      {zeit, {{"a", "12:00:00"}}, bei_a},
      {zeitpunkt, {{"a", "2024-07-18T16:52:45.5Z"}}, nullptr},
      {zeitpunkt, {{"a", "2024-07-18 16:52:45Z"}}, bei_a},
      {zeitpunkt, {{"a", 7}}, bei_a},
      {namen, {{"xa", 1}, {"x" + lang, 2}}, nullptr},
      {namen, {{"xa", "s"}}, "Werkzeugargumente passen nicht zum Schema (Feld /xa)."},
      {nur_muster, {{"x" + lang, "s"}}, bei_langem_namen.c_str()},
      {namen, {{"y", 1}}, "Werkzeugargumente passen nicht zum Schema."},
      {namen, {{"xA", 1}}, "Werkzeugargumente passen nicht zum Schema."},
      {faecher, {{"z", json(std::vector<int>(20'000, 7))}}, nullptr},
      {viele, {{"z", json(std::vector<int>(20'000, 7))}}, kAufwendig},
      {einzig, {{"z", json(std::vector<int>(200, 7))}}, "Werkzeugargumente passen nicht zum Schema (Feld /z)."},
      {einzig, {{"z", json(std::vector<int>(30'000, 7))}}, kAufwendig},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.schema.dump() + " " + f.argumente.dump().substr(0, 60));
    ASSERT_TRUE(ab::schema_pruefen(f.schema));
    const auto r = ab::argumente_pruefen(f.schema, f.argumente);
    if (f.meldung) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), f.meldung);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(Fingerabdruck, GoldenerWertUndJedeAenderungZaehlt) {
  ab::Verbindung v = basis();
  v.name = "Kunden/CRM „Süd“\t\x1f";
  v.art = ab::Art::Crm;
  v.schluesselHeader = "X-API-Key";
  v.revision = 1765700000000;
  auto& t = v.werkzeuge[0];
  t.schema = ab::objekt_schema();
  t.kennung = "kunde_suchen";
  t.beschreibung = "Sucht Kunden.";
  t.methode = "POST";
  t.pfad = "/kunden/{id}";
  t.parameter = {{"b", "y"}, {"a", "x"}};
  t.rumpf = json::parse(R"({"z":1.5,"query":"{{frage}}"})");
  t.ergebnisPfad = "/daten";
  t.quellen = quellen("/treffer", "/text");
  EXPECT_EQ(
      ab::kompakt(v),
      R"({"kennung":"crm","name":"Kunden/CRM „Süd“\t\u001f","art":"crm","protokoll":"rest",)"
      R"("basisUrl":"https://crm.example.com/api","aktiv":true,"httpErlaubt":false,"schluesselHeader":"X-API-Key",)"
      R"("bearer":false,"werkzeuge":[{"kennung":"kunde_suchen","beschreibung":"Sucht Kunden.","aktiv":true,)"
      R"("wirkung":"lesen","schema":{"additionalProperties":false,"properties":{},"type":"object"},"methode":"POST",)"
      R"("pfad":"/kunden/{id}","parameter":{"a":"x","b":"y"},"rumpf":{"query":"{{frage}}","z":1.5},)"
      R"("ergebnisPfad":"/daten","quellen":{"liste":"/treffer","text":"/text","titel":"","url":"","kennung":"",)"
      R"("stelle":"","aktualisiert":""},"remoteName":"","remoteStand":""}],"revision":1765700000000})");
  EXPECT_EQ(v.stand(), "e50f160de4ad13575decb6537a9e9965bce448f67968224c48ac92c86761c624");
  auto gleich = v;
  EXPECT_EQ(gleich.stand(), v.stand());
  gleich.revision += 1;
  EXPECT_NE(gleich.stand(), v.stand());
  gleich = v;
  gleich.werkzeuge[0].aktiv = false;
  EXPECT_NE(gleich.stand(), v.stand());
}

TEST(Vorbereiten, BindetAnDenStand) {
  auto v = basis();
  v.werkzeuge[0].schema =
      json::parse(R"({"type":"object","properties":{"frage":{"type":"string"}},"required":["frage"]})");
  json argumente = {{"frage", "Müller"}, {"_pavonAnbindungStand", "veraltet"}};
  ASSERT_TRUE(v.vorbereiten(v.werkzeuge[0], argumente));
  EXPECT_EQ(argumente["_pavonAnbindungStand"], v.stand());
  json liste = json::array();
  EXPECT_EQ(v.vorbereiten(v.werkzeuge[0], liste).error(), "Werkzeugargumente müssen ein Objekt sein.");
  json falsch = {{"frage", 1}, {"_pavonAnbindungStand", "x"}};
  EXPECT_EQ(v.vorbereiten(v.werkzeuge[0], falsch).error(), "Werkzeugargumente passen nicht zum Schema (Feld /frage).");
  EXPECT_FALSE(falsch.contains("_pavonAnbindungStand"));
  EXPECT_EQ(ab::Verbindung::werkzeugname("crm", "kunde_suchen"), "anbindung.crm.kunde_suchen");
}

// Whether a schema names something outside itself (a "$ref" not beginning with "#"), which tools may not.
bool fremder_verweis(const json& w) {
  if (w.is_array()) return std::any_of(w.begin(), w.end(), fremder_verweis);
  if (!w.is_object()) return false;
  for (const auto& [k, v] : w.items()) {
    if (k == "$ref" && !(v.is_string() && v.get<std::string>().starts_with('#'))) return true;
    if (fremder_verweis(v)) return true;
  }
  return false;
}

// Whether a schema's "$ref"s lead back to themselves: each reference lies inside the value it or a reference it
// reaches names (pointer texts compared; the suite's pointers need no unescaping).
bool zirkulaer(const json& schema) {
  std::vector<std::pair<std::string, std::string>> verweise;  // where the "$ref" stands, what it names
  std::function<void(const json&, const std::string&)> sammeln = [&](const json& w, const std::string& ort) {
    if (w.is_object()) {
      for (const auto& [k, v] : w.items()) {
        if (k == "$ref" && v.is_string() && v.get<std::string>().starts_with('#')) {
          verweise.emplace_back(ort, v.get<std::string>().substr(1));
        }
        sammeln(v, ort + "/" + k);
      }
    } else if (w.is_array()) {
      for (std::size_t i = 0; i < w.size(); ++i) sammeln(w[i], ort + "/" + std::to_string(i));
    }
  };
  sammeln(schema, "");
  const auto innen = [](const std::string& ort, const std::string& ziel) {
    return ort == ziel || ort.starts_with(ziel + "/") || ziel.empty();
  };
  std::vector<int> stand(verweise.size(), 0);  // 0 new, 1 on the way, 2 done
  std::function<bool(std::size_t)> kreis = [&](std::size_t i) {
    if (stand[i] == 1) return true;
    if (stand[i] == 2) return false;
    stand[i] = 1;
    for (std::size_t j = 0; j < verweise.size(); ++j) {
      if (innen(verweise[j].first, verweise[i].second) && kreis(j)) return true;
    }
    stand[i] = 2;
    return false;
  };
  for (std::size_t i = 0; i < verweise.size(); ++i) {
    if (kreis(i)) return true;
  }
  return false;
}

// Every case of the JSON Schema test suite for draft 4 and draft 7; schemas that point outside themselves, and
// schemas whose references lead back to themselves, are refused by the tool rules and left out.
TEST(Schema, JsonSchemaTestSuite) {
  const std::filesystem::path wurzel = "/usr/share/json-schema-test-suite/tests";
  if (!std::filesystem::exists(wurzel)) GTEST_SKIP() << "json-schema-test-suite fehlt";
  int geprueft = 0;
  for (const char* draft : {"draft4", "draft7"}) {
    for (const auto& datei : std::filesystem::directory_iterator(wurzel / draft)) {
      if (datei.path().extension() != ".json") continue;
      const auto name = datei.path().stem().string();
      std::ifstream f(datei.path());
      const auto gruppen = json::parse(f);
      for (const auto& gruppe : gruppen) {
        json schema = gruppe["schema"];
        if (!schema.is_object()) continue;  // boolean schemas are not tool schemas
        if (fremder_verweis(schema)) {
          EXPECT_EQ(ab::argumente_pruefen(schema, json::object()).error(), "Werkzeugschema ist ungültig.");
          continue;
        }
        if (zirkulaer(schema)) {
          EXPECT_EQ(ab::argumente_pruefen(schema, json::object()).error(),
                    "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht "
                    "unterstützt.");
          continue;
        }
        schema["$schema"] = std::string(draft) == "draft4" ? "http://json-schema.org/draft-04/schema#"
                                                           : "http://json-schema.org/draft-07/schema#";
        for (const auto& fall : gruppe["tests"]) {
          // Tool arguments are objects: other instances are wrapped one level down (without references, whose
          // pointers would move).
          json huelle = schema;
          json instanz = fall["data"];
          if (!instanz.is_object()) {
            huelle = {{"$schema", schema["$schema"]},
                      {"type", "object"},
                      {"properties", {{"x", schema}}},
                      {"required", {"x"}}};
            huelle["properties"]["x"].erase("$schema");
            if (huelle.dump().find("\"$ref\"") != std::string::npos) continue;
            instanz = json{{"x", instanz}};
          }
          auto r = ab::argumente_pruefen(huelle, instanz);
          if (r.has_value() != fall["valid"].get<bool>()) {
            ADD_FAILURE() << draft << "/" << name << ": " << gruppe["description"] << " / " << fall["description"];
          }
          ++geprueft;
        }
      }
    }
  }
  EXPECT_GT(geprueft, 500);
}

}  // namespace
