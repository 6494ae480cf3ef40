#pragma once
// Contact details from a mail signature: compared with the contact they belong to, and merged into it (or into a
// new contact) without ever overwriting what the contact holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tasks/signaturkontakt.hpp"
#include "app/api.hpp"
#include "core/model.hpp"

namespace korbel_app::api {

// The result of a merge, with German notes on what was added and what was not taken over.
struct Verschmolzen {
  std::string name{};
  std::vector<std::string> adressen{};
  std::vector<std::string> telefone{};
  std::vector<std::string> ergaenzt{};
  std::vector<std::string> uebergangen{};
  std::optional<std::string> firma{};
  std::optional<korbel_core::model::Anschrift> anschrift{};
  friend bool operator==(const Verschmolzen&, const Verschmolzen&) = default;
};

// The digits of a telephone text in their order; two numbers are the same when these are. Empty for a text
// without digits, which then matches nothing.
std::string nummer_schluessel(std::string_view nummer);

// Fills what the contact lacks from the signature and the sender address `absender` (empty when unknown). New
// addresses and numbers are appended up to the bound of kontakt_grenzen; what is left over is noted.
Verschmolzen signatur_verschmelzen(const std::optional<korbel_core::model::Contact>& kontakt,
                                   const korbel_agent::tasks::Signaturkontakt& signatur, std::string_view absender);

// Compares the filled signature fields with the account's contact that holds the signature's address (else the
// sender address of message `id`, when `id` is not blank). Only reads, on the caller's connection.
ApiErgebnis<dto::SignaturAbgleichDto> signatur_abgleichen(korbel_store::Store& store, std::string_view konto,
                                                          std::string_view id,
                                                          const korbel_agent::tasks::Signaturkontakt& signatur);

}  // namespace korbel_app::api
