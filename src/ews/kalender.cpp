// The calendar of the mailbox: listing a window, one event, saving, deleting, answering meeting requests; and
// the batched item fetch that the other listings of the backend share.
#include <fmt/format.h>

#include <functional>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "basis/unicode.hpp"
#include "basis/warten.hpp"
#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"
#include "ews/termin.hpp"

namespace korbel_ews::backend {

namespace {

namespace unicode = korbel_basis::unicode;

constexpr std::size_t seitengroesse = 512;
constexpr std::size_t hoechste_seiten = 1000;
constexpr std::size_t stapelgroesse = 20;
constexpr std::string_view label_liste = "Termine (FindItem)";

// The ids of the events overlapping [von, bis], in the order first listed. Exchange answers a calendar view at
// most one page at a time and names no offset to continue from, so each next page starts at the latest start of
// the previous one; the items listed twice are recognised by their ids.
Ergebnis<std::vector<std::string>> terminkennungen(const EwsBackend& b, std::int64_t von, std::int64_t bis) {
  std::int64_t zeiger = von;
  std::unordered_set<std::string> bekannt;
  std::vector<std::string> ids;
  const std::string bis_text = korbel_core::zeit::iso_aus_zeit(bis);
  for (std::size_t seiten = 0;; ++seiten) {
    if (seiten == hoechste_seiten) {
      return std::unexpected(Error::protocol(
          fmt::format("{}: Nach tausend Seiten ist das Fenster immer noch nicht zu Ende.", label_liste)));
    }
    auto ordner = b.blaettern(
        label_liste,
        fmt::format("<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                    "<t:AdditionalProperties><t:FieldURI FieldURI=\"calendar:Start\"/></t:AdditionalProperties>"
                    "</m:ItemShape><m:CalendarView MaxEntriesReturned=\"{}\" StartDate=\"{}\" EndDate=\"{}\"/>"
                    "<m:ParentFolderIds><t:DistinguishedFolderId Id=\"calendar\">{}</t:DistinguishedFolderId>"
                    "</m:ParentFolderIds></m:FindItem>",
                    seitengroesse, korbel_core::zeit::iso_aus_zeit(zeiger), bis_text, b.postfach_xml()));
    if (!ordner) return std::unexpected(std::move(ordner.error()));
    std::int64_t spaetester = zeiger;
    std::size_t neu = 0;
    if (const xml::Knoten* items = ordner->kind("Items")) {
      for (const xml::Knoten& item : items->kinder()) {
        const xml::Knoten* id_knoten = item.kind("ItemId");
        xml::Wert id = id_knoten != nullptr ? id_knoten->attr("Id") : nullptr;
        if (id == nullptr) continue;
        if (xml::Wert start = item.text_von("Start")) {
          if (const auto t = korbel_core::zeit::zeit_aus_iso(*start)) spaetester = std::max(spaetester, *t);
        }
        if (bekannt.emplace(*id).second) {
          ids.emplace_back(*id);
          ++neu;
        }
      }
    }
    xml::Wert letzte = ordner->attr("IncludesLastItemInRange");
    if (letzte != nullptr && *letzte == "true") return ids;
    if (neu == 0 && spaetester <= zeiger) {
      return std::unexpected(
          Error::protocol(fmt::format("{}: Der Server nimmt 'IncludesLastItemInRange' nie zurueck.", label_liste)));
    }
    zeiger = spaetester;
  }
}

// The item's change key and the event as the server holds it now, read like the change key alone would be (the
// same step, the same answers): none when the server no longer knows the item. Knowing the current copy lets an
// update leave alone what it does not change.
struct Stand {
  std::string schluessel;
  std::optional<km::CalendarEvent> termin;
};

Ergebnis<std::optional<Stand>> stand_holen(const EwsBackend& b, const std::string& id) {
  constexpr std::string_view label = "Schluessel holen (GetItem)";
  auto wurzel = b.ruf(label, fmt::format("<m:GetItem><m:ItemShape><t:BaseShape>AllProperties</t:BaseShape>"
                                         "</m:ItemShape><m:ItemIds><t:ItemId Id=\"{}\"/></m:ItemIds></m:GetItem>",
                                         xml::geschuetzt(id)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("GetItemResponseMessage");
  if (meldung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label)));
  if (ist_fehlermeldung(*meldung)) return std::optional<Stand>();
  const xml::Knoten* kennung = meldung->erster("ItemId");
  xml::Wert schluessel = kennung != nullptr ? kennung->attr("ChangeKey") : nullptr;
  if (schluessel == nullptr) return std::optional<Stand>();
  const xml::Knoten* item = meldung->erster("CalendarItem");
  return std::optional<Stand>(
      Stand{std::string(*schluessel), item != nullptr ? termin::termin_aus(*item, b.adresse()) : std::nullopt});
}

std::string_view antwortelement(kb::Einladungsantwort antwort) {
  switch (antwort) {
    case kb::Einladungsantwort::zusagen: return "AcceptItem";
    case kb::Einladungsantwort::vorbehalt: return "TentativelyAcceptItem";
    case kb::Einladungsantwort::absagen: return "DeclineItem";
  }
  return "AcceptItem";
}

std::string_view antwortwort(kb::Einladungsantwort antwort) {
  switch (antwort) {
    case kb::Einladungsantwort::zusagen: return "Zusagen";
    case kb::Einladungsantwort::vorbehalt: return "Mit Vorbehalt zusagen";
    case kb::Einladungsantwort::absagen: return "Absagen";
  }
  return "Zusagen";
}

// The property `feld` of the one item `id`, read from its element `element`: the element's Id attribute
// (`als_kennung`) or its text, empty when the item does not carry it; none when the server no longer has the item.
Ergebnis<std::optional<std::string>> eigenschaft_holen(const EwsBackend& b, std::string_view label, std::string_view id,
                                                       std::string_view feld, std::string_view element,
                                                       bool als_kennung) {
  auto wurzel = b.ruf(label, fmt::format("<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                                         "<t:AdditionalProperties><t:FieldURI FieldURI=\"{}\"/>"
                                         "</t:AdditionalProperties></m:ItemShape><m:ItemIds><t:ItemId Id=\"{}\"/>"
                                         "</m:ItemIds></m:GetItem>",
                                         feld, xml::geschuetzt(id)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("GetItemResponseMessage");
  if (meldung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label)));
  auto nahme = b.meldung_nehmen(*meldung, label);
  if (!nahme) return std::unexpected(std::move(nahme.error()));
  if (*nahme == Meldungsnahme::weg) return std::optional<std::string>();
  if (*nahme != Meldungsnahme::nehmen) return std::unexpected(b.fehler_aus(*meldung, label));
  const xml::Knoten* wert = meldung->erster(element);
  if (wert == nullptr) return std::optional<std::string>(std::string());
  if (!als_kennung) return std::optional<std::string>(std::string(unicode::trimmen(wert->text())));
  xml::Wert kennung = wert->attr("Id");
  return std::optional<std::string>(kennung != nullptr ? std::string(*kennung) : std::string());
}

km::Zusage zusage_aus(std::string_view antwort) {
  if (antwort == "Accept") return km::Zusage::zugesagt;
  if (antwort == "Tentative") return km::Zusage::vorbehalt;
  if (antwort == "Decline") return km::Zusage::abgesagt;
  if (antwort == "Organizer") return km::Zusage::organisator;
  return km::Zusage::offen;
}

}  // namespace

Ergebnis<std::vector<kb::UnlesbaresStueck>> EwsBackend::stuecke_abrufen(
    std::span<const std::string> ids, std::string_view label, std::string_view zusatz, std::size_t stapel,
    std::optional<std::string_view> element, const std::function<bool(const xml::Knoten&)>& abbilden,
    bool gelistet) const {
  std::vector<kb::UnlesbaresStueck> unlesbar;
  // The server's code goes behind the details separator, as for a mail.
  const auto mit_code = [](std::string satz, std::string_view code) {
    if (!code.empty()) satz += fmt::format("{}Antwort des Servers: {}", km::hinweis_details_trenner, code);
    return satz;
  };
  const auto spaeter_text = [&](std::string_view code) {
    return mit_code("Der Server konnte den Eintrag gerade nicht herausgeben; der nächste Abgleich fragt ihn wieder an.",
                    code);
  };
  const auto nennen = [&](const std::string& id, std::string grund) {
    unlesbar.push_back(kb::UnlesbaresStueck{.id = id, .grund = std::move(grund)});
  };
  const auto stockend = [&](const std::string& id, bool ja) {
    (void)stockende_stuecke_.mit([&](StockendeStuecke& s) {
      if (ja) {
        s.zuletzt[id] = ++s.zaehler;
      } else {
        s.zuletzt.erase(id);
      }
    });
  };
  stapel = std::max<std::size_t>(stapel, 1);
  // A batch whose answer is too large is asked for again in halves, down to single items; one that stalls, once in the
  // call: a server silent again after that is not waited for entry by entry. The entries of a group that stalls and is
  // not halved are named and asked for alone in later calls, so that one entry that always stalls costs only itself;
  // two such stalls in a row without an answer between are taken for a silent server, and what is left is not asked.
  bool schon_gestockt = false;
  std::size_t stockungen_in_folge = 0;
  bool verstummt = false;
  std::size_t beantwortet = 0;
  std::optional<Error> stockung;
  // Entries the server throttled wait for a second request, fewer at a time, after the wait it asked for when that is
  // short; once it asks for longer, nothing more is asked and they are named with the rest not asked.
  Gedrosselt<std::string> gedrosselt;
  std::function<Ergebnis<void>(std::span<const std::string>)> gruppe_holen;
  gruppe_holen = [&](std::span<const std::string> gruppe) -> Ergebnis<void> {
    if (gelistet && gedrosselt.zu_lang()) {
      for (const std::string& id : gruppe) gedrosselt.merken(id, 0);
      return {};
    }
    if (verstummt) {
      for (const std::string& id : gruppe) {
        nennen(id, "Der Server antwortete gerade nicht mehr; der nächste Abgleich fragt den Eintrag wieder an.");
      }
      return {};
    }
    std::string kennungen;
    for (const std::string& id : gruppe) kennungen += fmt::format("<t:ItemId Id=\"{}\"/>", xml::geschuetzt(id));
    auto wurzel = ruf(label, fmt::format("<m:GetItem><m:ItemShape><t:BaseShape>AllProperties</t:BaseShape>{}"
                                         "</m:ItemShape><m:ItemIds>{}</m:ItemIds></m:GetItem>",
                                         zusatz, kennungen));
    std::vector<const xml::Knoten*> meldungen;
    if (wurzel) {
      wurzel->suche_in("GetItemResponseMessage", meldungen);
      if (auto zuviel = zu_viele_eintraege(meldungen, label)) wurzel = std::unexpected(*zuviel);
    }
    if (!wurzel) {
      if (const auto* warten = wurzel.error().als<korbel_core::error::RateLimited>(); warten != nullptr && gelistet) {
        for (const std::string& id : gruppe) gedrosselt.merken(id, warten->retry_after_secs);
        return {};
      }
      // One entry too large even alone costs only itself: it stays as it is stored, named with its reason. A stall
      // of a single entry may be the whole server's, and fails the listing.
      if (gruppe.size() == 1 && zu_gross(wurzel.error())) {
        nennen(gruppe.front(), "Der Eintrag ist zu groß, um ihn vom Server zu holen.");
        return {};
      }
      if (gestockt(wurzel.error())) {
        // One entry asked for by itself (opening it) answers the stall as it is.
        if (!gelistet) return std::unexpected(std::move(wurzel.error()));
        ++stockungen_in_folge;
        stockung = wurzel.error();
        if (gruppe.size() == 1 || schon_gestockt) {
          for (const std::string& id : gruppe) {
            stockend(id, true);
            nennen(id,
                   "Der Server hat auf die Frage nach dem Eintrag nicht rechtzeitig geantwortet; der nächste "
                   "Abgleich fragt ihn wieder an.");
          }
          verstummt = stockungen_in_folge >= 2;
          return {};
        }
        schon_gestockt = true;
      } else if (gruppe.size() == 1 || !kleiner_erfragen(wurzel.error())) {
        return std::unexpected(std::move(wurzel.error()));
      }
      if (auto r = gruppe_holen(gruppe.first(gruppe.size() / 2)); !r) return r;
      return gruppe_holen(gruppe.subspan(gruppe.size() / 2));
    }
    stockungen_in_folge = 0;
    beantwortet += gruppe.size();
    for (const std::string& id : gruppe) stockend(id, false);
    if (meldungen.empty()) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label)));
    // The answers come in the order of the ids asked for; an id the server left unanswered is named too.
    for (std::size_t i = 0; i < std::max(gruppe.size(), meldungen.size()); ++i) {
      const std::string gefragt = i < gruppe.size() ? gruppe[i] : std::string();
      if (i >= meldungen.size()) {
        nennen(gefragt, "Der Server hat auf die Frage nach dem Eintrag nicht geantwortet.");
        continue;
      }
      const xml::Knoten& meldung = *meldungen[i];
      auto nahme = meldung_nehmen(meldung, label);
      if (!nahme) {
        // A server that asks to wait about one entry costs only that entry; the others of the answer are taken.
        if (!gelistet || antwortcode(meldung) != "ErrorServerBusy") return std::unexpected(std::move(nahme.error()));
        gedrosselt.merken(gefragt, rueckzug_sekunden(meldung));
        continue;
      }
      if (*nahme == Meldungsnahme::weg) {
        // Exchange says "not found" for a moment about an entry that is moving: one the listing names is named
        // for now, and goes when a listing no longer names it.
        if (gelistet && antwortcode(meldung) == "ErrorItemNotFound") {
          nennen(gefragt,
                 mit_code("Der Server hat den Eintrag gerade nicht gefunden, obwohl die Liste ihn nennt; der nächste "
                          "Abgleich fragt ihn wieder an.",
                          antwortcode(meldung)));
        }
        continue;
      }
      if (*nahme == Meldungsnahme::unlesbar) {
        nennen(gefragt, mit_code("Der Server gibt den Eintrag nicht heraus.", antwortcode(meldung)));
        continue;
      }
      if (*nahme == Meldungsnahme::spaeter) {
        nennen(gefragt, spaeter_text(antwortcode(meldung)));
        continue;
      }
      if (*nahme == Meldungsnahme::angehalten) {
        if (i >= gruppe.size()) continue;
        // The server stopped the batch here: the rest is asked for again in a request of its own. Stopped at its
        // first entry, with no failure before it to blame, that entry is named for now and the rest asked for, so
        // that every request brings an answer about at least one entry.
        std::span<const std::string> rest = gruppe.subspan(i);
        if (i == 0) {
          nennen(gefragt, spaeter_text(antwortcode(meldung)));
          rest = rest.subspan(1);
        }
        return rest.empty() ? Ergebnis<void>() : gruppe_holen(rest);
      }
      const xml::Knoten* items = meldung.kind("Items");
      // A success without any entry is no answer about it: it is named, and its stored copy stays.
      if (items == nullptr || items->kinder().empty()) {
        nennen(gefragt, "Der Server hat den Eintrag ohne Inhalt geliefert.");
        continue;
      }
      for (const xml::Knoten& item : items->kinder()) {
        if (element && item.name() != *element) continue;
        xml::Wert eigene = felder::kind_attr(item, "ItemId", "Id");
        // With one answer per id, an answer naming another entry is not the one asked for: taken, it would cost
        // the stored entry its place and put another under its id. The one asked for stays as it is, named.
        if (eigene != nullptr && meldungen.size() == gruppe.size() && *eigene != gefragt) {
          nennen(gefragt, "Der Server hat statt des Eintrags einen anderen geliefert.");
          continue;
        }
        if (abbilden(item)) continue;
        const std::string titel = felder::text_oder(item, "Subject", felder::text_oder(item, "DisplayName"));
        nennen(eigene != nullptr ? std::string(*eigene) : gefragt, kb::unlesbar_grund(titel));
      }
    }
    return {};
  };
  // Entries that stalled before come alone, after the others, the one whose latest stall lies furthest back first:
  // each that stalls again goes to the back, so that entries stalling every round, however many of them come first,
  // keep those behind them from being asked for a few rounds at most.
  std::vector<std::string> gemeinsam;
  std::vector<std::pair<std::uint64_t, std::string>> einzeln;
  const auto eingeordnet = stockende_stuecke_.mit([&](const StockendeStuecke& s) {
    for (const std::string& id : ids) {
      if (const auto it = s.zuletzt.find(id); it != s.zuletzt.end()) {
        einzeln.emplace_back(it->second, id);
      } else {
        gemeinsam.push_back(id);
      }
    }
  });
  if (!eingeordnet) gemeinsam.assign(ids.begin(), ids.end());
  std::ranges::sort(einzeln);
  const std::span<const std::string> alle(gemeinsam);
  for (std::size_t anfang = 0; anfang < alle.size(); anfang += stapel) {
    if (auto r = gruppe_holen(alle.subspan(anfang, std::min(stapel, alle.size() - anfang))); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  for (const auto& [zuletzt, id] : einzeln) {
    if (auto r = gruppe_holen(std::span<const std::string>(&id, 1)); !r) return std::unexpected(std::move(r.error()));
  }
  if (!gedrosselt.ids.empty() && !gedrosselt.zu_lang()) {
    if (!korbel_basis::abwarten(uebergang_->stopp(), std::chrono::seconds(gedrosselt.warten_s))) {
      return std::unexpected(Error::network(std::string(abruf_abgebrochen)));
    }
    const std::vector<std::string> nochmal = std::exchange(gedrosselt, {}).ids;
    for (std::size_t anfang = 0; anfang < nochmal.size(); anfang += gedrosselt_stapel) {
      const auto gruppe = std::span(nochmal).subspan(anfang, std::min(gedrosselt_stapel, nochmal.size() - anfang));
      if (auto r = gruppe_holen(gruppe); !r) return std::unexpected(std::move(r.error()));
    }
  }
  for (const std::string& id : gedrosselt.ids) nennen(id, spaeter_text("ErrorServerBusy"));
  // A server that stalled on everything it was asked has answered nothing: the fetch fails.
  if (beantwortet == 0 && verstummt && stockung) return std::unexpected(std::move(*stockung));
  return unlesbar;
}

kb::Ergebnis<kb::Termine> EwsBackend::events(std::int64_t von, std::int64_t bis) {
  auto ids = terminkennungen(*this, von, bis);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto termine =
      stuecke_holen<km::CalendarEvent>(*ids, "Termine (GetItem)", "", stapelgroesse, "CalendarItem",
                                       [&](const xml::Knoten& k) { return termin::termin_aus(k, adresse_); });
  if (!termine) return std::unexpected(std::move(termine.error()));
  // Events the server no longer has are gone; those it would not hand out readable are named, so that the caller
  // keeps its copies of them instead of taking the window as read whole.
  return kb::Termine{.events = std::move(termine->stuecke), .unlesbar = std::move(termine->unlesbare_stuecke)};
}

kb::Ergebnis<std::optional<km::CalendarEvent>> EwsBackend::event_by_id(const ki::ItemId& event) {
  const std::string id = event.text();
  auto termine = stuecke_holen<km::CalendarEvent>(
      std::span(&id, 1), "Termin holen (GetItem)", "", stapelgroesse, "CalendarItem",
      [&](const xml::Knoten& k) { return termin::termin_aus(k, adresse_); }, false);
  if (!termine) return std::unexpected(std::move(termine.error()));
  if (!termine->unlesbare_stuecke.empty()) {
    return std::unexpected(Error::protocol(fmt::format("Termin holen: {}", termine->unlesbare_stuecke.front().grund)));
  }
  if (termine->stuecke.empty()) return std::optional<km::CalendarEvent>();
  return std::optional(std::move(termine->stuecke.front()));
}

kb::Ergebnis<ki::ItemId> EwsBackend::event_save(const km::CalendarEvent& event) {
  if (event.id.leer()) {
    constexpr std::string_view label = "Termin anlegen (CreateItem)";
    auto rumpf = termin::rumpf_termin_anlegen(postfach_xml(), event, marke_setzen(eintragsmarke, event.marke));
    if (!rumpf) return std::unexpected(std::move(rumpf.error()));
    auto wurzel = ruf(label, std::move(*rumpf));
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
    auto r_roh = ergebnis_oder_warten(*wurzel, "CreateItemResponseMessage", label);
    if (!r_roh) return std::unexpected(std::move(r_roh.error()));
    const kb::MutationResult r = std::move(*r_roh);
    if (const auto* fehler = std::get_if<kb::MutationResult::Failed>(&r.wert)) {
      return std::unexpected(Error::protocol(fehler->message));
    }
    const auto& neu = std::get<kb::MutationResult::Applied>(r.wert).new_id;
    if (!neu) return std::unexpected(Error::protocol("Der Server hat den neuen Termin ohne Kennung bestaetigt."));
    return ki::ItemId(*neu);
  }

  constexpr std::string_view label = "Termin aendern (UpdateItem)";
  auto stand = stand_holen(*this, event.id.text());
  if (!stand) return std::unexpected(std::move(stand.error()));
  if (!*stand) {
    return std::unexpected(Error::protocol(fmt::format("{} ist beim Server nicht (mehr) bekannt.", event.id.text())));
  }
  auto wurzel = ruf(label, fmt::format("<m:UpdateItem ConflictResolution=\"AlwaysOverwrite\" "
                                       "SendMeetingInvitationsOrCancellations=\"{}\"><m:ItemChanges><t:ItemChange>"
                                       "<t:ItemId Id=\"{}\" ChangeKey=\"{}\"/><t:Updates>{}</t:Updates></t:ItemChange>"
                                       "</m:ItemChanges></m:UpdateItem>",
                                       event.teilnehmer.empty() ? "SendToNone" : "SendToAllAndSaveCopy",
                                       xml::geschuetzt(event.id.text()), xml::geschuetzt((*stand)->schluessel),
                                       termin::rumpf_termin_updates(event, (*stand)->termin)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  auto r_roh = ergebnis_oder_warten(*wurzel, "UpdateItemResponseMessage", label);
  if (!r_roh) return std::unexpected(std::move(r_roh.error()));
  const kb::MutationResult r = std::move(*r_roh);
  if (const auto* fehler = std::get_if<kb::MutationResult::Failed>(&r.wert)) {
    return std::unexpected(Error::protocol(fehler->message));
  }
  const auto& neu = std::get<kb::MutationResult::Applied>(r.wert).new_id;
  return neu ? ki::ItemId(*neu) : event.id;
}

kb::Ergebnis<std::optional<ki::ItemId>> EwsBackend::event_created(const km::CalendarEvent& event) {
  if (event.marke.empty()) return kb::Backend::event_created(event);
  return mit_marke_finden(
      "Angelegten Termin suchen (FindItem)", eintragsmarke, event.marke,
      fmt::format("<t:DistinguishedFolderId Id=\"calendar\">{}</t:DistinguishedFolderId>", postfach_xml()));
}

kb::Ergebnis<void> EwsBackend::event_delete(const ki::ItemId& event) {
  constexpr std::string_view label = "Termin loeschen (DeleteItem)";
  auto wurzel = ruf(label, fmt::format("<m:DeleteItem DeleteType=\"MoveToDeletedItems\" "
                                       "SendMeetingCancellations=\"SendToAllAndSaveCopy\"><m:ItemIds>"
                                       "<t:ItemId Id=\"{}\"/></m:ItemIds></m:DeleteItem>",
                                       xml::geschuetzt(event.text())));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  auto r_roh = ergebnis_oder_warten(*wurzel, "DeleteItemResponseMessage", label);
  if (!r_roh) return std::unexpected(std::move(r_roh.error()));
  const kb::MutationResult r = std::move(*r_roh);
  if (const auto* fehler = std::get_if<kb::MutationResult::Failed>(&r.wert)) {
    return std::unexpected(Error::protocol(fehler->message));
  }
  return {};
}

kb::Ergebnis<void> EwsBackend::einladung_beantworten(const ki::ItemId& message, kb::Einladungsantwort antwort,
                                                     const std::optional<std::string>& kommentar, bool senden) {
  const std::string label = fmt::format("{} (CreateItem)", antwortwort(antwort));
  const std::string_view element = antwortelement(antwort);
  // A comment travels only inside the answer; an answer that is not sent has nowhere to put it.
  const std::string_view text = kommentar ? unicode::trimmen(*kommentar) : std::string_view();
  const std::string rumpf =
      senden && !text.empty() ? fmt::format("<t:Body BodyType=\"Text\">{}</t:Body>", xml::geschuetzt(text)) : "";
  auto wurzel = ruf(label, fmt::format("<m:CreateItem MessageDisposition=\"{}\"><m:Items><t:{}>{}"
                                       "<t:ReferenceItemId Id=\"{}\"/></t:{}></m:Items></m:CreateItem>",
                                       senden ? "SendAndSaveCopy" : "SaveOnly", element, rumpf,
                                       xml::geschuetzt(message.text()), element));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  auto r_roh = ergebnis_oder_warten(*wurzel, "CreateItemResponseMessage", label);
  if (!r_roh) return std::unexpected(std::move(r_roh.error()));
  const kb::MutationResult r = std::move(*r_roh);
  if (const auto* fehler = std::get_if<kb::MutationResult::Failed>(&r.wert)) {
    return std::unexpected(Error::protocol(fehler->message));
  }
  return {};
}

kb::Ergebnis<std::optional<km::Zusage>> EwsBackend::einladung_stand(const ki::ItemId& message) {
  // The request names the calendar entry it put into the calendar; that entry holds the user's own answer.
  auto eintrag = eigenschaft_holen(*this, "Einladung nachsehen (GetItem)", message.text(),
                                   "meeting:AssociatedCalendarItemId", "AssociatedCalendarItemId", true);
  if (!eintrag) return std::unexpected(std::move(eintrag.error()));
  if (!*eintrag) return std::optional<km::Zusage>();
  if ((*eintrag)->empty()) {
    // A request that names no calendar entry: the answer it carries tells. Where it tells none either, nothing is
    // known, and "nothing known" never reads as unanswered: an answer sent again would reach the organiser twice.
    auto auf_anfrage = eigenschaft_holen(*this, "Antwort auf der Einladung nachsehen (GetItem)", message.text(),
                                         "meeting:ResponseType", "ResponseType", false);
    if (!auf_anfrage) return std::unexpected(std::move(auf_anfrage.error()));
    if (!*auf_anfrage) return std::optional<km::Zusage>();
    if (!(*auf_anfrage)->empty()) return std::optional<km::Zusage>(zusage_aus(**auf_anfrage));
    return std::unexpected(Error::other(
        "Die Einladung nennt keinen Kalendereintrag, und ob deine Antwort den Organisator schon erreicht hat, lässt "
        "sich nicht nachsehen. Sieh in „Gesendete Elemente“ nach: Ist sie dort, verwirf sie hier, sonst antworte "
        "erneut."));
  }
  auto antwort = eigenschaft_holen(*this, "Eigene Antwort nachsehen (GetItem)", **eintrag, "calendar:MyResponseType",
                                   "MyResponseType", false);
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  return std::optional<km::Zusage>(*antwort ? zusage_aus(**antwort) : km::Zusage::offen);
}

}  // namespace korbel_ews::backend
