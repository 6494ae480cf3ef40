#pragma once
// The shell's file tools ("dateien.lesen", "dateien.ordner"). A tool call may come from text the model read in a
// mail, so it reads only inside folders the user chose, never the data directory, hidden folders or the keychain.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel::werkzeug {

// The folders a file tool may read, as the user chose them, and the places it never reads.
struct Dateiweite {
  std::vector<std::filesystem::path> freigegeben;
  std::vector<std::filesystem::path> gesperrt;  // the data directory, the keychain's folder
};

// A file or folder a tool opened beneath a chosen folder: the open descriptor (read from it, never reopen the
// path: the path may point elsewhere by then) and the path it was found under, for names and file types.
class Dateigriff {
 public:
  Dateigriff(int fd, std::filesystem::path pfad) : fd_(fd), pfad_(std::move(pfad)) {}
  Dateigriff(Dateigriff&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pfad_(std::move(o.pfad_)) {}
  Dateigriff& operator=(Dateigriff&&) = delete;
  Dateigriff(const Dateigriff&) = delete;
  ~Dateigriff();
  int fd() const { return fd_; }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  int fd_;
  std::filesystem::path pfad_;
};

// The file services the tools hand an opened file or folder to (reading with a size cap, listing, the document
// viewer).
class Dateidienste {
 public:
  virtual ~Dateidienste() = default;
  virtual std::expected<nlohmann::json, std::string> lesen(const Dateigriff& datei, std::string_view anzeigename,
                                                           uint64_t hoechstens) = 0;
  virtual std::expected<nlohmann::json, std::string> ordner(const Dateigriff& ordner) = 0;
};

inline constexpr uint64_t kDateiHoechstgroesse = 67'108'864;

// Opens `pfad` beneath a chosen folder without following any link on the way (a link could be swapped in after any
// check), outside every closed place and hidden folder: a regular file with a single name (another name could be
// a closed file's), or with `ordner` a folder. Else a German refusal.
std::expected<Dateigriff, std::string> oeffnen(std::string_view pfad, const Dateiweite& weite, bool ordner);

// A document read through the viewer from the opened file (never from its path again), under the size cap.
std::expected<nlohmann::json, std::string> dokument_aus_griff(const Dateigriff& datei, std::string_view name,
                                                              uint64_t hoechstens);

namespace intern {
// What oeffnen uses where the kernel lacks openat2: `rest` opened from the folder `basis` one component at a time,
// none of them followed if it is a link. A descriptor or -1 with errno set.
int schrittweise_oeffnen(int basis, const std::filesystem::path& rest, int flags);
}  // namespace intern

// Runs a shell file tool.
std::expected<nlohmann::json, std::string> huelle(std::string_view name, const nlohmann::json& argumente,
                                                  const Dateiweite& weite, Dateidienste& dienste);

}  // namespace korbel::werkzeug
