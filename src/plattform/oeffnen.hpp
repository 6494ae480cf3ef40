#pragma once
// Handing files, folders and links to the desktop: the default program through `xdg-open`, a folder shown in the
// file manager through org.freedesktop.FileManager1 on the session bus (else `xdg-open` on the folder).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korbel_plattform::oeffnen {

/// What the desktop does with a target. Neither call waits for the started program; the error is the system's
/// error text.
class Oeffner {
 public:
  virtual ~Oeffner() = default;
  /// A link or a file in its default program.
  virtual std::expected<void, std::string> standardprogramm(const std::string& ziel) = 0;
  /// A folder opened in the file manager.
  virtual std::expected<void, std::string> ordner_zeigen(const std::filesystem::path& ordner) = 0;
};

/// The desktop's own: `xdg-open` (argument vector, no shell) and the file manager's D-Bus interface, called with a
/// 2-second limit.
std::shared_ptr<Oeffner> desktop();

/// Test double: remembers every call as "standardprogramm ZIEL" or "ordner PFAD"; `fehler` makes calls fail.
class OeffnerAttrappe : public Oeffner {
 public:
  std::expected<void, std::string> standardprogramm(const std::string& ziel) override;
  std::expected<void, std::string> ordner_zeigen(const std::filesystem::path& ordner) override;
  std::vector<std::string> rufe;
  std::string fehler;
};

}  // namespace korbel_plattform::oeffnen
