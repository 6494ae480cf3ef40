// The trial of a new program file after an update: a release that does not come up here never stays the program.
// The switch notes beside the program that the new file is on trial ("<programm>.probe", written whole, with the
// old file kept as "<programm>.alt"). Every start of that file first claims the trial ("<programm>.start": boot,
// process and its start time, which an exec keeps) and is watched by a process of its own; the first start that
// comes up ends the trial (`reste_entfernen`). A start whose claim outlives it did not come up — crashed, or ended
// by a kill or a power loss — and the old file goes back in place: at once by the watcher, or else by the next
// start, which then becomes the old program. A start that ends in order before it came up (another instance holds
// the data directory, data protection refuses) or that is asked to end (SIGTERM, SIGINT, SIGHUP) gives its claim
// back: that is no fault of the release, and it stays on trial.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korbel::aktualisierung {

/// At the switch, after "<programm>.alt" is in place and before the new file (open as `fd`) is renamed over the
/// program: notes that file, of version `fassung`, as on trial. Leaves no claim of an earlier trial. German error.
std::expected<void, std::string> probe_vormerken(const std::filesystem::path& programm, int fd,
                                                 std::string_view fassung);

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

/// The hand-over after an update, just before it starts the new program file in this very process: claims the
/// trial for it, so that a start that never reaches the program entry (a library missing after all) counts as one
/// that did not come up. Answers whether it did.
bool fuer_nachfolger_beanspruchen(const std::filesystem::path& programm);

/// Starts the watcher of this process's start of `programm` (see above), which, should the start end with its
/// claim still held, puts "<programm>.alt" back and starts it with `weiter` (argv), told why. Only while there is
/// an old file to put back. No other thread may run.
void waechter_starten(const std::filesystem::path& programm, char** weiter);

/// The new program file did not start (`was`, a sentence without its full stop): "<programm>.alt" goes back in
/// its place and the trial ends. The text says what happened; false when the old file stays where it was.
std::pair<bool, std::string> zuruecklegen(const std::filesystem::path& programm, const std::string& was);

/// The trial has ended because this start came up: the note, the claim and the watcher's reason to act go.
void probe_beenden(const std::filesystem::path& programm);

}  // namespace korbel::aktualisierung
