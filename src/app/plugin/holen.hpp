#pragma once
// Fetching plug-in packages over https and asking a plug-in's update address for an offer. Redirects are
// followed by hand and only to https; a download lands in a private folder and is gone again on failure.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/plugin/manifest.hpp"
#include "plattform/http.hpp"

namespace korbel_app::plugin {

inline constexpr std::uint64_t kLadeGrenze = 2'500'000'000ULL;
inline constexpr std::size_t kAuskunftGrenze = 65'536;

struct Fristen {
  std::chrono::milliseconds verbindung{20'000};
  /// Longest silence while the body arrives.
  std::chrono::milliseconds stillstand{60'000};
  /// The whole request of an update question.
  std::chrono::milliseconds auskunft{15'000};
  /// Connecting for an update question.
  std::chrono::milliseconds auskunft_verbindung{8'000};
};

/// A downloaded archive in its own 0700 folder below the temporary folder; both are deleted with this object
/// unless `behalten` was called.
class Ladeplatz {
 public:
  static PluginErgebnis<Ladeplatz> anlegen();
  Ladeplatz(Ladeplatz&&) noexcept;
  Ladeplatz& operator=(Ladeplatz&&) = delete;
  ~Ladeplatz();
  const std::filesystem::path& datei() const { return datei_; }
  int fd() const { return fd_; }

 private:
  Ladeplatz() = default;
  std::filesystem::path ordner_, datei_;
  int fd_ = -1;
};

/// (bytes so far, announced length or 0)
using Ladefortschritt = std::function<void(std::uint64_t, std::uint64_t)>;

/// Streams the package at an https address into the download place; answers the bytes written.
PluginErgebnis<std::uint64_t> herunterladen(korbel_plattform::http::HttpClient& client, std::string_view adresse,
                                            const Ladeplatz& ziel, const Ladefortschritt& fortschritt,
                                            const Fristen& fristen = {}, std::stop_token stopp = {});

/// The offer at a plug-in's update address: none when the installed version (or an older one) is offered.
PluginErgebnis<std::optional<Nachschub>> nachschub_fragen(korbel_plattform::http::HttpClient& client,
                                                          std::string_view adresse, std::string_view kennung,
                                                          std::string_view fassung, const Fristen& fristen = {});
/// Reads and checks an update answer.
PluginErgebnis<std::optional<Nachschub>> nachschub_lesen(std::string_view text, std::string_view adresse,
                                                         std::string_view kennung, std::string_view fassung);

}  // namespace korbel_app::plugin
