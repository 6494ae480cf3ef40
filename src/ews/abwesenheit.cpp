// The out-of-office assistant of the mailbox: reading and setting state, audience, scheduled window and replies.
#include <fmt/format.h>

#include <utility>

#include "core/zeit.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::backend {

namespace {

constexpr std::string_view label_lesen = "Abwesenheit lesen (GetUserOofSettings)";
constexpr std::string_view label_setzen = "Abwesenheit setzen (SetUserOofSettings)";

std::string_view stand_text(kb::Abwesenheitsstand s) {
  switch (s) {
    case kb::Abwesenheitsstand::an: return "Enabled";
    case kb::Abwesenheitsstand::geplant: return "Scheduled";
    case kb::Abwesenheitsstand::aus: break;
  }
  return "Disabled";
}

std::string_view kreis_text(kb::Aussenkreis k) {
  switch (k) {
    case kb::Aussenkreis::niemand: return "None";
    case kb::Aussenkreis::bekannte: return "Known";
    case kb::Aussenkreis::alle: break;
  }
  return "All";
}

std::optional<std::int64_t> zeit_von(const xml::Knoten& k, std::string_view name) {
  xml::Wert t = k.text_von(name);
  return t != nullptr ? korbel_core::zeit::zeit_aus_iso(*t) : std::nullopt;
}

// The text of the Message child of the reply element `name` at or below the settings.
std::string antworttext(const xml::Knoten& einstellungen, std::string_view name) {
  const xml::Knoten* antwort = einstellungen.erster(name);
  return antwort != nullptr ? felder::text_oder(*antwort, "Message") : std::string();
}

kb::Abwesenheit abwesenheit_aus(const xml::Knoten& e) {
  kb::Abwesenheit a;
  const std::string stand = felder::text_oder(e, "OofState");
  a.stand = stand == "Scheduled" ? kb::Abwesenheitsstand::geplant
            : stand == "Enabled" ? kb::Abwesenheitsstand::an
                                 : kb::Abwesenheitsstand::aus;
  if (const xml::Knoten* dauer = e.erster("Duration")) {
    a.von = zeit_von(*dauer, "StartTime");
    a.bis = zeit_von(*dauer, "EndTime");
  }
  a.innen = antworttext(e, "InternalReply");
  a.aussen = antworttext(e, "ExternalReply");
  const std::string kreis = felder::text_oder(e, "ExternalAudience");
  a.aussenkreis = kreis == "All"    ? kb::Aussenkreis::alle
                  : kreis == "None" ? kb::Aussenkreis::niemand
                                    : kb::Aussenkreis::bekannte;
  return a;
}

}  // namespace

const xml::Knoten* EwsBackend::oof_klage(const xml::Knoten& antwort) {
  if (const xml::Knoten* meldung = antwort.erster("ResponseMessage");
      meldung != nullptr && ist_fehlermeldung(*meldung)) {
    return meldung;
  }
  return ist_fehlermeldung(antwort) ? &antwort : nullptr;
}

kb::Ergebnis<kb::Abwesenheit> EwsBackend::abwesenheit() {
  auto wurzel = ruf(label_lesen, fmt::format("<m:GetUserOofSettingsRequest><t:Mailbox><t:Address>{}</t:Address>"
                                             "</t:Mailbox></m:GetUserOofSettingsRequest>",
                                             xml::geschuetzt(adresse())));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* antwort = wurzel->erster("GetUserOofSettingsResponse");
  if (antwort == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwort", label_lesen)));
  if (const xml::Knoten* klage = oof_klage(*antwort)) return std::unexpected(fehler_aus(*klage, label_lesen));
  const xml::Knoten* einstellungen = antwort->erster("OofSettings");
  if (einstellungen == nullptr) einstellungen = antwort->erster("UserOofSettings");
  if (einstellungen == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine OofSettings in der Antwort", label_lesen)));
  }
  return abwesenheit_aus(*einstellungen);
}

kb::Ergebnis<void> EwsBackend::abwesenheit_setzen(const kb::Abwesenheit& abwesenheit) {
  if (abwesenheit.stand == kb::Abwesenheitsstand::geplant) {
    if (!abwesenheit.von || !abwesenheit.bis) {
      return std::unexpected(Error::other("Eine geplante Abwesenheit braucht Beginn und Ende."));
    }
    if (*abwesenheit.bis <= *abwesenheit.von) {
      return std::unexpected(Error::other("Das Ende der Abwesenheit liegt vor ihrem Beginn."));
    }
  }
  std::string fenster;
  if (abwesenheit.von && abwesenheit.bis) {
    fenster = fmt::format("<t:Duration><t:StartTime>{}</t:StartTime><t:EndTime>{}</t:EndTime></t:Duration>",
                          korbel_core::zeit::iso_aus_zeit(*abwesenheit.von),
                          korbel_core::zeit::iso_aus_zeit(*abwesenheit.bis));
  }
  auto wurzel =
      ruf(label_setzen,
          fmt::format("<m:SetUserOofSettingsRequest><t:Mailbox><t:Address>{}</t:Address></t:Mailbox>"
                      "<t:UserOofSettings><t:OofState>{}</t:OofState><t:ExternalAudience>{}"
                      "</t:ExternalAudience>{}<t:InternalReply><t:Message>{}</t:Message></t:InternalReply>"
                      "<t:ExternalReply><t:Message>{}</t:Message></t:ExternalReply></t:UserOofSettings>"
                      "</m:SetUserOofSettingsRequest>",
                      xml::geschuetzt(adresse()), stand_text(abwesenheit.stand), kreis_text(abwesenheit.aussenkreis),
                      fenster, xml::geschuetzt(abwesenheit.innen), xml::geschuetzt(abwesenheit.aussen)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* antwort = wurzel->erster("SetUserOofSettingsResponse");
  if (antwort == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwort", label_setzen)));
  if (const xml::Knoten* klage = oof_klage(*antwort)) return std::unexpected(fehler_aus(*klage, label_setzen));
  if (antwort->erster("ResponseMessage") == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_setzen)));
  }
  return {};
}

}  // namespace korbel_ews::backend
