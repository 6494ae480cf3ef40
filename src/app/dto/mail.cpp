#include "app/dto/mail.hpp"

#include <nlohmann/json.hpp>

#include "app/dto/schreibhilfe.hpp"
#include "basis/json/struktur.hpp"

namespace korbel_app::dto {

namespace {

using schreibhilfe::als_wert;
using schreibhilfe::optional_text;
using schreibhilfe::optional_zahl;
using schreibhilfe::texte;

constexpr auto kEntwurfVermerk = json::struktur<EntwurfVermerkDto>("struct EntwurfVermerkDto",  //
                                                                   json::feld("betreff", &EntwurfVermerkDto::betreff),
                                                                   json::feld("text", &EntwurfVermerkDto::text),
                                                                   json::feld("wannMs", &EntwurfVermerkDto::wannMs));

constexpr auto kAssist = json::struktur<AssistDto>(
    "struct AssistDto",  //
    json::feld("priority", &AssistDto::priority), json::feld("bullets", &AssistDto::bullets),
    json::feld("needsReply", &AssistDto::needsReply), json::feld("model", &AssistDto::model),
    json::feld("uebergangen", &AssistDto::uebergangen), json::feld_vorgabe("ausAblage", &AssistDto::ausAblage));

// The sixteen keys a message row and a message detail share.
void message_felder(json::Schreiber& s, const MessageDto& d) {
  s.schluessel("id").text(d.id);
  s.schluessel("folder").text(d.folder);
  s.schluessel("thread").text(d.thread);
  s.schluessel("fromLabel").text(d.fromLabel);
  s.schluessel("fromEmail").text(d.fromEmail);
  s.schluessel("initials").text(d.initials);
  s.schluessel("an").text(d.an);
  s.schluessel("subject").text(d.subject);
  s.schluessel("preview").text(d.preview);
  s.schluessel("receivedAt").zahl(d.receivedAt);
  s.schluessel("isRead").wahr(d.isRead);
  s.schluessel("isFlagged").wahr(d.isFlagged);
  s.schluessel("hasAttachments").wahr(d.hasAttachments);
  s.schluessel("antwort").text(d.antwort);
  s.schluessel("anlass");
  if (d.anlass) {
    json_schreiben(s, *d.anlass);
  } else {
    s.null();
  }
  s.schluessel("kategorien");
  texte(s, d.kategorien);
  // Only on a message whose move made here waits for the server: every other row stays as it always was.
  if (d.ausstehend) s.schluessel("ausstehend").wahr(true);
}

}  // namespace

void json_schreiben(json::Schreiber& s, const AnlassDto& d) {
  s.objekt();
  s.schluessel("art").text(d.art);
  s.schluessel("start");
  optional_zahl(s, d.start);
  s.schluessel("ende");
  optional_zahl(s, d.ende);
  s.schluessel("ort");
  optional_text(s, d.ort);
  s.schluessel("einladung");
  optional_text(s, d.einladung);
  s.schluessel("zusage");
  optional_text(s, d.zusage);
  s.schluessel("beantwortbar").wahr(d.beantwortbar);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const MessageDto& d) {
  s.objekt();
  message_felder(s, d);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const MessageDetailDto& d) {
  s.objekt();
  message_felder(s, d);
  s.schluessel("body");
  texte(s, d.body);
  s.schluessel("html");
  optional_text(s, d.html);
  s.schluessel("anListe");
  json_schreiben(s, d.anListe);
  s.schluessel("ccListe");
  json_schreiben(s, d.ccListe);
  s.schluessel("anhaenge");
  json_schreiben(s, d.anhaenge);
  s.schluessel("hinweis");
  optional_text(s, d.hinweis);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AnhangDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("name").text(d.name);
  s.schluessel("groesse").zahl(d.groesse);
  s.schluessel("art").text(d.art);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AdresseDto& d) {
  s.objekt();
  s.schluessel("name");
  optional_text(s, d.name);
  s.schluessel("email").text(d.email);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const FolderDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("name").text(d.name);
  s.schluessel("konto").text(d.konto);
  s.schluessel("parent");
  optional_text(s, d.parent);
  s.schluessel("role").text(d.role);
  s.schluessel("total").zahl(d.total);
  s.schluessel("unread").zahl(d.unread);
  s.schluessel("onlineTotal").zahl(d.onlineTotal);
  s.schluessel("onlineUnread").zahl(d.onlineUnread);
  s.schluessel("favorit").wahr(d.favorit);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const KontoDto& d) {
  s.objekt();
  s.schluessel("adresse").text(d.adresse);
  s.schluessel("name").text(d.name);
  s.schluessel("ordner").zahl(d.ordner);
  s.schluessel("nachrichten").zahl(d.nachrichten);
  s.schluessel("verbunden").wahr(d.verbunden);
  s.schluessel("protokoll").text(d.protokoll);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const MeldungKontoDto& d) {
  s.objekt();
  s.schluessel("adresse").text(d.adresse);
  s.schluessel("name").text(d.name);
  s.schluessel("an").wahr(d.an);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const VerlustDto& d) {
  s.objekt();
  s.schluessel("konto").text(d.konto);
  s.schluessel("notizen").zahl(d.notizen);
  s.schluessel("aufgaben").zahl(d.aufgaben);
  s.schluessel("notizenBeimAnbieter").wahr(d.notizenBeimAnbieter);
  s.schluessel("aufgabenBeimAnbieter").wahr(d.aufgabenBeimAnbieter);
  s.schluessel("ungespeichert").zahl(d.ungespeichert);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const KategorieDto& d) {
  s.objekt();
  s.schluessel("name").text(d.name);
  s.schluessel("farbe").text(d.farbe);
  s.schluessel("gewaehlt").wahr(d.gewaehlt);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const PostausgangDto& d) {
  s.objekt();
  s.schluessel("marke").text(d.marke);
  s.schluessel("text").text(d.text);
  s.schluessel("betreff").text(d.betreff);
  s.schluessel("an").text(d.an);
  s.schluessel("versuche").zahl(d.versuche);
  s.schluessel("fehler");
  optional_text(s, d.fehler);
  s.schluessel("haengt").wahr(d.haengt);
  s.schluessel("eingereihtMs").zahl(d.eingereihtMs);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const EntwurfVermerkDto& d) {
  s.objekt();
  s.schluessel("betreff").text(d.betreff);
  s.schluessel("text").text(d.text);
  s.schluessel("wannMs").zahl(d.wannMs);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AntwortTrefferDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("folder").text(d.folder);
  s.schluessel("folderName").text(d.folderName);
  s.schluessel("subject").text(d.subject);
  s.schluessel("an").text(d.an);
  s.schluessel("receivedAt").zahl(d.receivedAt);
  s.schluessel("woher").text(d.woher);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AntwortSucheDto& d) {
  s.objekt();
  s.schluessel("treffer");
  json_schreiben(s, d.treffer);
  s.schluessel("hinweis").text(d.hinweis);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SuchtrefferDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("konto").text(d.konto);
  s.schluessel("ordner").text(d.ordner);
  s.schluessel("ordnerName").text(d.ordnerName);
  s.schluessel("subject").text(d.subject);
  s.schluessel("fromLabel").text(d.fromLabel);
  s.schluessel("receivedAt").zahl(d.receivedAt);
  s.schluessel("gelesen").wahr(d.gelesen);
  s.schluessel("ausschnitt").text(d.ausschnitt);
  s.schluessel("quelle").text(d.quelle);
  s.schluessel("hatAnhang").wahr(d.hatAnhang);
  s.schluessel("anlass");
  if (d.anlass) {
    json_schreiben(s, *d.anlass);
  } else {
    s.null();
  }
  if (d.ausstehend) s.schluessel("ausstehend").wahr(true);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SuchergebnisDto& d) {
  s.objekt();
  s.schluessel("treffer");
  json_schreiben(s, d.treffer);
  s.schluessel("gesamt").zahl(d.gesamt);
  s.schluessel("bedeutung").text(d.bedeutung);
  s.schluessel("klage").text(d.klage);
  s.schluessel("aufbauOffen").zahl(d.aufbauOffen);
  s.schluessel("bereich").text(d.bereich);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const UebernahmeAnhangDto& d) {
  s.objekt();
  s.schluessel("anhang").text(d.anhang);
  s.schluessel("name").text(d.name);
  s.schluessel("groesse").zahl(d.groesse);
  s.schluessel("art").text(d.art);
  s.schluessel("zustand").text(d.zustand);
  s.schluessel("klage").text(d.klage);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const UebernahmeStandDto& d) {
  s.objekt();
  s.schluessel("marke").text(d.marke);
  s.schluessel("anhaenge");
  json_schreiben(s, d.anhaenge);
  s.schluessel("laeuft").wahr(d.laeuft);
  s.schluessel("sendbar").wahr(d.sendbar);
  s.schluessel("klage").text(d.klage);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const StatusDto& d) {
  s.objekt();
  s.schluessel("account").text(d.account);
  s.schluessel("messageCount").zahl(d.messageCount);
  s.schluessel("embedBacklog").zahl(d.embedBacklog);
  s.schluessel("volltextOffen").zahl(d.volltextOffen);
  s.schluessel("indexedDocuments").zahl(d.indexedDocuments);
  s.schluessel("indexedVectors").zahl(d.indexedVectors);
  s.schluessel("semanticReady").wahr(d.semanticReady);
  s.schluessel("storage").text(d.storage);
  s.schluessel("vectorStart").text(d.vectorStart);
  s.schluessel("encrypted").wahr(d.encrypted);
  s.schluessel("storageGrund");
  optional_text(s, d.storageGrund);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SyncResultDto& d) {
  s.objekt();
  s.schluessel("upserted").zahl(d.upserted);
  s.schluessel("deleted").zahl(d.deleted);
  s.schluessel("embedded").zahl(d.embedded);
  s.schluessel("embedBacklog").zahl(d.embedBacklog);
  s.schluessel("restored").zahl(d.restored);
  s.schluessel("versandt").zahl(d.versandt);
  s.schluessel("haengtImPostausgang").zahl(d.haengtImPostausgang);
  s.schluessel("teilFehler");
  optional_text(s, d.teilFehler);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const FortschrittDto& d) {
  s.objekt();
  s.schluessel("laeuft").wahr(d.laeuft);
  s.schluessel("ordner").text(d.ordner);
  s.schluessel("ordnerFertig").zahl(d.ordnerFertig);
  s.schluessel("ordnerGesamt").zahl(d.ordnerGesamt);
  s.schluessel("geholt").zahl(d.geholt);
  s.schluessel("erwartet").zahl(d.erwartet);
  s.schluessel("dauerMs").zahl(d.dauerMs);
  s.schluessel("restMs");
  optional_zahl(s, d.restMs);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const ZubehoerDto& d) {
  s.objekt();
  s.schluessel("kontakte").zahl(d.kontakte);
  s.schluessel("termine").zahl(d.termine);
  s.schluessel("aufgaben").zahl(d.aufgaben);
  s.schluessel("notizen").zahl(d.notizen);
  s.schluessel("adressenVerworfen").zahl(d.adressenVerworfen);
  s.schluessel("klagen");
  texte(s, d.klagen);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const VerbrauchZeileDto& d) {
  s.objekt();
  s.schluessel("konto").text(d.konto);
  s.schluessel("anlass").text(d.anlass);
  s.schluessel("eingabeToken").zahl(d.eingabeToken);
  s.schluessel("ausgabeToken").zahl(d.ausgabeToken);
  s.schluessel("aufrufe").zahl(d.aufrufe);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const VerbrauchDto& d) {
  s.objekt();
  s.schluessel("eingabeToken").zahl(d.eingabeToken);
  s.schluessel("ausgabeToken").zahl(d.ausgabeToken);
  s.schluessel("aufrufe").zahl(d.aufrufe);
  s.schluessel("zeilen");
  json_schreiben(s, d.zeilen);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AssistDto& d) {
  s.objekt();
  s.schluessel("priority").text(d.priority);
  s.schluessel("bullets");
  texte(s, d.bullets);
  s.schluessel("needsReply").wahr(d.needsReply);
  s.schluessel("model").text(d.model);
  s.schluessel("uebergangen");
  optional_text(s, d.uebergangen);
  s.schluessel("ausAblage").wahr(d.ausAblage);
  s.ende();
}

nlohmann::ordered_json json_wert(const FolderDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const MessageDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const MessageDetailDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const PostausgangDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const SuchergebnisDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const KontoDto& d) { return als_wert(d); }

json::Ergebnis<void> json_lesen(json::Leser& l, EntwurfVermerkDto& ziel) { return kEntwurfVermerk.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, AssistDto& ziel) { return kAssist.lesen_in(l, ziel); }

}  // namespace korbel_app::dto
