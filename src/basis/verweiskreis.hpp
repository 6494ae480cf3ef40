#pragma once
// The links (or state tokens) a paging loop followed, kept by digest, so that a server whose pages point back to
// one already read is noticed at the first repeat instead of being followed until a page limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korbel_basis {

class Verweiskreis {
 public:
  // The page (counted from 1) that `verweis` led to before; none when it is new, and then it is remembered as
  // leading to `seite`. A link that carries a paging token (`$skiptoken`, `$deltatoken`, `$skip`, with or without
  // the "$") counts as the page its address and those tokens name, whatever else it carries: a server that hands
  // out the same page with a changing parameter beside them goes round as well. Anything else counts by its text.
  std::optional<std::size_t> merken(std::string_view verweis, std::size_t seite);

  // What `merken` compares of a link.
  static std::string schluessel(std::string_view verweis);

 private:
  std::unordered_map<std::string, std::size_t> gesehen_;  // digest -> page it led to first
};

}  // namespace korbel_basis
