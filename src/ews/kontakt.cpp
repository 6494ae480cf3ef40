#include "ews/kontakt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "basis/unicode.hpp"
#include "ews/felder.hpp"

namespace korbel_ews::kontakt {

namespace {

namespace km = korbel_core::model;
namespace ki = korbel_core::ids;
namespace unicode = korbel_basis::unicode;
using korbel_core::error::Error;

constexpr std::array<std::pair<std::string_view, km::Anschriftsart>, 3> anschrift_schluessel{{
    {"Business", km::Anschriftsart::geschaeftlich},
    {"Home", km::Anschriftsart::privat},
    {"Other", km::Anschriftsart::sonstige},
}};

constexpr std::string_view fach_praefix = "ews.fach.";
const std::string fach_fremd = "ews.fach.fremd";
const std::string anschrift_fach = "ews.anschrift.fach";
const std::string behelf = "ews.anzeigename.behelf";
constexpr std::size_t hoechstens = 3;

std::string getrimmt(std::string_view s) { return std::string(unicode::trimmen(s)); }

std::string getrimmt_von(const xml::Knoten& k, std::string_view name) {
  xml::Wert t = k.text_von(name);
  return t != nullptr ? getrimmt(*t) : std::string();
}

bool ist_smtp(const xml::Knoten& eintrag) {
  xml::Wert art = eintrag.attr("RoutingType");
  return art == nullptr || (art->size() == 4 && unicode::klein(*art) == "smtp");
}

const std::string_view* schluessel_von(const xml::Knoten& eintrag, std::span<const std::string_view> schluessel) {
  xml::Wert key = eintrag.attr("Key");
  if (key == nullptr) return nullptr;
  const auto it = std::find(schluessel.begin(), schluessel.end(), *key);
  return it == schluessel.end() ? nullptr : &*it;
}

std::string fach(std::string_view key) { return fmt::format("{}{}", fach_praefix, key); }

// The entries of a dictionary as a list without repeats; the memory of which key held which text goes into
// `erweiterungen`.
template <class Filter>
std::vector<std::string> liste(const xml::Knoten& item, std::string_view woerterbuch_name, const Schluessel& schluessel,
                               Filter filter, km::Extensions& erweiterungen) {
  std::vector<std::string> werte;
  std::vector<std::string_view> fremd;
  for (const xml::Knoten* e : eintraege(item, woerterbuch_name, schluessel)) {
    const std::string_view* key = schluessel_von(*e, schluessel);
    if (!filter(*e)) {
      if (key != nullptr) fremd.push_back(*key);
      continue;
    }
    std::string wert = getrimmt(e->text());
    if (key != nullptr) erweiterungen.try_emplace(fach(*key), wert);
    if (std::find(werte.begin(), werte.end(), wert) == werte.end()) werte.push_back(std::move(wert));
  }
  std::vector<std::string_view> uebrig;
  for (std::string_view key : fremd) {
    if (!erweiterungen.contains(fach(key)) && std::find(uebrig.begin(), uebrig.end(), key) == uebrig.end()) {
      uebrig.push_back(key);
    }
  }
  if (!uebrig.empty()) {
    std::string& eintrag = erweiterungen[fach_fremd];
    for (std::string_view key : uebrig) eintrag += eintrag.empty() ? std::string(key) : fmt::format(" {}", key);
  }
  return werte;
}

// The first address with content, Business before Home before Other, and the key it came from.
std::optional<std::pair<km::Anschrift, std::string_view>> anschrift_aus(const xml::Knoten& item) {
  const xml::Knoten* buch = item.kind("PhysicalAddresses");
  if (buch == nullptr) return std::nullopt;
  for (const auto& [key, art] : anschrift_schluessel) {
    for (const xml::Knoten* e : buch->alle("Entry")) {
      xml::Wert k = e->attr("Key");
      if (k == nullptr || *k != key) continue;
      km::Anschrift a;
      a.art = art;
      a.strasse = getrimmt_von(*e, "Street");
      a.plz = getrimmt_von(*e, "PostalCode");
      a.ort = getrimmt_von(*e, "City");
      a.region = getrimmt_von(*e, "State");
      a.land = getrimmt_von(*e, "CountryOrRegion");
      if (!a.ist_leer()) return std::make_pair(std::move(a), key);
      break;
    }
  }
  return std::nullopt;
}

// ---- writing ----

std::vector<std::string> nicht_leer(std::span<const std::string> texte) {
  std::vector<std::string> aus;
  for (const std::string& t : texte) {
    std::string g = getrimmt(t);
    if (!g.empty()) aus.push_back(std::move(g));
  }
  return aus;
}

std::vector<std::string_view> woerter(const km::Extensions& erweiterungen, const std::string& key) {
  const auto it = erweiterungen.find(key);
  if (it == erweiterungen.end()) return {};
  return unicode::an_leerraum_teilen(it->second);
}

std::string_view anschriftsschluessel(km::Anschriftsart art) {
  for (const auto& [key, a] : anschrift_schluessel) {
    if (a == art) return key;
  }
  return "Business";
}

// The address fields in the order Exchange's schema wants them.
std::array<std::pair<std::string_view, std::string_view>, 5> anschriftsfelder(const km::Anschrift& a) {
  return {{{"Street", a.strasse},
           {"City", a.ort},
           {"State", a.region},
           {"CountryOrRegion", a.land},
           {"PostalCode", a.plz}}};
}

std::string feld_setzen(std::string_view feld, std::string_view wert) {
  return fmt::format("<t:SetItemField><t:FieldURI FieldURI=\"{}\"/><t:Contact>{}</t:Contact></t:SetItemField>", feld,
                     wert);
}

std::string index_loeschen(std::string_view feld, std::string_view key) {
  return fmt::format("<t:DeleteItemField><t:IndexedFieldURI FieldURI=\"{}\" FieldIndex=\"{}\"/></t:DeleteItemField>",
                     feld, key);
}

std::string anschrift_loeschen(std::string_view key) {
  std::string s;
  for (const auto& [feld, wert] : anschriftsfelder(km::Anschrift{})) {
    s += index_loeschen(fmt::format("contacts:PhysicalAddress:{}", feld), key);
  }
  return s;
}

std::string anschrift_updates(const km::Contact& c) {
  const auto alt_it = c.extensions.find(anschrift_fach);
  const std::optional<std::string_view> alt =
      alt_it == c.extensions.end() ? std::nullopt : std::optional<std::string_view>(alt_it->second);
  if (!c.address || c.address->ist_leer()) {
    return anschrift_loeschen(alt == "Home" || alt == "Other" ? *alt : "Business");
  }
  const std::string_view key = anschriftsschluessel(c.address->art);
  std::string s;
  for (const auto& [feld, wert] : anschriftsfelder(*c.address)) {
    const std::string name = fmt::format("contacts:PhysicalAddress:{}", feld);
    const std::string_view text = unicode::trimmen(wert);
    if (text.empty()) {
      s += index_loeschen(name, key);
      continue;
    }
    s += fmt::format(
        "<t:SetItemField><t:IndexedFieldURI FieldURI=\"{}\" FieldIndex=\"{}\"/><t:Contact><t:PhysicalAddresses>"
        "<t:Entry Key=\"{}\"><t:{}>{}</t:{}></t:Entry></t:PhysicalAddresses></t:Contact></t:SetItemField>",
        name, key, key, feld, xml::geschuetzt(text), feld);
  }
  // The address changed its kind: the entry it was read from goes, or reading would find the old one first.
  if ((alt == "Business" || alt == "Home" || alt == "Other") && *alt != key) s += anschrift_loeschen(*alt);
  return s;
}

}  // namespace

std::vector<const xml::Knoten*> eintraege(const xml::Knoten& item, std::string_view woerterbuch_name,
                                          std::span<const std::string_view> schluessel) {
  std::vector<const xml::Knoten*> liste;
  const xml::Knoten* buch = item.kind(woerterbuch_name);
  if (buch == nullptr) return liste;
  liste = buch->alle("Entry");
  auto rang = [&](const xml::Knoten* e) {
    xml::Wert key = e->attr("Key");
    if (key == nullptr) return schluessel.size();
    const auto pos = std::find(schluessel.begin(), schluessel.end(), *key);
    return static_cast<std::size_t>(pos - schluessel.begin());
  };
  std::stable_sort(liste.begin(), liste.end(),
                   [&](const xml::Knoten* a, const xml::Knoten* b) { return rang(a) < rang(b); });
  return liste;
}

std::optional<km::Contact> kontakt_aus(const xml::Knoten& item, std::string_view account, std::string_view ordner) {
  xml::Wert id = felder::kind_attr(item, "ItemId", "Id");
  if (id == nullptr) return std::nullopt;
  km::Contact c;
  c.id = ki::ItemId(*id);
  c.emails = liste(
      item, "EmailAddresses", mail_schluessel, [](const xml::Knoten& e) { return ist_smtp(e); }, c.extensions);
  c.phones = liste(
      item, "PhoneNumbers", telefon_schluessel,
      [](const xml::Knoten& e) { return schluessel_von(e, telefon_schluessel) != nullptr; }, c.extensions);
  const std::string firma = getrimmt_von(item, "CompanyName");
  if (!firma.empty()) c.organization = firma;

  c.display_name = getrimmt_von(item, "DisplayName");
  if (c.display_name.empty()) {
    const xml::Knoten* voll = item.kind("CompleteName");
    std::string name = voll != nullptr ? getrimmt_von(*voll, "FullName") : std::string();
    if (name.empty()) name = firma;
    if (name.empty() && !c.emails.empty()) name = getrimmt(c.emails.front());
    if (name.empty()) name = "(ohne Namen)";
    c.display_name = name;
    c.extensions[behelf] = std::move(name);
  }
  if (auto anschrift = anschrift_aus(item)) {
    c.address = std::move(anschrift->first);
    c.extensions[anschrift_fach] = std::string(anschrift->second);
  }
  xml::Wert eltern = felder::kind_attr(item, "ParentFolderId", "Id");
  c.collection = ki::CollectionId(eltern != nullptr ? *eltern : std::string(ordner));
  c.account = ki::AccountId(account);
  return c;
}

std::string kontaktziel(std::string_view postfach, std::string_view ordner) {
  if (!ordner.empty()) return fmt::format("<t:FolderId Id=\"{}\"/>", xml::geschuetzt(ordner));
  return fmt::format("<t:DistinguishedFolderId Id=\"contacts\">{}</t:DistinguishedFolderId>", postfach);
}

std::optional<std::string> anzeigename(const km::Contact& c) {
  const std::string name = getrimmt(c.display_name);
  if (name.empty() || name == "(ohne Namen)") return std::nullopt;
  if (const auto it = c.extensions.find(behelf); it != c.extensions.end() && unicode::trimmen(it->second) == name) {
    return std::nullopt;
  }
  return name;
}

std::array<Belegung, 3> belegen(const Schluessel& schluessel, std::span<const std::string> texte,
                                const km::Extensions& erweiterungen) {
  using Art = Belegung::Art;
  const std::vector<std::string_view> fremd_liste = woerter(erweiterungen, fach_fremd);
  std::array<Belegung, 3> aus;
  std::array<const std::string*, 3> gelesen{};
  std::array<bool, 3> fremd{};
  for (std::size_t i = 0; i < schluessel.size(); ++i) {
    if (const auto it = erweiterungen.find(fach(schluessel[i])); it != erweiterungen.end()) gelesen[i] = &it->second;
    fremd[i] =
        gelesen[i] == nullptr && std::find(fremd_liste.begin(), fremd_liste.end(), schluessel[i]) != fremd_liste.end();
    if (fremd[i]) aus[i].art = Art::lassen;
  }
  std::vector<std::string> offen;
  for (std::string& text : nicht_leer(texte)) {
    std::size_t i = 0;
    while (i < schluessel.size() && !(gelesen[i] != nullptr && aus[i].art != Art::setzen && *gelesen[i] == text)) ++i;
    if (i < schluessel.size()) {
      aus[i] = Belegung{Art::setzen, std::move(text)};
    } else {
      offen.push_back(std::move(text));
    }
  }
  // Keys whose entry went away first (the entry was edited there), then free keys, then foreign ones.
  auto frei = [&](int stufe, std::size_t i) {
    if (stufe == 0) return gelesen[i] != nullptr && aus[i].art == Art::loeschen;
    if (stufe == 1) return gelesen[i] == nullptr && aus[i].art == Art::loeschen;
    return aus[i].art == Art::lassen;
  };
  for (std::string& text : offen) {
    bool platziert = false;
    for (int stufe = 0; stufe < 3 && !platziert; ++stufe) {
      for (std::size_t i = 0; i < schluessel.size() && !platziert; ++i) {
        if (!frei(stufe, i)) continue;
        aus[i] = Belegung{Art::setzen, std::move(text)};
        platziert = true;
      }
    }
  }
  return aus;
}

std::string woerterbuch(std::string_view name, const Schluessel& schluessel, std::span<const std::string> texte,
                        const km::Extensions& erweiterungen) {
  const auto belegung = belegen(schluessel, texte, erweiterungen);
  std::string eintraege_xml;
  for (std::size_t i = 0; i < schluessel.size(); ++i) {
    if (belegung[i].art != Belegung::Art::setzen) continue;
    eintraege_xml += fmt::format("<t:Entry Key=\"{}\">{}</t:Entry>", schluessel[i], xml::geschuetzt(belegung[i].wert));
  }
  if (eintraege_xml.empty()) return {};
  return fmt::format("<t:{}>{}</t:{}>", name, eintraege_xml, name);
}

std::string indiziert(std::string_view feld, std::string_view name, const Schluessel& schluessel,
                      std::span<const std::string> texte, const km::Extensions& erweiterungen) {
  const auto belegung = belegen(schluessel, texte, erweiterungen);
  std::string s;
  for (std::size_t i = 0; i < schluessel.size(); ++i) {
    switch (belegung[i].art) {
      case Belegung::Art::setzen:
        s += fmt::format(
            "<t:SetItemField><t:IndexedFieldURI FieldURI=\"{}\" FieldIndex=\"{}\"/><t:Contact><t:{}>"
            "<t:Entry Key=\"{}\">{}</t:Entry></t:{}></t:Contact></t:SetItemField>",
            feld, schluessel[i], name, schluessel[i], xml::geschuetzt(belegung[i].wert), name);
        break;
      case Belegung::Art::loeschen: s += index_loeschen(feld, schluessel[i]); break;
      case Belegung::Art::lassen: break;
    }
  }
  return s;
}

std::optional<Error> grenzen_pruefen(const km::Contact& c) {
  if (const std::size_t n = nicht_leer(c.emails).size(); n > hoechstens) {
    return Error::other(fmt::format(
        "Exchange fuehrt hoechstens {} Mailadressen je Kontakt; dieser hat {}. Entferne eine, dann laesst er sich "
        "speichern.",
        hoechstens, n));
  }
  if (const std::size_t n = nicht_leer(c.phones).size(); n > hoechstens) {
    return Error::other(fmt::format(
        "Vexo Pavon fuehrt hoechstens {} Rufnummern je Kontakt (geschaeftlich, mobil, privat); dieser hat {}. "
        "Entferne eine, dann laesst er sich speichern.",
        hoechstens, n));
  }
  return std::nullopt;
}

std::optional<std::string> inhalt_neu(const km::Contact& c) {
  const auto name = anzeigename(c);
  if (!name) return std::nullopt;
  const std::string n = xml::geschuetzt(*name);
  std::string s = fmt::format("<t:FileAs>{}</t:FileAs><t:DisplayName>{}</t:DisplayName>", n, n);
  if (c.organization && !unicode::trimmen(*c.organization).empty()) {
    s += fmt::format("<t:CompanyName>{}</t:CompanyName>", xml::geschuetzt(unicode::trimmen(*c.organization)));
  }
  s += woerterbuch("EmailAddresses", mail_schluessel, c.emails, c.extensions);
  if (c.address && !c.address->ist_leer()) {
    std::string felder_xml;
    for (const auto& [feld, wert] : anschriftsfelder(*c.address)) {
      const std::string_view text = unicode::trimmen(wert);
      if (!text.empty()) felder_xml += fmt::format("<t:{}>{}</t:{}>", feld, xml::geschuetzt(text), feld);
    }
    s += fmt::format("<t:PhysicalAddresses><t:Entry Key=\"{}\">{}</t:Entry></t:PhysicalAddresses>",
                     anschriftsschluessel(c.address->art), felder_xml);
  }
  s += woerterbuch("PhoneNumbers", telefon_schluessel, c.phones, c.extensions);
  return s;
}

std::string updates(const km::Contact& c) {
  std::string s;
  // A missing or stand-in name is never sent, so the server keeps the one it has.
  if (const auto name = anzeigename(c)) {
    s += feld_setzen("contacts:DisplayName", fmt::format("<t:DisplayName>{}</t:DisplayName>", xml::geschuetzt(*name)));
  }
  if (c.organization && !unicode::trimmen(*c.organization).empty()) {
    s += feld_setzen("contacts:CompanyName", fmt::format("<t:CompanyName>{}</t:CompanyName>",
                                                         xml::geschuetzt(unicode::trimmen(*c.organization))));
  } else {
    s += "<t:DeleteItemField><t:FieldURI FieldURI=\"contacts:CompanyName\"/></t:DeleteItemField>";
  }
  s += indiziert("contacts:EmailAddress", "EmailAddresses", mail_schluessel, c.emails, c.extensions);
  s += anschrift_updates(c);
  s += indiziert("contacts:PhoneNumber", "PhoneNumbers", telefon_schluessel, c.phones, c.extensions);
  return s;
}

}  // namespace korbel_ews::kontakt
