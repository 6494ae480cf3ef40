#include "store/verschluesselung.hpp"

namespace korbel_store::verschluesselung {

std::expected<void, IoFehler> verschluesseln(std::string_view /*pfad*/) {
  return std::unexpected(
      IoFehler{std::errc::not_supported, "EFS benötigt Windows und ein unterstütztes NTFS-Laufwerk"});
}

}  // namespace korbel_store::verschluesselung
