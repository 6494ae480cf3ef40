// Benchmark of readers of outside input against hostile input at their limits: the signature cleaner (deep
// nesting, text behind many open tags, formatting elements re-opened after every closed block, a real signature
// with a logo), the check of tool arguments against company schemas (patterns that backtrack, enums over long
// lists, schemas that double at every reference, references that multiply one long text), the connections file
// full of such schemas as the settings page and the agent load it, the outbox's MIME reader and the font face
// reader. Every case runs in a child of its own, so the peak memory it reports is that case's alone (the input
// included); the input is made before the child starts. "erstes" is the first run in the child, "bestes" the best
// of all (what is kept between runs shows there).
//   eingabe_bench [WIEDERHOLUNGEN]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "app/anbindungen.hpp"
#include "app/htmlsicherheit.hpp"
#include "app/mime.hpp"
#include "app/schriftkatalog.hpp"
#include "app/schriftkatalog/testhilfe.hpp"
#include "basis/json/baum.hpp"

namespace {

using nlohmann::json;
namespace hs = korbel_app::htmlsicherheit;

constexpr double MiB = 1'048'576;

long spitze_kib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

std::string mal(std::string_view teil, std::size_t n) {
  std::string s;
  s.reserve(teil.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += teil;
  return s;
}

// Runs `lesen` on the prepared input in a child; prints the best time, a word on the result and the peak memory.
template <class Eingabe>
void fall(const char* name, const Eingabe& eingabe, std::size_t groesse,
          const std::function<std::string(const Eingabe&)>& lesen, int runden) {
  std::fflush(stdout);
  const pid_t kind = fork();
  if (kind == 0) {
    const long vorher = spitze_kib();
    double beste = 1e12;
    double erstes = 0;
    std::string ergebnis;
    for (int i = 0; i < runden; ++i) {
      const auto start = std::chrono::steady_clock::now();
      ergebnis = lesen(eingabe);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (i == 0) erstes = ms;
      beste = std::min(beste, ms);
    }
    std::printf(
        "%-34s Eingabe %7.2f MiB  erstes %9.1f ms  bestes %9.1f ms  Speicher vor %5ld MiB, Spitze %5ld MiB  %s\n", name,
        groesse / MiB, erstes, beste, vorher / 1024, spitze_kib() / 1024, ergebnis.substr(0, 100).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(kind, &status, 0);
  if (!WIFEXITED(status)) std::printf("%-28s abgestürzt (Signal %d)\n", name, WTERMSIG(status));
}

void html(const char* name, const std::string& ein, int runden) {
  fall<std::string>(
      name, ein, ein.size(),
      [](const std::string& e) {
        const auto b = hs::bereinigen_mit_befund(e);
        return std::to_string(b.html.size()) + " Bytes" + (b.gekuerzt ? ", gekürzt" : "");
      },
      runden);
}

void argumente(const char* name, const json& schema, const json& args, int runden) {
  struct Paar {
    json schema, args;
  };
  fall<Paar>(
      name, Paar{schema, args}, schema.dump().size() + args.dump().size(),
      [](const Paar& p) {
        auto s = korbel_app::anbindungen::schema_pruefen(p.schema);
        if (!s) return "Schema: " + s.error();
        auto r = korbel_app::anbindungen::argumente_pruefen(p.schema, p.args);
        return r ? std::string("gültig") : r.error();
      },
      runden);
}

// A schema whose root refers to level 0, each level naming the next `breite` times under `wort`, the last `ende`.
json verweiskette(int stufen, int breite, const char* wort, json ende) {
  json s = {{"type", "object"}, {"definitions", json::object()}, {"$ref", "#/definitions/d0"}};
  for (int i = 0; i < stufen; ++i) {
    json weiter = json::array();
    for (int j = 0; j < breite; ++j) weiter.push_back({{"$ref", "#/definitions/d" + std::to_string(i + 1)}});
    s["definitions"]["d" + std::to_string(i)] = {{wort, weiter}};
  }
  s["definitions"]["d" + std::to_string(stufen)] = std::move(ende);
  return s;
}

// A connections file of 32 connections, the first 31 each with one tool of the given schema (the `i`th one), every
// one with a small tool, written into a folder of its own; the connections are active, so the agent offers them.
std::filesystem::path anbindungsdatei(const char* name, const std::function<json(int)>& schema) {
  namespace ab = korbel_app::anbindungen;
  ab::Konfiguration k;
  for (int i = 0; i < 32; ++i) {
    ab::Verbindung v;
    v.kennung = "c" + std::to_string(i);
    v.name = "Firma " + std::to_string(i);
    v.basisUrl = "https://firma.example.com/api";
    v.aktiv = true;
    ab::Werkzeug gross;
    gross.kennung = "gross";
    gross.beschreibung = "Sucht im großen Schema.";
    gross.aktiv = true;
    gross.wirkung = ab::Wirkung::Lesen;
    gross.methode = "POST";
    gross.schema = schema(i);
    ab::Werkzeug klein = gross;
    klein.kennung = "klein";
    klein.schema = {{"type", "object"}, {"properties", {{"frage", {{"type", "string"}}}}}};
    v.werkzeuge = {klein};
    if (i < 31) v.werkzeuge.insert(v.werkzeuge.begin(), gross);
    k.verbindungen.push_back(std::move(v));
  }
  const auto ordner = std::filesystem::temp_directory_path() / ("eingabe-bench-" + std::to_string(::getpid()) + "-" +
                                                                std::to_string(std::hash<std::string>{}(name)));
  std::filesystem::create_directories(ordner);
  std::ofstream(ordner / "anbindungen.json", std::ios::binary) << korbel_app::anbindungen::huebsch(k);
  return ordner;
}

// The settings page's load of the file, and one agent request that calls the small tool of the last connection:
// the agent loads the file for its tool list, for the read-only test and to prepare the call.
void anbindungen_laden(const char* name, const std::filesystem::path& ordner, int runden) {
  namespace ab = korbel_app::anbindungen;
  const auto groesse = std::filesystem::file_size(ordner / "anbindungen.json");
  fall<std::filesystem::path>((std::string("laden: ") + name).c_str(), ordner, groesse,
                              [](const std::filesystem::path& o) {
                                auto k = ab::Konfiguration::laden(o);
                                if (!k) return k.error();
                                std::size_t defekt = 0;
                                std::string warum;
                                for (const auto& v : k->verbindungen) {
                                  if (!v.defekt) continue;
                                  ++defekt;
                                  warum = ": " + *v.defekt;
                                }
                                return std::to_string(defekt) + " gesperrt" + warum;
                              },
                              runden);
  fall<std::filesystem::path>((std::string("Agent: ") + name).c_str(), ordner, groesse,
                              [](const std::filesystem::path& o) {
                                for (int i = 0; i < 2; ++i) {
                                  if (!ab::Konfiguration::laden(o)) return std::string("nicht geladen");
                                }
                                auto k = ab::Konfiguration::laden(o);
                                if (!k) return k.error();
                                auto paar = k->werkzeug("anbindung.c31.klein");
                                if (!paar) return paar.error();
                                json argumente = {{"frage", "Wer ist Frau Müller?"}};
                                auto r = paar->first->vorbereiten(*paar->second, argumente);
                                return r ? std::string("vorbereitet") : r.error();
                              },
                              runden);
  std::filesystem::remove_all(ordner);
}

}  // namespace

int main(int argc, char** argv) {
  const int runden = argc > 1 ? std::atoi(argv[1]) : 3;

  // The signature cleaner.
  html("html: 300000 b", mal("<b>", 300'000), runden);
  html("html: 199999 div", mal("<div>", 199'999) + "xxxxx", runden);
  html("html: Grenze b, dann Text", mal("<b>", hs::kHoechstTags) + std::string(900'000, 'x'), runden);
  html("html: Grenze div", mal("<div>", hs::kHoechstTags), runden);
  html("html: Grenze Tabellen", mal("<table><tr><td>", hs::kHoechstTags / 3), runden);
  // As many blocks as the tag limit leaves beside the most formatting elements open at once.
  const auto bloecke = (hs::kHoechstTags - hs::kHoechstFormatierung) / 2;
  std::string klone = mal("<div>", bloecke);
  for (std::size_t i = 0; i < hs::kHoechstFormatierung; ++i) klone += "<b id=" + std::to_string(i) + ">";
  klone += mal("</div>x", bloecke);
  html("html: Formatierung neu offen", klone, runden);
  std::string gross_klone = mal("<div>", bloecke);
  for (std::size_t i = 0; i < hs::kHoechstFormatierung; ++i) {
    gross_klone += "<b title=\"" + std::string(8000, 'a') + std::to_string(i) + "\">";
  }
  gross_klone += mal("</div>x", bloecke);
  html("html: Formatierung 8 KB", gross_klone, runden);
  std::string verschraenkt;
  for (std::size_t i = 0; i < hs::kHoechstTags / 3; ++i) verschraenkt += "<a href=x><p>";
  verschraenkt += mal("</a>y", hs::kHoechstTags / 3);
  html("html: Adoption", verschraenkt, runden);
  std::string signatur = "<table><tr><td><img src=\"data:image/png;base64," + std::string(900'000, 'A') + "\"></td>";
  for (int i = 0; i < 60; ++i)
    signatur += "<td><p style=\"color: #333\"><b>Zeile</b> <i>" + std::to_string(i) + "</i></p></td>";
  signatur += "</tr></table>";
  html("html: Signatur mit Logo", signatur, runden);

  // Tool arguments against company schemas.
  const json einfach = korbel_basis::json::aus_eigenem_text(
      R"({"type":"object","properties":{"frage":{"type":"string","pattern":"^[a-z]+$"}},"required":["frage"]})");
  argumente("args: Muster, 250 KB", einfach, {{"frage", std::string(250'000, 'a')}}, runden);
  const json rueckwaerts = korbel_basis::json::aus_eigenem_text(
      R"({"type":"object","properties":{"frage":{"type":"string","pattern":"^(a+)+$"}}})");
  argumente("args: Muster rückwärts", rueckwaerts, {{"frage", std::string(40, 'a') + "b"}}, runden);
  json viele = korbel_basis::json::aus_eigenem_text(
      R"({"type":"object","properties":{"liste":{"type":"array","items":{"enum":[]}}}})");
  for (int i = 0; i < 1000; ++i) viele["properties"]["liste"]["items"]["enum"].push_back("wert" + std::to_string(i));
  argumente("args: enum über Liste", viele, {{"liste", json(std::vector<std::string>(20'000, "wert999"))}}, runden);
  const json zahlen = korbel_basis::json::aus_eigenem_text(
      R"({"type":"object","properties":{"z":{"type":"array","items":{"type":"integer"}}}})");
  argumente("args: 60000 Zahlen", zahlen, {{"z", json(std::vector<int>(60'000, 7))}}, runden);
  json faecher = korbel_basis::json::aus_eigenem_text(
      R"({"type":"object","properties":{"z":{"type":"array","items":{"allOf":[]}}}})");
  for (int i = 0; i < 15; ++i) faecher["properties"]["z"]["items"]["allOf"].push_back({{"type", "integer"}});
  argumente("args: 60000 Zahlen, 15 allOf", faecher, {{"z", json(std::vector<int>(60'000, 7))}}, runden);
  json doppelt = {{"type", "object"}, {"definitions", json::object()}, {"$ref", "#/definitions/d0"}};
  for (int i = 0; i < 30; ++i) {
    doppelt["definitions"]["d" + std::to_string(i)] = {{"anyOf",
                                                        {{{"$ref", "#/definitions/d" + std::to_string(i + 1)}},
                                                         {{"$ref", "#/definitions/d" + std::to_string(i + 1)}}}}};
  }
  doppelt["definitions"]["d30"] = {{"type", "object"}};
  argumente("args: Verdopplung", doppelt, json::object(), runden);
  const json selbst = korbel_basis::json::aus_eigenem_text(R"({"type":"object","allOf":[{"$ref":"#"}]})");
  argumente("args: allOf auf sich", selbst, json::object(), runden);
  json normal = korbel_basis::json::aus_eigenem_text(R"({"type":"object","properties":{},"required":["frage"]})");
  for (int i = 0; i < 50; ++i) {
    normal["properties"]["f" + std::to_string(i)] = {{"type", "string"}, {"maxLength", 200}};
  }
  normal["properties"]["frage"] = {{"type", "string"}};
  json normal_args = {{"frage", "Wer ist Frau Müller?"}};
  for (int i = 0; i < 50; ++i) normal_args["f" + std::to_string(i)] = "Wert " + std::to_string(i);
  argumente("args: gewöhnlich", normal, normal_args, runden);
  // A large schema as tools generated from data models give it: 40 models under "definitions", each with ten
  // fields, the first 30 with a reference to one of the last ten, the root naming all of them; arguments that fill
  // every field.
  json modelle = {{"type", "object"}, {"definitions", json::object()}, {"properties", json::object()}};
  json gefuellt = json::object();
  for (int m = 0; m < 40; ++m) {
    json felder = json::object();
    json werte = json::object();
    for (int f = 0; f < 10; ++f) {
      const std::string name = "feld" + std::to_string(f);
      switch (f % 4) {
        case 0:
          felder[name] = {{"type", "string"}, {"maxLength", 200}, {"description", "Freitext des Datensatzes"}};
          werte[name] = "Wert " + std::to_string(m);
          break;
        case 1:
          felder[name] = {{"type", "integer"}, {"minimum", 0}, {"maximum", 100000}};
          werte[name] = m * 10 + f;
          break;
        case 2:
          felder[name] = {{"type", "string"}, {"enum", {"offen", "in Arbeit", "erledigt", "verworfen"}}};
          werte[name] = "offen";
          break;
        default: felder[name] = {{"type", "string"}, {"format", "date"}}; werte[name] = "2024-05-17";
      }
    }
    json modell = {{"type", "object"}, {"properties", felder}, {"required", {"feld0", "feld1"}}};
    if (m < 30) modell["properties"]["teil"] = {{"$ref", "#/definitions/m" + std::to_string(30 + m % 10)}};
    modelle["definitions"]["m" + std::to_string(m)] = modell;
    modelle["properties"]["m" + std::to_string(m)] = {{"$ref", "#/definitions/m" + std::to_string(m)}};
    gefuellt["m" + std::to_string(m)] = werte;
  }
  for (int m = 0; m < 30; ++m) gefuellt["m" + std::to_string(m)]["teil"] = gefuellt["m" + std::to_string(30 + m % 10)];
  argumente("args: 40 Modelle", modelle, gefuellt, runden);
  // References that multiply one long text: each is resolved into a copy of its own before the validator sees it.
  const std::string lang(60'000, 'x');
  const json verdopplung_text = verweiskette(13, 2, "allOf", {{"description", lang}});
  argumente("schema: Verdopplung 2^13, 60 KB Text", verdopplung_text, {{"a", 1}}, runden);
  const json faecher_enum = verweiskette(6, 4, "allOf", {{"enum", {lang}}});
  argumente("schema: allOf 4^6, 60 KB enum", faecher_enum, {{"a", 1}}, runden);
  // Within the bound: a long text named once, a 16 KB definition named twice.
  argumente("schema: 60 KB enum einmal", verweiskette(1, 1, "allOf", {{"enum", {lang}}}), {{"a", 1}}, runden);
  json zweimal = {{"type", "object"},
                  {"definitions", {{"t", {{"type", "string"}, {"description", std::string(16'000, 'b')}}}}},
                  {"properties", {{"p0", {{"$ref", "#/definitions/t"}}}, {"p1", {{"$ref", "#/definitions/t"}}}}}};
  argumente("schema: 16 KB Definition zweimal", zweimal, {{"p0", "a"}, {"p1", "b"}}, runden);

  // The worst within the bounds: as many subschemas as the bytes allow, a definition of 16,000 empty ones named twice.
  json leere = {{"type", "object"},
                {"definitions", {{"t", {{"allOf", json::array()}}}}},
                {"properties", {{"p0", {{"$ref", "#/definitions/t"}}}, {"p1", {{"$ref", "#/definitions/t"}}}}}};
  for (int i = 0; i < 16'000; ++i) leere["definitions"]["t"]["allOf"].push_back(json::object());
  argumente("schema: 2 × 16.000 leere Teilschemata", leere, {{"p0", 1}, {"p1", "b"}}, runden);

  // The connections file near its 2 MiB limit: 31 tools of such schemas (each a little different) and one small
  // tool the agent calls, and the same with large ordinary schemas (20 of the models above, those named and those
  // they name).
  const std::string kuerzer(57'000, 'x');
  anbindungen_laden("31 × Verdopplung 2^9, 57 KB",
                    anbindungsdatei("verdopplung",
                                    [&](int i) {
                                      auto t = kuerzer;
                                      t[0] = static_cast<char>('a' + i % 26);
                                      return verweiskette(9, 2, "allOf", {{"description", t}});
                                    }),
                    runden);
  anbindungen_laden("31 × 20 Modelle",
                    anbindungsdatei("modelle",
                                    [&](int i) {
                                      auto m = modelle;
                                      for (int n = 10; n < 30; ++n) {
                                        m["definitions"].erase("m" + std::to_string(n));
                                        m["properties"].erase("m" + std::to_string(n));
                                      }
                                      m["description"] = "Fassung " + std::to_string(i);
                                      return m;
                                    }),
                    runden);

  // The outbox's MIME reader.
  std::string mime;
  for (int i = 0; i < 100'000; ++i) {
    mime +=
        "Content-Type: multipart/mixed; boundary=g" + std::to_string(i) + "x\r\n\r\n--g" + std::to_string(i) + "x\r\n";
  }
  fall<std::string>(
      "mime: 100000 Ebenen", mime, mime.size(),
      [](const std::string& m) { return "Text " + std::to_string(korbel_app::mime::rumpf_text(m).size()); }, runden);

  // Font faces.
  std::ifstream datei("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  const std::string sans((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  if (!sans.empty()) {
    // FreeType takes a collection only when the file has room for the faces it declares.
    auto viele_schnitte = korbel_app::schriftkatalog::testhilfe::sammlung(sans, 100'000);
    viele_schnitte.resize(32 * 100'000, '\0');
    fall<std::string>(
        "schrift: 100000 Schnitte", viele_schnitte, viele_schnitte.size(),
        [](const std::string& d) {
          auto s = korbel_app::schriftkatalog::schnitte_lesen(d, 0);
          return s ? std::to_string(s->size()) + " Schnitte" : s.error();
        },
        runden);
  }
  return 0;
}
