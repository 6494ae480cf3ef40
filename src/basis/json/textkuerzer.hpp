#pragma once
// A JSON text passed through as it streams in, unchanged but for its long texts: every string value longer than a
// budget keeps its first bytes and is closed again, so that an answer whose one entry carries a text of hundreds of
// megabytes can still be read, with that text cut and the cut named. A member name is cut the same way, and a number
// longer than any a reader takes is left out. Its memory and its output are bounded: it follows nesting only as deep
// as a value tree may go and puts null in place of a value nested deeper, and it names its cuts one by one only up
// to a bound, beyond which it still names every entry (value two steps below the top) that lost something.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "basis/json/leser.hpp"

namespace korbel_basis::json {

class Textkuerzer {
 public:
  struct Grenzen {
    // Most bytes of a string value (between its quotes, as written) in the output; a longer one ends at the last
    // character, escape or surrogate pair that fits.
    std::size_t je_text = std::size_t{8} << 20;
    // The same for a member name.
    std::size_t je_schluessel = std::size_t{64} << 10;
    // Most bytes of a number; a longer one is left out (null in its place).
    std::size_t je_zahl = 1'024;
    // Most bytes of the output: beyond them the text is refused.
    std::size_t ausgabe = std::size_t{64} << 20;
    // Lists and objects followed one within the other; a list or object deeper than that is left out (null).
    std::size_t tiefe = Leser::kMaxTiefe;
    // Most bytes of one entry (an object in a list that is a member of the top object) in the output; a member that
    // ends beyond them is left out whole, but for the entry's `id` and `@removed`. 0: no bound.
    std::size_t je_eintrag = 0;
    // Cuts recorded one by one. Beyond them one cut per entry is recorded (`Schnitt::weitere`), for at most
    // `eintraege` entries; after those, `rest_ab` says from which entry on every later one may have lost something.
    std::size_t schnitte = 100;
    std::size_t eintraege = 100'000;
  };
  // One step of the way from the top to a value: a member name (its first 256 bytes, escapes resolved) or a list
  // position.
  using Glied = std::variant<std::string, std::size_t>;
  struct Schnitt {
    std::vector<Glied> pfad;
    // A text cut: of its `gesamt` characters (escapes and surrogate pairs count once) the first `behalten` stayed.
    std::size_t behalten = 0;
    std::size_t gesamt = 0;
    // A list or object nested too deep, or a number too long, left out whole (null in its place).
    bool weggelassen = false;
    // Recorded beyond the cuts named one by one: the entry (the first two steps of `pfad`) may have lost more.
    bool weitere = false;
    // Where the member of the top object that holds the cut stands among its members (from 0), which tells a member
    // named twice from its namesake; none when the top is no object.
    std::optional<std::size_t> oben{};
    friend bool operator==(const Schnitt&, const Schnitt&) = default;
  };

  explicit Textkuerzer(Grenzen grenzen) : g_(grenzen) {}

  // The next piece of the text; a failure (German, with the byte where it was found) ends the filter.
  std::expected<void, std::string> weiter(std::string_view stueck);
  // The text is complete: it must have held one whole value, or white space only.
  std::expected<void, std::string> ende();

  // Whether the filter ended because its output grew past `Grenzen::ausgabe` (the text is well-formed so far, only
  // too large even cut).
  bool zu_gross() const noexcept { return zu_gross_; }
  // What passed so far: the JSON text with its long texts cut.
  std::string& ausgabe() noexcept { return aus_; }
  const std::vector<Schnitt>& schnitte() const noexcept { return schnitte_; }
  // Past the bound of entries: the first cut not recorded; its entry and every later one may have lost something.
  const std::optional<Schnitt>& rest_ab() const noexcept { return rest_; }

 private:
  enum class Zustand : std::uint8_t {
    Wert,
    WertOderListenende,
    SchluesselOderObjektende,
    Schluessel,
    Doppelpunkt,
    Danach,
    Text,
    Zahl,
    Wort,
    Tief,
    Fertig,
  };
  struct Ebene {
    bool objekt = false;
    std::string schluessel;
    std::size_t stelle = 0;  // of a list its element, of an object its member (from 0)
  };

  void struktur(char c);
  void oeffnen(char c);
  void wert_fertig();
  bool wort_schliessen();
  std::size_t text(std::string_view s);
  void schlicht(std::string_view lauf);
  void einheit_nehmen(std::size_t n);
  void einheit_pruefen();
  void text_schliessen();
  void zahl_schliessen();
  void name_erweitern(std::string_view roh);
  std::size_t tief(std::string_view s);
  void schnitt(std::size_t behalten, std::size_t gesamt, bool weggelassen);
  // Whether the innermost open value is an entry (see `Grenzen::je_eintrag`), the bound being set.
  bool in_eintrag() const noexcept;
  void scheitern(std::string_view was);

  Grenzen g_;
  Zustand zustand_ = Zustand::Wert;
  std::vector<Ebene> ebenen_;
  std::string aus_;
  bool zu_gross_ = false;
  std::vector<Schnitt> schnitte_;
  std::optional<Schnitt> rest_;
  std::string fehler_;
  std::size_t stelle_ = 0;  // bytes of input before the one at hand
  // In a string: whether it is a key, its budget, the pending escape or UTF-8 sequence, and what was kept of it.
  bool schluessel_ = false;
  std::size_t budget_ = 0;
  std::array<char, 12> einheit_{};
  std::size_t einheit_laenge_ = 0;
  std::size_t behalten_ = 0;
  std::size_t zeichen_behalten_ = 0;
  std::size_t zeichen_gesamt_ = 0;
  bool geschnitten_ = false;
  // In a number: where it began in the output, its bytes so far, whether it is left out.
  std::size_t zahl_anfang_ = 0;
  std::size_t zahl_laenge_ = 0;
  bool zahl_weg_ = false;
  // In true, false or null: its letters so far.
  std::string wort_;
  // In an entry: where it and its member at hand began in the output, and whether a member of it was kept.
  std::size_t eintrag_anfang_ = 0;
  std::size_t mitglied_anfang_ = 0;
  bool eintrag_leer_ = true;
  // Left out: open brackets, and whether inside a string or after its backslash.
  std::size_t tief_offen_ = 0;
  bool tief_text_ = false;
  bool tief_escape_ = false;
};

}  // namespace korbel_basis::json
