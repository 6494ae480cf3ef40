#pragma once
// Turning fetched EWS items into mail records: the message mapping, the visible attachments, and the inline
// pictures that an HTML body references as "cid:" links and that are embedded as data: links.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::abrufen {

// Characters of a message's body kept at most: the rest is cut as the answer streams in, so that a huge mail
// costs a bounded share of memory, as it does from Microsoft 365.
inline constexpr std::size_t rumpf_zeichen_hoechstens = std::size_t{8} << 20;

// Pictures above this size stay references instead of swelling the stored body.
inline constexpr std::uint64_t bild_hoechstens = 1'500'000;

// The message record of one item element (Message, MeetingRequest, ...); none without an item id.
// `account` fills the record's account.
std::optional<korbel_core::model::Message> nachricht_aus(const xml::Knoten& item, std::string_view account);

// The attachments a user sees: every child of `Attachments` not marked inline and carrying an id.
std::vector<korbel_core::model::Attachment> sichtbare_anhaenge(const xml::Knoten& anhaenge);

// One picture of an HTML body to embed.
struct InlineBild {
  std::string anhang_id;
  std::string content_id;
  std::string content_type;
  friend bool operator==(const InlineBild&, const InlineBild&) = default;
};

// The attachments `html` references as "cid:<content id>", in attachment order, without oversized ones.
std::vector<InlineBild> inline_bilder(std::string_view html, const xml::Knoten& anhaenge);

// The GetAttachment request body for the pictures.
std::string bilder_anfrage(std::span<const InlineBild> bilder);

// An HTML body grows by embedding only up to this size: one picture referenced thousands of times must not swell a
// message into gigabytes. References beyond it stay "cid:" links.
inline constexpr std::size_t html_hoechstens = std::size_t{64} * 1024 * 1024;

// Replaces the references of `html` by data: links built from the GetAttachment answer, whose response messages
// pair with `bilder` by position. A picture whose message failed, whose content is empty or not pure Base64, or
// whose content type is not a plain "type/subtype" stays a reference, so that nothing from the server can break
// out of the attribute the link stands in; so does every reference that would take the body above
// `html_hoechstens`. Returns, when the server did not hand out a picture (its message failed or is missing), that
// message's code (empty when there is none): the message then lacks a picture the server may still give.
std::optional<std::string> bilder_einsetzen(std::string& html, std::span<const InlineBild> bilder,
                                            const xml::Knoten& antwort);

// The plain "type/subtype" of a content type (parameters dropped, lower-cased), or none when it is not one.
std::optional<std::string> medientyp(std::string_view content_type);

}  // namespace korbel_ews::abrufen
