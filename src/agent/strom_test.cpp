#include "agent/strom.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korbel_agent::provider {
namespace {

std::string delta(std::string_view feld, std::string_view text) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{feld, text}}}}}}}.dump() + "\n\n";
}

StromLeser gelesen(const std::vector<std::string>& stuecke) {
  StromLeser l;
  for (const auto& s : stuecke) l.schlucken_bytes(s);
  l.abschliessen();
  return l;
}

TEST(StromLeser, ZeichenUeberStueckgrenzenGehenNichtVerloren) {
  // "ä" (2 bytes), "€" (3 bytes), "😀" (4 bytes), cut at every byte of the stream.
  const std::string ganz = delta("content", "ä€😀") + "data: [DONE]\n\n";
  for (std::size_t schnitt = 1; schnitt < ganz.size(); ++schnitt) {
    auto l = gelesen({ganz.substr(0, schnitt), ganz.substr(schnitt)});
    EXPECT_EQ(l.strom().text, "ä€😀") << schnitt;
    EXPECT_FALSE(l.beschaedigt()) << schnitt;
    EXPECT_TRUE(l.fertig());
  }
  // Every byte a piece of its own.
  StromLeser l;
  for (char c : ganz) l.schlucken_bytes(std::string(1, c));
  l.abschliessen();
  EXPECT_EQ(l.strom().text, "ä€😀");
  EXPECT_FALSE(l.beschaedigt());
}

TEST(StromLeser, MatrixDerZeilen) {
  struct Fall {
    const char* name;
    std::vector<std::string> stuecke;
    std::string text;
    bool beschaedigt;
  };
  const std::vector<Fall> faelle = {
      {"CRLF", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n", delta("content", "b")}, "ab", false},
      {"Kommentare und andere Felder",
       {": keep-alive\n\n", "event: x\nid: 7\nretry: 10\n", delta("content", "a"), ":ping\n"},
       "a",
       false},
      {"Ungültiges Byte verwirft den Rest des Stücks",
       {delta("content", "a"), delta("content", "b") + "\xFF" + delta("content", "c"), delta("content", "d")},
       "abd",
       true},
      {"Leeres data", {delta("content", "a"), "data:\n\n"}, "a", true},
      {"data ohne JSON", {"data: {kaputt\n"}, "", true},
      {"Letzte Zeile ohne Zeilenende",
       {delta("content", "a"), "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"},
       "az",
       false},
      {"Leerraum vor dem Doppelpunkt ist keine data-Zeile",
       {"data : {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"},
       "",
       false},
      {"Großschreibung ist keine data-Zeile", {"DATA: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"}, "", false},
      {"Angefangenes Zeichen am Ende", {delta("content", "a"), "\xC3"}, "a", true},
      {"Ohne choices, leere choices, ohne delta",
       {"data: {\"x\":1}\n", "data: {\"choices\":[]}\n", "data: {\"choices\":[{\"index\":0}]}\n",
        delta("content", "a")},
       "a",
       false},
  };
  for (const auto& f : faelle) {
    auto l = gelesen(f.stuecke);
    EXPECT_EQ(l.strom().text, f.text) << f.name;
    EXPECT_EQ(l.beschaedigt(), f.beschaedigt) << f.name;
  }
}

TEST(StromLeser, GedankenFinishReasonUndVerbrauch) {
  auto l = gelesen({
      "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r1\",\"reasoning\":\"r2\"}}]}\n",
      delta("reasoning", "r3"),
      delta("content", "{}"),
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":5,"
      "\"completion_tokens\":6}}\n",
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":null}],\"usage\":null}\n",
      "data: {\"choices\":[],\"usage\":{\"input_tokens\":12,\"output_tokens\":3}}\n",
      "data: [DONE]\n",
  });
  EXPECT_EQ(l.strom().gedanken, "r1r2r3");
  EXPECT_EQ(l.strom().text, "{}");
  EXPECT_EQ(l.strom().finish_reason, std::optional<std::string>("stop"));  // null keeps the earlier one
  EXPECT_EQ(l.verbrauch(), (Verbrauch{12, 3}));                            // usage null keeps, the last one wins
  EXPECT_TRUE(l.fertig());
}

TEST(StromLeser, EinfacheAntwortOhneStrom) {
  const std::string rumpf =
      "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"{\\\"a\\\":1}\"},\"finish_reason\":\"stop\"}],"
      "\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":4}}";
  auto l = gelesen({"  \n", rumpf.substr(0, 20), rumpf.substr(20), "\n"});
  EXPECT_FALSE(l.sse());
  EXPECT_EQ(l.strom().text, "{\"a\":1}");
  EXPECT_EQ(l.verbrauch(), (Verbrauch{9, 4}));
  EXPECT_FALSE(l.beschaedigt());

  auto kaputt = gelesen({"{\"choices\": ["});
  EXPECT_EQ(kaputt.strom().text, "");
  EXPECT_FALSE(kaputt.beschaedigt());
}

