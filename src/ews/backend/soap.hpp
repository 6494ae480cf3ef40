#pragma once
// Every EWS call of the backend goes through these helpers: wrapping a request body into the SOAP envelope,
// judging the HTTP answer (SOAP faults included), and mapping response messages of class "Error" onto the shared
// error. Every error text begins with the caller's label, a short German name of the step and its EWS operation
// such as "Aendern (UpdateItem)".
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/backend.hpp"
#include "core/error.hpp"
#include "ews/transport.hpp"
#include "ews/xml.hpp"

namespace korbel_ews::backend {

using korbel_core::error::Error;
template <class T>
using Ergebnis = std::expected<T, Error>;

// The complete SOAP 1.1 request around `rumpf`, with RequestServerVersion Exchange2010_SP2 and the prefixes soap,
// m (messages) and t (types): `umschlag_anfang`, `rumpf`, `umschlag_ende`.
std::string umschlag(std::string_view rumpf);
extern const std::string_view umschlag_anfang;
extern const std::string_view umschlag_ende;

// One SOAP call: envelope, transport, judgement. Nothing is retried.
Ergebnis<xml::Baum> ruf(transport::Uebergang& uebergang, std::string_view label, std::string rumpf);
// `ruf`, the texts `grenze` names cut as the answer streams in.
Ergebnis<xml::Baum> ruf_gekuerzt(transport::Uebergang& uebergang, std::string_view label, std::string rumpf,
                                 const transport::Textgrenze& grenze);
// The same for a request already wrapped into the envelope (a large one, built once in its final size);
// `vor_dem_absenden`, when set, is told right before its last byte leaves and may keep it back.
Ergebnis<xml::Baum> ruf_im_umschlag(transport::Uebergang& uebergang, std::string_view label, std::string anfrage,
                                    const std::function<bool()>& vor_dem_absenden = {});

// The seconds an ErrorServerBusy response message or fault detail asks to wait: its BackOffMilliseconds in whole
// seconds, rounded up; a minute when it names none.
std::uint64_t rueckzug_sekunden(const xml::Knoten& meldung);

// The answer tree of a 200, or the error an HTTP answer stands for (a 429, whatever its body, or a fault throttling
// the request: RateLimited).
Ergebnis<xml::Baum> deuten(std::string_view label, std::uint16_t status, std::string rumpf,
                           std::optional<std::uint64_t> warten_s = std::nullopt);

// An item of a SOAP fault's detail, by element name or by a Value element's Name attribute; trimmed.
std::optional<std::string> stelle_aus(const xml::Knoten& detail, std::string_view name);

// Whether a response message reports failure (its ResponseClass is exactly "Error").
bool ist_fehlermeldung(const xml::Knoten& meldung);

// The error of a response message of class "Error"; `kontext` (the mailbox address) is named in access texts.
Error fehler_aus(const xml::Knoten& meldung, std::string_view label, std::string_view kontext);

// The outcome of a change from the response message named `meldungsname` at or below `knoten`; transient
// failures are marked retryable.
korbel_core::backend::MutationResult ergebnis_aus(const xml::Knoten& knoten, std::string_view meldungsname,
                                                  std::string_view label, std::string_view adresse);

// The outcome of a change as `ergebnis_aus` reads it, or the error when its response message asks to wait (the server
// busy, its store away for a moment): the server carried nothing out, and the change waits for it as for a server
// that cannot be reached, instead of spending an attempt.
Ergebnis<korbel_core::backend::MutationResult> ergebnis_oder_warten(const xml::Knoten& knoten,
                                                                    std::string_view meldungsname,
                                                                    std::string_view label, std::string_view adresse);

// The most items a GetItem answer may hold: it asks for at most 20 ids, and Exchange answers one item per id.
inline constexpr std::size_t antwort_eintraege_grenze = 1'000;
// The error of a GetItem answer whose response messages hold more items than `antwort_eintraege_grenze`, none
// when they do not. Checked before any item is converted, each of which costs several hundred bytes.
std::optional<Error> zu_viele_eintraege(std::span<const xml::Knoten* const> meldungen, std::string_view label);

// Whether an answer was refused for its size: beyond the reader's limits (elements, attributes, length) or holding
// more items than `antwort_eintraege_grenze`. A smaller request may keep within them.
bool zu_gross(const Error& fehler);
// Whether an answer stalled (a stretch without a byte) once the server had the request, or was still coming when the
// whole limit of its call ended it.
bool gestockt(const Error& fehler);
// Whether a smaller request may bring what this one did not: an answer too large, or one that stalled.
bool kleiner_erfragen(const Error& fehler);

// What a failed GetItem response message says of its one item. Only `weg` may be left out: the server no longer
// has it (or never had anything under that id). `inhalt_unlesbar` (corrupt, not convertible, one property failing)
// and `zu_gross` may come with fewer properties; `verweigert` is withheld from this user as a whole. `angehalten`
// is an item of a batch the server stopped at an earlier item's failure. `voruebergehend` is a failure of the
// server or the mailbox as a whole that passes (busy, unavailable, throttled, timed out, being moved, the sign-in);
// `sonst` is anything else, a failure of this one item that may last (an internal error that damaged items give
// every time) or is not known. `unbeantwortet` is never a message's: it names an id an answer left out.
enum class Elementbefund : std::uint8_t {
  weg,
  inhalt_unlesbar,
  zu_gross,
  verweigert,
  angehalten,
  voruebergehend,
  sonst,
  unbeantwortet
};
Elementbefund elementbefund(const xml::Knoten& meldung);

// The ResponseCode of a response message; empty without one.
std::string antwortcode(const xml::Knoten& meldung);

// What to do with the item of a response message: use it; pass it over because the server no longer has it; name
// it as one the server would not hand out (`unlesbar`: damaged, unconvertible, refused, any code not known to pass)
// or could not hand out right now (`spaeter`: the mailbox store unavailable, a time-out; the next listing asks
// again); or ask again for it and the rest of its batch, which the server stopped processing (`angehalten`). Only
// a condition that asks to wait or that every item meets alike (busy, throttled, the sign-in, the mailbox itself)
// fails the whole answer: asking for the items one by one would only add to it.
enum class Meldungsnahme : std::uint8_t { nehmen, weg, unlesbar, spaeter, angehalten };
Ergebnis<Meldungsnahme> meldung_nehmen(const xml::Knoten& meldung, std::string_view label, std::string_view adresse);

// The current change key of an item; none when the server no longer knows it.
Ergebnis<std::optional<std::string>> frischer_schluessel(transport::Uebergang& uebergang, std::string_view item_id);

// UpdateItem of one item with `updates` (already escaped t:SetItemField and the like) over the fresh change key.
Ergebnis<korbel_core::backend::MutationResult> aendern(transport::Uebergang& uebergang, std::string_view adresse,
                                                       std::string_view item_id, std::string_view updates);

// One FindItem page: the answer's RootFolder element (sharing the answer's document).
Ergebnis<xml::Baum> blaettern(transport::Uebergang& uebergang, std::string_view adresse, std::string_view label,
                              std::string rumpf);

}  // namespace korbel_ews::backend
