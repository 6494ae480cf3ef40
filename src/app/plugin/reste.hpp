#pragma once
// What installations and removals cut short leave in the plug-in root, and the lock by which a running
// installation keeps its staging folder from being taken for such a leftover.
#include <cstddef>
#include <filesystem>

namespace korbel_app::plugin {

/// Holds a staging folder locked (flock) while an installation fills and checks it; the lock ends with the object.
class Bereitstellungssperre {
 public:
  explicit Bereitstellungssperre(const std::filesystem::path& ordner);
  ~Bereitstellungssperre();
  Bereitstellungssperre(const Bereitstellungssperre&) = delete;
  Bereitstellungssperre& operator=(const Bereitstellungssperre&) = delete;

 private:
  int fd_ = -1;
};

/// At start: deletes what killed work left in the root — the folders of removals cut short (`.weg-<kennung>`) and
/// the staging folders of first installations cut short (`.neu-<kennung>`) that no running installation holds.
/// Only folders of exactly these names with a valid identifier are touched. Answers how many were deleted.
std::size_t reste_raeumen(const std::filesystem::path& wurzel);
/// The same for the user's plug-in root.
std::size_t reste_raeumen();

}  // namespace korbel_app::plugin
