#pragma once
// File-system encryption of single files of the data directory, where the operating system offers it per file.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace korbel_store::verschluesselung {

// An I/O failure: its kind and its display text.
struct IoFehler {
  std::errc art = std::errc::io_error;
  std::string meldung;
  const std::string& text() const noexcept { return meldung; }
};

// Would turn on file encryption for one file. Linux offers no such per-file switch, so this always fails with
// kind not_supported and "Dieses System verschlüsselt keine einzelnen Dateien (EFS gibt es unter Linux nicht)".
std::expected<void, IoFehler> verschluesseln(std::string_view pfad);

}  // namespace korbel_store::verschluesselung
