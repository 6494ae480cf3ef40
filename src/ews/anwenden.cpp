// Carrying out queued local changes on the server (marks, categories, moves, deletions), delivering queued mail
// at most once per client token, and downloading one attachment.
#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "basis/base64.hpp"
#include "core/fehlerfolge.hpp"
#include "ews/backend.hpp"
#include "ews/felder.hpp"
#include "ews/kodierung.hpp"

namespace korbel_ews::backend {

namespace {

using kb::MutationResult;

constexpr std::string_view label_verschieben = "Verschieben (MoveItem)";
constexpr std::string_view label_loeschen = "Loeschen (DeleteItem)";
constexpr std::string_view label_probe = "Sendeprobe (FindItem)";
constexpr std::string_view label_entwurfsprobe = "Entwurfsprobe (FindItem)";
constexpr std::string_view label_verschoben_suchen = "Verschobene Nachricht suchen (FindItem)";
constexpr std::string_view label_senden = "Senden (CreateItem)";
constexpr std::string_view label_anhang = "Anhang (GetAttachment)";

constexpr std::string_view feld_flagge = R"(<t:ExtendedFieldURI PropertyTag="0x1090" PropertyType="Integer"/>)";
constexpr std::string_view feld_verb = R"(<t:ExtendedFieldURI PropertyTag="0x1081" PropertyType="Integer"/>)";
constexpr std::string_view feld_sendemarke =
    R"(<t:ExtendedFieldURI DistinguishedPropertySetId="PublicStrings" PropertyName="KORBEL-Sendemarke" )"
    R"(PropertyType="String"/>)";

std::string erweitert_setzen(std::string_view feld, int wert) {
  return fmt::format(
      "<t:SetItemField>{0}<t:Message><t:ExtendedProperty>{0}<t:Value>{1}</t:Value>"
      "</t:ExtendedProperty></t:Message></t:SetItemField>",
      feld, wert);
}

std::string erweitert_loeschen(std::string_view feld) {
  return fmt::format("<t:DeleteItemField>{}</t:DeleteItemField>", feld);
}

std::string gelesen_setzen(bool gelesen) {
  return fmt::format(
      "<t:SetItemField><t:FieldURI FieldURI=\"message:IsRead\"/><t:Message><t:IsRead>{}</t:IsRead>"
      "</t:Message></t:SetItemField>",
      gelesen ? "true" : "false");
}

std::string antwort_setzen(km::Antwort antwort) {
  switch (antwort) {
    case km::Antwort::geantwortet: return erweitert_setzen(feld_verb, 102);
    case km::Antwort::allen_geantwortet: return erweitert_setzen(feld_verb, 103);
    case km::Antwort::weitergeleitet: return erweitert_setzen(feld_verb, 104);
    case km::Antwort::keine: break;
  }
  return erweitert_loeschen(feld_verb);
}

std::string kategorien_setzen(const std::vector<std::string>& kategorien) {
  if (kategorien.empty()) return "<t:DeleteItemField><t:FieldURI FieldURI=\"item:Categories\"/></t:DeleteItemField>";
  std::string liste;
  for (const std::string& k : kategorien) liste += fmt::format("<t:String>{}</t:String>", xml::geschuetzt(k));
  return fmt::format(
      "<t:SetItemField><t:FieldURI FieldURI=\"item:Categories\"/><t:Message><t:Categories>{}"
      "</t:Categories></t:Message></t:SetItemField>",
      liste);
}

// A poisoned set answers with an error rather than "not there": guessing wrong could send a message twice.
Ergebnis<bool> enthalten(korbel_basis::Geschuetzt<std::set<std::string>>& menge, std::string_view token) {
  auto z = menge.sperren();
  if (!z) return std::unexpected(Error::other(z.error().text()));
  return (*z)->contains(std::string(token));
}

void hinzufuegen(korbel_basis::Geschuetzt<std::set<std::string>>& menge, std::string_view token) {
  (void)menge.mit([&](std::set<std::string>& s) { s.emplace(token); });
}

void entfernen(korbel_basis::Geschuetzt<std::set<std::string>>& menge, std::string_view token) {
  (void)menge.mit([&](std::set<std::string>& s) { s.erase(std::string(token)); });
}

// Whether the response message `meldungsname` says the item is not (or no longer) there.
bool nicht_gefunden(const xml::Knoten& wurzel, std::string_view meldungsname) {
  const xml::Knoten* meldung = wurzel.erster(meldungsname);
  if (meldung == nullptr || !ist_fehlermeldung(*meldung)) return false;
  const xml::Knoten* code = meldung->erster("ResponseCode");
  return code != nullptr && code->text() == "ErrorItemNotFound";
}

}  // namespace

kb::Ergebnis<std::vector<kb::MutationResult>> EwsBackend::apply(std::vector<kb::Mutation> mutations) {
  std::vector<MutationResult> ergebnisse;
  ergebnisse.reserve(mutations.size());
  for (const kb::Mutation& mutation : mutations) {
    // When an earlier attempt may have reached the server, a move or deletion whose item is gone from its place
    // was carried out by that attempt.
    const auto erledigt_falls_weg = [&](const xml::Knoten& wurzel, std::string_view meldungsname,
                                        std::string_view label) -> Ergebnis<MutationResult> {
      if (mutation.frueher_versucht && nicht_gefunden(wurzel, meldungsname))
        return MutationResult{MutationResult::Applied{}};
      return ergebnis_oder_warten(wurzel, meldungsname, label);
    };
    auto ergebnis = std::visit(
        [&](const auto& m) -> Ergebnis<MutationResult> {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, kb::Mutation::MarkRead>) {
            return aendern(m.id.text(), gelesen_setzen(m.read));
          } else if constexpr (std::is_same_v<M, kb::Mutation::Flag>) {
            // Clearing removes the property, so that no stale status value remains behind.
            return aendern(m.id.text(), m.flagged ? erweitert_setzen(feld_flagge, 2) : erweitert_loeschen(feld_flagge));
          } else if constexpr (std::is_same_v<M, kb::Mutation::MarkAnswered>) {
            return aendern(m.id.text(), antwort_setzen(m.antwort));
          } else if constexpr (std::is_same_v<M, kb::Mutation::SetCategories>) {
            return aendern(m.id.text(), kategorien_setzen(m.kategorien));
          } else if constexpr (std::is_same_v<M, kb::Mutation::Move>) {
            auto wurzel =
                ruf(label_verschieben, fmt::format("<m:MoveItem><m:ToFolderId><t:FolderId Id=\"{}\"/></m:ToFolderId>"
                                                   "<m:ItemIds><t:ItemId Id=\"{}\"/></m:ItemIds></m:MoveItem>",
                                                   xml::geschuetzt(m.to.text()), xml::geschuetzt(m.id.text())));
            if (!wurzel) return std::unexpected(std::move(wurzel.error()));
            // Confirmed only by its absence, the moved message is looked up in the target: the later changes of
            // the message must learn its new id. A failed lookup leaves the move to be confirmed again.
            if (mutation.frueher_versucht && m.internet_id && nicht_gefunden(*wurzel, "MoveItemResponseMessage")) {
              auto neu = mit_kennung_suchen(m.to.text(), *m.internet_id);
              if (!neu) return std::unexpected(std::move(neu.error()));
              return MutationResult{MutationResult::Applied{std::move(*neu)}};
            }
            return erledigt_falls_weg(*wurzel, "MoveItemResponseMessage", label_verschieben);
          } else if constexpr (std::is_same_v<M, kb::Mutation::Delete>) {
            auto wurzel = ruf(label_loeschen, fmt::format("<m:DeleteItem DeleteType=\"MoveToDeletedItems\"><m:ItemIds>"
                                                          "<t:ItemId Id=\"{}\"/></m:ItemIds></m:DeleteItem>",
                                                          xml::geschuetzt(m.id.text())));
            if (!wurzel) return std::unexpected(std::move(wurzel.error()));
            return erledigt_falls_weg(*wurzel, "DeleteItemResponseMessage", label_loeschen);
          } else if constexpr (std::is_same_v<M, kb::Mutation::SaveDraft>) {
            return einliefern(m.client_token, m.raw_mime, false, mutation.frueher_versucht, mutation.absendemelder,
                              mutation.frueher_vermittelt);
          } else {
            static_assert(std::is_same_v<M, kb::Mutation::Send>);
            return einliefern(m.client_token, m.raw_mime, true, mutation.frueher_versucht, mutation.absendemelder,
                              mutation.frueher_vermittelt);
          }
        },
        mutation.wert);
    // A change whose request could not be completed at all ends the call: its outcome is unknown.
    if (!ergebnis) return std::unexpected(std::move(ergebnis.error()));
    ergebnisse.push_back(std::move(*ergebnis));
  }
  return ergebnisse;
}

