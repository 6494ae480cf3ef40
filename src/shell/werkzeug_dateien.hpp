#pragma once
// The shell's file tools ("dateien.lesen", "dateien.ordner"). A tool call may come from text the model read in a
// mail, so it reads only inside folders the user chose, never the data directory, hidden folders or the keychain.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel::werkzeug {

// The folders a file tool may read, as the user chose them, and the places it never reads.
struct Dateiweite {
  std::vector<std::filesystem::path> freigegeben;
  std::vector<std::filesystem::path> gesperrt;  // the data directory, the keychain's folder
};

// The file services the tools hand a checked path to (reading with a size cap, listing, the document viewer).
class Dateidienste {
 public:
  virtual ~Dateidienste() = default;
  virtual std::expected<nlohmann::json, std::string> lesen(const std::filesystem::path& pfad,
                                                           std::string_view anzeigename, uint64_t hoechstens) = 0;
  virtual std::expected<nlohmann::json, std::string> ordner(const std::filesystem::path& pfad) = 0;
};

inline constexpr uint64_t kDateiHoechstgroesse = 67'108'864;

// The resolved path (symbolic links followed, no "..") when it lies inside a chosen folder and outside every
// closed place and hidden folder; else a German refusal.
std::expected<std::filesystem::path, std::string> pfad_pruefen(std::string_view pfad, const Dateiweite& weite);

// Runs a shell file tool.
std::expected<nlohmann::json, std::string> huelle(std::string_view name, const nlohmann::json& argumente,
                                                  const Dateiweite& weite, Dateidienste& dienste);

}  // namespace korbel::werkzeug
