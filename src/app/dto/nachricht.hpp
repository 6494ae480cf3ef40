#pragma once
// How a stored message looks in a message list: its row object, the one-line preview and the sender's initials.
// Pure functions.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/dto.hpp"
#include "store/store.hpp"

namespace korbel_app::dto {

// The text on one line (white space collapsed to single blanks); beyond `n` characters cut at the last blank
// when it lies past byte n/2, else after n characters, and followed by " …".
std::string preview(std::string_view text, std::size_t n);

// The upper-cased first letter or digit of each of the first two words; "?" when there is none.
std::string initials(std::string_view label);

// "", "geantwortet", "allen" or "weitergeleitet".
std::string_view antwort_anzeige(korbel_core::model::Antwort antwort) noexcept;

// The list row of a stored message; the preview is made of the body the row carries (90 characters).
MessageDto to_dto(korbel_store::MessageRow zeile);

}  // namespace korbel_app::dto