Ergebnis<std::optional<kb::MutationResult>> EwsBackend::sendeprobe(std::string_view client_token, bool senden,
                                                                   bool frueher_versucht, bool frueher_vermittelt) {
  const std::string_view label = senden ? label_probe : label_entwurfsprobe;
  auto gemerkt = enthalten(ungewiss_, client_token);
  if (!gemerkt) return std::unexpected(std::move(gemerkt.error()));
  // When an earlier attempt may have reached the server, its copy is looked for in every mail folder, Deleted
  // Items included: the user may have moved or deleted it since. Otherwise the folder it would be created in is
  // enough. FindItem searches folders only one level deep, so the folders are named one by one.
  const bool ungewiss = frueher_versucht || frueher_vermittelt || *gemerkt;
  std::vector<std::string> ordnergruppen;
  if (ungewiss) {
    auto liste = folders();
    if (!liste) return std::unexpected(std::move(liste.error()));
    constexpr std::size_t gruppe = 100;
    for (std::size_t i = 0; i < liste->size(); ++i) {
      if (i % gruppe == 0) ordnergruppen.emplace_back();
      ordnergruppen.back() += fmt::format("<t:FolderId Id=\"{}\"/>", xml::geschuetzt((*liste)[i].id.text()));
    }
  }
  if (ordnergruppen.empty()) ordnergruppen.push_back(bekannter_ordner_xml(senden ? "sentitems" : "drafts"));

  bool lesbar = true;
  std::uint64_t anzahl = 0;
  std::optional<std::string> gefunden;
  for (const std::string& ordner : ordnergruppen) {
    auto wurzel = ruf(label, marke_suche(feld_sendemarke, client_token, ordner));
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
    std::vector<const xml::Knoten*> meldungen;
    wurzel->suche_in("FindItemResponseMessage", meldungen);
    if (meldungen.empty()) lesbar = false;
    for (const xml::Knoten* meldung : meldungen) {
      std::optional<std::uint64_t> n;
      if (!ist_fehlermeldung(*meldung)) {
        if (xml::Wert gesamt = felder::kind_attr(*meldung, "RootFolder", "TotalItemsInView")) {
          n = felder::zahl<std::uint64_t>(*gesamt);
        }
      }
      if (!n) {
        lesbar = false;
        continue;
      }
      anzahl += *n;
      if (const xml::Knoten* id = meldung->erster("ItemId"); !gefunden && id != nullptr && id->attr("Id") != nullptr) {
        gefunden = *id->attr("Id");
      }
    }
  }
  if (anzahl > 0) {
    hinzufuegen(zugestellt_, client_token);
    entfernen(ungewiss_, client_token);
    // A found draft names its id, as the creation would have; a sent copy is not named.
    return std::optional<MutationResult>(MutationResult{MutationResult::Applied{senden ? std::nullopt : gefunden}});
  }
  // Without a readable answer a mailbox that refuses searches could never send; but when an earlier attempt of
  // this token may have reached the server (remembered here or in the outbox row, across restarts), delivering
  // again risks a second copy, so the entry waits instead.
  if (!lesbar && ungewiss) {
    return std::optional<MutationResult>(MutationResult{MutationResult::Failed{
        .message =
            senden
                ? fmt::format("{}: Ob der letzte Sendeversuch beim Server angekommen ist, laesst sich gerade nicht "
                              "pruefen. Die Nachricht wird spaeter erneut geprueft statt ein zweites Mal gesendet.",
                              label)
                : fmt::format("{}: Ob der letzte Speicherversuch beim Server angekommen ist, laesst sich gerade nicht "
                              "pruefen. Der Entwurf wird spaeter erneut geprueft statt ein zweites Mal abgelegt.",
                              label),
        .retryable = true,
        .nur_gesucht = true}});
  }
  // A mail whose earlier attempt may have gone out is nowhere in the mailbox: the user deleted its copy for good,
  // or the attempt never arrived. Only the user can tell; it is not sent a second time on a guess.
  if (senden && frueher_versucht) {
    return std::optional<MutationResult>(
        MutationResult{MutationResult::Failed{.message = std::string(kb::rueckfrage_senden), .rueckfrage = true}});
  }
  return std::optional<MutationResult>();
}

