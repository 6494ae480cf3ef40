#include "plattform/schluesselbund.hpp"

namespace korbel_plattform::schluesselbund {

std::expected<void, Fehler> reihe_entfernen(Schluesselbund& bund, std::string_view dienst,
                                            const std::function<std::string(std::size_t)>& name, std::size_t ab,
                                            std::size_t ende, bool mit_luecken) {
  std::size_t bis = ende;
  if (!mit_luecken) {
    for (bis = ab; bis < ende; ++bis) {
      auto da = bund.lesen(dienst, name(bis));
      if (!da) return std::unexpected(std::move(da.error()));
      if (!*da) break;
    }
  }
  for (std::size_t n = bis; n > ab; --n) {
    if (auto r = bund.loeschen(dienst, name(n - 1)); !r) return std::unexpected(std::move(r.error()));
  }
  return {};
}

}  // namespace korbel_plattform::schluesselbund
