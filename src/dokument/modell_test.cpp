#include "dokument/modell.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace korbel_dokument {
namespace {

template <class T>
std::string kompakt(const T& wert) {
  json::Schreiber s;
  json::schreiben(s, wert);
  return std::move(s).ergebnis();
}

TEST(Modell, LaeufeStileUndFelderSchreibenNurWahreSchalter) {
  Dokument d;
  d.bloecke.emplace_back(Absatz{stil::Standard{}, {Lauf{"schlicht"}, Lauf{"x", true, false, false, true}}});
  d.bloecke.emplace_back(Absatz{stil::Liste{0, false}, {}});
  d.bloecke.emplace_back(Absatz{stil::Ueberschrift{2}, {}});
  d.bloecke.emplace_back(Tabelle{{{Zelle{{Absatz{stil::Zitat{}, {Lauf{"z", false, true, true, false}}}}}}}});
  EXPECT_EQ(
      kompakt(d),
      R"({"bloecke":[{"art":"absatz","stil":{"art":"standard"},"laeufe":[{"text":"schlicht"},{"text":"x","fett":true,"durchgestrichen":true}]},)"
      R"({"art":"absatz","stil":{"art":"liste","tiefe":0,"nummeriert":false},"laeufe":[]},)"
      R"({"art":"absatz","stil":{"art":"ueberschrift","grad":2},"laeufe":[]},)"
      R"({"art":"tabelle","zeilen":[[{"absaetze":[{"stil":{"art":"zitat"},"laeufe":[{"text":"z","kursiv":true,"unterstrichen":true}]}]}]]}],"warnungen":[]})");

  Mappe m{{Blatt{"Eins", {{Feld{"3", true, true}, Feld{}}, {}}}}, {}};
  EXPECT_EQ(
      kompakt(m),
      R"({"blaetter":[{"name":"Eins","zeilen":[[{"text":"3","zahl":true,"formel":true},{"text":""}],[]]}],"warnungen":[]})");
  EXPECT_EQ(kompakt(video::Video{"video/mp4", "", 5, "http://127.0.0.1:1/v"}),
            R"({"art":"video/mp4","daten":"","bytes":5,"url":"http://127.0.0.1:1/v"})");
  EXPECT_EQ(kompakt(pdf::Pdf{"JVBE", 3}), R"({"daten":"JVBE","bytes":3})");
  EXPECT_EQ(kompakt(klartext::Klartext{"a", "UTF-16", {}}), R"({"text":"a","kodierung":"UTF-16","warnungen":[]})");
  // The value tree lists keys sorted by their bytes.
  EXPECT_EQ(
      json::als_wert(kompakt(m)).dump(),
      R"({"blaetter":[{"name":"Eins","zeilen":[[{"formel":true,"text":"3","zahl":true},{"text":""}],[]]}],"warnungen":[]})");
}

TEST(Modell, WarnkorbZaehltInDerReihenfolgeDesErstenAuftretens) {
  Warnkorb k;
  for (auto a : {Warnart::ohne_bilder, Warnart::makros, Warnart::ohne_bilder, Warnart::ohne_bilder}) k.zaehlen(a);
  auto w = std::move(k).ernten();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], Warnung::neu(Warnart::ohne_bilder, 3));
  EXPECT_EQ(w[0].text, "3 Bilder werden nicht angezeigt.");
  EXPECT_EQ(w[1].anzahl, 1u);
  EXPECT_EQ(
      kompakt(w[1]),
      R"({"art":"makros","anzahl":1,"text":"Das Dokument enthält Makros. Vexo Pavon führt sie nicht aus und liest sie nicht — gezeigt wird nur der Text."})");
}

TEST(Modell, WarntexteNachAnzahl) {
  struct Fall {
    Warnart art;
    std::uint64_t n;
    const char* text;
  };
  for (const auto& f : std::initializer_list<Fall>{
           {Warnart::eingebettetes_objekt, 1, "Ein eingebettetes Objekt wurde übergangen."},
           {Warnart::eingebettetes_objekt, 2, "2 eingebettete Objekte wurden übergangen."},
           {Warnart::ohne_bilder, 1, "Ein Bild wird nicht angezeigt."},
           {Warnart::externe_verweise, 4,
            "4 Verweise nach draussen wurden nicht verfolgt. Ein Betrachter, der beim Öffnen etwas abruft, verrät "
            "dem Absender, dass gelesen wurde."},
           {Warnart::formeln, 7,
            "Die Mappe enthält Formeln. Gezeigt wird der zuletzt gespeicherte Wert — gerechnet wird hier nicht."},
           {Warnart::unlesbar, 2, "Ein Teil des Dokuments war nicht lesbar und fehlt."},
       }) {
    EXPECT_EQ(Warnung::neu(f.art, f.n).text, f.text) << wort(f.art);
  }
  EXPECT_EQ(wort(Warnart::externe_verweise), "externe-verweise");
}

TEST(Modell, FehlertexteSetzenDieAngabeEin) {
  EXPECT_EQ(Fehler::teil_fehlt("word/document.xml").text(),
            "Im Dokument fehlt der Teil „word/document.xml“ — es ist unvollständig oder beschädigt.");
  EXPECT_EQ(Fehler::zu_gross("x").text(),
            "Das Dokument ist grösser, als der Betrachter zulässt (x). Zum Ansehen bitte in einem Office-Programm "
            "öffnen.");
  EXPECT_EQ(Fehler::kennwort().text(),
            "Die Datei ist mit einem Kennwort geschützt. Der Betrachter kann sie nicht öffnen — er entschlüsselt "
            "nichts.");
  EXPECT_EQ(Fehler::kein_office("d").text(), "Die Datei ist kein gültiges Office-Dokument: d");
  EXPECT_EQ(Fehler::unlesbar("d").text(), "Das Dokument ist nicht lesbar: d");
}

}  // namespace
}  // namespace korbel_dokument
