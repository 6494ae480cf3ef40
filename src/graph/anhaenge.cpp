// Attachments, meeting messages, inbox rules and automatic replies of the Graph backend.
#include <fmt/format.h>

#include "basis/base64.hpp"
#include "core/zeit.hpp"
#include "graph/backend.hpp"

namespace korbel_graph::backend {

using korbel_core::error::Error;
using transport::Methode;

namespace {
constexpr std::string_view datei_anhang = "#microsoft.graph.fileAttachment";

std::uint64_t groesse(const json& j) {
  const json* w = modell::feld(j, "size");
  if (w == nullptr || !w->is_number_integer()) return 0;
  if (w->is_number_unsigned()) return w->get<std::uint64_t>();
  return 0;
}
}  // namespace

Ergebnis<kb::Anhanginhalt> GraphBackend::attachment(const ki::ItemId& message, std::string_view attachment_id) {
  auto j =
      hole(fmt::format("{}/messages/{}/attachments/{}", wurzel(), segment(message.text()), segment(attachment_id)));
  if (!j) return std::unexpected(std::move(j.error()));
  if (modell::text_feld(*j, "@odata.type") != datei_anhang) {
    return std::unexpected(Error::unsupported("Dieser Anhang ist keine herunterladbare Datei."));
  }
  const auto inhalt = modell::text_feld(*j, "contentBytes");
  if (!inhalt) return std::unexpected(Error::protocol("Graph hat den Dateiinhalt des Anhangs nicht geliefert."));
  auto bytes = korbel_basis::base64::dekodieren(*inhalt);
  if (!bytes) return std::unexpected(Error::protocol("Graph hat einen beschädigten Dateiinhalt geliefert."));
  kb::Anhanginhalt r;
  const auto typ = modell::text_feld(*j, "contentType");
  r.content_type = typ && !typ->empty() ? *typ : "application/octet-stream";
  r.content = std::move(*bytes);
  return r;
}

Ergebnis<std::vector<km::Attachment>> GraphBackend::anhaenge_liste(const ki::ItemId& message) {
  std::vector<km::Attachment> r;
  auto liste = alle_seiten(fmt::format("{}/messages/{}/attachments?$select=id,name,contentType,size,isInline&$top=100",
                                       wurzel(), segment(message.text())),
                           [&](json&& e) -> Ergebnis<void> {
                             const json* eingebettet = modell::feld(e, "isInline");
                             if (eingebettet != nullptr && eingebettet->is_boolean() && eingebettet->get<bool>()) {
                               return {};
                             }
                             // An attached mail or a link to a file in the cloud is listed like a file: the
                             // user sees it is there, though only a file can be fetched.
                             auto id = modell::text_feld(e, "id");
                             if (!id) return {};
                             r.push_back(km::Attachment{
                                 std::move(*id), modell::text_feld(e, "name").value_or("Anhang"),
                                 modell::text_feld(e, "contentType").value_or("application/octet-stream"), groesse(e)});
                             return {};
                           });
  if (!liste) return std::unexpected(std::move(liste.error()));
  return r;
}

Ergebnis<json> GraphBackend::ereignis_nachricht(const ki::ItemId& message) {
  const std::string pfad =
      fmt::format("{}/messages/{}?$expand=microsoft.graph.eventMessage/event", wurzel(), segment(message.text()));
  auto a = transport_->anfrage_mit_koepfen(Methode::GET, pfad, std::nullopt, utc_kopf);
  if (!a) return std::unexpected(a.error().als_fehler());
  return pruefen(std::move(*a), pfad);
}

Ergebnis<std::vector<kb::Regel>> GraphBackend::rules() {
  std::vector<kb::Regel> r;
  auto liste = alle_seiten(wurzel() + "/mailFolders/inbox/messageRules?$top=100", [&](json&& e) -> Ergebnis<void> {
    auto id = modell::text_feld(e, "id");
    if (!id) return {};
    kb::Regel regel;
    regel.id = std::move(*id);
    regel.name = modell::text_feld(e, "displayName").value_or("(ohne Namen)");
    const json* aktiv = modell::feld(e, "isEnabled");
    regel.aktiv = aktiv != nullptr && aktiv->is_boolean() && aktiv->get<bool>();
    if (const json* von = modell::zeiger(e, "/conditions/fromAddresses"); von != nullptr && von->is_array()) {
      for (const json& a : *von) {
        if (const json* adr = modell::zeiger(a, "/emailAddress/address"); adr != nullptr && adr->is_string()) {
          regel.von.push_back(adr->get<std::string>());
        }
      }
    }
    if (const json* ziel = modell::zeiger(e, "/actions/moveToFolder"); ziel != nullptr && ziel->is_string()) {
      regel.ziel = ki::FolderId(ziel->get<std::string>());
    }
    r.push_back(std::move(regel));
    return {};
  });
  if (!liste) return std::unexpected(std::move(liste.error()));
  return r;
}

Ergebnis<void> GraphBackend::rule_create(kb::NeueRegel regel) {
  json rumpf{{"displayName", regel.name},
             {"sequence", 1},
             {"isEnabled", true},
             {"conditions", {{"fromAddresses", json::array({{{"emailAddress", {{"address", regel.von}}}}})}}},
             {"actions", {{"moveToFolder", regel.ziel}}}};
  auto r = schreiben(Methode::POST, wurzel() + "/mailFolders/inbox/messageRules", rumpf);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<void> GraphBackend::rule_delete(std::string_view rule_id) {
  auto r = schreiben(Methode::DELETE, fmt::format("{}/mailFolders/inbox/messageRules/{}", wurzel(), segment(rule_id)),
                     std::nullopt);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<kb::Abwesenheit> GraphBackend::abwesenheit() {
  auto j = hole(wurzel() + "/mailboxSettings/automaticRepliesSetting");
  if (!j) return std::unexpected(std::move(j.error()));
  kb::Abwesenheit a;
  const auto status = modell::text_feld(*j, "status");
  a.stand = status == "alwaysEnabled" ? kb::Abwesenheitsstand::an
            : status == "scheduled"   ? kb::Abwesenheitsstand::geplant
                                      : kb::Abwesenheitsstand::aus;
  const auto kreis = modell::text_feld(*j, "externalAudience");
  a.aussenkreis = kreis == "none"  ? kb::Aussenkreis::niemand
                  : kreis == "all" ? kb::Aussenkreis::alle
                                   : kb::Aussenkreis::bekannte;
  for (const auto& [name, ziel] : {std::pair{"scheduledStartDateTime", &a.von}, {"scheduledEndDateTime", &a.bis}}) {
    const json* w = modell::feld(*j, name);
    if (w == nullptr) continue;
    auto ms = modell::zeit_aus_graph(*w);
    if (!ms) return std::unexpected(Error::protocol(std::move(ms.error())));
    *ziel = *ms;
  }
  a.innen = modell::text_feld(*j, "internalReplyMessage").value_or("");
  a.aussen = modell::text_feld(*j, "externalReplyMessage").value_or("");
  return a;
}

Ergebnis<void> GraphBackend::abwesenheit_setzen(const kb::Abwesenheit& a) {
  if (a.stand == kb::Abwesenheitsstand::geplant && (!a.von || !a.bis || *a.von >= *a.bis)) {
    return std::unexpected(Error::other("Eine geplante Abwesenheit braucht Beginn und Ende in richtiger Reihenfolge."));
  }
  json s{{"status", a.stand == kb::Abwesenheitsstand::an        ? "alwaysEnabled"
                    : a.stand == kb::Abwesenheitsstand::geplant ? "scheduled"
                                                                : "disabled"},
         {"externalAudience", a.aussenkreis == kb::Aussenkreis::niemand ? "none"
                              : a.aussenkreis == kb::Aussenkreis::alle  ? "all"
                                                                        : "contactsOnly"},
         {"internalReplyMessage", a.innen},
         {"externalReplyMessage", a.aussen}};
  if (a.von && a.bis) {
    s["scheduledStartDateTime"] = modell::zeit_nach_graph(*a.von);
    s["scheduledEndDateTime"] = modell::zeit_nach_graph(*a.bis);
  }
  auto r = schreiben(Methode::PATCH, wurzel() + "/mailboxSettings", json{{"automaticRepliesSetting", std::move(s)}});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace korbel_graph::backend
