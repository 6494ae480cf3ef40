#include "core/backend_json.hpp"

#include <nlohmann/json.hpp>

namespace korbel_core::backend {

nlohmann::ordered_json capabilities_wert(const Capabilities& c) {
  nlohmann::ordered_json o;
  o["mail"] = c.mail;
  o["calendar"] = c.calendar;
  o["contacts"] = c.contacts;
  o["tasks"] = c.tasks;
  o["notes"] = c.notes;
  o["push"] = push_kind_text(c.push);
  o["writable"] = c.writable;
  o["rules"] = c.rules;
  o["ordner_anlegen"] = c.ordner_anlegen;
  o["ablage_anlegen"] = c.ablage_anlegen;
  o["abwesenheit"] = c.abwesenheit;
  o["einladungen"] = c.einladungen;
  return o;
}

nlohmann::ordered_json regel_wert(const Regel& r) {
  nlohmann::ordered_json o;
  o["id"] = r.id;
  o["name"] = r.name;
  o["aktiv"] = r.aktiv;
  o["von"] = r.von;
  o["ziel"] = r.ziel ? nlohmann::ordered_json(r.ziel->text()) : nlohmann::ordered_json(nullptr);
  return o;
}

nlohmann::ordered_json regeln_wert(std::span<const Regel> regeln) {
  auto liste = nlohmann::ordered_json::array();
  for (const auto& r : regeln) liste.push_back(regel_wert(r));
  return liste;
}

}  // namespace korbel_core::backend
