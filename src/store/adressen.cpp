// Learned addresses: the normalised address key, addresses seen in each account's mail, addresses the user sent
// to, the user's own addresses, and the recipient suggestions made from them and from the contacts.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "basis/unicode.hpp"
#include "store/intern.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace uc = korbel_basis::unicode;

namespace {

char ascii_klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool beginnt_ohne_fall(std::string_view text, std::string_view vorsilbe) {
  if (text.size() < vorsilbe.size()) return false;
  for (std::size_t i = 0; i < vorsilbe.size(); ++i) {
    if (ascii_klein(text[i]) != vorsilbe[i]) return false;
  }
  return true;
}

bool hat_leerraum(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto s = uc::naechster_skalar(text, pos);
    if (uc::ist_leerraum(s.wert)) return true;
    pos += s.laenge;
  }
  return false;
}

// A trimmed name, or none when it is absent or blank.
std::optional<std::string_view> name_oder_nichts(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  const auto t = uc::trimmen(*name);
  if (t.empty()) return std::nullopt;
  return t;
}

// One address of the back-fill: the spelling first seen, the first non-empty name, and the sightings.
struct Gesehen {
  std::string adresse;
  std::optional<std::string> name;
  int64_t anzahl = 0;
};

void sichten(std::map<std::pair<std::string, std::string>, Gesehen>& karte, const std::string& account,
             std::string_view adresse, std::optional<std::string_view> name) {
  auto schluessel = Store::adresse_schluessel(adresse);
  if (!schluessel) return;
  auto [it, neu] = karte.try_emplace({account, std::move(*schluessel)});
  if (neu) it->second.adresse = std::string(uc::trimmen(adresse));
  ++it->second.anzahl;
  if (!it->second.name) {
    if (auto n = name_oder_nichts(name)) it->second.name = std::string(*n);
  }
}

// One suggestion while the sources are merged.
struct Eintrag {
  std::string adresse;
  std::optional<std::string> name;
  uint64_t punkte = 0;
  bool name_vom_kontakt = false;
};

// The suggestions by their lower-case address, in the order first seen. Tens of thousands of rows pass through
// here for every address list, so the key is made in one reused buffer and a row costs an allocation only when its
// address is new.
class Vorschlaege {
 public:
  Vorschlaege() { index_.reserve(1u << 15); }

  void vorschlagen(std::string_view adresse, std::optional<std::string_view> name, uint64_t gewicht,
                   bool vom_kontakt) {
    const auto getrimmt = uc::trimmen(adresse);
    if (getrimmt.empty()) return;
    klein_in(getrimmt);
    const auto [it, neu] = index_.try_emplace(schluessel_, eintraege_.size());
    if (neu) eintraege_.push_back({std::string(getrimmt), std::nullopt, 0, false});
    Eintrag& e = eintraege_[it->second];
    e.punkte += gewicht;
    // Names from contacts win over names seen in mail; otherwise the first name stays.
    if (!e.name || (vom_kontakt && !e.name_vom_kontakt)) {
      if (auto n = name_oder_nichts(name)) {
        e.name = std::string(*n);
        e.name_vom_kontakt = vom_kontakt;
      }
    }
  }

  // The `limit` best: most points first, then by lower-case address.
  std::vector<BekannteAdresse> beste(uint32_t limit) && {
    std::vector<const std::pair<const std::string, std::size_t>*> reihe;
    reihe.reserve(index_.size());
    for (const auto& paar : index_) reihe.push_back(&paar);
    const auto vorn = [this](const auto* a, const auto* b) {
      const auto pa = eintraege_[a->second].punkte, pb = eintraege_[b->second].punkte;
      if (pa != pb) return pa > pb;
      return a->first < b->first;
    };
    const auto n = std::min<std::size_t>(limit, reihe.size());
    std::partial_sort(reihe.begin(), reihe.begin() + static_cast<std::ptrdiff_t>(n), reihe.end(), vorn);
    std::vector<BekannteAdresse> aus;
    aus.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      Eintrag& e = eintraege_[reihe[k]->second];
      aus.push_back({std::move(e.adresse), std::move(e.name)});
    }
    return aus;
  }

 private:
  void klein_in(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      schluessel_ = uc::klein(text);
      return;
    }
    schluessel_.assign(text);
    for (char& c : schluessel_) c = ascii_klein(c);
  }

  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Eintrag> eintraege_;
  std::string schluessel_;
};

