#pragma once
// Files written whole: a file is replaced through its sibling NAME.neu (written, synced, renamed over NAME, the
// folder synced), so that a crash at any moment leaves the old or the new content, never a mix. Files that
// several writers may create at once in a shared folder go through a sibling of their own with a unique name,
// locked while it is written, so that leftovers of a killed writer can be told from a running one.
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace korbel_plattform::datei {

/// The system's error number in user words, German (the common file, process and network errors; any other
/// as "Unbekannter Systemfehler (Nummer <nummer>)").
std::string fehlertext(int nummer);
/// The same for an error code of the system; any other code's own text.
std::string fehlertext(const std::error_code& f);
/// A failure thrown below, for a text that says a job broke off: memory run out (which the runtime calls
/// "std::bad_alloc") and the system's errors in German; any other its own description.
std::string fehlertext(const std::exception& e);

/// Writes every byte to `fd` (interrupted writes continued); 0 or the error number.
int alles_schreiben(int fd, std::span<const std::uint8_t> inhalt);
inline int alles_schreiben(int fd, std::string_view inhalt) {
  return alles_schreiben(fd, std::span(reinterpret_cast<const std::uint8_t*>(inhalt.data()), inhalt.size()));
}

/// Syncs a folder so that names created or renamed in it survive a crash of the machine; 0 or the error number.
int ordner_sichern(const std::filesystem::path& ordner);
int ordner_sichern(int ordner_fd);

/// The step of a replacement that failed.
enum class Stufe : std::uint8_t {
  schreiben,  ///< the sibling could not be created or written
  sichern,    ///< the sibling could not be synced or closed
  einsetzen,  ///< the rename over the name failed
  ordner,     ///< the new file is in place, but the folder could not be synced
};
struct Fehler {
  Stufe stufe;
  int nummer;
  std::string text() const { return fehlertext(nummer); }
};

/// For tests: makes the given step of every replacement in this process fail with `nummer` (after the real step
/// when that is `Stufe::ordner`); none restores normal work.
void stoerung_setzen(std::optional<Stufe> stufe, int nummer = EIO);

/// Why a file was not read: the system's error, or one of the reader's own refusals.
struct Lesefehler {
  enum class Art : std::uint8_t {
    system,       ///< the system refused (error number in `nummer`)
    keine_datei,  ///< a FIFO, a device, a folder or anything else that is not a regular file
    zu_gross,     ///< more bytes than the caller reads (`grenze`)
  };
  Art art = Art::system;
  int nummer = 0;
  std::uint64_t grenze = 0;
  /// German, for the middle of a sentence: the system's text, "keine gewöhnliche Datei" or "größer als 1 MiB".
  std::string text() const;
};

/// Opens an existing regular file for reading. The open never blocks (a FIFO without writer, a device) and what
/// was opened is checked with fstat, so no name swapped in between slips through. Answers the descriptor (close it).
std::expected<int, Lesefehler> datei_oeffnen(const std::filesystem::path& pfad);
/// The whole regular file, opened as `datei_oeffnen` does; one of more than `hoechstens` bytes is refused (also
/// when it grows while it is read), so that memory follows the caller's limit and not the file.
std::expected<std::string, Lesefehler> lesen(const std::filesystem::path& pfad, std::uint64_t hoechstens);

/// `pfad` with ".neu" appended: the sibling a replacement writes first.
std::filesystem::path neu_pfad(const std::filesystem::path& pfad);
/// Writes `inhalt` to the sibling `pfad`.neu (created or emptied with `modus`, never through a link) and syncs it;
/// a failed write removes the sibling. `pfad` itself is not touched.
std::expected<void, Fehler> neu_schreiben(const std::filesystem::path& pfad, std::string_view inhalt,
                                          mode_t modus = 0600);
/// Renames the synced sibling `pfad`.neu over `pfad` (the folder is not synced here).
std::expected<void, Fehler> einsetzen(const std::filesystem::path& pfad);
/// The whole replacement: `neu_schreiben`, `einsetzen`, then the folder synced. When only the folder sync fails,
/// the error's step is `Stufe::ordner` and the new content is in place.
std::expected<void, Fehler> ersetzen(const std::filesystem::path& pfad, std::string_view inhalt, mode_t modus = 0600);

/// A sibling with a unique name (".korbel-" + 16 hex digits + ".neu") in the folder `ordner_fd`, created
/// exclusively with `modus` and locked (flock) while its descriptor is open.
struct Geschwister {
  std::string name;
  int fd = -1;
};
/// The new sibling, or the error number.
std::expected<Geschwister, int> geschwister_anlegen(int ordner_fd, mode_t modus = 0600);
/// True for a name of the shape `geschwister_anlegen` gives.
bool geschwistername(std::string_view name);
/// Removes what killed writers left in the folder: regular files of this user with a sibling's name, last
/// changed at least `alter` ago, that no running writer holds locked. Nothing else is touched. Answers how many
/// were removed.
std::size_t reste_raeumen(int ordner_fd, std::chrono::seconds alter);
/// The age from which an unlocked sibling counts as left behind: far beyond the moment between creating and
/// locking it.
inline constexpr std::chrono::seconds reste_alter{3600};

}  // namespace korbel_plattform::datei
