// What a command is: its row in the command table (name, owning subsystem, parameters, execution class,
// argument size limit, body) and the call a body works on (`Ruf`), with its arguments already read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/api/fehler.hpp"
#include "basis/geschuetzt.hpp"
#include "basis/json/wert.hpp"

namespace korbel {

struct AppState;
class Laufzeit;
class Oberflaeche;

/// Where a command runs: on the delivering thread (direkt), as a task, as a blocking job; the +bg classes
/// may leave a background job on the blocking pool that is never awaited.
enum class Klasse { direkt, aufgabe, job, direkt_bg, aufgabe_bg };

/// The type of one parameter as the UI sends it.
enum class Typ { text, wahr, int64, int32, uint32, uint64, bytes, texte, json, objekt, objekte };

struct Parameter {
  std::string schluessel;
  Typ typ = Typ::text;
  bool optional = false;
  /// For `objekt` and `objekte`: the name of the data type (`AbwesenheitDto`, `Signaturkontakt`, …).
  std::string typname;
};

/// A command's answer: the value as JSON text, or the German error text.
using Ergebnis = std::expected<std::string, std::string>;

class Ruf;
using Rumpf = Ergebnis (*)(Ruf&);

/// One row of the command table.
struct Befehl {
  std::uint16_t index = 0;
  std::string_view name;
  std::uint8_t subsystem = 0;
  std::vector<Parameter> parameter;
  bool braucht_zustand = false;    // S
  bool braucht_anwendung = false;  // A
  bool braucht_fenster = false;    // W
  Klasse klasse = Klasse::direkt;
  /// Largest accepted argument text in bytes.
  std::size_t grenze = 0;
  /// The body; none while the subsystem that owns it is not built.
  Rumpf rumpf = nullptr;
};

/// A JSON, type-named or list-of-type argument as the page wrote it: a slice of the call's argument text (checked
/// JSON), which outlives the `Ruf` made from it. Read with the type's own reader when the body asks for it.
struct JsonText {
  std::string_view text;
};

using Wert = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, std::vector<std::uint8_t>,
                          std::vector<std::string>, JsonText>;

/// One call of a command as its body sees it. The arguments are read (and checked) before the body runs;
/// asking for a key the command does not declare is a programming error and throws.
class Ruf {
 public:
  Ruf(const Befehl& befehl, std::vector<Wert> werte, AppState* zustand, Oberflaeche* anwendung, std::string fenster,
      Laufzeit& laufzeit)
      : befehl_(befehl),
        werte_(std::move(werte)),
        zustand_(zustand),
        anwendung_(anwendung),
        fenster_(std::move(fenster)),
        laufzeit_(laufzeit) {}

  const Befehl& befehl() const { return befehl_; }
  /// S: the application state (always present when the command declares it).
  AppState& zustand() const;
  /// A: the running front-end; none when no front-end runs (tests).
  Oberflaeche* anwendung() const { return anwendung_; }
  /// W: the calling window's label.
  const std::string& fenster() const { return fenster_; }
  Laufzeit& laufzeit() const { return laufzeit_; }

  const std::string& text(std::string_view schluessel) const;
  std::optional<std::string> text_opt(std::string_view schluessel) const;
  bool wahr(std::string_view schluessel) const;
  std::optional<bool> wahr_opt(std::string_view schluessel) const;
  std::int64_t int64(std::string_view schluessel) const;
  std::optional<std::int64_t> int64_opt(std::string_view schluessel) const;
  std::uint64_t uint64(std::string_view schluessel) const;
  std::optional<std::uint64_t> uint64_opt(std::string_view schluessel) const;
  const std::vector<std::uint8_t>& bytes(std::string_view schluessel) const;
  const std::vector<std::string>& texte(std::string_view schluessel) const;
  std::optional<std::vector<std::string>> texte_opt(std::string_view schluessel) const;
  /// JSON, type-named and list-of-type parameters as the UI sent them; null for an absent optional one.
  const nlohmann::json& json(std::string_view schluessel) const;
  /// The same as JSON text, for a strict reader of the body's own; none for an absent optional one.
  std::optional<std::string_view> json_text(std::string_view schluessel) const;

  /// A type-named parameter read with the type's strict reader; the argument error text when it does not fit.
  template <class T>
  std::expected<T, std::string> lesen(std::string_view schluessel) const {
    auto w = korbel_basis::json::aus_wert<T>(json(schluessel));
    if (!w) return std::unexpected(typfehler(schluessel));
    return std::move(*w);
  }
  /// The argument error for a parameter whose value the body found unreadable.
  std::string typfehler(std::string_view schluessel) const;

  /// For the +bg classes: a job on the blocking pool that runs on after the answer and is never awaited.
  void hintergrund(std::function<void()> arbeit) const;
  /// Work that must follow this call's answer (a restart): the dispatcher leaves it on the blocking pool once it
  /// has handed the body's answer to the front-end; dropped when the body breaks down.
  void nach_der_antwort(std::function<void()> arbeit) { danach_ = std::move(arbeit); }
  /// For the dispatcher: that work, once.
  std::function<void()> danach_nehmen() { return std::exchange(danach_, nullptr); }

 private:
  const Wert& wert(std::string_view schluessel) const;

  const Befehl& befehl_;
  std::vector<Wert> werte_;
  /// The value trees `json` built, by key: made on first request only.
  mutable std::map<std::string, nlohmann::json, std::less<>> baeume_;
  AppState* zustand_;
  Oberflaeche* anwendung_;
  std::string fenster_;
  Laufzeit& laufzeit_;
  std::function<void()> danach_;
};

// ---- answer helpers for bodies ----

inline Ergebnis null_antwort() { return std::string("null"); }
Ergebnis json_antwort(bool wert);
Ergebnis json_antwort(std::int64_t wert);
Ergebnis json_antwort(std::uint64_t wert);
Ergebnis json_antwort(std::string_view text);
inline Ergebnis json_antwort(const std::string& text) { return json_antwort(std::string_view(text)); }
inline Ergebnis json_antwort(const char* text) { return json_antwort(std::string_view(text)); }
Ergebnis json_antwort(const std::optional<std::string>& text);
Ergebnis json_antwort(std::span<const std::string> texte);
/// A rejection that is a JSON value instead of a text (the connect commands' {text, freigabe}): the error text
/// carries this mark in front of the JSON, and the dispatcher sends the JSON unquoted.
inline constexpr char json_fehler_marke = '\x1e';
inline std::unexpected<std::string> json_fehler(std::string json) {
  return std::unexpected(json_fehler_marke + std::move(json));
}
/// An error value of the core as its display text.
inline std::string fehlertext(const korbel_app::api::ApiError& e) { return e.text(); }

/// A void result of the core: null, or its display text.
inline Ergebnis leer_oder_fehler(const korbel_app::api::ApiErgebnis<void>& r) {
  if (!r) return std::unexpected(fehlertext(r.error()));
  return null_antwort();
}

}  // namespace korbel