TEST(StromLeser, ZuLangeAntwortWirdGemeldet) {
  StromLeser l;
  const std::string block(64 * 1024, 'x');
  for (std::size_t n = 0; n <= strom_hoechstens / block.size(); ++n) l.schlucken_bytes(delta("content", block));
  l.abschliessen();
  EXPECT_TRUE(l.zu_gross());
  EXPECT_LE(l.strom().text.size(), strom_hoechstens);
}

// A line longer than any endpoint sends ends the reading however its bytes arrive, and nothing after it is read; a
// chunk with more values than any real one is a damaged transfer, also as a plain answer, which then gives no text.
TEST(StromLeser, ZeilenUndHaeppchenSindBegrenzt) {
  // A "data:" line of exactly `laenge` bytes whose chunk carries the answer text "a".
  const auto zeile = [](std::size_t laenge) {
    const std::string kopf = R"(data: {"choices":[{"delta":{"content":"a"}}],"p":")";
    const std::string ende = "\"}";
    return kopf + std::string(laenge - kopf.size() - ende.size(), 'p') + ende;
  };
  // A chunk with the answer text "a" and `n` values in all.
  const auto werte = [](std::size_t n) {
    std::string s = R"({"choices":[{"delta":{"content":"a"}}],"x":[0)";
    for (std::size_t i = 7; i < n; ++i) s += ",0";
    return s + "]}";
  };
  const auto stuecke = [](std::string_view text, std::size_t groesse) {
    std::vector<std::string> teile;
    for (std::size_t i = 0; i < text.size(); i += groesse) teile.emplace_back(text.substr(i, groesse));
    return teile;
  };
  const std::string danach = delta("content", "b");
  struct Fall {
    std::string name;
    std::vector<std::string> stuecke;
    std::string text;
    bool zu_gross;
    bool beschaedigt;
  };
  const std::vector<Fall> faelle = {
      {"so lang wie erlaubt, das Zeilenende im nächsten Stück",
       stuecke(zeile(zeile_hoechstens) + "\n" + danach, 1 << 20), "ab", false, false},
      {"ein Byte zu lang, in einem Stück", {zeile(zeile_hoechstens + 1) + "\n", danach}, "", true, false},
      {"ein Byte zu lang, in Stücken", stuecke(zeile(zeile_hoechstens + 1) + "\n" + danach, 1 << 20), "", true, false},
      {"zu lang und nie zu Ende", stuecke(zeile(zeile_hoechstens + 1), 1 << 16), "", true, false},
      {"so viele Werte wie erlaubt", {"data: " + werte(haeppchen_werte_hoechstens) + "\n", danach}, "ab", false, false},
      {"ein Wert zu viel", {"data: " + werte(haeppchen_werte_hoechstens + 1) + "\n", danach}, "b", false, true},
      {"einfache Antwort mit so vielen Werten wie erlaubt", {werte(haeppchen_werte_hoechstens)}, "a", false, false},
      {"einfache Antwort mit einem Wert zu viel", {werte(haeppchen_werte_hoechstens + 1)}, "", false, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto l = gelesen(f.stuecke);
    EXPECT_EQ(l.strom().text, f.text);
    EXPECT_EQ(l.zu_gross(), f.zu_gross);
    EXPECT_EQ(l.beschaedigt(), f.beschaedigt);
  }
}

