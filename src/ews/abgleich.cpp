// Delta synchronisation of one mail folder (SyncFolderItems) and the cheap size estimate of a folder (FindItem).
// A page names ids only; the caller fetches the contents.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/backend/soap.hpp"
#include "ews/felder.hpp"
#include "ews/transport.hpp"

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_abgleich = "Abgleich (SyncFolderItems)";
constexpr std::string_view label_schaetzung = "Schaetzung (FindItem)";
constexpr int standard_seitengroesse = 100;
// Exchange never sends more changes than asked for (and at most 512); a page far beyond is refused before its
// changes are made, each of which costs several hundred bytes.
constexpr std::size_t seite_aenderungen_grenze = 1'000;

// Whether an item was received before the lower bound; an item without a readable receive time never is.
bool zu_alt(const xml::Knoten& item, const std::optional<std::int64_t>& seit) {
  if (!seit) return false;
  xml::Wert empfangen = item.text_von("DateTimeReceived");
  if (empfangen == nullptr) return false;
  const auto zeit = korbel_core::zeit::zeit_aus_iso(*empfangen);
  return zeit && *zeit < *seit;
}

// How many changes the page's Changes element can give (an item each of Create and Update, one each else).
std::size_t aenderungen_zaehlen(const xml::Knoten& meldung) {
  const xml::Knoten* liste = meldung.kind("Changes");
  std::size_t n = 0;
  if (liste == nullptr) return n;
  for (const xml::Knoten& aenderung : liste->kinder()) {
    n += aenderung.name() == "Create" || aenderung.name() == "Update" ? aenderung.kinder().size() : 1;
  }
  return n;
}

void aenderungen_lesen(const xml::Knoten& meldung, const std::optional<std::int64_t>& seit,
                       std::vector<kb::Change>& changes) {
  const xml::Knoten* liste = meldung.kind("Changes");
  if (liste == nullptr) return;
  for (const xml::Knoten& aenderung : liste->kinder()) {
    if (aenderung.name() == "Create" || aenderung.name() == "Update") {
      // The child is the item, whatever its kind (message, meeting request, calendar item, ...).
      for (const xml::Knoten& item : aenderung.kinder()) {
        xml::Wert id = felder::kind_attr(item, "ItemId", "Id");
        if (id == nullptr || zu_alt(item, seit)) continue;
        changes.push_back(kb::Change{kb::Change::Upsert{ki::ItemId(*id), std::nullopt}});
      }
    } else if (aenderung.name() == "ReadFlagChange") {
      if (xml::Wert id = felder::kind_attr(aenderung, "ItemId", "Id")) {
        changes.push_back(kb::Change{kb::Change::Upsert{ki::ItemId(*id), std::nullopt}});
      }
    } else if (aenderung.name() == "Delete") {
      if (xml::Wert id = felder::kind_attr(aenderung, "ItemId", "Id")) {
        changes.push_back(kb::Change{kb::Change::Remove{ki::ItemId(*id)}});
      }
    }
  }
}

// How many changes too large even alone one call passes over, one after the other: each costs a refused answer and
// a read of its first bytes. A server sending more of them in a row keeps the folder at its state for the call; the
// ones found are remembered and left out from the next call's first request on, so each call gets further, up to
// `hoechste_gemerkte` in a row.
constexpr std::size_t hoechste_uebergangene = 8;
constexpr std::size_t hoechste_gemerkte = 64;

// How much of an answer too large to take whole is read, from its Changes element on, for the id of its first
// change: the id stands at the change's start, and the state before the changes, however long, is passed over.
constexpr std::size_t kennung_bytes = std::size_t{1} << 20;

// The id of the first item the changes of a SyncFolderItems answer name, read from the answer to `rumpf` within
// `kennung_bytes` of its Changes element; none when they do not show it (or the call fails).
std::optional<std::string> erste_kennung(transport::Uebergang& uebergang, std::string_view rumpf) {
  const auto antwort = uebergang.rufen_anfang(umschlag(rumpf), kennung_bytes, "Changes>");
  if (!antwort || antwort->status != 200) return std::nullopt;
  const std::string_view text = antwort->rumpf;
  const auto element = text.find("ItemId ");
  if (element == std::string_view::npos) return std::nullopt;
  const auto ende = text.find('>', element);
  constexpr std::string_view attr = " Id=\"";
  const auto wert = text.find(attr, element);
  if (ende == std::string_view::npos || wert == std::string_view::npos || wert > ende) return std::nullopt;
  const auto schluss = text.find('"', wert + attr.size());
  if (schluss == std::string_view::npos || schluss > ende || schluss == wert + attr.size()) return std::nullopt;
  std::string id;
  xml::entschluesseln_in(text.substr(wert + attr.size(), schluss - wert - attr.size()), id);
  return id;
}

}  // namespace

