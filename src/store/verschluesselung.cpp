#include "store/verschluesselung.hpp"

namespace korbel_store::verschluesselung {

std::expected<void, IoFehler> verschluesseln(std::string_view /*pfad*/) {
  return std::unexpected(IoFehler{
      std::errc::not_supported, "Dieses System verschlüsselt keine einzelnen Dateien (EFS gibt es unter Linux nicht)"});
}

}  // namespace korbel_store::verschluesselung
