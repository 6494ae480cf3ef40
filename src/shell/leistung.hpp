// The performance log `leistung.log`: one tab-separated line per slow event (commands, lock waits,
// synchronisation, new mail, UI stalls), written from any thread, never failing; and the UI-thread
// watchdog that records stalls of the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "basis/geschuetzt.hpp"

namespace korbel::leistung {

/// Milliseconds of a log line (128 bits wide, as the log format allows).
__extension__ typedef unsigned __int128 Millisekunden;

/// The log grows to this size before it is moved to leistung.log.alt (at start and during a run).
inline constexpr std::uintmax_t grenze_bytes = 4'194'304;
/// What the log view reads at most: the end of the file, from a line start.
inline constexpr std::size_t auszug_bytes = 1'048'576;

/// One line: UTC time of day with milliseconds, kind, milliseconds and text, separated by tabs and ended by
/// a line feed. Control characters in kind and text are written as \t, \n, \r, \\ or \xHH, so a text can
/// never forge a line of its own.
std::string zeile(std::string_view art, Millisekunden ms, std::string_view text,
                  std::chrono::system_clock::time_point wann);

/// The log state: the open file, its path, the number of lines handed over and the longest UI stall.
class Protokoll {
 public:
  Protokoll() = default;
  ~Protokoll();
  Protokoll(const Protokoll&) = delete;
  Protokoll& operator=(const Protokoll&) = delete;

  /// Start: rotates a log of 4 MiB or more, opens it for appending (0600), records the path, writes "start".
  void oeffnen(const std::filesystem::path& datenverzeichnis, std::string_view startzeile);
  /// Appends one line; counts it also when it cannot be written. Rotates when the file has reached its limit.
  void schreiben(std::string_view art, Millisekunden ms, std::string_view text);
  std::optional<std::filesystem::path> pfad();
  /// The last at most `hoechstens` bytes of the log, starting at a line; none without a readable log.
  std::optional<std::string> auszug(std::size_t hoechstens = auszug_bytes);

  std::uint64_t zeilen() const { return zeilen_.load(std::memory_order_relaxed); }
  std::int64_t laengste_blockade_ms() const { return laengste_blockade_ms_.load(std::memory_order_relaxed); }
  void blockade_melden(std::int64_t ms);

 private:
  struct Datei {
    int fd = -1;
    std::uintmax_t groesse = 0;
    std::filesystem::path pfad;
  };
  korbel_basis::Geschuetzt<Datei> datei_;
  korbel_basis::Geschuetzt<std::optional<std::filesystem::path>> datei_pfad_;
  std::atomic<std::uint64_t> zeilen_{0};
  std::atomic<std::int64_t> laengste_blockade_ms_{0};
};

/// The process-wide log.
Protokoll& p();
inline void schreiben(std::string_view art, Millisekunden ms, std::string_view text) { p().schreiben(art, ms, text); }
inline std::optional<std::filesystem::path> pfad() { return p().pfad(); }
inline std::optional<std::string> auszug() { return p().auszug(); }

/// Whole milliseconds since `seit` on the monotonic clock.
std::int64_t ms_seit(std::chrono::steady_clock::time_point seit);

/// How the watchdog reaches the main thread: posts the probe; false when the event loop is gone.
using Hauptthread = std::function<bool(std::function<void()>)>;

struct WaechterTakt {
  std::chrono::milliseconds abstand{1000};
  std::chrono::milliseconds abfrage{20};
  std::int64_t schwelle_ms = 250;
  std::int64_t aufgeben_ms = 60'000;
};

/// Starts the watchdog thread and returns at once. Each cycle posts a probe to the main thread and records
/// an answer after `schwelle_ms` or more (or none within `aufgeben_ms`) as "hauptthread-blockiert".
void waechter_starten(Hauptthread hauptthread, Protokoll& protokoll = p(), WaechterTakt takt = {});

}  // namespace korbel::leistung