TEST(Verbrauch, ZaehlerAusUsage) {
  struct Fall {
    const char* usage;
    Verbrauch erwartet;
  };
  const std::vector<Fall> faelle = {
      {R"({"prompt_tokens":3,"completion_tokens":4})", {3, 4}},
      {R"({"input_tokens":3,"output_tokens":4})", {3, 4}},
      {R"({"prompt_tokens":null,"input_tokens":12})", {0, 0}},
      {R"({"prompt_tokens":-5,"completion_tokens":5000000000})", {0, 4294967295U}},
      {R"({"prompt_tokens":7.9,"completion_tokens":0.5})", {7, 0}},
      {R"({"prompt_tokens":2e3,"completion_tokens":"7"})", {2000, 0}},
      {R"({"prompt_tokens":1e40})", {4294967295U, 0}},
  };
  for (const auto& f : faelle) {
    const auto wert = nlohmann::json::parse(std::string("{\"usage\":") + f.usage + "}");
    EXPECT_EQ(OpenAiCompatible::extract_usage(wert), f.erwartet) << f.usage;
  }
  EXPECT_EQ(OpenAiCompatible::extract_usage(nlohmann::json::object()), (Verbrauch{0, 0}));
}

TEST(Verbrauch, AlsJsonGespeichert) {
  korbel_basis::json::Schreiber s;
  json_schreiben(s, Verbrauch{12, 34});
  EXPECT_EQ(s.ergebnis(), R"({"eingabe_token":12,"ausgabe_token":34})");
  EXPECT_EQ(korbel_basis::json::aus_text<Verbrauch>(R"({"ausgabe_token":2,"x":null,"eingabe_token":1})"),
            (Verbrauch{1, 2}));
  EXPECT_FALSE(korbel_basis::json::aus_text<Verbrauch>(R"({"eingabe_token":1})"));
}

TEST(Auswickeln, DenkblockUndZaun) {
  struct Fall {
    const char* text;
    const char* gedanken;
    const char* json;
  };
  const std::vector<Fall> faelle = {
      {"  {\"a\":1}  ", "", "{\"a\":1}"},
      {"<think>a</think><think>b</think>\n{\"x\":1}", "ab", "{\"x\":1}"},
      {"<think>offen und nie zu", "offen und nie zu", ""},
      {"```json\n{\"x\":1}\n```\n", "", "{\"x\":1}"},
      {"<think>g</think>\n```\n{\"x\":1}\n``` nachgesang", "g", "{\"x\":1}"},
      {"```{\"x\":1}```", "", ""},
      {"```json\n{\"x\":1}", "", "{\"x\":1}"},
      {"Hier: ```json\n{}\n```", "", "Hier: ```json\n{}\n```"},
      {"{\"x\":1} <think>später</think>", "", "{\"x\":1} <think>später</think>"},
  };
  for (const auto& f : faelle) {
    const auto [g, j] = auswickeln(f.text);
    EXPECT_EQ(g, f.gedanken) << f.text;
    EXPECT_EQ(j, f.json) << f.text;
  }
}

TEST(Arbeitsvorschau, TeilweiseGeschriebeneAntwort) {
  struct Fall {
    const char* text;
    std::optional<std::string> vorschau;
  };
  const std::vector<Fall> faelle = {
      {R"({"antwort":"Guten Tag\u00)", "Guten Tag"},
      {R"({"antwort":"a\"b)", "a\"b"},
      {R"( { "antwort" : "fertig", "x": 1})", "fertig"},
      {R"({"antwort":")", ""},
      {R"({"antwort":"x\)", "x"},
      {R"({"antwort":"\ud83d\ude00!)", "😀!"},
      {R"({"antwort":"vor \ud83d)", "vor "},
      {R"({"antwort":"vor \ud83d\u)", "vor "},
      {R"({"x":1,"antwort":"nein")", std::nullopt},
      {R"({"antw)", std::nullopt},
      {"", std::nullopt},
      {R"(["antwort"])", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(arbeitsvorschau(f.text), f.vorschau) << f.text;
}

TEST(Arbeitsvorschau, SchrittweiseWieImGanzen) {
  const std::string ganz = R"({"antwort":"Zeile\nzwei \"zitiert\" \u00e4\ud83d\ude00 ende","weiter":1})";
  Arbeitsvorschau v;
  for (std::size_t n = 0; n <= ganz.size(); ++n) {
    const std::string teil = ganz.substr(0, n);
    EXPECT_EQ(v.naechste(teil), arbeitsvorschau(teil)) << n;
  }
  EXPECT_EQ(v.naechste(ganz), std::optional<std::string>("Zeile\nzwei \"zitiert\" ä😀 ende"));
}

