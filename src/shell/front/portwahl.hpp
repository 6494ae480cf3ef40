// The port of the browser front-end kept per data directory: the page's own storage (the look the user chose,
// column widths, sort orders) belongs to one origin, and an origin is host and port. Each start takes the
// remembered port again; when another program holds it, the program moves to a free one and remembers that.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korbel::front {

/// The port remembered in `datei`, or none when there is none, or the file holds no port of 1024 to 65535.
std::optional<unsigned short> gemerkter_port(const std::filesystem::path& datei);

/// Remembers `port` in `datei`, written whole; a failure only means the next start takes a new port.
void port_merken(const std::filesystem::path& datei, unsigned short port);

/// What the user is told when another program holds the remembered port `alt` and the program moved to `neu`.
std::string port_gewechselt(unsigned short alt, unsigned short neu);

}  // namespace korbel::front
