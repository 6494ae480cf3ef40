#include "ews/backend/soap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "basis/unicode.hpp"
#include "basis/zahl.hpp"
#include "core/wartezeit.hpp"

namespace korbel_ews::backend {

namespace {

namespace unicode = korbel_basis::unicode;
using korbel_core::backend::MutationResult;

constexpr std::string_view schluessel_label = "Schluessel holen (GetItem)";
constexpr std::string_view aendern_label = "Aendern (UpdateItem)";
constexpr std::size_t auszug_zeichen = 200;
constexpr std::uint64_t warten_ohne_angabe_s = 60;

std::string getrimmt(std::string_view s) { return std::string(unicode::trimmen(s)); }

std::string text_oder_leer(const xml::Knoten& k, std::string_view name) {
  xml::Wert t = k.text_von(name);
  return t == nullptr ? std::string() : std::string(*t);
}

// Decimal digits with an optional leading "+", fitting 64 bits; nothing else.
std::optional<std::uint64_t> millisekunden(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return korbel_basis::zahl::ziffern(text);
}

// The body's words joined by single blanks, at most `zeichen` characters of them, and whether more followed; reads
// no further than it needs, so that a long body costs nothing beyond its own bytes.
std::pair<std::string, bool> woerter_auszug(std::string_view rumpf, std::size_t zeichen) {
  std::string auszug;
  std::size_t anzahl = 0;
  bool luecke = false;
  for (std::size_t pos = 0; pos < rumpf.size();) {
    const auto s = unicode::naechster_skalar(rumpf, pos);
    if (unicode::ist_leerraum(s.wert)) {
      luecke = !auszug.empty();
    } else {
      if (luecke) {
        if (anzahl == zeichen) return {std::move(auszug), true};
        auszug += ' ';
        ++anzahl;
        luecke = false;
      }
      if (anzahl == zeichen) return {std::move(auszug), true};
      auszug.append(rumpf.substr(pos, s.laenge));
      ++anzahl;
    }
    pos += s.laenge;
  }
  return {std::move(auszug), false};
}

std::string ohne_soap_fehler(std::uint16_t status, std::string_view rumpf) {
  std::string erklaerung;
  if (status == 503) {
    erklaerung =
        "Der Dienst ist gerade nicht erreichbar. Ohne SOAP-Rumpf antwortet nicht Exchange selbst, sondern die "
        "Web-Ebene davor — der EWS-Anwendungspool am Server oder ein Verteiler, der den Server gerade aus dem "
        "Verkehr nimmt. An Postfach und Anmeldung liegt es dann nicht.";
  } else if (status >= 500 && status <= 599) {
    erklaerung = "Der Server meldet einen internen Fehler, schickt aber keinen SOAP-Fehler mit.";
  } else {
    erklaerung = "Der Server weist die Anfrage ab, schickt aber keinen SOAP-Fehler mit.";
  }
  const auto [auszug, mehr] = woerter_auszug(rumpf, auszug_zeichen);
  if (auszug.empty()) return fmt::format("{} Der Rumpf der Antwort war leer.", erklaerung);
  return fmt::format("{} Er antwortete: {}{}", erklaerung, auszug, mehr ? " …" : "");
}

// Whether the body ends with the envelope's closing tag: the reader takes a document cut off on its way as well.
bool ganzer_umschlag(std::string_view rumpf) {
  while (!rumpf.empty() &&
         (rumpf.back() == ' ' || rumpf.back() == '\t' || rumpf.back() == '\r' || rumpf.back() == '\n')) {
    rumpf.remove_suffix(1);
  }
  return rumpf.ends_with("Envelope>");
}

// The Exchange error code a SOAP fault names: in its detail, or as its fault code ("a:ErrorSchemaValidation").
std::optional<std::string> fehlercode(const xml::Knoten& fault, const xml::Knoten* detail) {
  if (detail != nullptr) {
    if (auto code = stelle_aus(*detail, "ResponseCode")) return code;
  }
  const xml::Knoten* code = fault.erster("faultcode");
  if (code == nullptr) return std::nullopt;
  std::string text = getrimmt(code->text());
  if (const auto doppelpunkt = text.find(':'); doppelpunkt != std::string::npos) text.erase(0, doppelpunkt + 1);
  if (!text.starts_with("Error") || text.size() == 5) return std::nullopt;
  return text;
}

std::string fehlermeldung_text(std::uint16_t status, std::string_view label, const std::string& rumpf) {
  std::string fehlertext;
  std::vector<std::string> teile;
  if (auto baum = xml::lesen(rumpf)) {
    if (const xml::Knoten* f = baum->erster("faultstring")) fehlertext = f->text();
    if (const xml::Knoten* detail = baum->erster("detail")) {
      if (auto verstoss = stelle_aus(*detail, "Violation")) {
        teile.push_back(std::move(*verstoss));
      } else if (xml::Wert nachricht = detail->text_von("Message")) {
        std::string n = getrimmt(*nachricht);
        if (!n.empty() && n != getrimmt(fehlertext)) teile.push_back(std::move(n));
      }
      auto zeile = stelle_aus(*detail, "LineNumber");
      auto spalte = stelle_aus(*detail, "LinePosition");
      if (zeile && spalte) teile.push_back(fmt::format("Zeile {}, Spalte {}", *zeile, *spalte));
    }
  }
  const std::string zusatz = teile.empty() ? std::string() : fmt::format(" — {}", fmt::join(teile, "; "));
  if (!getrimmt(fehlertext).empty() || !zusatz.empty()) return fmt::format("{}: {}{}", label, fehlertext, zusatz);
  return fmt::format("{}: {}", label, ohne_soap_fehler(status, rumpf));
}

}  // namespace

const std::string_view umschlag_anfang =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\""
    " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
    "<soap:Header><t:RequestServerVersion Version=\"Exchange2010_SP2\"/></soap:Header>"
    "<soap:Body>";
const std::string_view umschlag_ende = "</soap:Body></soap:Envelope>";

std::string umschlag(std::string_view rumpf) {
  std::string aus;
  aus.reserve(umschlag_anfang.size() + rumpf.size() + umschlag_ende.size());
  return aus.append(umschlag_anfang).append(rumpf).append(umschlag_ende);
}

// What `deuten` and `zu_viele_eintraege` say of an answer refused for its size.
constexpr std::string_view zu_gross_vorsatz = ": unlesbare Antwort (mehr als ";
constexpr std::string_view zu_lang_vorsatz = ": unlesbare Antwort (länger als ";
constexpr std::string_view zu_viele_text = ": mehr als 1.000 Einträge in einer Antwort";

Ergebnis<xml::Baum> ruf(transport::Uebergang& uebergang, std::string_view label, std::string rumpf) {
  return ruf_im_umschlag(uebergang, label, umschlag(rumpf));
}

namespace {

Ergebnis<xml::Baum> antwort_lesen(std::string_view label,
                                  std::expected<transport::HttpAntwort, transport::TransportFehler> antwort) {
  if (!antwort) {
    const transport::TransportFehler& f = antwort.error();
    if (f.art == transport::TransportFehler::Art::ZuGross) {
      return std::unexpected(Error::protocol(fmt::format("{}: unlesbare Antwort ({})", label, f.nachricht)));
    }
    std::string text = fmt::format("{}: {}", label, f.nachricht);
    if (f.art == transport::TransportFehler::Art::Anmeldung) return std::unexpected(Error::auth(std::move(text)));
    return std::unexpected(Error(korbel_core::error::Network{.text = std::move(text), .stillstand = f.stillstand}));
  }
  return deuten(label, antwort->status, std::move(antwort->rumpf), antwort->warten_s);
}

}  // namespace

Ergebnis<xml::Baum> ruf_im_umschlag(transport::Uebergang& uebergang, std::string_view label, std::string anfrage,
                                    const std::function<bool()>& vor_dem_absenden) {
  return antwort_lesen(label, vor_dem_absenden ? uebergang.rufen_gemeldet(std::move(anfrage), vor_dem_absenden)
                                               : uebergang.rufen(std::move(anfrage)));
}

Ergebnis<xml::Baum> ruf_gekuerzt(transport::Uebergang& uebergang, std::string_view label, std::string rumpf,
                                 const transport::Textgrenze& grenze) {
  return antwort_lesen(label, uebergang.rufen_gekuerzt(umschlag(rumpf), grenze));
}

std::uint64_t rueckzug_sekunden(const xml::Knoten& meldung) {
  std::vector<const xml::Knoten*> werte;
  meldung.suche_in("Value", werte);
  for (const xml::Knoten* w : werte) {
    xml::Wert name = w->attr("Name");
    if (name == nullptr || *name != "BackOffMilliseconds") continue;
    const auto ms = millisekunden(w->text());
    if (!ms) return warten_ohne_angabe_s;
    return korbel_core::error::wartezeit_begrenzt(*ms / 1000 + (*ms % 1000 != 0 ? 1 : 0));
  }
  return warten_ohne_angabe_s;
}

Ergebnis<xml::Baum> deuten(std::string_view label, std::uint16_t status, std::string rumpf,
                           std::optional<std::uint64_t> warten_s) {
  if (status == 200) {
    auto baum = xml::lesen(std::move(rumpf));
    if (!baum) return std::unexpected(Error::protocol(fmt::format("{}: unlesbare Antwort ({})", label, baum.error())));
    return std::move(*baum);
  }
  if (status == 401 || status == 403) {
    return std::unexpected(Error::auth(fmt::format("{}: {} — Der Server lehnt die Anmeldung ab.", label, status)));
  }
  // Too many requests, whoever says so (Exchange, a proxy before it): the pause it asks for, whatever its body.
  if (status == 429) return std::unexpected(Error::rate_limited(warten_s.value_or(warten_ohne_angabe_s)));
  // A fault that throttles the whole request names the server's code and its back-off in the detail.
  if (auto baum = xml::lesen(rumpf)) {
    const xml::Knoten* detail = baum->erster("detail");
    if (detail != nullptr && stelle_aus(*detail, "ResponseCode") == "ErrorServerBusy") {
      return std::unexpected(Error::rate_limited(rueckzug_sekunden(*detail)));
    }
    // Exchange sends its refusals of a request (a schema it fails, a version it does not speak) as HTTP 500 with a
    // whole SOAP fault naming the error's code. That is the server's clear answer that it did not do it, as a
    // response code in a 200 is, and not a lost answer: only a 500 without such a fault (empty, a page, cut off)
    // leaves open whether the server carried the request out.
    // Its own internal failure (ErrorInternalServerError, …Transient…) is no refusal: it may have failed half way.
    const auto code = status == 500 && ganzer_umschlag(rumpf) && baum->erster("Fault") != nullptr
                          ? fehlercode(*baum, detail)
                          : std::nullopt;
    if (code && !code->starts_with("ErrorInternalServer")) {
      return std::unexpected(Error::server(200, fehlermeldung_text(status, label, rumpf)));
    }
  }
  return std::unexpected(Error::server(status, fehlermeldung_text(status, label, rumpf)));
}

std::optional<std::string> stelle_aus(const xml::Knoten& detail, std::string_view name) {
  if (const xml::Knoten* e = detail.erster(name)) {
    std::string t = getrimmt(e->text());
    if (!t.empty()) return t;
  }
  std::vector<const xml::Knoten*> werte;
  detail.suche_in("Value", werte);
  for (const xml::Knoten* w : werte) {
    xml::Wert n = w->attr("Name");
    if (n == nullptr || *n != name) continue;
    std::string t = getrimmt(w->text());
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

std::optional<Error> zu_viele_eintraege(std::span<const xml::Knoten* const> meldungen, std::string_view label) {
  std::size_t items = 0;
  for (const xml::Knoten* meldung : meldungen) {
    if (const xml::Knoten* liste = meldung->kind("Items")) items += liste->kinder().size();
  }
  if (items <= antwort_eintraege_grenze) return std::nullopt;
  return Error::protocol(fmt::format("{}{}", label, zu_viele_text));
}

bool zu_gross(const Error& fehler) {
  if (!fehler.ist<korbel_core::error::Protocol>()) return false;
  const std::string text = fehler.text();
  return text.find(zu_gross_vorsatz) != std::string::npos || text.find(zu_lang_vorsatz) != std::string::npos ||
         text.ends_with(zu_viele_text);
}

bool gestockt(const Error& fehler) {
  const auto* netz = fehler.als<korbel_core::error::Network>();
  return netz != nullptr && netz->stillstand;
}

bool kleiner_erfragen(const Error& fehler) { return zu_gross(fehler) || gestockt(fehler); }

bool ist_fehlermeldung(const xml::Knoten& meldung) {
  xml::Wert klasse = meldung.attr("ResponseClass");
  return klasse != nullptr && *klasse == "Error";
}

Error fehler_aus(const xml::Knoten& meldung, std::string_view label, std::string_view kontext) {
  const std::string code = text_oder_leer(meldung, "ResponseCode");
  const std::string servertext = text_oder_leer(meldung, "MessageText");
  if (code == "ErrorServerBusy") return Error::rate_limited(rueckzug_sekunden(meldung));
  // A date deleted from its series, or one the series never had, does not exist either.
  if (code == "ErrorItemNotFound" || code == "ErrorFolderNotFound" ||
      code == "ErrorCalendarOccurrenceIsDeletedFromRecurrence" ||
      code == "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange") {
    return Error::not_found(fmt::format("{}: {}", label, code));
  }
  if (code == "ErrorAccessDenied") {
    return Error::server(
        200, fmt::format("{}: Der Server verweigert den Zugriff auf {}. Fehlt der Vollzugriff?", label, kontext));
  }
  if (code == "ErrorSendAsDenied") {
    return Error::server(
        200,
        fmt::format("{}: Senden im Namen von {} ist nicht erlaubt (das Recht 'Senden als' fehlt).", label, kontext));
  }
  if (code == "ErrorNonExistentMailbox") {
    return Error::server(200, fmt::format("{}: Unter {} kennt der Server kein Postfach.", label, kontext));
  }
  if (code == "ErrorCalendarViewRangeTooBig") {
    return Error::protocol(fmt::format(
        "{}: Das Zeitfenster ist dem Server zu gross. Exchange löst höchstens zwei Jahre auf einmal auf.", label));
  }
  const std::uint16_t status =
      (code == "ErrorMailboxStoreUnavailable" || code == "ErrorInternalServerTransientError") ? 503 : 200;
  return Error::server(status, fmt::format("{}: {} — {}", label, code, servertext));
}

MutationResult ergebnis_aus(const xml::Knoten& knoten, std::string_view meldungsname, std::string_view label,
                            std::string_view adresse) {
  const xml::Knoten* meldung = knoten.erster(meldungsname);
  if (meldung == nullptr) {
    return MutationResult{MutationResult::Failed{fmt::format("{}: keine Antwortmeldung", label), false}};
  }
  if (ist_fehlermeldung(*meldung)) {
    const Error fehler = fehler_aus(*meldung, label, adresse);
    return MutationResult{MutationResult::Failed{fehler.text(), fehler.ist_voruebergehend()}};
  }
  std::optional<std::string> neue_id;
  if (const xml::Knoten* id = meldung->erster("ItemId")) {
    if (xml::Wert wert = id->attr("Id")) neue_id = *wert;
  }
  return MutationResult{MutationResult::Applied{std::move(neue_id)}};
}

Ergebnis<MutationResult> ergebnis_oder_warten(const xml::Knoten& knoten, std::string_view meldungsname,
                                              std::string_view label, std::string_view adresse) {
  if (const xml::Knoten* meldung = knoten.erster(meldungsname); meldung != nullptr && ist_fehlermeldung(*meldung)) {
    Error fehler = fehler_aus(*meldung, label, adresse);
    if (fehler.nicht_erreicht()) return std::unexpected(std::move(fehler));
  }
  return ergebnis_aus(knoten, meldungsname, label, adresse);
}

std::string antwortcode(const xml::Knoten& meldung) { return getrimmt(text_oder_leer(meldung, "ResponseCode")); }

Elementbefund elementbefund(const xml::Knoten& meldung) {
  static constexpr std::string_view weg[] = {"ErrorItemNotFound", "ErrorInvalidIdMalformed",
                                             "ErrorCalendarOccurrenceIsDeletedFromRecurrence",
                                             "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange"};
  static constexpr std::string_view unlesbar[] = {"ErrorItemCorrupt",
                                                  "ErrorCorruptData",
                                                  "ErrorMimeContentConversionFailed",
                                                  "ErrorContentConversionFailed",
                                                  "ErrorUnsupportedMimeConversion",
                                                  "ErrorUnsupportedTypeForConversion",
                                                  "ErrorItemPropertyRequestFailed"};
  static constexpr std::string_view gross[] = {"ErrorMessageSizeExceeded", "ErrorDataSizeLimitExceeded"};
  // The server's or the mailbox's own conditions, which every item meets alike and which pass: the caller keeps its
  // place. An item failing for anything not listed stands in as its id, so that it cannot hold up its folder.
  static constexpr std::string_view voruebergehend[] = {"ErrorServerBusy",
                                                        "ErrorMailboxStoreUnavailable",
                                                        "ErrorInternalServerTransientError",
                                                        "ErrorTimeoutExpired",
                                                        "ErrorTooManyObjectsOpened",
                                                        "ErrorExceededConnectionCount",
                                                        "ErrorConnectionFailed",
                                                        "ErrorMailboxMoveInProgress",
                                                        "ErrorQuotaExceeded",
                                                        "ErrorMailboxLogonFailed",
                                                        "ErrorAccountDisabled",
                                                        "ErrorPasswordExpired",
                                                        "ErrorPasswordChangeRequired",
                                                        "ErrorImpersonateUserDenied",
                                                        "ErrorImpersonationDenied",
                                                        "ErrorImpersonationFailed",
                                                        "ErrorNonExistentMailbox",
                                                        "ErrorInvalidLicense"};
  const std::string code = antwortcode(meldung);
  const auto unter = [&](const auto& liste) { return std::ranges::find(liste, code) != std::ranges::end(liste); };
  if (unter(weg)) return Elementbefund::weg;
  if (unter(unlesbar)) return Elementbefund::inhalt_unlesbar;
  if (unter(gross)) return Elementbefund::zu_gross;
  if (code == "ErrorAccessDenied") return Elementbefund::verweigert;
  if (code == "ErrorBatchProcessingStopped") return Elementbefund::angehalten;
  if (unter(voruebergehend)) return Elementbefund::voruebergehend;
  return Elementbefund::sonst;
}

Ergebnis<Meldungsnahme> meldung_nehmen(const xml::Knoten& meldung, std::string_view label, std::string_view adresse) {
  const std::string code = antwortcode(meldung);
  // Exchange marks the items after the one that stopped a batch as warnings without their item.
  if (code == "ErrorBatchProcessingStopped" &&
      (ist_fehlermeldung(meldung) || !meldung.kind("Items") || meldung.kind("Items")->kinder().empty())) {
    return Meldungsnahme::angehalten;
  }
  if (!ist_fehlermeldung(meldung)) return Meldungsnahme::nehmen;
  // Only the server's word that the item does not exist makes it gone; a damaged one still exists.
  static constexpr std::string_view weg[] = {"ErrorItemNotFound", "ErrorCalendarOccurrenceIsDeletedFromRecurrence",
                                             "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange"};
  if (std::ranges::find(weg, code) != std::ranges::end(weg)) return Meldungsnahme::weg;
  // The server asks to wait, or cannot serve this user at all: every further question would meet the same.
  static constexpr std::string_view fuer_alle[] = {"ErrorServerBusy",
                                                   "ErrorTooManyObjectsOpened",
                                                   "ErrorExceededConnectionCount",
                                                   "ErrorMailboxLogonFailed",
                                                   "ErrorAccountDisabled",
                                                   "ErrorPasswordExpired",
                                                   "ErrorPasswordChangeRequired",
                                                   "ErrorImpersonateUserDenied",
                                                   "ErrorImpersonationDenied",
                                                   "ErrorImpersonationFailed",
                                                   "ErrorNonExistentMailbox",
                                                   "ErrorInvalidLicense"};
  if (std::ranges::find(fuer_alle, code) != std::ranges::end(fuer_alle)) {
    return std::unexpected(fehler_aus(meldung, label, adresse));
  }
  if (elementbefund(meldung) == Elementbefund::voruebergehend) return Meldungsnahme::spaeter;
  return Meldungsnahme::unlesbar;
}

Ergebnis<std::optional<std::string>> frischer_schluessel(transport::Uebergang& uebergang, std::string_view item_id) {
  auto wurzel = ruf(uebergang, schluessel_label,
                    fmt::format("<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
                                "<m:ItemIds><t:ItemId Id=\"{}\"/></m:ItemIds></m:GetItem>",
                                xml::geschuetzt(item_id)));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("GetItemResponseMessage");
  if (meldung == nullptr) {
    return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", schluessel_label)));
  }
  // Whatever the code, an item whose key cannot be read counts as gone; unless the server asks to wait, which
  // judged nothing.
  if (ist_fehlermeldung(*meldung)) {
    Error fehler = fehler_aus(*meldung, schluessel_label, {});
    if (fehler.nicht_erreicht()) return std::unexpected(std::move(fehler));
    return std::optional<std::string>();
  }
  const xml::Knoten* id = meldung->erster("ItemId");
  if (id == nullptr) return std::optional<std::string>();
  xml::Wert schluessel = id->attr("ChangeKey");
  if (schluessel == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(*schluessel);
}

Ergebnis<MutationResult> aendern(transport::Uebergang& uebergang, std::string_view adresse, std::string_view item_id,
                                 std::string_view updates) {
  auto schluessel = frischer_schluessel(uebergang, item_id);
  if (!schluessel) return std::unexpected(std::move(schluessel.error()));
  if (!*schluessel) {
    return MutationResult{
        MutationResult::Failed{fmt::format("{} ist beim Server nicht (mehr) bekannt.", item_id), false}};
  }
  // AlwaysOverwrite applies the change even when the item changed since the key was read.
  auto wurzel = ruf(uebergang, aendern_label,
                    fmt::format("<m:UpdateItem ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\">"
                                "<m:ItemChanges><t:ItemChange><t:ItemId Id=\"{}\" ChangeKey=\"{}\"/>"
                                "<t:Updates>{}</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>",
                                xml::geschuetzt(item_id), xml::geschuetzt(**schluessel), updates));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  return ergebnis_oder_warten(*wurzel, "UpdateItemResponseMessage", aendern_label, adresse);
}

Ergebnis<xml::Baum> blaettern(transport::Uebergang& uebergang, std::string_view adresse, std::string_view label,
                              std::string rumpf) {
  auto wurzel = ruf(uebergang, label, std::move(rumpf));
  if (!wurzel) return std::unexpected(std::move(wurzel.error()));
  const xml::Knoten* meldung = wurzel->erster("FindItemResponseMessage");
  if (meldung == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: keine Antwortmeldung", label)));
  if (ist_fehlermeldung(*meldung)) return std::unexpected(fehler_aus(*meldung, label, adresse));
  const xml::Knoten* ordner = meldung->kind("RootFolder");
  if (ordner == nullptr) return std::unexpected(Error::protocol(fmt::format("{}: kein RootFolder", label)));
  return wurzel->teil(*ordner);
}

}  // namespace korbel_ews::backend
