#pragma once
// Small readers for the fields of EWS answers, shared by the operations of the backend.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ews/xml.hpp"

namespace korbel_ews::felder {

// Decimal digits with an optional leading "+", nothing around them, fitting the type; none otherwise.
template <class Zahl>
std::optional<Zahl> zahl(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  Zahl wert{};
  const auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
  if (fehler != std::errc{} || ende != text.data() + text.size()) return std::nullopt;
  return wert;
}

// The text of the first direct child `name`, or `ersatz` when there is none.
inline std::string text_oder(const xml::Knoten& k, std::string_view name, std::string_view ersatz = {}) {
  xml::Wert t = k.text_von(name);
  return std::string(t != nullptr ? *t : ersatz);
}

// The attribute `attr` of the first direct child `kind`, when both exist.
inline xml::Wert kind_attr(const xml::Knoten& k, std::string_view kind, std::string_view attr) {
  const xml::Knoten* c = k.kind(kind);
  return c != nullptr ? c->attr(attr) : nullptr;
}

// Whether the direct child `name` holds exactly "true".
inline bool wahr(const xml::Knoten& k, std::string_view name) {
  xml::Wert t = k.text_von(name);
  return t != nullptr && *t == "true";
}

}  // namespace korbel_ews::felder
