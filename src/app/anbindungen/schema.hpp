#pragma once
// The bounds of a tool's argument schema and of one validation against it. Company systems send the schemas and
// the model writes the arguments, so neither may cost the program its stack, its memory or minutes of work: a
// schema whose "$ref"s lead back to themselves is refused (the validator would recurse for ever), so is one that
// unfolds beyond a depth or size; the validator is given the schema with its references resolved, so that it builds
// what was checked; a validation is estimated before it runs and counted while it runs. Regular expressions of a
// schema run on ICU under one shared step budget, never on std::regex, which recurses once per character.
#include <cstdint>
#include <expected>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

struct URegularExpression;

namespace korbel_app::anbindungen::schema {

/// Levels a schema may reach with its "$ref"s followed (each object, array and "$ref" one level).
inline constexpr std::uint32_t kHoechstTiefe = 64;
/// Values a schema may hold with its "$ref"s followed.
inline constexpr std::uint64_t kHoechstEntfaltet = 100'000;
/// Bytes a schema may reach with its "$ref"s followed (strings and member names by their length, about as its
/// compact text counts them). Every reference is resolved into a copy of its own before the validator sees it, so a
/// short chain of references to one long text would otherwise cost the program gigabytes; real schemas that share
/// definitions (an address in a person in a company in each line of an order) unfold to some ten times their own
/// size, far below this.
inline constexpr std::uint64_t kHoechstBytes = 8 * 1'048'576;
/// Work of one validation: pairs of schema node and value it may visit, each with the value's own size, plus the
/// cost of enum, const, uniqueItems, required, pattern and format (about a quarter of a second).
inline constexpr std::uint64_t kHoechstArbeit = 500'000;
/// Bytes the validator reads or copies (a string compared, its characters counted) for the cost of one step.
inline constexpr std::uint64_t kBytesJeSchritt = 64;
/// Steps of the regular-expression engine for all patterns of one validation together, in ICU's units of ten
/// thousand steps.
inline constexpr std::int32_t kHoechstMusterTakte = 500;

inline constexpr std::string_view kZirkulaer =
    "Das Eingabeschema verweist über $ref auf sich selbst; solche rekursiven Schemata werden nicht unterstützt.";
inline constexpr std::string_view kZuGross =
    "Das Eingabeschema ist über seine $ref-Verweise zu tief verschachtelt oder zu umfangreich.";
inline constexpr std::string_view kZuAufwendig =
    "Die Werkzeugargumente sind für eine Prüfung gegen dieses Schema zu umfangreich.";

/// A schema whose every "$ref" was resolved inside the schema: each object holding "$ref" to the value it names.
struct Struktur {
  std::unordered_map<const nlohmann::json*, const nlohmann::json*> ziele;
  /// Its bytes and values with every reference followed, as counted against the bounds above.
  std::uint64_t bytes = 0;
  std::uint64_t werte = 0;
};

/// Why a schema was refused: an outside or unresolvable reference, or one of the bounds above (`text` German).
struct Mangel {
  enum class Art { fremd, unaufloesbar, zirkulaer, zu_gross };
  Art art;
  std::string text() const;
};

/// Resolves every "$ref" of the schema as the validator does and checks the bounds; walks without recursion.
std::expected<Struktur, Mangel> untersuchen(const nlohmann::json& schema);

/// The schema as the validator is to read it: every "$ref" where the validator reads a schema replaced by a copy of
/// the value it names (its other members dropped, as the validator ignores them), the definitions left out. Given
/// no reference to resolve, the validator shares no node between two places and keys nothing by path or "id": what
/// it builds is this tree, the one whose bounds `untersuchen` checked. Values of "enum", "const", "default" and
/// "examples" stay as written. Needs a schema `untersuchen` accepted, with its structure.
nlohmann::json ausbreiten(const nlohmann::json& schema, const Struktur& struktur);

/// The work of validating `argumente` against `schema`, counted without validating; stops counting once it
/// passes `grenze` (and then answers a value above it).
std::uint64_t arbeit(const nlohmann::json& schema, const Struktur& struktur, const nlohmann::json& argumente,
                     std::uint64_t grenze);

/// A pattern the engine cannot compile (the schema is invalid) or the step budget spent (too much work).
struct Musterfehler : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Zuviel : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The patterns of one validation, compiled once each, with one step budget for all matches.
class Muster {
 public:
  explicit Muster(std::int32_t takte = kHoechstMusterTakte) : takte_(takte) {}
  ~Muster();
  Muster(const Muster&) = delete;
  Muster& operator=(const Muster&) = delete;

  /// Whether `text` holds a match of `muster` anywhere; throws Musterfehler or Zuviel.
  bool passt(const std::string& muster, std::string_view text);

  /// The one of the running validation on this thread (set by `Aktiv`), none outside one.
  static Muster* aktuell();
  struct Aktiv {
    explicit Aktiv(Muster& m);
    ~Aktiv();
    Aktiv(const Aktiv&) = delete;
    Aktiv& operator=(const Aktiv&) = delete;
    Muster* vorher;
  };

 private:
  std::map<std::string, URegularExpression*, std::less<>> uebersetzt_;
  std::int32_t takte_;
};

/// The work one validation really does, counted by the validator as it goes: each step into a schema node for a
/// value costs one plus that value's own size (its members or elements, or its bytes / kBytesJeSchritt), and steps
/// nest only so deep. Throws Zuviel when either runs out.
class Aufwand {
 public:
  explicit Aufwand(std::uint64_t grenze = kHoechstArbeit) : rest_(grenze) {}
  Aufwand(const Aufwand&) = delete;
  Aufwand& operator=(const Aufwand&) = delete;

  /// Makes this the work counted by the validation that runs on this thread while it lives.
  struct Aktiv {
    explicit Aktiv(Aufwand& a);
    ~Aktiv();
    Aktiv(const Aktiv&) = delete;
    Aktiv& operator=(const Aktiv&) = delete;
    Aufwand* vorher;
  };
  /// One step into a schema node for a value of the given size, for as long as it lasts.
  struct Schritt {
    explicit Schritt(std::uint64_t groesse);
    ~Schritt();
    Schritt(const Schritt&) = delete;
    Schritt& operator=(const Schritt&) = delete;
    Aufwand& aufwand;
  };

 private:
  std::uint64_t rest_;
  std::uint32_t tiefe_ = 0;
};

/// The formats the validator asserts ("date", "time", "date-time"), read by hand in the validator's own grammar;
/// every other format passes.
bool format_passt(std::string_view format, std::string_view text);

}  // namespace korbel_app::anbindungen::schema
