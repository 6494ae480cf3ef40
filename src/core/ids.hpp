#pragma once
// Identifiers of items, folders, collections, accounts and tasks: distinct types around one owned text that the
// core never inspects (whatever the server or the local store handed out; an empty text is representable).
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace korbel_core::ids {

// One template with a tag per kind keeps the five types from mixing by accident while sharing one definition.
template <class Tag>
class Kennung {
 public:
  Kennung() = default;
  explicit Kennung(std::string text) : text_(std::move(text)) {}
  explicit Kennung(std::string_view text) : text_(text) {}
  explicit Kennung(const char* text) : text_(text) {}

  // Copies the text into a new identifier.
  static Kennung neu(std::string_view text) { return Kennung(text); }

  const std::string& text() const& noexcept { return text_; }
  std::string text() && noexcept { return std::move(text_); }
  bool leer() const noexcept { return text_.empty(); }

  friend bool operator==(const Kennung&, const Kennung&) = default;
  friend std::strong_ordering operator<=>(const Kennung&, const Kennung&) = default;

 private:
  std::string text_;
};

using ItemId = Kennung<struct ItemIdTag>;
using FolderId = Kennung<struct FolderIdTag>;
using CollectionId = Kennung<struct CollectionIdTag>;
using AccountId = Kennung<struct AccountIdTag>;
using TaskId = Kennung<struct TaskIdTag>;

}  // namespace korbel_core::ids

template <class Tag>
struct std::hash<korbel_core::ids::Kennung<Tag>> {
  std::size_t operator()(const korbel_core::ids::Kennung<Tag>& k) const noexcept {
    return std::hash<std::string>{}(k.text());
  }
};
