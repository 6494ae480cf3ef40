// Sticky notes: message items of class IPM.StickyNote in note folders, the subject as title and the body as
// text. Listing every note of every note folder, saving (create or update) and deleting one.
#include <fmt/format.h>

#include <utility>

#include "basis/unicode.hpp"
#include "core/docs.hpp"
#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_liste = "Notizen (FindItem)";
constexpr std::string_view label_holen = "Notizen (GetItem)";
constexpr std::string_view label_anlegen = "Notiz anlegen (CreateItem)";
constexpr std::string_view label_loeschen = "Notiz loeschen (DeleteItem)";
constexpr std::string_view label_wiederfinden = "Angelegte Notiz suchen (FindItem)";
constexpr std::string_view notizklasse = "IPM.StickyNote";
constexpr std::size_t stapel = 20;
// The property that carries a new note's token, by which a creation whose answer was lost is found again.
constexpr std::string_view notizmarke = "KORBEL-Notizmarke";

bool ist_html(const xml::Knoten& body) {
  xml::Wert art = body.attr("BodyType");
  return art != nullptr && art->size() == 4 && korbel_basis::unicode::klein(*art) == "html";
}

std::optional<std::int64_t> zeit_von(const xml::Knoten& item, std::string_view name) {
  xml::Wert t = item.text_von(name);
  return t != nullptr ? korbel_core::zeit::zeit_aus_iso(*t) : std::nullopt;
}

// Whether a message element is a note: a note folder may hold ordinary mail too, which the class leaves out.
bool ist_notiz(const xml::Knoten& item) {
  xml::Wert klasse = item.text_von("ItemClass");
  return klasse != nullptr && klasse->starts_with(notizklasse);
}

std::optional<km::Note> notiz_aus(const xml::Knoten& item, const std::string& konto, const std::string& ordner) {
  if (!ist_notiz(item)) return std::nullopt;
  xml::Wert id = felder::kind_attr(item, "ItemId", "Id");
  if (id == nullptr) return std::nullopt;
  km::Note n;
  n.id = ki::ItemId(*id);
  n.account = ki::AccountId(konto);
  n.collection = ki::CollectionId(ordner);
  n.title = felder::text_oder(item, "Subject");
  if (const xml::Knoten* body = item.kind("Body")) {
    if (ist_html(*body)) {
      n.html = body->text();
      n.body = korbel_core::docs::text_aus_html(body->text());
    } else {
      n.body = body->text();
    }
  }
  n.created_at = zeit_von(item, "DateTimeCreated").value_or(0);
  n.updated_at = zeit_von(item, "LastModifiedTime").value_or(n.created_at);
  return n;
}

Error gescheitert(std::string_view schritt, std::string text) {
  return Error::protocol(fmt::format("{}: {}", schritt, text));
}

}  // namespace

kb::Ergebnis<std::vector<km::Note>> EwsBackend::notes() { return vollstaendig(notes_teilweise()); }

kb::Ergebnis<kb::Teilweise<km::Note>> EwsBackend::notes_teilweise() {
  return ordnerweise<km::Note>(note_folders(), [&](const km::Sammelordner& o) -> Ergebnis<kb::Teilweise<km::Note>> {
    auto ids = kennungen_im_ordner(o.id, "Message", label_liste);
    if (!ids) return std::unexpected(std::move(ids.error()));
    kb::Teilweise<km::Note> teil;
    auto geholt = stuecke_abrufen(*ids, label_holen, {}, stapel, std::nullopt, [&](const xml::Knoten& k) {
      // Mail in a note folder is no note and passed over; a note without its id cannot be read.
      if (!ist_notiz(k)) return true;
      auto n = notiz_aus(k, adresse(), o.id);
      if (!n) return false;
      teil.stuecke.push_back(std::move(*n));
      return true;
    });
    if (!geholt) return std::unexpected(std::move(geholt.error()));
    teil.unlesbare_stuecke = std::move(*geholt);
    return teil;
  });
}

