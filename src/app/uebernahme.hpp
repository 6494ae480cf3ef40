#pragma once
// The take-over registry: per compose window one store of attachments (a forwarded message's, or a document
// finished in the editor) that the core holds until the message leaves. The window knows only the store's key,
// its `marke`. One lock around the map, held for one operation and never around I/O; a lock poisoned by a failing
// holder makes every operation but `freigeben` fail. Nothing is stored on disk.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/api/fehler.hpp"
#include "app/dto.hpp"
#include "app/mime.hpp"
#include "basis/geschuetzt.hpp"

namespace korbel_app::uebernahme {

enum class Zustand : int { offen = 0, holt = 1, bereit = 2, fehler = 3, verworfen = 4 };
std::string_view text(Zustand z);

struct Posten {
  std::string anhang;
  std::string name;
  std::string art;
  std::string daten;
  std::string klage;
  std::uint64_t groesse = 0;
  Zustand zustand = Zustand::offen;
};

struct Vorrat {
  std::string nachricht;
  std::vector<Posten> posten;
  std::optional<std::string> konto;
  std::int64_t zeit = 0;
  bool liste_fehlt = false;
};

/// What a forwarding worker needs to know of its store.
struct Auftrag {
  std::string nachricht;
  std::optional<std::string> konto;
  bool liste_fehlt = false;
};

struct Offener {
  std::string anhang;
  std::string name;
  friend bool operator==(const Offener&, const Offener&) = default;
};

inline constexpr std::int64_t hoechstalter_ms = 43'200'000;
inline constexpr std::size_t hoechstzahl = 16;
/// The bytes one store may hold (what a mail server takes in one message), and all stores together.
inline constexpr std::uint64_t vorrat_hoechstens = 150ull * 1024 * 1024;
inline constexpr std::uint64_t alle_hoechstens = 512ull * 1024 * 1024;

/// "wl-" hash of the source "-" time "-" a process-wide counter.
std::string marke_bilden(std::string_view quelle, std::int64_t jetzt_ms);

template <class T>
using Ergebnis = api::ApiErgebnis<T>;

/// The byte caps of a registry: per store, and of all stores together.
struct Grenzen {
  std::uint64_t vorrat = vorrat_hoechstens;
  std::uint64_t alle = alle_hoechstens;
};

class Uebernahmen {
 public:
  Uebernahmen() = default;
  explicit Uebernahmen(Grenzen grenzen) : grenzen_(grenzen) {}
  virtual ~Uebernahmen() = default;
  static std::shared_ptr<Uebernahmen> neu(Grenzen grenzen = {}) { return std::make_shared<Uebernahmen>(grenzen); }

  Ergebnis<std::string> anlegen(std::optional<std::string> konto, std::string nachricht,
                                const std::vector<dto::AnhangDto>& anhaenge, bool liste_fehlt, std::int64_t jetzt_ms);
  /// A store holding one finished document. Its bytes are taken only when the store is made; after a refusal
  /// (a cap reached) they are still the caller's.
  Ergebnis<std::string> aus_datei(std::string name, std::string art, std::string&& daten, std::int64_t jetzt_ms);
  Ergebnis<Auftrag> auftrag(const std::string& marke);
  Ergebnis<std::optional<Offener>> naechster_offener(const std::string& marke);
  Ergebnis<void> eingetroffen(const std::string& marke, std::string_view anhang, std::string art, std::string daten);
  Ergebnis<void> gescheitert(const std::string& marke, std::string_view anhang, std::string text);
  Ergebnis<void> liste_nachtragen(const std::string& marke, const std::vector<dto::AnhangDto>& anhaenge);
  Ergebnis<void> liste_gescheitert(const std::string& marke, std::string text);
  Ergebnis<dto::UebernahmeStandDto> stand(const std::string& marke);
  Ergebnis<std::uint64_t> erneut(const std::string& marke);
  Ergebnis<std::vector<mime::NeuerAnhang>> abholen(const std::string& marke);
  Ergebnis<void> verwerfen(const std::string& marke, std::string_view anhang);
  void freigeben(const std::string& marke);

 protected:
  using Karte = std::unordered_map<std::string, Vorrat>;
  korbel_basis::Geschuetzt<Karte> karte_;

 private:
  Grenzen grenzen_;

  template <class F>
  auto mit_vorrat(const std::string& marke, F&& f) -> decltype(f(std::declval<Vorrat&>(), std::declval<Karte&>()));
};

}  // namespace korbel_app::uebernahme
