// Contact from a mail signature: the comparison for the preview and the take-over into the address book.
#include "app/api/signatur.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "app/api/intern.hpp"
#include "app/api/kontakte.hpp"
#include "app/api/pim_intern.hpp"
#include "app/sicht/pim_dto.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::api {

namespace km = korbel_core::model;
using korbel_agent::tasks::Signaturkontakt;
using korbel_store::Store;

namespace {

// The trimmed text of a present field that is not blank.
std::optional<std::string> gefuellt(const std::optional<std::string>& feld) {
  if (!feld) return std::nullopt;
  const auto g = intern::getrimmt(*feld);
  if (g.empty()) return std::nullopt;
  return std::string(g);
}

bool enthaelt(const std::vector<std::string>& liste, const std::string& wert) {
  return std::find(liste.begin(), liste.end(), wert) != liste.end();
}

struct Fund {
  std::string absender;
  std::optional<km::Contact> kontakt;
};

// The sender of message `id` and the contact the signature belongs to: by its own address first, else by the
// sender's.
ApiErgebnis<Fund> kontakt_finden(Store& store, std::string_view konto, std::string_view id,
                                 const Signaturkontakt& signatur) {
  Fund fund;
  const auto nachricht = intern::getrimmt(id);
  if (!nachricht.empty()) {
    auto zeile = store.message_row(konto, nachricht);
    if (!zeile) return pim::speicher(std::move(zeile.error()));
    if (*zeile) fund.absender = std::move((*zeile)->from_email);
  }
  if (auto email = gefuellt(signatur.email)) {
    auto k = store.kontakt_zu_adresse(konto, *email);
    if (!k) return pim::speicher(std::move(k.error()));
    fund.kontakt = std::move(*k);
  }
  if (!fund.kontakt && !intern::leer(fund.absender)) {
    auto k = store.kontakt_zu_adresse(konto, fund.absender);
    if (!k) return pim::speicher(std::move(k.error()));
    fund.kontakt = std::move(*k);
  }
  return fund;
}

// The contact as the interface shows it, with the account's forms of address and the user's own addresses.
ApiErgebnis<dto::KontaktDto> kontakt_zeigen(Store& store, std::string_view konto, km::Contact kontakt) {
  auto eintraege = store.anreden(konto);
  if (!eintraege) return pim::speicher(std::move(eintraege.error()));
  std::map<std::string, korbel_store::AnredeEintrag> anreden;
  for (auto& e : *eintraege) {
    std::string adresse = e.adresse;
    anreden.emplace(std::move(adresse), std::move(e));
  }
  auto eigene = eigene_adressen(store);
  if (!eigene) return std::unexpected(std::move(eigene.error()));
  const std::set<std::string> meine(std::make_move_iterator(eigene->begin()), std::make_move_iterator(eigene->end()));
  return sicht::kontakt_dto(std::move(kontakt), anreden, meine);
}

dto::SignaturFeldDto feld(std::string schluessel, std::string wert, std::string vorhanden, dto::Feldlage lage) {
  return {std::move(schluessel), std::move(wert), std::move(vorhanden), lage};
}

}  // namespace

std::string nummer_schluessel(std::string_view nummer) {
  std::string ziffern;
  for (char c : nummer) {
    if (c >= '0' && c <= '9') ziffern.push_back(c);
  }
  return ziffern;
}

