#pragma once
// The `editor` page scheme: the document of an editing session, the edited result coming back, the font list
// and fonts of the font catalogue, and the files of the editor package. Both front-ends route every request of
// the editor page here: the desktop through its URI scheme, the browser front-end under its own path prefix.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/bearbeitung.hpp"
#include "app/schriftkatalog.hpp"
#include "shell/editor/paket.hpp"
#include "shell/schemata.hpp"

namespace korbel::editor {

/// One catalogue in memory; immutable once built and shared, so a request keeps the catalogue it started with.
struct Schriftstand {
  std::string text;
  std::map<std::string, korbel_app::schriftkatalog::Eintrag> eintraege;
  std::uint64_t familien = 0;
  std::uint64_t dateien = 0;
};

/// The catalogue slot of the application state: the current catalogue and up to four earlier ones, newest
/// first, so editor pages that loaded an earlier font list keep finding their fonts.
class Schriften {
 public:
  Schriften() = default;
  explicit Schriften(std::shared_ptr<const Schriftstand> aktuell) : aktuell(std::move(aktuell)) {}
  /// Called with the slot's lock held.
  void abloesen(std::shared_ptr<const Schriftstand> neu);

  std::shared_ptr<const Schriftstand> aktuell;
  std::deque<std::shared_ptr<const Schriftstand>> frueher;
};

struct Schnappschuss {
  std::shared_ptr<const Schriftstand> aktuell;
  std::vector<std::shared_ptr<const Schriftstand>> frueher;
};

/// The editor package or the text why it could not be loaded.
using Paketstand = std::variant<std::shared_ptr<const Geladen>, std::string>;

/// The editor page's origin: the session document and the result are answered to requests from it alone.
inline constexpr std::string_view ursprung = "editor://localhost";

struct Umfeld {
  std::shared_ptr<korbel_app::bearbeitung::Bearbeitungen> bearbeitungen;
  std::shared_ptr<const Paketstand> paket;
  Schnappschuss schriften;
  std::string plugin_wurzel;
};

/// The 16 bytes from the package's verified `fonts/schluessel.txt` (32 hex digits), or none.
std::optional<korbel_app::schriftkatalog::Schluessel> schriftschluessel(const Geladen& paket);

Seitenantwort text_antwort(int status, std::string_view text);
Seitenantwort bytes_antwort(std::string_view art, std::string bytes);
/// The MIME type of a package file by its extension.
std::string_view art_von(std::string_view pfad);
/// Whether the Accept-Encoding value admits Brotli.
bool brotli_erlaubt(std::string_view wert);

/// The answer to one request of the editor page.
Seitenantwort antworten(const Umfeld& umfeld, const Seitenanfrage& anfrage);

/// A request's path without scheme, host and query ("/" when empty), not percent-decoded.
std::string anfragepfad(std::string_view uri);

/// The handler of the scheme: takes the state's handles and answers from a job on the blocking pool.
Seitenhandler bedienen();

}  // namespace korbel::editor