kb::Ergebnis<kb::ChangeBatch> EwsBackend::sync(const ki::CollectionId& collection, const kb::SyncOptions& options) {
  std::optional<std::string> zustand = options.state;
  bool neu_begonnen = false;
  int seitengroesse = standard_seitengroesse;
  bool schon_gestockt = false;
  // The ids of changes too large even alone, which the server leaves out: those an earlier call found, and those
  // this one finds.
  std::vector<std::string> uebergangen = uebergangene_
                                             .mit([&](auto& m) {
                                               const auto it = m.find(collection.text());
                                               return it == m.end() ? std::vector<std::string>{} : it->second;
                                             })
                                             .value_or(std::vector<std::string>{});
  std::size_t neu_uebergangen = 0;
  const auto merken = [&](bool weiter) {
    (void)uebergangene_.mit([&](auto& m) {
      if (weiter) {
        m.erase(collection.text());
      } else if (!uebergangen.empty()) {
        m[collection.text()] = uebergangen;
      }
    });
  };
  for (;;) {
    const std::string zustand_xml =
        zustand ? fmt::format("<m:SyncState>{}</m:SyncState>", xml::geschuetzt(*zustand)) : std::string();
    std::string ignorieren_xml;
    for (const std::string& id : uebergangen)
      ignorieren_xml += fmt::format("<t:ItemId Id=\"{}\"/>", xml::geschuetzt(id));
    if (!uebergangen.empty()) ignorieren_xml = fmt::format("<m:Ignore>{}</m:Ignore>", ignorieren_xml);
    const std::string rumpf = fmt::format(
        "<m:SyncFolderItems><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI "
        "FieldURI=\"item:DateTimeReceived\"/></t:AdditionalProperties></m:ItemShape><m:SyncFolderId><t:FolderId "
        "Id=\"{}\"/></m:SyncFolderId>{}{}<m:MaxChangesReturned>{}</m:MaxChangesReturned></m:SyncFolderItems>",
        xml::geschuetzt(collection.text()), zustand_xml, ignorieren_xml, seitengroesse);
    auto wurzel = ruf(label_abgleich, rumpf);
    if (!wurzel) {
      // A page too large is asked for again with half the changes, down to one; one that stalled with a tenth,
      // once per call, as a server that has stopped answering costs a wait each time.
      const bool stockt = gestockt(wurzel.error());
      if (seitengroesse > 1 && kleiner_erfragen(wurzel.error()) && !(stockt && schon_gestockt)) {
        schon_gestockt = schon_gestockt || stockt;
        seitengroesse = stockt ? std::max(1, seitengroesse / 10) : seitengroesse / 2;
        continue;
      }
      // A single change still too large (only a hostile server sends one) is left out by the server when the
      // answer's first bytes show its id, and so is each such change after it, up to the bound: the state moves on
      // past them, and each is handed on by its id, for its fetch to read it or mark it. Otherwise (also when the
      // server sends again an id it was asked to leave out) the state stays where it was for the next round.
      if (seitengroesse == 1 && zu_gross(wurzel.error()) && neu_uebergangen < hoechste_uebergangene &&
          uebergangen.size() < hoechste_gemerkte) {
        auto id = erste_kennung(*uebergang_, rumpf);
        if (id && std::ranges::find(uebergangen, *id) == uebergangen.end()) {
          uebergangen.push_back(std::move(*id));
          ++neu_uebergangen;
          continue;
        }
      }
      merken(false);
      return std::unexpected(std::move(wurzel.error()));
    }
    const xml::Knoten* meldung = wurzel->erster("SyncFolderItemsResponseMessage");
    if (meldung == nullptr) {
      return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_abgleich)));
    }
    if (ist_fehlermeldung(*meldung)) {
      xml::Wert code = meldung->text_von("ResponseCode");
      // A state the server no longer accepts: list the folder from scratch, once per call.
      if (code != nullptr && *code == "ErrorInvalidSyncStateData" && zustand && !neu_begonnen) {
        zustand.reset();
        neu_begonnen = true;
        continue;
      }
      return std::unexpected(fehler_aus(*meldung, label_abgleich));
    }
    xml::Wert neuer_zustand = meldung->text_von("SyncState");
    if (neuer_zustand == nullptr) {
      return std::unexpected(Error::protocol(fmt::format("{}: kein SyncState", label_abgleich)));
    }
    kb::ChangeBatch seite;
    seite.state = *neuer_zustand;
    xml::Wert letzte = meldung->text_von("IncludesLastItemInRange");
    seite.more = letzte == nullptr || *letzte != "true";
    seite.full = !zustand.has_value();
    if (aenderungen_zaehlen(*meldung) > seite_aenderungen_grenze) {
      return std::unexpected(
          Error::protocol(fmt::format("{}: mehr als 1.000 Änderungen auf einer Seite", label_abgleich)));
    }
    for (const std::string& id : uebergangen)
      seite.changes.push_back(kb::Change{kb::Change::Upsert{ki::ItemId(id), std::nullopt}});
    aenderungen_lesen(*meldung, options.since, seite.changes);
    merken(true);
    return seite;
  }
}

std::optional<std::uint64_t> EwsBackend::estimate(const ki::CollectionId& collection, const kb::SyncOptions& options) {
  if (options.state) return std::nullopt;
  const std::string einschraenkung =
      options.since ? fmt::format(
                          "<m:Restriction><t:IsGreaterThanOrEqualTo><t:FieldURI FieldURI=\"item:DateTimeReceived\"/>"
                          "<t:FieldURIOrConstant><t:Constant Value=\"{}\"/></t:FieldURIOrConstant>"
                          "</t:IsGreaterThanOrEqualTo></m:Restriction>",
                          korbel_core::zeit::iso_aus_zeit(*options.since))
                    : std::string();
  auto wurzel = ruf(label_schaetzung,
                    fmt::format("<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                                "</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned=\"1\" Offset=\"0\" "
                                "BasePoint=\"Beginning\"/>{}<m:ParentFolderIds><t:FolderId Id=\"{}\"/>"
                                "</m:ParentFolderIds></m:FindItem>",
                                einschraenkung, xml::geschuetzt(collection.text())));
  if (!wurzel) return std::nullopt;
  const xml::Knoten* meldung = wurzel->erster("FindItemResponseMessage");
  if (meldung == nullptr || ist_fehlermeldung(*meldung)) return std::nullopt;
  xml::Wert gesamt = felder::kind_attr(*meldung, "RootFolder", "TotalItemsInView");
  if (gesamt == nullptr) return std::nullopt;
  return felder::zahl<std::uint64_t>(*gesamt);
}

}  // namespace korbel_ews::backend
