#pragma once
// Small file helpers of the plug-in code: whole reads with the system's error text. Anyone who can write into the
// plug-in folder can put a FIFO, a link to a device or a huge file under any name there; reads open without
// blocking, take regular files only and stop at a limit chosen per kind of file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "plattform/datei.hpp"

namespace korbel_app::plugin::datei {

/// `aktuell.txt`, the publisher key and the signature: a few lines.
inline constexpr std::uint64_t kKurz = 64 * 1024;
/// `plugin.json`, as much as is taken from an archive.
inline constexpr std::uint64_t kManifest = 1'048'576;
/// The check list (at most 100,000 entries of a digest and a path of up to 200 bytes) and licence texts.
inline constexpr std::uint64_t kListe = 32 * 1'048'576;
/// A listed file of a package that is read whole to be served (templates, the editor's font list).
inline constexpr std::uint64_t kPaketdatei = 64 * 1'048'576;

/// The whole regular file of at most `hoechstens` bytes, or the German reason (the system's error text, "keine
/// gewöhnliche Datei", "größer als …").
std::expected<std::string, std::string> lesen(const std::filesystem::path& pfad, std::uint64_t hoechstens);
/// The text of an errno value.
using korbel_plattform::datei::fehlertext;

}  // namespace korbel_app::plugin::datei
