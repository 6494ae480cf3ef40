// Fuzz target: answers of Microsoft Graph, through the transport's JSON check into every model reader, for the
// answer itself and each element of a `value` page, read as a page entry by entry and compared with the whole tree.
#include <cstdint>
#include <cstdlib>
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

// How many values a tree holds, as the transport counts them.
std::size_t werte(const nlohmann::json& j) {
  std::size_t n = 1;
  if (j.is_structured()) {
    for (const auto& kind : j) n += werte(kind);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  namespace kt = korbel_graph::transport;
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  auto j = kt::json_lesen(text);
  // A page read entry by entry from its text takes what the whole tree takes and hands out the same entries, but
  // for an entry of too many values or nested deeper than a tree may be, which comes cut to no more than one entry
  // may hold; so does a batch answer with its `responses`. An answer the tree refuses for its depth or its values
  // may still be a page of such entries: each comes cut.
  for (const std::string_view liste : {std::string_view("value"), std::string_view("responses")}) {
    auto seite = kt::seite_lesen(std::string(text), 200, liste);
    if (!j) {
      while (seite) {
        auto a = seite->naechster();
        if (!a) std::abort();
        if (!*a) break;
        if (werte(**a) > kt::eintrag_werte_hoechstens) std::abort();
        lesen(**a);
      }
      continue;
    }
    if (!seite) std::abort();
    auto baum = kt::Seite::aus_antwort(kt::Antwort{*j, 200}, liste);
    if (seite->anzahl != baum.anzahl) std::abort();
    while (true) {
      auto a = seite->naechster();
      auto b = baum.naechster();
      if (!a || !b || a->has_value() != b->has_value()) std::abort();
      if (!*a) break;
      const bool gleich = seite->gekuerzt().empty() ? **a == **b : werte(**a) <= kt::eintrag_werte_hoechstens;
      if (!gleich) std::abort();
      lesen(**a);
    }
  }
  if (j && j->is_object()) lesen(*j);
  return 0;
}
