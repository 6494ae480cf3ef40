// Protection of the data directory with the system's file encryption: the request (tested on a probe file and
// remembered in `efs.anfordern`), carrying it out at the next start, and the check of every start once
// `efs.aktiv` exists. The markers are plain files in the data directory; their existence is what counts.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "store/verschluesselung.hpp"

namespace korbel::datenschutz {

using IoFehler = korbel_store::verschluesselung::IoFehler;
using Ergebnis = std::expected<void, IoFehler>;
/// Encrypts one file or folder (the store's `verschluesseln` outside tests).
using Verschluesseln = std::function<Ergebnis(const std::filesystem::path&)>;

struct Stand {
  bool aktiv = false;
  bool angefordert = false;
  std::optional<std::string> fehler;
  /// `efs.fehler` is there but no readable record (a named pipe, a device, a folder, too large): `fehler` says so.
  bool unlesbar = false;
  friend bool operator==(const Stand&, const Stand&) = default;
};
std::string stand_json(const Stand& s);

/// Creates the data directory (0700) with its missing parents; an existing directory is left as it is.
Ergebnis verzeichnis_anlegen(const std::filesystem::path& verzeichnis);

Stand stand(const std::filesystem::path& verzeichnis);
/// Tests the encryption on a probe file and, when it worked, records the request for the next start.
Ergebnis anfordern(const std::filesystem::path& verzeichnis, const Verschluesseln& v = {});
/// Walks the path (folders before their contents) and encrypts each entry; a symbolic link is an error.
Ergebnis baum(const std::filesystem::path& pfad, const Verschluesseln& v);
/// Carries out a pending request and confirms active protection; see the state table in the code.
Ergebnis beim_start(const std::filesystem::path& verzeichnis, const Verschluesseln& v = {});
/// `beim_start`; on an error the refusal message goes to `fehler` and the answer is false (do not start).
bool vorbereiten(const std::filesystem::path& verzeichnis, std::ostream& fehler, const Verschluesseln& v = {});

/// The text of `datenschutz_anfordern` for a failed request.
std::string anforderungsfehler(std::string_view text);

}  // namespace korbel::datenschutz
