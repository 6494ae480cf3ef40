#pragma once
// Starting a program of the desktop (the browser opener `xdg-open` and the like) without waiting for it: the
// program and its arguments are passed as an argument vector, never through a shell, and its standard streams
// go to /dev/null.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace korbel_plattform::starten {

// Starts argv[0] (looked up in PATH when it has no slash) with the arguments that follow. The error is a German
// text naming the program. The finished program is reaped in the background.
std::expected<void, std::string> abgeloest(const std::vector<std::string>& argv);

// The same start; the error is the system's error number, for callers with their own wording.
std::expected<void, int> abgeloest_roh(const std::vector<std::string>& argv);

/// How a program run to its end by `probelauf` ended.
struct Ausgang {
  enum class Art { beendet, signal, zeit } art = Art::beendet;
  /// The exit status (`beendet`) or the signal's number (`signal`).
  int wert = 0;
  /// The first bytes the program wrote to its standard error.
  std::string fehlerausgabe;
};

/// Runs argv[0] (a path) with exactly the environment `umgebung` ("NAME=wert" each), no descriptor of this process
/// (standard input and output /dev/null, standard error read back, at most `fehler_hoechstens` bytes of it kept), in
/// a process group of its own and with the signals' default handling, and waits for its end; after `frist` the
/// group is killed (`Art::zeit`). The error is the system's error number of the start.
std::expected<Ausgang, int> probelauf(const std::vector<std::string>& argv, const std::vector<std::string>& umgebung,
                                      std::chrono::milliseconds frist, std::size_t fehler_hoechstens = 4096);

}  // namespace korbel_plattform::starten
