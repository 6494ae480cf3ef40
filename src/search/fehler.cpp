#include "search/fehler.hpp"

#include <fmt/core.h>

namespace korbel_search {
namespace {

template <class... F>
struct Besuch : F... {
  using F::operator()...;
};
template <class... F>
Besuch(F...) -> Besuch<F...>;

}  // namespace

std::string SearchError::text() const {
  return std::visit(Besuch{
                        [](const fehler::Text& e) { return "Volltextindex: " + e.meldung; },
                        [](const fehler::Vector& e) { return "Vektorindex: " + e.meldung; },
                        [](const fehler::Dimension& e) {
                          return fmt::format("Falsche Vektorlänge: erwartet {}, bekommen {}", e.erwartet, e.bekommen);
                        },
                        [](const fehler::Io& e) { return "Ein-/Ausgabe: " + e.meldung; },
                        [](const fehler::Dir& e) { return "Indexverzeichnis: " + e.meldung; },
                    },
                    art_);
}

}  // namespace korbel_search