Verschmolzen signatur_verschmelzen(const std::optional<km::Contact>& kontakt, const Signaturkontakt& signatur,
                                   std::string_view absender) {
  Verschmolzen v;
  const bool bekannt = kontakt.has_value();

  if (bekannt && !intern::leer(kontakt->display_name)) {
    v.name = std::string(intern::getrimmt(kontakt->display_name));
  } else if (auto name = gefuellt(signatur.name)) {
    if (bekannt) v.ergaenzt.push_back(fmt::format("Name „{}“", *name));
    v.name = std::move(*name);
  }

  if (bekannt && kontakt->organization && !intern::leer(*kontakt->organization)) {
    v.firma = std::string(intern::getrimmt(*kontakt->organization));
  } else if (auto firma = gefuellt(signatur.firma)) {
    if (bekannt) v.ergaenzt.push_back(fmt::format("Firma „{}“", *firma));
    v.firma = std::move(firma);
  }

  // Addresses: the stored ones, then the sender's and the signature's when their key is new (as the key).
  std::vector<std::string> adressschluessel;
  if (bekannt) {
    v.adressen = kontakt->emails;
    for (const auto& a : kontakt->emails) {
      if (auto s = Store::adresse_schluessel(a)) adressschluessel.push_back(std::move(*s));
    }
  }
  const std::size_t adressen_vorher = v.adressen.size();
  std::vector<std::string_view> kandidaten{absender};
  if (signatur.email) kandidaten.push_back(*signatur.email);
  for (auto text : kandidaten) {
    auto s = Store::adresse_schluessel(text);
    if (!s || enthaelt(adressschluessel, *s)) continue;
    v.adressen.push_back(*s);
    adressschluessel.push_back(std::move(*s));
  }

  // Numbers: the stored ones, then telephone, mobile and fax when their digits are new.
  std::vector<std::string> nummernschluessel;
  if (bekannt) {
    v.telefone = kontakt->phones;
    for (const auto& t : kontakt->phones) nummernschluessel.push_back(nummer_schluessel(t));
  }
  const std::size_t nummern_vorher = v.telefone.size();
  std::vector<std::string> etiketten;  // labels of the appended numbers, in order
  const std::pair<const std::optional<std::string>*, const char*> nummern[] = {
      {&signatur.telefon, "Telefon"}, {&signatur.mobil, "Mobil"}, {&signatur.fax, "Fax"}};
  for (const auto& [wert, etikett] : nummern) {
    const std::string nummer = wert->has_value() ? std::string(intern::getrimmt(**wert)) : std::string();
    std::string s = nummer_schluessel(nummer);
    if (nummer.empty() || s.empty() || enthaelt(nummernschluessel, s)) continue;
    v.telefone.push_back(nummer);
    nummernschluessel.push_back(std::move(s));
    etiketten.emplace_back(etikett);
  }

  // Over the bound: drop from the end; what the contact held before is never dropped.
  const std::size_t adressgrenze = std::max(kontakt_grenze, adressen_vorher);
  while (v.adressen.size() > adressgrenze) {
    v.uebergangen.push_back(
        fmt::format("Mailadresse {} — ein Kontakt fuehrt hoechstens {}.", v.adressen.back(), kontakt_grenze));
    v.adressen.pop_back();
  }
  const std::size_t nummerngrenze = std::max(kontakt_grenze, nummern_vorher);
  while (v.telefone.size() > nummerngrenze) {
    const std::size_t neu = v.telefone.size() - 1 - nummern_vorher;
    const std::string etikett = neu < etiketten.size() ? etiketten[neu] : std::string("Rufnummer");
    v.uebergangen.push_back(fmt::format("{} {} — ein Kontakt fuehrt hoechstens {} Rufnummern.", etikett,
                                        v.telefone.back(), kontakt_grenze));
    v.telefone.pop_back();
  }

  if (bekannt) {
    for (std::size_t i = adressen_vorher; i < v.adressen.size(); ++i) {
      v.ergaenzt.push_back(fmt::format("Mailadresse {}", v.adressen[i]));
    }
    for (std::size_t i = nummern_vorher; i < v.telefone.size(); ++i) {
      v.ergaenzt.push_back(fmt::format("{} {}", etiketten[i - nummern_vorher], v.telefone[i]));
    }
  }

  if (bekannt && kontakt->address) {
    v.anschrift = kontakt->address;
  } else {
    auto teil = [](const std::optional<std::string>& f) {
      return f ? std::string(intern::getrimmt(*f)) : std::string();
    };
    km::Anschrift neu{.art = km::Anschriftsart::geschaeftlich,
                      .strasse = teil(signatur.strasse),
                      .plz = teil(signatur.plz),
                      .ort = teil(signatur.ort),
                      .region = std::string(),
                      .land = teil(signatur.land)};
    v.anschrift = std::move(neu).gefuellt();
    if (bekannt && v.anschrift) {
      std::string text;
      for (const auto* t :
           {&v.anschrift->strasse, &v.anschrift->plz, &v.anschrift->ort, &v.anschrift->region, &v.anschrift->land}) {
        if (t->empty()) continue;
        if (!text.empty()) text += ", ";
        text += *t;
      }
      v.ergaenzt.push_back(fmt::format("Anschrift {}", text));
    }
  }

  if (auto rolle = gefuellt(signatur.rolle)) {
    v.uebergangen.push_back(fmt::format("Funktion „{}“ — dafuer gibt es am Kontakt kein Feld.", *rolle));
  }
  if (auto webseite = gefuellt(signatur.webseite)) {
    v.uebergangen.push_back(fmt::format("Webseite {} — dafuer gibt es am Kontakt kein Feld.", *webseite));
  }
  return v;
}

