#pragma once
// Small file helpers of the plug-in code: whole reads with the system's error text.
#include <expected>
#include <filesystem>
#include <string>

#include "plattform/datei.hpp"

namespace korbel_app::plugin::datei {

/// The whole file, or the system's error text.
std::expected<std::string, std::string> lesen(const std::filesystem::path& pfad);
/// The text of an errno value.
using korbel_plattform::datei::fehlertext;

}  // namespace korbel_app::plugin::datei
