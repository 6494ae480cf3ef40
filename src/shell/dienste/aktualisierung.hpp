// The updater: reads the signed update feed over HTTPS, decides whether it offers a newer version, downloads the
// signed program file and puts it in place of the running one once it has started it on trial here. Nothing is
// installed unless `einspielen` is called (the user's click); the old program file stays beside the new one as
// "<name>.alt" until the new one has proven itself over more than one start, and goes back in place when a start
// fails (erprobung.hpp).
//
// Feed (JSON, signed with minisign in `signaturadresse(feed)`):
//   {"fassung": "0.3.41", "hinweise": "…" | null, "datei": "https://…/korbel"}
// The program file is signed the same way, with the trusted comment `signaturvermerk` (version and file name): a
// signed file of another version or name is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plattform/http.hpp"
#include "shell/dienste/erprobung.hpp"

namespace korbel::aktualisierung {

struct Einrichtung {
  std::string feed;        // https address
  std::string schluessel;  // minisign public key (Base64 of the key file)
  std::filesystem::path programm;
  std::shared_ptr<korbel_plattform::http::HttpClient> client;  // none: the program's client for the address
  std::chrono::milliseconds verbindung{8'000};                 // connecting to the feed's or the file's host
  std::chrono::milliseconds frist{30'000};                     // whole request for the feed and the signatures
  std::chrono::milliseconds stillstand{20'000};                // longest silence while downloading; the program
                                                               // file has no other limit, however slow the line
  std::size_t feed_grenze = 64 * 1024;
  std::size_t datei_grenze = std::size_t{512} << 20;
  std::chrono::milliseconds probezeit{30'000};  // the trial start of the new program file (`kStartpruefung`)
  Probezeiten erprobung;                        // the trial of the new program file after the switch
};

/// The updater of this program: feed and key from KORBEL_UPDATE_FEED / KORBEL_UPDATE_SCHLUESSEL or the
/// built-in values, the program file from /proc/self/exe. Fails (German text) when it cannot be set up.
std::expected<Einrichtung, std::string> einrichtung();

struct Angebot {
  std::string fassung;
  std::optional<std::string> hinweise;
  std::string datei;
};

/// Whether `neu` is a higher "major.minor.patch" than `alt`; none when `neu` is unreadable.
std::optional<bool> neuer(std::string_view neu, std::string_view alt);

/// The trusted comment the publisher signs a program file with: "korbel-update <fassung> <dateiname>", the file
/// name being the last segment of the address the feed gives.
std::string signaturvermerk(std::string_view fassung, std::string_view datei);

/// Where the signature of the file at `url` lies: ".minisig" appended to its path, before any query.
std::string signaturadresse(std::string_view url);

/// Whether this machine can start `datei` in place of the running program: an ELF file of the running program's
/// class, byte order and processor whose program loader exists here, or a script whose interpreter exists. The
/// error is German.
std::expected<void, std::string> lauffaehig(std::string_view datei);

/// Reads and verifies the feed; none when it offers nothing newer than `laufend`.
std::expected<std::optional<Angebot>, std::string> pruefen(const Einrichtung& e, std::string_view laufend);

/// The argument with which the program only loads (its libraries, its static set-up) and exits with status 0, without
/// touching the data directory or opening a window: the update starts a new program file so before the switch.
inline constexpr std::string_view kStartpruefung = "--startpruefung";

/// Starts `datei` with `kStartpruefung` alone, with nothing of this process (no descriptor, a clean environment)
/// and at most `frist` long. The error is German and says what the user can do.
std::expected<void, std::string> probestart(const std::filesystem::path& datei, std::chrono::milliseconds frist);

/// Downloads and verifies the offered program file, signed for exactly this version and file name, newer than
/// `laufend` and able to run here (`lauffaehig`, then `probestart` of the written file), then replaces the program
/// file atomically (the old one kept as "<programm>.alt", the new one noted as on trial: `probe_vormerken`). The
/// error is German and says what the user can do; the program file is then unchanged.
std::expected<void, std::string> einspielen(const Einrichtung& e, const Angebot& a, std::string_view laufend);

/// The first argument by which this program, started anew by an update, hands over to the new program file.
inline constexpr std::string_view kUebergabe = "--nach-aktualisierung";
/// Where the program started instead of a new program file that would not start finds why.
inline constexpr const char* kFehlschlagVariable = "KORBEL_UPDATE_FEHLER";

/// Replaces this process by the new program file `programm` (same arguments), passing on no descriptor but the
/// standard three: it starts itself with `kUebergabe` first, and `uebergeben` does the rest. Returns only when
/// that failed, after putting "<programm>.alt" back in place. The error is German.
std::string neu_starten(const std::filesystem::path& programm);

/// The program entry's part of it, for {argv0, kUebergabe, programm, arguments…}, before any other thread runs:
/// closes every descriptor but the standard three and starts `programm` with {argv0, arguments…}. Should that
/// fail, "<programm>.alt" goes back in place and this program starts again instead, with the reason in
/// `kFehlschlagVariable`. Returns (the exit status) only when neither starts.
/// The new program is claimed and watched as every start on trial is (erprobung.hpp), also when it never reaches
/// its program entry.
int uebergeben(int argc, char** argv);

/// In the program entry, before any other thread runs: takes the reason of a failed update out of the environment
/// (so that no program started later sees it) and from its note beside the program; `fehlschlag` answers it from
/// then on.
void fehlschlag_merken();
std::optional<std::string> fehlschlag();
/// The user has been shown `fehlschlag`: its note beside the program goes (a newer note stays).
void fehlschlag_gesehen();

/// After a start that came up: tells the watcher of a start on trial (`hochgekommen`); otherwise removes what a
/// trial or an update left behind ("<programm>.alt", the note). Always removes the "<programm>.neu" of an update
/// cut short that no running update is writing.
void reste_entfernen(const std::filesystem::path& programm);

}  // namespace korbel::aktualisierung