uint64_t als_gewicht(int64_t anzahl) { return anzahl > 0 ? static_cast<uint64_t>(anzahl) : 0; }

// Rows (adresse, name or NULL, anzahl) of gesendet_an and adressen_bekannt.
struct Quellzeile {
  std::string adresse;
  std::optional<std::string> name;
  int64_t anzahl = 0;
};

sqlite::Ergebnis<Quellzeile> quellzeile_lesen(sqlite::Anweisung& st) {
  auto adresse = st.text(0);
  auto name = st.text_opt(1);
  auto anzahl = st.ganzzahl(2);
  if (auto f = zeilen::erster_fehler(adresse, name, anzahl)) return std::unexpected(std::move(*f));
  return Quellzeile{std::move(*adresse), std::move(*name), *anzahl};
}

}  // namespace

std::optional<std::string> Store::adresse_schluessel(std::string_view adresse) {
  std::string_view t = uc::trimmen(adresse);
  // "Name <adresse>": the part between the last "<" and the last ">", when that follows it with content.
  const auto auf = t.rfind('<');
  const auto zu = t.rfind('>');
  if (auf != std::string_view::npos && zu != std::string_view::npos && zu > auf + 1) {
    t = uc::trimmen(t.substr(auf + 1, zu - auf - 1));
  }
  if (beginnt_ohne_fall(t, "smtp:")) {
    t = uc::trimmen(t.substr(5));
  } else if (beginnt_ohne_fall(t, "mailto:")) {
    t = uc::trimmen(t.substr(7));
  }
  const auto at = t.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == t.size() || t.find('@', at + 1) != std::string_view::npos ||
      hat_leerraum(t)) {
    return std::nullopt;
  }
  std::string schluessel(t);
  std::transform(schluessel.begin(), schluessel.end(), schluessel.begin(), ascii_klein);
  return schluessel;
}

Ergebnis<void> Store::adresse_gesehen(std::string_view account, std::string_view adresse,
                                      std::optional<std::string_view> name) {
  const auto schluessel = adresse_schluessel(adresse);
  if (!schluessel) return {};
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO adressen_bekannt (account, schluessel, adresse, name, anzahl)\n"
                     "             VALUES (?1, ?2, ?3, ?4, 1)\n"
                     "             ON CONFLICT(account, schluessel) DO UPDATE SET\n"
                     "               anzahl = anzahl + 1,\n"
                     "               name   = COALESCE(name, excluded.name)",
                     account, *schluessel, uc::trimmen(adresse), name_oder_nichts(name)));
}