kb::Ergebnis<ki::ItemId> EwsBackend::note_save(const km::Note& note) {
  const std::string titel = xml::geschuetzt(korbel_basis::unicode::trimmen(note.title));
  const bool html = !korbel_basis::unicode::trimmen(note.html).empty();
  const std::string_view art = html ? "HTML" : "Text";
  const std::string inhalt = xml::geschuetzt(html ? note.html : note.body);

  if (!note.id.leer()) {
    auto ergebnis =
        aendern(note.id.text(), fmt::format("<t:SetItemField><t:FieldURI FieldURI=\"item:Subject\"/><t:Message>"
                                            "<t:Subject>{}</t:Subject></t:Message></t:SetItemField><t:SetItemField>"
                                            "<t:FieldURI FieldURI=\"item:Body\"/><t:Message><t:Body BodyType=\"{}\">{}"
                                            "</t:Body></t:Message></t:SetItemField>",
                                            titel, art, inhalt));
    if (!ergebnis) return std::unexpected(std::move(ergebnis.error()));
    if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis->wert)) {
      return std::unexpected(gescheitert("Notiz speichern", std::move(f->message)));
    }
    auto& neu = std::get<kb::MutationResult::Applied>(ergebnis->wert).new_id;
    return neu ? ki::ItemId(std::move(*neu)) : note.id;
  }

  const std::string marke = marke_setzen(notizmarke, note.marke);
  auto antwort = ruf(label_anlegen,
                     fmt::format("<m:CreateItem MessageDisposition=\"SaveOnly\"><m:SavedItemFolderId>{}"
                                 "</m:SavedItemFolderId><m:Items><t:Message><t:ItemClass>{}</t:ItemClass>"
                                 "<t:Subject>{}</t:Subject><t:Body BodyType=\"{}\">{}</t:Body>{}</t:Message>"
                                 "</m:Items></m:CreateItem>",
                                 zielordner(note.collection.text(), "notes"), notizklasse, titel, art, inhalt, marke));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto ergebnis_roh = ergebnis_oder_warten(*antwort, "CreateItemResponseMessage", label_anlegen);
  if (!ergebnis_roh) return std::unexpected(std::move(ergebnis_roh.error()));
  kb::MutationResult ergebnis = std::move(*ergebnis_roh);
  if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(gescheitert("Notiz speichern", std::move(f->message)));
  }
  auto& neu = std::get<kb::MutationResult::Applied>(ergebnis.wert).new_id;
  if (!neu) return std::unexpected(Error::protocol("Exchange hat die neue Notiz ohne Kennung bestaetigt."));
  return ki::ItemId(std::move(*neu));
}

kb::Ergebnis<std::optional<ki::ItemId>> EwsBackend::note_created(const km::Note& note) {
  if (note.marke.empty()) return kb::Backend::note_created(note);
  return mit_marke_finden(label_wiederfinden, notizmarke, note.marke, zielordner(note.collection.text(), "notes"));
}

kb::Ergebnis<void> EwsBackend::note_delete(const ki::ItemId& note) {
  auto antwort = ruf(label_loeschen, fmt::format("<m:DeleteItem DeleteType=\"MoveToDeletedItems\"><m:ItemIds>"
                                                 "<t:ItemId Id=\"{}\"/></m:ItemIds></m:DeleteItem>",
                                                 xml::geschuetzt(note.text())));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto ergebnis_roh = ergebnis_oder_warten(*antwort, "DeleteItemResponseMessage", label_loeschen);
  if (!ergebnis_roh) return std::unexpected(std::move(ergebnis_roh.error()));
  kb::MutationResult ergebnis = std::move(*ergebnis_roh);
  if (auto* f = std::get_if<kb::MutationResult::Failed>(&ergebnis.wert)) {
    return std::unexpected(gescheitert("Notiz loeschen", std::move(f->message)));
  }
  return {};
}

}  // namespace korbel_ews::backend
