#pragma once
// JSON forms of the records of model.hpp: compact texts for the store's columns (members in declaration order),
// JSON values for the read side and the tools, and strict readers (from text and from values). Readers
// ignore unknown members, refuse a member named twice and accept the positional array form; their errors
// are the shared JSON reader's (korbel_basis::json::Fehler).
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "core/model.hpp"

namespace korbel_core::ids {

// An identifier is a bare JSON string.
template <class Tag>
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Kennung<Tag>& ziel) {
  std::string text;
  if (auto r = json_lesen(l, text); !r) return r;
  ziel = Kennung<Tag>(std::move(text));
  return {};
}

}  // namespace korbel_core::ids

namespace korbel_core::model {

template <class T>
using JsonErgebnis = korbel_basis::json::Ergebnis<T>;

// ---- compact texts ----

// {"name":null|"…","email":"…"}
std::string address_json(const Address& a);
std::string adressen_json(std::span<const Address> liste);
// {"id":"…","filename":"…","mime_type":"…","size":N}
std::string attachment_json(const Attachment& a);
std::string anhaenge_json(std::span<const Attachment> liste);
// The bare string, e.g. "allen_geantwortet" with its quotes.
std::string antwort_json(Antwort a);
// {"art":"…","strasse":"…","plz":"…","ort":"…","region":"…","land":"…"}
std::string anschrift_json(const Anschrift& a);

// The same, into a writer that is composing a larger text.
void json_schreiben(korbel_basis::json::Schreiber& s, const Address& a);
void json_schreiben(korbel_basis::json::Schreiber& s, const Attachment& a);
void json_schreiben(korbel_basis::json::Schreiber& s, const Anschrift& a);

// ---- JSON values (members in declaration order; optional values as null) ----

nlohmann::ordered_json anschrift_wert(const Anschrift& a);
nlohmann::ordered_json contact_wert(const Contact& c);
nlohmann::ordered_json task_wert(const Task& t);
nlohmann::ordered_json note_wert(const Note& n);

// ---- readers ----

// Address: `email` required, `name` may be missing or null. Attachment: all four required, size a u64.
JsonErgebnis<Address> address_aus_json(std::string_view text);
JsonErgebnis<std::vector<Address>> adressen_aus_json(std::string_view text);
JsonErgebnis<Attachment> attachment_aus_json(std::string_view text);
JsonErgebnis<std::vector<Attachment>> anhaenge_aus_json(std::string_view text);
// "keine" … or {"keine": null}.
JsonErgebnis<Antwort> antwort_aus_json(std::string_view text);
// Every member may be missing: art reads as geschaeftlich, texts as empty.
JsonErgebnis<Anschrift> anschrift_aus_json(std::string_view text);
JsonErgebnis<Anschrift> anschrift_aus_wert(const nlohmann::json& wert);
JsonErgebnis<Anschriftsart> anschriftsart_aus_json(std::string_view text);
JsonErgebnis<Anschriftsart> anschriftsart_aus_wert(const nlohmann::json& wert);
// The forms written by contact_wert, task_wert, note_wert (every member required except optional ones).
JsonErgebnis<Contact> contact_aus_wert(const nlohmann::json& wert);
JsonErgebnis<Task> task_aus_wert(const nlohmann::json& wert);
JsonErgebnis<Note> note_aus_wert(const nlohmann::json& wert);

// Building blocks for readers of larger records.
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Address& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Attachment& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Antwort& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Anschriftsart& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Anschrift& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Contact& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Task& ziel);
korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Note& ziel);

}  // namespace korbel_core::model
