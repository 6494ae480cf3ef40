#pragma once
// Contact items of EWS answers as Contact records, and the request pieces that write a contact back.
//
// A Contact keeps e-mail addresses and phone numbers as plain lists, while Exchange files each under a fixed key
// (EmailAddress1, HomePhone, ...). So that saving a contact puts every entry back where it came from, reading
// remembers in the extensions "ews.fach.<Key>" the text read under each key, and in "ews.fach.fremd" the keys
// that hold an entry the lists do not show (an address of another routing type); writing matches the lists
// against that memory. A contact without memory is written by position.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::kontakt {

using Schluessel = std::array<std::string_view, 3>;
inline constexpr Schluessel mail_schluessel{"EmailAddress1", "EmailAddress2", "EmailAddress3"};
inline constexpr Schluessel telefon_schluessel{"BusinessPhone", "MobilePhone", "HomePhone"};

// The contact of one Contact element; none without item id. `account` fills the record's account; `ordner`
// is its collection when the element names no parent folder.
std::optional<korbel_core::model::Contact> kontakt_aus(const xml::Knoten& item, std::string_view account,
                                                       std::string_view ordner);

// The Entry children of the first child `woerterbuch` of `item`, stably sorted by the position of their Key in
// `schluessel` (entries with another key or none last, in document order).
std::vector<const xml::Knoten*> eintraege(const xml::Knoten& item, std::string_view woerterbuch,
                                          std::span<const std::string_view> schluessel);

// The folder element of a contact folder: t:FolderId, or for the empty id the standard contact folder of the
// mailbox whose t:Mailbox element is `postfach`.
std::string kontaktziel(std::string_view postfach, std::string_view ordner);

// The display name worth sending: none when it is blank, "(ohne Namen)" or the stand-in reading filled in.
std::optional<std::string> anzeigename(const korbel_core::model::Contact& kontakt);

// What becomes of one key of a dictionary when a contact is written.
struct Belegung {
  enum class Art : std::uint8_t { setzen, loeschen, lassen };
  Art art = Art::loeschen;
  std::string wert;  // the trimmed text, for setzen
  friend bool operator==(const Belegung&, const Belegung&) = default;
};

// The keys for the non-blank entries of `texte`: an entry stays under the key it was read from, a new or changed
// one takes a key whose entry went away, then a free key, and only then a key holding an entry the lists do not
// show. Keys left over are cleared, except those foreign ones.
std::array<Belegung, 3> belegen(const Schluessel& schluessel, std::span<const std::string> texte,
                                const korbel_core::model::Extensions& erweiterungen);

// The dictionary element of a new contact (t:EmailAddresses, t:PhoneNumbers); empty without entries.
std::string woerterbuch(std::string_view name, const Schluessel& schluessel, std::span<const std::string> texte,
                        const korbel_core::model::Extensions& erweiterungen);

// The updates of one dictionary of an existing contact: each key set or cleared (foreign keys left alone).
std::string indiziert(std::string_view feld, std::string_view name, const Schluessel& schluessel,
                      std::span<const std::string> texte, const korbel_core::model::Extensions& erweiterungen);

// Refuses, before anything is sent, a contact with more addresses or numbers than Exchange keeps.
std::optional<korbel_core::error::Error> grenzen_pruefen(const korbel_core::model::Contact& kontakt);

// The content of the t:Contact element of a new contact; none without a name worth sending.
std::optional<std::string> inhalt_neu(const korbel_core::model::Contact& kontakt);

// The updates that bring the server's copy in line with `kontakt` (the folder is not touched).
std::string updates(const korbel_core::model::Contact& kontakt);

}  // namespace korbel_ews::kontakt
