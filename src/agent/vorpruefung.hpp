#pragma once
// Checks on a mail before the assistant spends a model call on it: fixed rules that pass over mail not worth an
// assessment (blocklisted senders, the user's own mail, meeting messages, automatic replies and receipts,
// newsletters, hardly any text), and the language guess from function words. Pure functions; none fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace korbel_agent::vorpruefung {

// Why a message is passed over.
struct Ausschluss {
  enum class Art : std::uint8_t {
    Sperrliste,            // angabe: the matching blocklist entry, trimmed
    Rundschreiben,         // angabe: the features found, joined with ", "
    Autoantwort,           // angabe: the marker in the subject
    Empfangsbestaetigung,  // angabe: the marker in the subject
    Besprechung,           // einladung: the kind of meeting message
    EigenePost,            // angabe: the matching own address, trimmed
    ZuWenigText,
  };
  Art art = Art::ZuWenigText;
  std::string angabe{};
  korbel_core::model::Einladungsart einladung = korbel_core::model::Einladungsart::anfrage;

  // The German reason the assistant column shows.
  std::string text() const;
  friend bool operator==(const Ausschluss&, const Ausschluss&) = default;
};

// The first rule that passes the message over, or none: blocklist, own mail, meeting message, automatic reply,
// receipt, newsletter (features weighing 2 or more), fewer than 20 visible characters in subject and text.
std::optional<Ausschluss> ausschluss(std::string_view absender, std::string_view betreff, std::string_view text,
                                     std::optional<korbel_core::model::Einladungsart> einladung,
                                     std::span<const std::string> gesperrt, std::span<const std::string> eigene);

// Features of a newsletter or automatic mailing (weight 1 or 2, German description), in the order found.
std::vector<std::pair<std::uint32_t, std::string>> rundschreiben_merkmale(std::string_view absender,
                                                                          std::string_view betreff,
                                                                          std::string_view text);

// The bare address of a sender text (inside the last angle brackets when there are any), trimmed, lower-cased.
std::string adresse(std::string_view absender);

// Characters that are not white space.
std::size_t sichtbare_zeichen(std::string_view text);

// "de", "en", "fr", "es" or "it" when the text's function words name one language clearly; none for a text
// under 40 characters, without any listed word, or with a tie.
std::optional<std::string> sprache(std::string_view text);

}  // namespace korbel_agent::vorpruefung