Ergebnis<std::optional<std::string>> EwsBackend::mit_kennung_suchen(std::string_view ordner,
                                                                    std::string_view internet_id) {
  auto wurzel = ruf(label_verschoben_suchen,
                    fmt::format("<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                                "</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned=\"1\" Offset=\"0\" "
                                "BasePoint=\"Beginning\"/><m:Restriction><t:IsEqualTo><t:FieldURI "
                                "FieldURI=\"message:InternetMessageId\"/><t:FieldURIOrConstant><t:Constant "
                                "Value=\"{}\"/></t:FieldURIOrConstant></t:IsEqualTo></m:Restriction><m:ParentFolderIds>"
                                "<t:FolderId Id=\"{}\"/></m:ParentFolderIds></m:FindItem>",
                                xml::geschuetzt(internet_id), xml::geschuetzt(ordner)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("FindItemResponseMessage");
  if (meldung == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_verschoben_suchen)));
  }
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label_verschoben_suchen));
  const xml::Knoten* id = meldung->erster("ItemId");
  if (id == nullptr || id->attr("Id") == nullptr || id->attr("Id")->empty()) return std::optional<std::string>();
  return std::optional<std::string>(*id->attr("Id"));
}

kb::Ergebnis<kb::MutationResult> EwsBackend::einliefern(std::string_view client_token, std::string_view raw_mime,
                                                        bool senden, bool frueher_versucht,
                                                        const std::shared_ptr<kb::Absendemelder>& melder,
                                                        bool frueher_vermittelt) {
  auto schon = enthalten(zugestellt_, client_token);
  if (!schon) return std::unexpected(std::move(schon.error()));
  if (*schon) return MutationResult{MutationResult::Applied{}};
  auto gemerkt = enthalten(ungewiss_, client_token);
  if (!gemerkt) return std::unexpected(std::move(gemerkt.error()));
  // A mail is always looked for first; a draft only when an earlier attempt may have stored it.
  if (senden || frueher_versucht || frueher_vermittelt || *gemerkt) {
    auto probe = sendeprobe(client_token, senden, frueher_versucht, frueher_vermittelt);
    // A failed look says nothing about the delivery, which has not been tried: the entry simply comes again. Only
    // an answered refusal of the look itself is final (korbel_core::error::suche_endgueltig); a sign-in that lapsed
    // or an answer that could not be read may clear, and a mail must not wait for the user's word on them (its sent
    // copy may not be in view yet).
    if (!probe) {
      const auto& e = probe.error();
      const bool endgueltig = korbel_core::error::suche_endgueltig(e);
      return MutationResult{
          MutationResult::Failed{.message = e.text(), .retryable = !endgueltig, .nur_gesucht = true, .ursache = e}};
    }
    if (*probe) return std::move(**probe);
  }
  // The MIME text's Base64 goes straight into the request, built once in its final size: with large attachments
  // it is tens of megabytes, which a Base64 copy, the body and the envelope would otherwise each hold once more.
  const std::string kopf = fmt::format(
      "<m:CreateItem MessageDisposition=\"{}\"><m:SavedItemFolderId>{}</m:SavedItemFolderId>"
      "<m:Items><t:Message><t:MimeContent CharacterSet=\"UTF-8\">",
      senden ? "SendAndSaveCopy" : "SaveOnly", bekannter_ordner_xml(senden ? "sentitems" : "drafts"));
  const std::string schluss = fmt::format(
      "</t:MimeContent><t:ExtendedProperty>{}<t:Value>{}</t:Value></t:ExtendedProperty></t:Message>"
      "</m:Items></m:CreateItem>",
      feld_sendemarke, xml::geschuetzt(client_token));
  std::string anfrage;
  anfrage.reserve(backend::umschlag_anfang.size() + kopf.size() + (raw_mime.size() + 2) / 3 * 4 + schluss.size() +
                  backend::umschlag_ende.size());
  anfrage.append(backend::umschlag_anfang).append(kopf);
  korbel_basis::base64::anhaengen(anfrage, raw_mime);
  anfrage.append(schluss).append(backend::umschlag_ende);
  kb::Absendefrage frage{melder};
  auto wurzel = backend::ruf_im_umschlag(*uebergang_, label_senden, std::move(anfrage), frage.rueckruf());
  // Kept back before its last byte left: the server cannot have carried it out.
  if (frage.zurueckgehalten) {
    return std::unexpected(
        Error::other(fmt::format("{}: Die Nachricht wurde vor dem Absenden zurückgehalten.", label_senden)));
  }
  // A request that went out but brought no clear answer may have been carried out all the same.
  if (!wurzel || wurzel->erster("CreateItemResponseMessage") == nullptr) {
    hinzufuegen(ungewiss_, client_token);
    if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  }
  auto ergebnis = ergebnis_oder_warten(*wurzel, "CreateItemResponseMessage", label_senden);
  if (ergebnis && std::holds_alternative<MutationResult::Applied>(ergebnis->wert)) {
    hinzufuegen(zugestellt_, client_token);
    entfernen(ungewiss_, client_token);
  }
  return ergebnis;
}

