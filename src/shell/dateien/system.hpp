#pragma once
// Opening links and files in their default program and showing folders, through the desktop's opener.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "plattform/oeffnen.hpp"

namespace korbel {

/// The opener every command uses; the desktop's unless a test put its own in place.
std::shared_ptr<korbel_plattform::oeffnen::Oeffner> systemoeffner();
void systemoeffner_setzen(std::shared_ptr<korbel_plattform::oeffnen::Oeffner> oeffner);

/// A web, mail or telephone link in the default program; anything else is refused.
std::expected<void, std::string> link_oeffnen(std::string_view url);

/// An existing folder in the file manager.
std::expected<void, std::string> ordner_zeigen(std::string_view pfad);

/// A link or file in its default program, without waiting for it.
std::expected<void, std::string> im_standardprogramm_oeffnen(const std::string& ziel);

}  // namespace korbel
