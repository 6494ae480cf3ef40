// The trial of a new program file after an update: a release that has not proven itself here never stays the
// program alone. The switch notes beside the program that the new file is on trial ("<programm>.probe", written
// whole, with the old file kept as "<programm>.alt"). A start of that file claims the trial ("<programm>.start":
// boot, process and its start time, which an exec keeps; "bereit" once it has come up, "wartet" while its page waits
// for a browser) and is watched by a process of its own, which decides:
// - A start has come up once the commands have answered its page's first call across the bridge (the call arriving is
//   not enough: a release whose commands never answer never comes up).
// - A start that has not come up within `Probezeiten::start` is ended and counts as failed; so does one that ends
//   before it came up — crashed, killed, refused the arguments it was started with, or ended in any way (asked to
//   with SIGTERM, SIGINT or SIGHUP, or its window closed) after `Probezeiten::geduld`.
// - A start in the browser waits for a browser to open its page only once it has served that page to itself through
//   its listener (`seite_erwarten`); until then its times run as those of any start, and ended later than
//   five seconds after its listener was set up (`seite_lauscht`) without having served it, it failed however it
//   ends. A start whose page waits is given any time to come up: until a browser's script opens that page (its first
//   request across the bridge) it neither proves itself nor is it ended; asked to end meanwhile, or gone with its
//   watcher, it leaves the release on trial; a crash fails. Once a browser opened the page (`seite_geoeffnet`) its
//   times run from that moment as those of any start.
// - A start that came up and ends before it proved itself other than in order (a crash) counts as failed.
// - A start that came up, ran for `Probezeiten::bewaehrung` and then answered its page again has proven itself
//   (running alone proves nothing); after `Probezeiten::starts` such starts the trial ends. The old file stays beside
//   the release until the next update (the note says "bewaehrt" as many as `starts`): each later start, and a proven
//   one to its end, is watched on, with no deadline; one that ends in order after it came up went well, one that
//   ends in any other way (a crash, a kill, asked to end past its patience before it came up) failed, and three such
//   in a row put the old file back.
// - Anything else leaves the release on trial as it was: a start that ends in order or is asked to end within its
//   patience (the user changed their mind), or whose end the previous release would share (another instance holds
//   the data directory, data protection refuses, neither a core nor a reader can be set up, the window cannot open
//   here, the port is taken).
// Another update while a release is on trial keeps the old file, the last program that proved itself, as the one to
// go back to; the watcher of a start that is no longer the one on trial ends.
// On a failure the old file goes back in place — at once by the watcher, or else (a power loss ended the watcher
// too) by the next start, which then becomes the old program. What happened is noted beside the program
// ("<programm>.fehlschlag") until the user has been shown it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korbel::aktualisierung {

/// The times of a trial, noted with it.
struct Probezeiten {
  std::chrono::milliseconds start{60'000};       // a start must have come up within this
  std::chrono::milliseconds geduld{15'000};      // a start asked to end after this without having come up failed
  std::chrono::milliseconds bewaehrung{60'000};  // a start that came up has proven itself after running this long
  int starts = 2;                                // proven starts that end the trial
};

/// At the switch, after "<programm>.alt" is in place and before the new file (open as `fd`) is renamed over the
/// program: notes that file, of version `fassung`, as on trial. Leaves no claim of an earlier trial. German error.
std::expected<void, std::string> probe_vormerken(const std::filesystem::path& programm, int fd,
                                                 std::string_view fassung, const Probezeiten& zeiten = {});

/// The program entry's part in updates, before anything else and while no other thread runs: a trial start
/// (`kStartpruefung`) ends here with status 0, a hand-over after an update (`kUebergabe`) answers its status.
/// Otherwise the reason of a failed restart is taken in (`fehlschlag_merken`) and the start is checked as
/// `start_pruefen` does; none: the start goes on.
std::optional<int> programmeintritt(int argc, char** argv);

/// A start of the program file `programm` (this process runs it) while that file is on trial: claims the trial and
/// has the start watched, or — when an earlier start of the release claimed it and ended without coming up — puts
/// the old file back and becomes it (same arguments, the reason in `kFehlschlagVariable`). Returns when the start
/// goes on.
void start_pruefen(const std::filesystem::path& programm, char** argv);

/// This start ends before it came up, for a reason that is no fault of the new program (see above): its claim is
/// given back, so that the release stays on trial. Does nothing when this start holds no claim.
void start_zurueckgeben();

/// The program refuses the arguments it was started with: after the trial of the release that is no failed start
/// (the claim is given back); during it, the start failed. Does nothing when this start holds no claim.
void argumente_abgelehnt();

/// This start has come up (the commands answered its page's first call): the watcher starts the time of proving.
/// Does nothing when this start holds no claim.
void hochgekommen();

/// The commands answered a call of the page (from any thread): once the start has been up for its time of proving,
/// that proves it. Does nothing when this start holds no claim or has not come up.
void beantwortet();

/// This start has served its page to itself and waits for a browser to open it, which may never happen: from now on it
/// is not ended for taking too long, and asked to end before a browser opened its page it gives the claim back. Does
/// nothing when this start holds no claim, or when a browser opened the page already.
void seite_erwarten();

/// A browser's script has opened the page (from any thread): when this start waited for it, the start's time to come
/// up, and its patience, run from now. Does nothing when this start holds no claim or has come up.
void seite_geoeffnet();

/// Why this start on trial runs unwatched (its claim could not be written), in the user's words; none when it does
/// not.
std::optional<std::string> unbewacht();

/// The program ends in order (its window was closed, or it was asked to end): before it came up and within its
/// patience the claim is given back (`start_zurueckgeben`); past its patience without having come up the watcher
/// learns that the start failed; after it came up, that this end is no failure.
void ende_melden();

/// The hand-over after an update, just before it starts the new program file in this very process: claims the
/// trial for it, so that a start that never reaches the program entry (a library missing after all) counts as one
/// that did not come up. Answers whether it did.
bool fuer_nachfolger_beanspruchen(const std::filesystem::path& programm);

/// Starts the watcher of this process's start of `programm` (see above), which, should the start fail, puts
/// "<programm>.alt" back and, unless the start was asked to end, starts it with `weiter` (argv), told why. Only
/// while there is an old file to put back. No other thread may run. `ueber_exec`: the process is about to start
/// another program file in its place (the hand-over), which finds the way to the watcher in its environment.
void waechter_starten(const std::filesystem::path& programm, char** weiter, bool ueber_exec = false);

/// The new program file did not start or did not prove itself (`was`, a sentence without its full stop):
/// "<programm>.alt" goes back in its place and the trial ends. The text says what happened (`nachsatz` after the
/// sentence that the old file is back), and is noted beside the program until the user has seen it; false when the
/// old file stays where it was.
std::pair<bool, std::string> zuruecklegen(const std::filesystem::path& programm, const std::string& was,
                                          std::string_view nachsatz = {});

/// The trial has ended (or the switch failed): the note, the claim and the watcher's reason to act go.
void probe_beenden(const std::filesystem::path& programm);

/// Whether `programm` is on trial now or watched after its trial (its note names this very file).
bool auf_probe(const std::filesystem::path& programm);

/// Whether `programm` is on trial and has not yet proven itself: the old file beside it is the last program that did.
bool unbewaehrt(const std::filesystem::path& programm);

/// Where the note of a failed update beside `programm` lies, until the user has seen it.
std::filesystem::path fehlschlag_pfad(const std::filesystem::path& programm);

}  // namespace korbel::aktualisierung
