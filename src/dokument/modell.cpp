#include "dokument/modell.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"

namespace korbel_dokument {

std::string_view wort(Warnart art) {
  switch (art) {
    case Warnart::makros: return "makros";
    case Warnart::externe_verweise: return "externe-verweise";
    case Warnart::eingebettetes_objekt: return "eingebettetes-objekt";
    case Warnart::feldfunktion: return "feldfunktion";
    case Warnart::formeln: return "formeln";
    case Warnart::abgeschnitten: return "abgeschnitten";
    case Warnart::unlesbar: return "unlesbar";
    case Warnart::ohne_bilder: return "ohne-bilder";
  }
  return {};
}

namespace {
std::string warntext(Warnart art, std::uint64_t anzahl) {
  const bool eins = anzahl == 1;
  switch (art) {
    case Warnart::makros:
      return "Das Dokument enthält Makros. Vexo Pavon führt sie nicht aus und liest sie nicht — gezeigt wird nur "
             "der Text.";
    case Warnart::externe_verweise:
      return eins ? std::string(
                        "Ein Verweis nach draussen wurde nicht verfolgt. Ein Betrachter, der beim Öffnen "
                        "etwas abruft, verrät dem Absender, dass gelesen wurde.")
                  : fmt::format(
                        "{} Verweise nach draussen wurden nicht verfolgt. Ein Betrachter, der beim Öffnen "
                        "etwas abruft, verrät dem Absender, dass gelesen wurde.",
                        anzahl);
    case Warnart::eingebettetes_objekt:
      return eins ? std::string("Ein eingebettetes Objekt wurde übergangen.")
                  : fmt::format("{} eingebettete Objekte wurden übergangen.", anzahl);
    case Warnart::feldfunktion:
      return "Das Dokument enthält Feldfunktionen. Gezeigt wird der zuletzt gespeicherte Stand, nicht ein neu "
             "berechneter.";
    case Warnart::formeln:
      return "Die Mappe enthält Formeln. Gezeigt wird der zuletzt gespeicherte Wert — gerechnet wird hier nicht.";
    case Warnart::abgeschnitten:
      return "Das Dokument ist länger als das, was hier steht — der Betrachter hat abgebrochen.";
    case Warnart::unlesbar: return "Ein Teil des Dokuments war nicht lesbar und fehlt.";
    case Warnart::ohne_bilder:
      return eins ? std::string("Ein Bild wird nicht angezeigt.")
                  : fmt::format("{} Bilder werden nicht angezeigt.", anzahl);
  }
  return {};
}
}  // namespace

Warnung Warnung::neu(Warnart art, std::uint64_t anzahl) { return Warnung{art, anzahl, warntext(art, anzahl)}; }

void Warnkorb::zaehlen(Warnart art) {
  for (auto& [a, n] : zaehler_) {
    if (a == art) {
      ++n;
      return;
    }
  }
  zaehler_.emplace_back(art, 1);
}

std::vector<Warnung> Warnkorb::ernten() && {
  std::vector<Warnung> aus;
  aus.reserve(zaehler_.size());
  for (auto [art, n] : zaehler_) aus.push_back(Warnung::neu(art, n));
  zaehler_.clear();
  return aus;
}

std::string Fehler::text() const {
  switch (art) {
    case Art::KeinOffice: return fmt::format("Die Datei ist kein gültiges Office-Dokument: {}", angabe);
    case Art::TeilFehlt:
      return fmt::format("Im Dokument fehlt der Teil „{}“ — es ist unvollständig oder beschädigt.", angabe);
    case Art::Unlesbar: return fmt::format("Das Dokument ist nicht lesbar: {}", angabe);
    case Art::ZuGross:
      return fmt::format(
          "Das Dokument ist grösser, als der Betrachter zulässt ({}). Zum Ansehen bitte in einem "
          "Office-Programm öffnen.",
          angabe);
    case Art::Dokumenttyp:
      return "Das Dokument enthält eine Dokumenttyp-Deklaration. Solche Dateien öffnet der Betrachter nicht: Damit "
             "lassen sich Dateien vom Rechner in das Dokument holen. Ein gewöhnliches Office-Dokument hat keine.";
    case Art::Kennwort:
      return "Die Datei ist mit einem Kennwort geschützt. Der Betrachter kann sie nicht öffnen — er entschlüsselt "
             "nichts.";
  }
  return {};
}

namespace json {

namespace {

void warnungen(Schreiber& s, const std::vector<Warnung>& liste) {
  s.schluessel("warnungen").liste();
  for (const auto& w : liste) schreiben(s, w);
  s.ende();
}

void stil_schreiben(Schreiber& s, const Absatzstil& stil) {
  s.objekt();
  std::visit(
      [&](const auto& st) {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, stil::Standard>) {
          s.schluessel("art").text("standard");
        } else if constexpr (std::is_same_v<T, stil::Ueberschrift>) {
          s.schluessel("art").text("ueberschrift").schluessel("grad").zahl(st.grad);
        } else if constexpr (std::is_same_v<T, stil::Liste>) {
          s.schluessel("art")
              .text("liste")
              .schluessel("tiefe")
              .zahl(st.tiefe)
              .schluessel("nummeriert")
              .wahr(st.nummeriert);
        } else {
          s.schluessel("art").text("zitat");
        }
      },
      stil);
  s.ende();
}

void lauf_schreiben(Schreiber& s, const Lauf& l) {
  s.objekt().schluessel("text").text(l.text);
  if (l.fett) s.schluessel("fett").wahr(true);
  if (l.kursiv) s.schluessel("kursiv").wahr(true);
  if (l.unterstrichen) s.schluessel("unterstrichen").wahr(true);
  if (l.durchgestrichen) s.schluessel("durchgestrichen").wahr(true);
  s.ende();
}

// The fields of a paragraph after its opening brace (a block also writes its `art` first).
void absatz_felder(Schreiber& s, const Absatz& a) {
  s.schluessel("stil");
  stil_schreiben(s, a.stil);
  s.schluessel("laeufe").liste();
  for (const auto& l : a.laeufe) lauf_schreiben(s, l);
  s.ende();
}

void zelle_schreiben(Schreiber& s, const Zelle& z) {
  s.objekt().schluessel("absaetze").liste();
  for (const auto& a : z.absaetze) {
    s.objekt();
    absatz_felder(s, a);
    s.ende();
  }
  s.ende().ende();
}

void block_schreiben(Schreiber& s, const Block& b) {
  s.objekt();
  if (const auto* a = std::get_if<Absatz>(&b)) {
    s.schluessel("art").text("absatz");
    absatz_felder(s, *a);
  } else {
    s.schluessel("art").text("tabelle").schluessel("zeilen").liste();
    for (const auto& zeile : std::get<Tabelle>(b).zeilen) {
      s.liste();
      for (const auto& z : zeile) zelle_schreiben(s, z);
      s.ende();
    }
    s.ende();
  }
  s.ende();
}

}  // namespace

void schreiben(Schreiber& s, const Warnung& w) {
  s.objekt().schluessel("art").text(wort(w.art)).schluessel("anzahl").zahl(w.anzahl).schluessel("text").text(w.text);
  s.ende();
}

void schreiben(Schreiber& s, const Dokument& d) {
  s.objekt().schluessel("bloecke").liste();
  for (const auto& b : d.bloecke) block_schreiben(s, b);
  s.ende();
  warnungen(s, d.warnungen);
  s.ende();
}

void schreiben(Schreiber& s, const Mappe& m) {
  s.objekt().schluessel("blaetter").liste();
  for (const auto& b : m.blaetter) {
    s.objekt().schluessel("name").text(b.name).schluessel("zeilen").liste();
    for (const auto& zeile : b.zeilen) {
      s.liste();
      for (const auto& f : zeile) {
        s.objekt().schluessel("text").text(f.text);
        if (f.zahl) s.schluessel("zahl").wahr(true);
        if (f.formel) s.schluessel("formel").wahr(true);
        s.ende();
      }
      s.ende();
    }
    s.ende().ende();
  }
  s.ende();
  warnungen(s, m.warnungen);
  s.ende();
}

void schreiben(Schreiber& s, const klartext::Klartext& k) {
  s.objekt().schluessel("text").text(k.text).schluessel("kodierung").text(k.kodierung);
  warnungen(s, k.warnungen);
  s.ende();
}

void schreiben(Schreiber& s, const pdf::Pdf& p) {
  s.objekt().schluessel("daten").text(p.daten).schluessel("bytes").zahl(p.bytes).ende();
}

void schreiben(Schreiber& s, const bild::Bild& b) {
  s.objekt().schluessel("art").text(b.art).schluessel("daten").text(b.daten).schluessel("bytes").zahl(b.bytes).ende();
}

void schreiben(Schreiber& s, const video::Video& v) {
  s.objekt().schluessel("art").text(v.art).schluessel("daten").text(v.daten).schluessel("bytes").zahl(v.bytes);
  s.schluessel("url").text(v.url).ende();
}

nlohmann::json als_wert(std::string_view kompakt) { return korbel_basis::json::aus_eigenem_text(kompakt); }

}  // namespace json

}  // namespace korbel_dokument
