#pragma once
// Reads the further mailboxes a user was given access to out of an Autodiscover answer. No network work: the
// caller sends the Autodiscover request and hands over the answer's body.
#include <string>
#include <string_view>
#include <vector>

namespace korbel_ews::entdecken {

// One delegated mailbox of the answer.
struct Entdeckt {
  std::string adresse;  // SMTP address, trimmed and lower-cased; never empty
  std::string name;     // display name exactly as the answer gives it; empty when it gives none
  friend bool operator==(const Entdeckt&, const Entdeckt&) = default;
};

// The `AlternativeMailbox` entries of type "Delegate" in answer order, duplicates kept. An answer that is not XML
// or holds no such entry gives an empty list; this never fails.
std::vector<Entdeckt> alternative_postfaecher(std::string_view antwort);

}  // namespace korbel_ews::entdecken
