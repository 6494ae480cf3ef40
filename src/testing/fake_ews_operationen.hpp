#pragma once
// Internal: the SOAP operations of the fake EWS server over its state, and the pieces of Exchange 2010 SP2
// answers that the server and its event stream share.
#include "testing/fake_ews_xml.hpp"
#include "testing/fake_ews_zustand.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_testing::ews_intern {

struct Kontext {
  Zustand& z;
  const std::map<std::string, std::string, std::less<>>& element_fehler;  // item or attachment id -> code
  const std::map<std::string, std::string, std::less<>>& inhalt_fehler;   // item id -> code when its body is asked
  const std::set<std::string, std::less<>>& stapel_anhalter;  // item ids whose failure stops a GetItem batch
  std::vector<std::string>& verstoesse;                       // things asked for that the fake does not offer
};

// The declarations of the m: and t: prefixes, for response elements that stand alone in the SOAP body.
inline const std::string xmlns_mt =
    " xmlns:m=\"" + std::string(ews_xml::ns_m) + "\" xmlns:t=\"" + std::string(ews_xml::ns_t) + "\"";

// A folder named in a request, or the response code why it cannot be used.
struct Ordnerwahl {
  OrdnerEintrag* o = nullptr;
  std::string code;
};

// A DistinguishedFolderId element (with an optional Mailbox naming another mailbox).
Ordnerwahl rollenordner(Kontext& k, const xmlNode* el);

// Answers the body element of a request with the element for the SOAP body (m:<Operation>Response).
// None for an operation the fake does not offer.
std::optional<std::string> ausfuehren(Kontext& k, xmlNode* anfrage);

// m:<op>Response around the given response messages.
std::string antwort(std::string_view op, std::string_view meldungen);
std::string meldung_ok(std::string_view op, std::string_view inhalt = {});
// A response message of class Error; `text` empty takes Exchange's usual text for the code.
std::string meldung_fehler(std::string_view op, std::string_view code, std::string_view text = {},
                           std::string_view message_xml = {});

// Takes the t:ExtendedProperty children of a new item's element into the item.
void erweitert_lesen(const xmlNode* el, FakeNachricht& n);

// One event as a notification child; with a watermark for pull subscriptions.
std::string ereignis_xml(const Ereignis& e, const std::string* wasserzeichen);

// The full SOAP envelope of an answer (XML declaration, ServerVersionInfo header, body).
std::string umschlag(std::string_view rumpf, bool deklaration = true);

}  // namespace korbel_testing::ews_intern
