#pragma once
// The door to the document viewer: which file names it shows (`sorte_aus`, `dateien::zeigbar`), reading a file's
// bytes into an `Ansicht` (`ansehen`, which never touches disk, core or network), and reading local files for it
// under a size cap. The web UI, the tool layer and the agent all come through here.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "dokument/grenzen.hpp"
#include "dokument/modell.hpp"

namespace korbel {

enum class Sorte { docx, xlsx, text, bild, pdf, video };

std::optional<Sorte> sorte_aus(std::string_view name);

// The viewer's result: the file name as handed over and what the reader made of it.
struct Ansicht {
  std::string name;
  std::variant<korbel_dokument::Dokument, korbel_dokument::Mappe, korbel_dokument::klartext::Klartext,
               korbel_dokument::bild::Bild, korbel_dokument::pdf::Pdf, korbel_dokument::video::Video>
      inhalt;
};

// Compact JSON: `art`, `name`, then the content under its own key.
std::string ansicht_json(const Ansicht& a);
// The same as a value tree with sorted keys, for tool answers.
nlohmann::json ansicht_wert(const Ansicht& a);

// Runs the reader the name calls for; the answer is the view or one German sentence.
std::expected<Ansicht, std::string> ansehen(std::string_view name, std::string bytes);
std::expected<Ansicht, std::string> ansehen(std::string_view name, std::string bytes,
                                            const korbel_dokument::Grenzen& grenzen);
// What a tool answers for a file it shows: the view read under the tool limits, as a value tree.
std::expected<nlohmann::json, std::string> ansicht_als_wert(std::string_view name, std::string bytes);

// The text for a name the viewer does not show (as `ansehen` answers it).
std::string nicht_zeigbar(std::string_view name);

namespace dateien {

bool zeigbar(std::string_view name);

// The last path component with invalid UTF-8 replaced (empty when there is none).
std::string anzeigename(const std::filesystem::path& pfad);

// A file opened for reading; closed with the object.
struct OffeneDatei {
  int fd = -1;
  struct stat st {};  // read from the open descriptor, so it describes what is read, whatever the path names later
  OffeneDatei() = default;
  OffeneDatei(OffeneDatei&& o) noexcept : fd(std::exchange(o.fd, -1)), st(o.st) {}
  OffeneDatei& operator=(OffeneDatei&&) = delete;
  ~OffeneDatei();
};
// Opens `pfad` (links followed) without waiting on the open: a FIFO or device named like a document would
// otherwise hold the reading thread for ever. Whether it is a regular file is the caller's to check on `st`;
// once it is, reads do not block either. Fails with the system's error number.
std::expected<OffeneDatei, int> lesend_oeffnen(const std::filesystem::path& pfad);

// The whole file, when its name is viewable, it is a regular file and at most `hoechstens` bytes long.
std::expected<std::string, std::string> datei_lesen(const std::filesystem::path& pfad, std::uint64_t hoechstens);
// The same checks and texts without asking whether the viewer shows the kind (for the editor, which edits more).
std::expected<std::string, std::string> datei_lesen_jeder_art(const std::filesystem::path& pfad,
                                                              std::uint64_t hoechstens);
// At most the first `n` bytes of a viewable file.
std::expected<std::string, std::string> anfang_lesen(const std::filesystem::path& pfad, std::size_t n);

// What the tool layer's document reading answers: `datei_lesen` with the cap, then `ansehen` under `name`, as
// a value tree.
std::expected<nlohmann::json, std::string> dokument_wert(const std::filesystem::path& pfad, std::string_view name,
                                                         std::uint64_t hoechstens);

}  // namespace dateien

// Registers a local video at the media server: its loopback address, or a German error text. Start-up installs
// the server's registration; without one, `dokument_lesen` hands videos over as Base64 within the reader's cap.
using Medienfreigabe =
    std::function<std::expected<std::string, std::string>(const std::filesystem::path& pfad, std::string_view art)>;
void medienfreigabe_setzen(Medienfreigabe freigabe);
std::optional<Medienfreigabe> medienfreigabe();

}  // namespace korbel