kb::Ergebnis<kb::Anhanginhalt> EwsBackend::attachment(const ki::ItemId&, std::string_view attachment_id) {
  auto wurzel = ruf(label_anhang, fmt::format("<m:GetAttachment><m:AttachmentIds><t:AttachmentId Id=\"{}\"/>"
                                              "</m:AttachmentIds></m:GetAttachment>",
                                              xml::geschuetzt(attachment_id)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  std::vector<const xml::Knoten*> meldungen;
  wurzel->suche_in("GetAttachmentResponseMessage", meldungen);
  if (meldungen.empty()) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label_anhang)));
  const xml::Knoten& meldung = *meldungen.front();
  if (ist_fehlermeldung(meldung)) return std::unexpected(fehler_aus(meldung, label_anhang));
  const xml::Knoten* inhalt = meldung.erster("Content");
  if (inhalt == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: Der Server hat keinen Inhalt geliefert.", label_anhang)));
  }
  std::string base64;
  for (char c : inhalt->text()) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') base64.push_back(c);
  }
  auto bytes = kodierung::b64_dekodieren(base64);
  if (!bytes) {
    return std::unexpected(Error::protocol(fmt::format("{}: Der Inhalt ist kein lesbares Base64.", label_anhang)));
  }
  kb::Anhanginhalt ergebnis;
  const xml::Knoten* typ = meldung.erster("ContentType");
  ergebnis.content_type = typ != nullptr && !typ->text().empty() ? typ->text() : "application/octet-stream";
  ergebnis.content.assign(bytes->begin(), bytes->end());
  return ergebnis;
}

}  // namespace korbel_ews::backend
