#pragma once
// The document viewer's model: what the readers make of a file (a Word document, a workbook, text, PDF, image or
// video), the warnings they attach, the one reader error with its German texts, and the exact JSON of each.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "basis/json/schreiber.hpp"

namespace korbel_dokument {

// The kinds of warning, in declaration order; written in JSON as their lower-case words.
enum class Warnart : std::uint8_t {
  makros,
  externe_verweise,
  eingebettetes_objekt,
  feldfunktion,
  formeln,
  abgeschnitten,
  unlesbar,
  ohne_bilder,
};

std::string_view wort(Warnart art);

struct Warnung {
  Warnart art{};
  std::uint64_t anzahl = 1;
  std::string text;
  // The warning with its German text for that count.
  static Warnung neu(Warnart art, std::uint64_t anzahl);
  friend bool operator==(const Warnung&, const Warnung&) = default;
};

// Counts warnings while a reader works; a kind stands once, in the order it was first counted.
class Warnkorb {
 public:
  void zaehlen(Warnart art);
  std::vector<Warnung> ernten() &&;

 private:
  std::vector<std::pair<Warnart, std::uint64_t>> zaehler_;
};

struct Lauf {
  std::string text;
  bool fett = false;
  bool kursiv = false;
  bool unterstrichen = false;
  bool durchgestrichen = false;
  friend bool operator==(const Lauf&, const Lauf&) = default;
};

namespace stil {
struct Standard {
  friend bool operator==(const Standard&, const Standard&) = default;
};
struct Ueberschrift {
  std::uint8_t grad = 1;
  friend bool operator==(const Ueberschrift&, const Ueberschrift&) = default;
};
struct Liste {
  std::uint8_t tiefe = 0;
  bool nummeriert = false;
  friend bool operator==(const Liste&, const Liste&) = default;
};
struct Zitat {
  friend bool operator==(const Zitat&, const Zitat&) = default;
};
}  // namespace stil

using Absatzstil = std::variant<stil::Standard, stil::Ueberschrift, stil::Liste, stil::Zitat>;

struct Absatz {
  Absatzstil stil = stil::Standard{};
  std::vector<Lauf> laeufe;
  friend bool operator==(const Absatz&, const Absatz&) = default;
};

struct Zelle {
  std::vector<Absatz> absaetze;
  friend bool operator==(const Zelle&, const Zelle&) = default;
};

struct Tabelle {
  std::vector<std::vector<Zelle>> zeilen;
  friend bool operator==(const Tabelle&, const Tabelle&) = default;
};

using Block = std::variant<Absatz, Tabelle>;

struct Dokument {
  std::vector<Block> bloecke;
  std::vector<Warnung> warnungen;
};

struct Feld {
  std::string text;
  bool zahl = false;
  bool formel = false;
  friend bool operator==(const Feld&, const Feld&) = default;
};

struct Blatt {
  std::string name;
  std::vector<std::vector<Feld>> zeilen;
};

struct Mappe {
  std::vector<Blatt> blaetter;
  std::vector<Warnung> warnungen;
};

namespace klartext {
struct Klartext {
  std::string text;
  std::string kodierung;
  std::vector<Warnung> warnungen;
};
}  // namespace klartext

namespace pdf {
struct Pdf {
  std::string daten;  // Base64 of the whole file
  std::uint64_t bytes = 0;
};
}  // namespace pdf

namespace bild {
struct Bild {
  std::string art;  // MIME type from the first bytes
  std::string daten;
  std::uint64_t bytes = 0;
};
}  // namespace bild

namespace video {
struct Video {
  std::string art;
  std::string daten;  // empty when the local media server plays the file
  std::uint64_t bytes = 0;
  std::string url;  // empty when `daten` carries the file
};
}  // namespace video

// The one error of every reader; `text()` is all the user sees of it.
struct Fehler {
  enum class Art : std::uint8_t { KeinOffice, TeilFehlt, Unlesbar, ZuGross, Dokumenttyp, Kennwort };
  Art art{};
  std::string angabe;  // the detail text or part name, empty for the two variants without one

  static Fehler kein_office(std::string angabe) { return {Art::KeinOffice, std::move(angabe)}; }
  static Fehler teil_fehlt(std::string teil) { return {Art::TeilFehlt, std::move(teil)}; }
  static Fehler unlesbar(std::string angabe) { return {Art::Unlesbar, std::move(angabe)}; }
  static Fehler zu_gross(std::string angabe) { return {Art::ZuGross, std::move(angabe)}; }
  static Fehler dokumenttyp() { return {Art::Dokumenttyp, {}}; }
  static Fehler kennwort() { return {Art::Kennwort, {}}; }

  std::string text() const;
  friend bool operator==(const Fehler&, const Fehler&) = default;
};

// Compact JSON, keys in their fixed order; false flags are left out.
namespace json {
using Schreiber = korbel_basis::json::Schreiber;
void schreiben(Schreiber& s, const Warnung& w);
void schreiben(Schreiber& s, const Dokument& d);
void schreiben(Schreiber& s, const Mappe& m);
void schreiben(Schreiber& s, const klartext::Klartext& k);
void schreiben(Schreiber& s, const pdf::Pdf& p);
void schreiben(Schreiber& s, const bild::Bild& b);
void schreiben(Schreiber& s, const video::Video& v);

// The same JSON as a value tree whose objects keep their keys sorted by bytes (for tool answers).
nlohmann::json als_wert(std::string_view kompakt);
}  // namespace json

}  // namespace korbel_dokument
