#pragma once
// Reading the small unsigned numbers of Office attributes: decimal digits with an optional leading "+".
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korbel_dokument {

template <class T>
std::optional<T> ohne_vorzeichen(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T wert{};
  auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
  if (fehler != std::errc{} || ende != text.data() + text.size()) return std::nullopt;
  return wert;
}

}  // namespace korbel_dokument