ApiErgebnis<dto::SignaturAbgleichDto> signatur_abgleichen(Store& store, std::string_view konto, std::string_view id,
                                                          const Signaturkontakt& signatur) {
  auto fund = kontakt_finden(store, konto, id, signatur);
  if (!fund) return std::unexpected(std::move(fund.error()));
  const std::optional<km::Contact>& k = fund->kontakt;

  using dto::Feldlage;
  auto lage = [](bool da) { return da ? Feldlage::vorhanden : Feldlage::neu; };

  dto::SignaturAbgleichDto abgleich;
  auto& felder = abgleich.felder;
  if (auto wert = gefuellt(signatur.name)) {
    std::string da = k ? std::string(intern::getrimmt(k->display_name)) : std::string();
    const bool voll = !da.empty();
    felder.push_back(feld("name", std::move(*wert), std::move(da), lage(voll)));
  }
  if (auto wert = gefuellt(signatur.firma)) {
    std::string da = k && k->organization ? *k->organization : std::string();
    const bool voll = !intern::leer(da);
    felder.push_back(feld("firma", std::move(*wert), std::move(da), lage(voll)));
  }
  if (auto wert = gefuellt(signatur.rolle)) felder.push_back(feld("rolle", std::move(*wert), "", Feldlage::kein));
  if (auto wert = gefuellt(signatur.email)) {
    // `vorhanden` is the contact's own spelling of the matching address.
    const auto s = Store::adresse_schluessel(*signatur.email);
    std::string vorhanden;
    if (s && k) {
      for (const auto& a : k->emails) {
        if (Store::adresse_schluessel(a) == s) {
          vorhanden = a;
          break;
        }
      }
    }
    const bool da = !vorhanden.empty();
    felder.push_back(feld("email", std::move(*wert), std::move(vorhanden), lage(da)));
  }
  for (const auto& [name, quelle] : {std::pair{"telefon", &signatur.telefon}, std::pair{"mobil", &signatur.mobil},
                                     std::pair{"fax", &signatur.fax}}) {
    auto wert = gefuellt(*quelle);
    if (!wert) continue;
    const std::string s = nummer_schluessel(*wert);
    std::string vorhanden;
    if (!s.empty() && k) {
      for (const auto& t : k->phones) {
        if (nummer_schluessel(t) == s) {
          vorhanden = t;
          break;
        }
      }
    }
    const bool da = !vorhanden.empty();
    felder.push_back(feld(name, std::move(*wert), std::move(vorhanden), lage(da)));
  }
  if (auto wert = gefuellt(signatur.webseite)) {
    felder.push_back(feld("webseite", std::move(*wert), "", Feldlage::kein));
  }
  const std::optional<km::Anschrift>& anschrift = k ? k->address : std::nullopt;
  for (const auto& [name, quelle, teil] :
       {std::tuple{"strasse", &signatur.strasse, &km::Anschrift::strasse},
        std::tuple{"plz", &signatur.plz, &km::Anschrift::plz}, std::tuple{"ort", &signatur.ort, &km::Anschrift::ort},
        std::tuple{"land", &signatur.land, &km::Anschrift::land}}) {
    auto wert = gefuellt(*quelle);
    if (!wert) continue;
    std::string da = anschrift ? (*anschrift).*teil : std::string();
    felder.push_back(feld(name, std::move(*wert), std::move(da), lage(anschrift.has_value())));
  }

  if (k) {
    auto gezeigt = kontakt_zeigen(store, konto, std::move(*fund->kontakt));
    if (!gezeigt) return std::unexpected(std::move(gezeigt.error()));
    abgleich.kontakt = std::move(*gezeigt);
  }
  return abgleich;
}

ApiErgebnis<dto::KontaktUebernahmeDto> Api::signaturkontakt_uebernehmen(const std::optional<std::string>& konto,
                                                                        const std::optional<std::string>& ordner,
                                                                        std::string_view id,
                                                                        const Signaturkontakt& signatur,
                                                                        bool* beim_server) {
  if (signatur.ist_leer()) {
    return pim::ungueltig("In dieser Signatur steht nichts, was sich in einen Kontakt uebernehmen liesse.");
  }
  const std::string schluessel = konto_oder_verbundenes(konto, hauptkonto());
  auto fund = kontakt_finden(store(), schluessel, id, signatur);
  if (!fund) return std::unexpected(std::move(fund.error()));
  const bool angelegt = !fund->kontakt.has_value();
  Verschmolzen v = signatur_verschmelzen(fund->kontakt, signatur, fund->absender);

  KontaktEingabe eingabe{.name = std::move(v.name),
                         .adressen = std::move(v.adressen),
                         .telefone = std::move(v.telefone),
                         .ordner = ordner.value_or(std::string()),
                         .id = angelegt ? std::nullopt : std::optional<std::string>(fund->kontakt->id.text()),
                         .firma = std::move(v.firma),
                         .anschrift = std::move(v.anschrift)};
  // What kontakt_speichern reads before it asks the server; when those reads work, a store failure of the save
  // comes after the server took the contact.
  const bool vorab_gelesen = angelegt ? ordner_aufloesen(schluessel, eingabe.ordner).has_value()
                                      : store().kontakt(schluessel, *eingabe.id).has_value();
  auto gespeichert = kontakt_speichern(konto, eingabe);
  if (beim_server != nullptr) *beim_server = gespeichert.has_value() || vorab_gelesen;
  if (!gespeichert) return std::unexpected(std::move(gespeichert.error()));

  auto gelesen = store().kontakt(schluessel, *gespeichert);
  if (!gelesen) return pim::speicher(std::move(gelesen.error()));
  if (!*gelesen) {
    return pim::ungueltig(
        fmt::format("Der Kontakt wurde unter {} gespeichert, liegt hier aber nicht vor.", *gespeichert));
  }
  auto gezeigt = kontakt_zeigen(store(), schluessel, std::move(**gelesen));
  if (!gezeigt) return std::unexpected(std::move(gezeigt.error()));
  return dto::KontaktUebernahmeDto{.angelegt = angelegt,
                                   .kontakt = std::move(*gezeigt),
                                   .ergaenzt = std::move(v.ergaenzt),
                                   .uebergangen = std::move(v.uebergangen)};
}

}  // namespace korbel_app::api
