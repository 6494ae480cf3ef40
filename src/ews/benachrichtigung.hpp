#pragma once
// Reading the envelopes of EWS change notifications: which folders changed, or whether the subscription is gone.
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::benachrichtigung {

// Nothing to report (a keep-alive, or the server closing the connection).
struct Nichts {
  friend bool operator==(const Nichts&, const Nichts&) = default;
};
// The server no longer knows the subscription.
struct AboUngueltig {
  friend bool operator==(const AboUngueltig&, const AboUngueltig&) = default;
};
// The folders in which something changed, without repeats, in order of first appearance.
struct Ordner {
  std::vector<std::string> ids;
  friend bool operator==(const Ordner&, const Ordner&) = default;
};
using Befund = std::variant<Nichts, AboUngueltig, Ordner>;

// What one streamed envelope says.
std::expected<Befund, korbel_core::error::Error> ereignisse_aus_umschlag(std::string_view umschlag);

// Adds the folder ids one event names (its parent and folder, for moves also the old ones) that `ids` lacks.
void ordner_aus_ereignis(const xml::Knoten& ereignis, std::vector<std::string>& ids);

}  // namespace korbel_ews::benachrichtigung
