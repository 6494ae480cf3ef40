#include "core/model_json.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "basis/json/struktur.hpp"
#include "basis/json/wert.hpp"

namespace korbel_core::model {
namespace json = korbel_basis::json;
namespace {

constexpr std::array<std::string_view, 4> kAntwort{"keine", "geantwortet", "allen_geantwortet", "weitergeleitet"};
constexpr std::array<std::string_view, 3> kAnschriftsart{"geschaeftlich", "privat", "sonstige"};

constexpr auto kAddress =
    json::struktur<Address>("struct Address",  //
                            json::feld("name", &Address::name), json::feld("email", &Address::email));

constexpr auto kAttachment =
    json::struktur<Attachment>("struct Attachment",  //
                               json::feld("id", &Attachment::id), json::feld("filename", &Attachment::filename),
                               json::feld("mime_type", &Attachment::mime_type), json::feld("size", &Attachment::size));

constexpr auto kAnschrift = json::struktur<Anschrift>(
    "struct Anschrift",  //
    json::feld_vorgabe("art", &Anschrift::art), json::feld_vorgabe("strasse", &Anschrift::strasse),
    json::feld_vorgabe("plz", &Anschrift::plz), json::feld_vorgabe("ort", &Anschrift::ort),
    json::feld_vorgabe("region", &Anschrift::region), json::feld_vorgabe("land", &Anschrift::land));

constexpr auto kContact =
    json::struktur<Contact>("struct Contact",  //
                            json::feld("id", &Contact::id), json::feld("account", &Contact::account),
                            json::feld("collection", &Contact::collection),
                            json::feld("display_name", &Contact::display_name), json::feld("emails", &Contact::emails),
                            json::feld("phones", &Contact::phones), json::feld("organization", &Contact::organization),
                            json::feld("address", &Contact::address), json::feld("extensions", &Contact::extensions));

constexpr auto kTask =
    json::struktur<Task>("struct Task",  //
                         json::feld("id", &Task::id), json::feld("account", &Task::account),
                         json::feld("title", &Task::title), json::feld("due_at", &Task::due_at),
                         json::feld("completed", &Task::completed), json::feld("source_message", &Task::source_message),
                         json::feld("collection", &Task::collection), json::feld("extensions", &Task::extensions));

constexpr auto kNote = json::struktur<Note>(
    "struct Note",  //
    json::feld("id", &Note::id), json::feld("account", &Note::account), json::feld("collection", &Note::collection),
    json::feld("title", &Note::title), json::feld("body", &Note::body), json::feld("html", &Note::html),
    json::feld("created_at", &Note::created_at), json::feld("updated_at", &Note::updated_at));

template <class T>
std::string liste_json(std::span<const T> liste) {
  json::Schreiber s;
  s.liste();
  for (const auto& e : liste) json_schreiben(s, e);
  s.ende();
  return std::move(s).ergebnis();
}

template <class T>
std::string einzeln_json(const T& wert) {
  json::Schreiber s;
  json_schreiben(s, wert);
  return std::move(s).ergebnis();
}

template <class T>
nlohmann::ordered_json optional_wert(const std::optional<T>& o) {
  if (!o) return nullptr;
  return *o;
}

nlohmann::ordered_json extensions_wert(const Extensions& e) {
  auto o = nlohmann::ordered_json::object();
  for (const auto& [k, v] : e) o[k] = v;  // std::map iterates in ascending key order
  return o;
}

}  // namespace

// ---- writers ----

void json_schreiben(json::Schreiber& s, const Address& a) {
  s.objekt().schluessel("name");
  if (a.name) {
    s.text(*a.name);
  } else {
    s.null();
  }
  s.schluessel("email").text(a.email).ende();
}

void json_schreiben(json::Schreiber& s, const Attachment& a) {
  s.objekt()
      .schluessel("id")
      .text(a.id)
      .schluessel("filename")
      .text(a.filename)
      .schluessel("mime_type")
      .text(a.mime_type)
      .schluessel("size")
      .zahl(a.size)
      .ende();
}

void json_schreiben(json::Schreiber& s, const Anschrift& a) {
  s.objekt()
      .schluessel("art")
      .text(anschriftsart_text(a.art))
      .schluessel("strasse")
      .text(a.strasse)
      .schluessel("plz")
      .text(a.plz)
      .schluessel("ort")
      .text(a.ort)
      .schluessel("region")
      .text(a.region)
      .schluessel("land")
      .text(a.land)
      .ende();
}

std::string address_json(const Address& a) { return einzeln_json(a); }
std::string adressen_json(std::span<const Address> liste) { return liste_json(liste); }
std::string attachment_json(const Attachment& a) { return einzeln_json(a); }
std::string anhaenge_json(std::span<const Attachment> liste) { return liste_json(liste); }
std::string antwort_json(Antwort a) { return json::zitiert(antwort_text(a)); }
std::string anschrift_json(const Anschrift& a) { return einzeln_json(a); }

nlohmann::ordered_json anschrift_wert(const Anschrift& a) {
  nlohmann::ordered_json o;
  o["art"] = anschriftsart_text(a.art);
  o["strasse"] = a.strasse;
  o["plz"] = a.plz;
  o["ort"] = a.ort;
  o["region"] = a.region;
  o["land"] = a.land;
  return o;
}

nlohmann::ordered_json contact_wert(const Contact& c) {
  nlohmann::ordered_json o;
  o["id"] = c.id.text();
  o["account"] = c.account.text();
  o["collection"] = c.collection.text();
  o["display_name"] = c.display_name;
  o["emails"] = c.emails;
  o["phones"] = c.phones;
  o["organization"] = optional_wert(c.organization);
  o["address"] = c.address ? anschrift_wert(*c.address) : nlohmann::ordered_json(nullptr);
  o["extensions"] = extensions_wert(c.extensions);
  return o;
}

nlohmann::ordered_json task_wert(const Task& t) {
  nlohmann::ordered_json o;
  o["id"] = t.id.text();
  o["account"] = t.account.text();
  o["title"] = t.title;
  o["due_at"] = optional_wert(t.due_at);
  o["completed"] = t.completed;
  o["source_message"] = t.source_message ? nlohmann::ordered_json(t.source_message->text()) : nullptr;
  o["collection"] = t.collection.text();
  o["extensions"] = extensions_wert(t.extensions);
  return o;
}

nlohmann::ordered_json note_wert(const Note& n) {
  nlohmann::ordered_json o;
  o["id"] = n.id.text();
  o["account"] = n.account.text();
  o["collection"] = n.collection.text();
  o["title"] = n.title;
  o["body"] = n.body;
  o["html"] = n.html;
  o["created_at"] = n.created_at;
  o["updated_at"] = n.updated_at;
  return o;
}

// ---- readers ----

json::Ergebnis<void> json_lesen(json::Leser& l, Address& ziel) { return kAddress.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Attachment& ziel) { return kAttachment.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Antwort& ziel) { return json::einheit_lesen(l, kAntwort, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Anschriftsart& ziel) {
  return json::einheit_lesen(l, kAnschriftsart, ziel);
}
json::Ergebnis<void> json_lesen(json::Leser& l, Anschrift& ziel) { return kAnschrift.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Contact& ziel) { return kContact.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Task& ziel) { return kTask.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Note& ziel) { return kNote.lesen_in(l, ziel); }

JsonErgebnis<Address> address_aus_json(std::string_view text) { return json::aus_text<Address>(text); }
JsonErgebnis<std::vector<Address>> adressen_aus_json(std::string_view text) {
  return json::aus_text<std::vector<Address>>(text);
}
JsonErgebnis<Attachment> attachment_aus_json(std::string_view text) { return json::aus_text<Attachment>(text); }
JsonErgebnis<std::vector<Attachment>> anhaenge_aus_json(std::string_view text) {
  return json::aus_text<std::vector<Attachment>>(text);
}
JsonErgebnis<Antwort> antwort_aus_json(std::string_view text) { return json::aus_text<Antwort>(text); }
JsonErgebnis<Anschrift> anschrift_aus_json(std::string_view text) { return json::aus_text<Anschrift>(text); }
JsonErgebnis<Anschrift> anschrift_aus_wert(const nlohmann::json& wert) { return json::aus_wert<Anschrift>(wert); }
JsonErgebnis<Anschriftsart> anschriftsart_aus_json(std::string_view text) {
  return json::aus_text<Anschriftsart>(text);
}
JsonErgebnis<Anschriftsart> anschriftsart_aus_wert(const nlohmann::json& wert) {
  return json::aus_wert<Anschriftsart>(wert);
}
JsonErgebnis<Contact> contact_aus_wert(const nlohmann::json& wert) { return json::aus_wert<Contact>(wert); }
JsonErgebnis<Task> task_aus_wert(const nlohmann::json& wert) { return json::aus_wert<Task>(wert); }
JsonErgebnis<Note> note_aus_wert(const nlohmann::json& wert) { return json::aus_wert<Note>(wert); }

}  // namespace korbel_core::model
