#pragma once
// Whether a file name ends in one of the given endings, compared after lowering ASCII letters.
#include <initializer_list>
#include <string>
#include <string_view>

namespace korbel_dokument {

inline bool endet_mit(std::string_view name, std::initializer_list<std::string_view> endungen) {
  std::string klein(name);
  for (char& c : klein) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto e : endungen) {
    if (std::string_view(klein).ends_with(e)) return true;
  }
  return false;
}

}  // namespace korbel_dokument
