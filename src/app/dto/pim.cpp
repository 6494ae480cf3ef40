#include "app/dto/pim.hpp"

#include <nlohmann/json.hpp>

#include "app/dto/schreibhilfe.hpp"
#include "basis/json/struktur.hpp"
#include "core/model_json.hpp"

namespace korbel_app::dto {

namespace {

using schreibhilfe::als_wert;
using schreibhilfe::optional_text;
using schreibhilfe::optional_zahl;
using schreibhilfe::texte;

constexpr auto kAbwesenheit = json::struktur<AbwesenheitDto>(
    "struct AbwesenheitDto",  //
    json::feld("stand", &AbwesenheitDto::stand), json::feld("vonMs", &AbwesenheitDto::vonMs),
    json::feld("bisMs", &AbwesenheitDto::bisMs), json::feld("innen", &AbwesenheitDto::innen),
    json::feld("aussen", &AbwesenheitDto::aussen), json::feld("aussenkreis", &AbwesenheitDto::aussenkreis));

constexpr auto kSignatur = json::struktur<SignaturDto>(
    "struct SignaturDto",  //
    json::feld("name", &SignaturDto::name), json::feld("html", &SignaturDto::html),
    json::feld("konto", &SignaturDto::konto), json::feld_vorgabe("standard", &SignaturDto::standard),
    json::feld_vorgabe("standardAntwort", &SignaturDto::standardAntwort));

using A = SignaturAngabenDto;
constexpr auto kSignaturAngaben = json::struktur<A>(
    "struct SignaturAngabenDto",  //
    json::feld_vorgabe("name", &A::name), json::feld_vorgabe("rolle", &A::rolle),
    json::feld_vorgabe("firma", &A::firma), json::feld_vorgabe("email", &A::email),
    json::feld_vorgabe("telefon", &A::telefon), json::feld_vorgabe("mobil", &A::mobil),
    json::feld_vorgabe("webseite", &A::webseite), json::feld_vorgabe("strasse", &A::strasse),
    json::feld_vorgabe("plz", &A::plz), json::feld_vorgabe("ort", &A::ort), json::feld_vorgabe("pflicht", &A::pflicht),
    json::feld_vorgabe("sitz", &A::sitz), json::feld_vorgabe("gericht", &A::gericht),
    json::feld_vorgabe("hrnummer", &A::hrnummer), json::feld_vorgabe("geschaeftsfuehrer", &A::geschaeftsfuehrer),
    json::feld_vorgabe("aufsichtsrat", &A::aufsichtsrat), json::feld_vorgabe("ustid", &A::ustid),
    json::feld_vorgabe("farbe", &A::farbe), json::feld_vorgabe("logo", &A::logo),
    json::feld_vorgabe("logoHoehe", &A::logoHoehe), json::feld_vorgabe("logoBreiteNatur", &A::logoBreiteNatur),
    json::feld_vorgabe("logoHoeheNatur", &A::logoHoeheNatur));

}  // namespace

void json_schreiben(json::Schreiber& s, const TerminDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("konto").text(d.konto);
  s.schluessel("titel").text(d.titel);
  s.schluessel("beginnMs").zahl(d.beginnMs);
  s.schluessel("endeMs").zahl(d.endeMs);
  s.schluessel("ganztaegig").wahr(d.ganztaegig);
  s.schluessel("ort");
  optional_text(s, d.ort);
  s.schluessel("nachricht");
  optional_text(s, d.nachricht);
  s.schluessel("organisator");
  optional_text(s, d.organisator);
  s.schluessel("teilnehmer");
  texte(s, d.teilnehmer);
  s.schluessel("serie").wahr(d.serie);
  s.schluessel("serienMaster");
  optional_text(s, d.serienMaster);
  s.schluessel("wiederholung");
  optional_text(s, d.wiederholung);
  s.schluessel("hinweis");
  optional_text(s, d.hinweis);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const KontaktDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("konto").text(d.konto);
  s.schluessel("ordner").text(d.ordner);
  s.schluessel("name").text(d.name);
  s.schluessel("adressen");
  texte(s, d.adressen);
  s.schluessel("telefone");
  texte(s, d.telefone);
  s.schluessel("firma");
  optional_text(s, d.firma);
  s.schluessel("anschrift");
  if (d.anschrift) {
    korbel_core::model::json_schreiben(s, *d.anschrift);
  } else {
    s.null();
  }
  s.schluessel("anrede").text(d.anrede);
  s.schluessel("anredeGesetzt").wahr(d.anredeGesetzt);
  s.schluessel("binIch").wahr(d.binIch);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const KontaktordnerDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("konto").text(d.konto);
  s.schluessel("name").text(d.name);
  s.schluessel("standard").wahr(d.standard);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SammelordnerDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("konto").text(d.konto);
  s.schluessel("name").text(d.name);
  s.schluessel("standard").wahr(d.standard);
  s.schluessel("anzahl").zahl(d.anzahl);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AufgabeDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("titel").text(d.titel);
  s.schluessel("faelligMs");
  optional_zahl(s, d.faelligMs);
  s.schluessel("erledigt").wahr(d.erledigt);
  s.schluessel("quelle");
  optional_text(s, d.quelle);
  s.schluessel("ordner").text(d.ordner);
  s.schluessel("nurHier").wahr(d.nurHier);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const NotizDto& d) {
  s.objekt();
  s.schluessel("id").text(d.id);
  s.schluessel("titel").text(d.titel);
  s.schluessel("text").text(d.text);
  s.schluessel("html").text(d.html);
  s.schluessel("erstelltMs").zahl(d.erstelltMs);
  s.schluessel("geaendertMs").zahl(d.geaendertMs);
  s.schluessel("ordner").text(d.ordner);
  s.schluessel("nurHier").wahr(d.nurHier);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const NotizWegDto& d) {
  s.objekt();
  s.schluessel("weg").wahr(d.weg);
  s.schluessel("hinweis");
  optional_text(s, d.hinweis);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const KontaktUebernahmeDto& d) {
  s.objekt();
  s.schluessel("angelegt").wahr(d.angelegt);
  s.schluessel("kontakt");
  json_schreiben(s, d.kontakt);
  s.schluessel("ergaenzt");
  texte(s, d.ergaenzt);
  s.schluessel("uebergangen");
  texte(s, d.uebergangen);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const AbwesenheitDto& d) {
  s.objekt();
  s.schluessel("stand").text(d.stand);
  s.schluessel("vonMs");
  optional_zahl(s, d.vonMs);
  s.schluessel("bisMs");
  optional_zahl(s, d.bisMs);
  s.schluessel("innen").text(d.innen);
  s.schluessel("aussen").text(d.aussen);
  s.schluessel("aussenkreis").text(d.aussenkreis);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const BestandDto& d) {
  s.objekt();
  s.schluessel("kontakte").zahl(d.kontakte);
  s.schluessel("termine").zahl(d.termine);
  s.schluessel("aufgabenOffen").zahl(d.aufgabenOffen);
  s.schluessel("aufgabenUeberfaellig").zahl(d.aufgabenUeberfaellig);
  s.schluessel("notizen").zahl(d.notizen);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SignaturDto& d) {
  s.objekt();
  s.schluessel("name").text(d.name);
  s.schluessel("html").text(d.html);
  s.schluessel("konto");
  optional_text(s, d.konto);
  s.schluessel("standard").wahr(d.standard);
  s.schluessel("standardAntwort").wahr(d.standardAntwort);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SignaturAngabenDto& d) {
  s.objekt();
  s.schluessel("name").text(d.name);
  s.schluessel("rolle").text(d.rolle);
  s.schluessel("firma").text(d.firma);
  s.schluessel("email").text(d.email);
  s.schluessel("telefon").text(d.telefon);
  s.schluessel("mobil").text(d.mobil);
  s.schluessel("webseite").text(d.webseite);
  s.schluessel("strasse").text(d.strasse);
  s.schluessel("plz").text(d.plz);
  s.schluessel("ort").text(d.ort);
  s.schluessel("pflicht").wahr(d.pflicht);
  s.schluessel("sitz").text(d.sitz);
  s.schluessel("gericht").text(d.gericht);
  s.schluessel("hrnummer").text(d.hrnummer);
  s.schluessel("geschaeftsfuehrer").text(d.geschaeftsfuehrer);
  s.schluessel("aufsichtsrat").text(d.aufsichtsrat);
  s.schluessel("ustid").text(d.ustid);
  s.schluessel("farbe").text(d.farbe);
  s.schluessel("logo").text(d.logo);
  s.schluessel("logoHoehe").zahl(d.logoHoehe);
  s.schluessel("logoBreiteNatur").zahl(d.logoBreiteNatur);
  s.schluessel("logoHoeheNatur").zahl(d.logoHoeheNatur);
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SignaturFeldDto& d) {
  s.objekt();
  s.schluessel("schluessel").text(d.schluessel);
  s.schluessel("wert").text(d.wert);
  s.schluessel("vorhanden").text(d.vorhanden);
  s.schluessel("lage").text(feldlage_text(d.lage));
  s.ende();
}

void json_schreiben(json::Schreiber& s, const SignaturAbgleichDto& d) {
  s.objekt();
  s.schluessel("kontakt");
  if (d.kontakt) {
    json_schreiben(s, *d.kontakt);
  } else {
    s.null();
  }
  s.schluessel("felder");
  json_schreiben(s, d.felder);
  s.ende();
}

nlohmann::ordered_json json_wert(const TerminDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const KontaktDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const KontaktordnerDto& d) { return als_wert(d); }
nlohmann::ordered_json json_wert(const SammelordnerDto& d) { return als_wert(d); }

json::Ergebnis<void> json_lesen(json::Leser& l, AbwesenheitDto& ziel) { return kAbwesenheit.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, SignaturDto& ziel) { return kSignatur.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, SignaturAngabenDto& ziel) { return kSignaturAngaben.lesen_in(l, ziel); }

}  // namespace korbel_app::dto
