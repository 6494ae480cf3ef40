// The port of the browser front-end kept per data directory: the page's own storage (the look the user chose,
// column widths, sort orders) belongs to one origin, and an origin is host and port. Each start takes the
// remembered port again, and another only for a run in which that one is taken.
#pragma once

#include <filesystem>
#include <optional>

namespace korbel::front {

/// The port remembered in `datei`, or none when there is none, or the file holds no port of 1024 to 65535.
std::optional<unsigned short> gemerkter_port(const std::filesystem::path& datei);

/// Remembers `port` in `datei`, written whole; a failure only means the next start takes a new port.
void port_merken(const std::filesystem::path& datei, unsigned short port);

}  // namespace korbel::front
