#pragma once
// The editing sessions of the built-in document editor: each document being edited lives in memory as the
// source the editor page loads and the last file it saved. The command handlers and the editor page scheme
// share one registry. Lock order: `sitzungen`, then `fort`; bytes are copied in and out under the lock.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/api/fehler.hpp"
#include "basis/geschuetzt.hpp"

namespace korbel_app::bearbeitung {

inline constexpr std::uint64_t dokument_hoechstens = 62'914'560;
inline constexpr std::uint64_t alle_hoechstens = 419'430'400;
inline constexpr std::size_t hoechstzahl = 64;
inline constexpr std::int64_t hoechstalter_ms = 43'200'000;
inline constexpr std::size_t fort_hoechstens = 64;

struct Sitzung {
  std::string name;
  std::string art;
  std::string quelle;
  std::optional<std::string> nachricht;
  std::optional<std::string> konto;
  std::optional<std::string> ergebnis;
  std::int64_t zeit = 0;
};

/// Why a session went away without being finished or discarded.
enum class Fortgrund { veraltet, verdraengt };

struct BearbeitungStandDto {
  std::string schluessel;
  std::string name;
  std::string art;
  bool gespeichert = false;
  std::uint64_t groesse = 0;
  std::optional<std::string> nachricht;
  std::optional<std::string> konto;
  friend bool operator==(const BearbeitungStandDto&, const BearbeitungStandDto&) = default;
};
std::string stand_json(const BearbeitungStandDto& d);

struct Quelle {
  std::string name;
  std::string art;
  std::string daten;
};
template <class T>
using Ergebnis = api::ApiErgebnis<T>;

/// Takes over a finished document (name, media type, the saved file) and answers what it made of it; it takes the
/// bytes only when it accepts them.
using Uebergabe =
    std::function<Ergebnis<std::string>(const std::string& name, const std::string& art, std::string&& daten)>;

/// A fresh session key: 128 random bits as 32 lower-case hex digits; fails when the system's random source does.
std::optional<std::string> schluessel_bilden();

/// The media type for a file name's extension (Office and PDF kinds; anything else is octet-stream).
std::string art_fuer(std::string_view name);

/// The error for a key without a session, with the sentence for why it went.
api::ApiError unbekannt(std::string_view schluessel, std::optional<Fortgrund> grund);

class Bearbeitungen {
 public:
  static std::shared_ptr<Bearbeitungen> neu() { return std::make_shared<Bearbeitungen>(); }

  Ergebnis<std::string> beginnen(std::string name, std::string art, std::optional<std::string> nachricht,
                                 std::optional<std::string> konto, std::string dokument, std::int64_t jetzt_ms);
  Ergebnis<BearbeitungStandDto> stand(const std::string& schluessel);
  Ergebnis<Quelle> quelle(const std::string& schluessel);
  /// Stores the editor's saved file. It is capped like a document and counts toward the total at once; a file
  /// that would overflow either is refused and the earlier result stays.
  Ergebnis<void> ergebnis_ablegen(const std::string& schluessel, std::string datei);
  /// (name, a copy of the result).
  Ergebnis<std::pair<std::string, std::string>> ergebnis(const std::string& schluessel);
  /// Hands the saved file to `uebergeben` and removes the session only when that accepted it: after a refusal the
  /// session keeps its result, which can still be saved into a folder or attached later. `uebergeben` runs while
  /// the sessions' lock is held: it may take locks of its own, which are then always taken after this one.
  Ergebnis<std::string> abschliessen(const std::string& schluessel, const Uebergabe& uebergeben);
  void verwerfen(const std::string& schluessel);
  std::optional<Fortgrund> warum_fort(const std::string& schluessel);

 protected:
  using Karte = std::unordered_map<std::string, Sitzung>;
  korbel_basis::Geschuetzt<Karte> sitzungen_;
  korbel_basis::Geschuetzt<std::deque<std::pair<std::string, Fortgrund>>> fort_;

 private:
  template <class F>
  auto mit_sitzung(const std::string& schluessel, F&& f)
      -> decltype(f(std::declval<Sitzung&>(), std::declval<Karte&>()));
};

}  // namespace korbel_app::bearbeitung