TEST(Arbeitsvorschau, HoechstensSechzehntausendZeichen) {
  std::string text = R"({"antwort":")";
  for (int i = 0; i < 20'000; ++i) text += "ü";
  const auto v = arbeitsvorschau(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 32'000U);  // 16,000 two-byte characters
}

TEST(Deutungen, AbgelehnteAnfrage) {
  const std::string html = "<!DOCTYPE html><HTML><body>Bad Gateway</body></html>";
  EXPECT_EQ(ablehnung_deuten(502, html),
            "Ein vorgelagerter Server hat die Verbindung abgebrochen (502), nicht das Modell selbst. Meist ist es der "
            "`proxy_read_timeout` eines nginx: Er zählt die Zeit **zwischen** zwei Datenpaketen. Vexo Pavon fragt im "
            "Datenstrom an, damit die Uhr nicht abläuft — bleibt es dabei, muss am Übergang gepuffert werden "
            "(`proxy_buffering off;` für diesen Ort).");
  EXPECT_EQ(ablehnung_deuten(404, html),
            "Der Endpunkt hat eine HTML-Seite geschickt statt einer Antwort (404). Das kommt von einem Server davor, "
            "nicht vom Modell — steht die Adresse richtig, und endet sie **ohne** `/chat/completions`?");
  EXPECT_EQ(ablehnung_deuten(500, R"({"error":"Maximum Context exceeded"})"),
            "Die Nachricht passt samt Antwortbudget nicht in das Fenster des Modells. Der Endpunkt meldet: "
            R"({"error":"Maximum Context exceeded"})");
  // The context check comes before the status check.
  EXPECT_TRUE(ablehnung_deuten(504, "too many tokens").starts_with("Die Nachricht passt"));
  const std::string lang(1000, 'x');
  EXPECT_EQ(ablehnung_deuten(400, lang), std::string(300, 'x') + " …");
  EXPECT_EQ(ablehnung_deuten(401, R"({"error":"bad key"})"), R"({"error":"bad key"})");
}

TEST(Deutungen, LeereAntwort) {
  const std::optional<std::string> laenge("length");
  const std::optional<std::string> stop("stop");
  EXPECT_EQ(leere_antwort_deuten(laenge, false),
            "Die Antwort des Modells wurde vom Token-Budget abgeschnitten und ist deshalb unvollständig.");
  EXPECT_EQ(leere_antwort_deuten(laenge, true),
            "Das Modell hat nur nachgedacht und keine Antwort mehr geschrieben — sein Denkschritt hat das ganze "
            "Token-Budget verbraucht. Entweder das Budget erhöhen oder den Denkmodus am Endpunkt abschalten (bei "
            "Qwen3 etwa `enable_thinking: false`).");
  EXPECT_EQ(leere_antwort_deuten(stop, false), "Das Modell hat keine Antwort geliefert (Grund: stop).");
  const std::string nur_gedanken =
      "Das Modell hat nur seinen Gedankengang geliefert, keine Antwort. Am Endpunkt den Denkmodus abschalten oder "
      "ein Modell ohne ihn wählen.";
  EXPECT_EQ(leere_antwort_deuten(stop, true), nur_gedanken);
  EXPECT_EQ(leere_antwort_deuten(std::nullopt, true), nur_gedanken);
  EXPECT_EQ(leere_antwort_deuten(std::nullopt, false),
            "Das Modell hat nichts geschickt, was sich als Antwort lesen liesse — kein Inhalt, kein Gedankengang, "
            "kein Abbruchgrund.");
}

TEST(Deutungen, KuerzenNachZeichen) {
  EXPECT_EQ(truncate("äöü", 3), "äöü");
  EXPECT_EQ(truncate("äöüß", 3), "äöü …");
  EXPECT_EQ(truncate("", 0), "");
}

}  // namespace
}  // namespace korbel_agent::provider
