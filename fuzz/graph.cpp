// Fuzz target: answers of Microsoft Graph, through the transport's JSON check into every model reader, for the
// answer itself and each element of a `value` page.
#include <cstdint>
#include <string>
#include <string_view>

#include "graph/modell.hpp"
#include "graph/transport.hpp"

namespace {

void lesen(const nlohmann::json& j) {
  namespace m = korbel_graph::modell;
  (void)m::message_aus_json(j, "k");
  (void)m::folder_aus_json(j, "k");
  (void)m::adresse_aus_json(j);
  (void)m::kalender_aus_json(j);
  (void)m::termin_aus_json(j, "k", std::string("c"));
  (void)m::kontakt_aus_json(j, "k", "o");
  (void)m::kontaktordner_aus_json(j, "k");
  (void)m::aufgabenliste_aus_json(j);
  (void)m::aufgabe_aus_json(j, "k", std::string("l"));
  (void)m::notiz_aus_json(j, "k");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  auto j = korbel_graph::transport::json_lesen(text);
  if (!j || !j->is_object()) return 0;
  lesen(*j);
  if (auto seite = j->find("value"); seite != j->end() && seite->is_array()) {
    for (const auto& element : *seite) lesen(element);
  }
  return 0;
}
