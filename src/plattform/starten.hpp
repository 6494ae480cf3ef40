#pragma once
// Starting a program of the desktop (the browser opener `xdg-open` and the like) without waiting for it: the
// program and its arguments are passed as an argument vector, never through a shell, and its standard streams
// go to /dev/null.
#include <expected>
#include <string>
#include <vector>

namespace korbel_plattform::starten {

// Starts argv[0] (looked up in PATH when it has no slash) with the arguments that follow. The error is a German
// text naming the program. The finished program is reaped in the background.
std::expected<void, std::string> abgeloest(const std::vector<std::string>& argv);

// The same start; the error is the system's error number, for callers with their own wording.
std::expected<void, int> abgeloest_roh(const std::vector<std::string>& argv);

}  // namespace korbel_plattform::starten
