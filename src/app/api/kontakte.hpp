#pragma once
// The bound on a contact's addresses and numbers, shared by the contact save and the signature take-over.
#include <cstddef>
#include <span>
#include <string>

#include "app/api.hpp"

namespace korbel_app::api {

// A contact carries at most this many e-mail addresses and this many telephone numbers.
inline constexpr std::size_t kontakt_grenze = 3;

// Nothing, or Ungueltig naming the first bound broken (addresses before numbers).
ApiErgebnis<void> kontakt_grenzen(std::span<const std::string> adressen, std::span<const std::string> telefone);

}  // namespace korbel_app::api