Ergebnis<bool> Store::adressen_nachtragen() {
  auto gelaufen = meta("adressen_nachgetragen");
  if (!gelaufen) return std::unexpected(std::move(gelaufen.error()));
  if (*gelaufen) return false;

  std::map<std::pair<std::string, std::string>, Gesehen> karte;
  {
    auto st = db_.vorbereiten("SELECT account, from_email, from_name, an_liste, cc_liste FROM messages");
    if (!st) return std::unexpected(std::move(st.error()));
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) break;
      auto account = st->text(0);
      auto from_email = st->text(1);
      auto from_name = st->text_opt(2);
      auto an = st->text(3);
      auto cc = st->text(4);
      if (auto f = zeilen::erster_fehler(account, from_email, from_name, an, cc)) {
        return std::unexpected(std::move(*f));
      }
      sichten(karte, *account, *from_email, *from_name);
      for (const auto& liste : {zeilen::adressen_lesen(*an), zeilen::adressen_lesen(*cc)}) {
        for (const auto& a : liste) sichten(karte, *account, a.email, a.name);
      }
    }
  }

  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto st = db_.vorbereiten(
      "INSERT INTO adressen_bekannt (account, schluessel, adresse, name, anzahl)\n"
      "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "                 ON CONFLICT(account, schluessel) DO UPDATE SET\n"
      "                   anzahl = excluded.anzahl,\n"
      "                   name   = COALESCE(name, excluded.name)");
  if (!st) return std::unexpected(std::move(st.error()));
  for (const auto& [schluessel, g] : karte) {
    st->zuruecksetzen();
    if (auto b = st->binde_alle(schluessel.first, schluessel.second, g.adresse, g.name, g.anzahl); !b) {
      return std::unexpected(std::move(b.error()));
    }
    if (auto r = st->ausfuehren(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = db_.ausfuehren("INSERT INTO meta (key, value) VALUES (?1, '1')\n"
                              "             ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                              "adressen_nachgetragen");
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Ergebnis<std::vector<BekannteAdresse>> Store::bekannte_adressen(uint32_t limit) {
  Vorschlaege vorschlaege;
  // Each source's rows are merged as they are read, without a list of them in between.
  const auto mischen = [&](std::string_view sql, uint64_t faktor, bool vom_kontakt) -> Ergebnis<void> {
    auto st = db_.vorbereiten(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) return {};
      auto z = quellzeile_lesen(*st);
      if (!z) return std::unexpected(std::move(z.error()));
      vorschlaege.vorschlagen(z->adresse, z->name, als_gewicht(z->anzahl) * faktor, vom_kontakt);
    }
  };
  if (auto r = mischen("SELECT adresse, name, anzahl FROM gesendet_an", 5, false); !r) return std::unexpected(r.error());
  if (auto r = mischen("SELECT a.adresse, k.display_name, 1\n"
                       "               FROM kontakt_adressen a\n"
                       "               JOIN kontakte k ON k.account = a.account AND k.id = a.kontakt",
                       3, true);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = mischen("SELECT adresse, name, anzahl FROM adressen_bekannt", 1, false); !r) {
    return std::unexpected(r.error());
  }
  return std::move(vorschlaege).beste(limit);
}

Ergebnis<void> Store::gesendet_vermerken(std::span<const korbel_core::model::Address> empfaenger, int64_t jetzt_ms) {
  auto tx = sqlite::Transaktion::beginnen(db_, sqlite::Beginn::sofort);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto st = db_.vorbereiten(
      "INSERT INTO gesendet_an (schluessel, adresse, name, anzahl, zuletzt_ms)\n"
      "                 VALUES (?1, ?2, ?3, 1, ?4)\n"
      "                 ON CONFLICT(schluessel) DO UPDATE SET\n"
      "                   anzahl     = anzahl + 1,\n"
      "                   zuletzt_ms = excluded.zuletzt_ms,\n"
      "                   -- COALESCE und nicht excluded.name: Ein vorhandener Name\n"
      "                   -- bleibt stehen, ein fehlender wird nachgetragen.\n"
      "                   name       = COALESCE(name, excluded.name)");
  if (!st) return std::unexpected(std::move(st.error()));
  for (const auto& a : empfaenger) {
    const auto email = uc::trimmen(a.email);
    if (email.empty()) continue;
    st->zuruecksetzen();
    const std::optional<std::string_view> name = a.name ? std::optional<std::string_view>(*a.name) : std::nullopt;
    if (auto b = st->binde_alle(uc::klein(email), email, name_oder_nichts(name), jetzt_ms); !b) {
      return std::unexpected(std::move(b.error()));
    }
    if (auto r = st->ausfuehren(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->festschreiben(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Ergebnis<std::vector<std::string>> Store::eigene_adressen() {
  return intern::weiter(db_.alle("SELECT adresse FROM eigene_adressen ORDER BY adresse", intern::text0));
}

Ergebnis<void> Store::eigene_adresse_setzen(std::string_view adresse, int64_t jetzt_ms) {
  const std::string a = uc::klein(uc::trimmen(adresse));
  if (a.empty()) return {};
  return intern::erledigt(
      db_.ausfuehren("INSERT INTO eigene_adressen (adresse, wann_ms) VALUES (?1, ?2)\n"
                     "             ON CONFLICT(adresse) DO NOTHING",
                     a, jetzt_ms));
}

Ergebnis<bool> Store::eigene_adresse_vergessen(std::string_view adresse) {
  return intern::etwas_geaendert(
      db_.ausfuehren("DELETE FROM eigene_adressen WHERE adresse = ?1", uc::klein(uc::trimmen(adresse))));
}

}  // namespace korbel_store
