#pragma once
// The temporary attachment folder: attachments opened or provided for dragging are written into a compartment of
// their own below a per-user root (mode 0700), and compartments untouched for a week are removed at start.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_state.hpp"

namespace korbel {

class Laufzeit;

/// The root: "korbel-anhaenge" in `$XDG_RUNTIME_DIR` when that is an absolute folder, else
/// "korbel-anhaenge-UID" in `$TMPDIR` (or /tmp), so no other user shares or prepares it.
std::filesystem::path anhangwurzel();

/// The compartment's name for one attachment: FNV-1a 64 of "message id-attachment id" as 16 hex digits.
std::string fachname(std::string_view nachricht, std::string_view anhang);

/// Writes an attachment into its compartment below `wurzel` (root and compartment created 0700 and checked to be
/// this user's real folders, the file 0600, never through a link), sets the origin mark and answers the path.
std::expected<std::filesystem::path, std::string> ins_fach_schreiben(const std::filesystem::path& wurzel,
                                                                     std::string_view nachricht,
                                                                     std::string_view anhang, std::string_view name,
                                                                     std::span<const std::uint8_t> inhalt);

/// What one clean-up run did.
struct Aufraeumbericht {
  std::vector<std::string> fehler;
  std::uint64_t geraeumt = 0;
  std::uint64_t behalten = 0;
  std::uint64_t fremd = 0;
};

inline constexpr std::chrono::seconds anhang_hoechstalter{604'800};

/// Removes every compartment of `wurzel` whose newest direct entry is at least `grenze` older than `jetzt`.
/// Only this user's real folders with the 16-hex-digit name count as compartments; links are never followed.
Aufraeumbericht anhaenge_aufraeumen(const std::filesystem::path& wurzel, std::chrono::nanoseconds grenze,
                                    std::chrono::system_clock::time_point jetzt);

/// Writes the report's lines to standard error and, when nothing could be done at all, raises the notice
/// (only when the notice slot is empty).
void aufraeumen_melden(const std::filesystem::path& wurzel, const Aufraeumbericht& bericht,
                       const Geteilt<std::optional<std::string>>& hinweis);

/// Start-up: one job on the blocking pool that waits 5 seconds, cleans the root once and reports.
void anhaenge_aufraeumen_starten(Laufzeit& laufzeit, Geteilt<std::optional<std::string>> hinweis);

}  // namespace korbel
