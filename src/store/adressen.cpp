// Learned addresses: the normalised address key, addresses seen in each account's mail, addresses the user sent
// to, the user's own addresses, and the recipient suggestions made from them and from the contacts.
#include <algorithm>
#include <cstring>
#include <map>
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

// The suggestions by their lower-case address, in the order first seen. Tens of thousands of rows pass through
// here for every address list: keys, spellings and names are copied into one buffer, an entry holds their places in
// it, a table with open addressing finds a key's entry, and only the entries answered become strings of their own.
class Vorschlaege {
 public:
  // Room for about `zeilen` rows, so that the merge does not grow its tables on the way.
  explicit Vorschlaege(std::size_t zeilen) {
    eintraege_.reserve(zeilen);
    texte_.reserve(zeilen * 40);
    std::size_t plaetze = 1u << 10;
    while (plaetze < zeilen * 2) plaetze *= 2;
    plaetze_.assign(plaetze, 0);
  }

  void vorschlagen(std::string_view adresse, std::optional<std::string_view> name, uint64_t gewicht, bool vom_kontakt) {
    const auto getrimmt = uc::trimmen(adresse);
    if (getrimmt.empty()) return;
    klein_in(getrimmt);
    Eintrag& e = finden_oder_anlegen(getrimmt);
    e.punkte += gewicht;
    // Names from contacts win over names seen in mail; otherwise the first name stays.
    if (!e.hat_name || (vom_kontakt && !e.name_vom_kontakt)) {
      if (auto n = name_oder_nichts(name)) {
        e.name = ablegen(*n);
        e.hat_name = true;
        e.name_vom_kontakt = vom_kontakt;
      }
    }
  }

  // The `limit` best: most points first, then by lower-case address in byte order.
  std::vector<BekannteAdresse> beste(uint32_t limit) const {
    struct Rang {
      uint64_t punkte;
      std::string_view schluessel;
      uint32_t index;
    };
    std::vector<Rang> reihe;
    reihe.reserve(eintraege_.size());
    for (uint32_t i = 0; i < eintraege_.size(); ++i) {
      reihe.push_back({eintraege_[i].punkte, text(eintraege_[i].schluessel), i});
    }
    const auto vorn = [](const Rang& a, const Rang& b) {
      if (a.punkte != b.punkte) return a.punkte > b.punkte;
      return a.schluessel < b.schluessel;
    };
    const auto n = std::min<std::size_t>(limit, reihe.size());
    const auto ende = reihe.begin() + static_cast<std::ptrdiff_t>(n);
    if (n < reihe.size()) std::nth_element(reihe.begin(), ende, reihe.end(), vorn);
    std::sort(reihe.begin(), ende, vorn);
    std::vector<BekannteAdresse> aus;
    aus.reserve(n);
    for (auto it = reihe.begin(); it != ende; ++it) {
      const Eintrag& e = eintraege_[it->index];
      aus.push_back({std::string(text(e.adresse)),
                     e.hat_name ? std::optional<std::string>(std::in_place, text(e.name)) : std::nullopt});
    }
    return aus;
  }

 private:
  // A text's place in `texte_`.
  struct Stelle {
    uint32_t ab = 0;
    uint32_t laenge = 0;
  };
  struct Eintrag {
    uint64_t punkte = 0;
    Stelle schluessel;
    Stelle adresse;
    Stelle name;
    bool hat_name = false;
    bool name_vom_kontakt = false;
  };

  std::string_view text(Stelle s) const { return std::string_view(texte_).substr(s.ab, s.laenge); }

  static std::size_t streuwert(std::string_view text) { return std::hash<std::string_view>{}(text); }

  // The entry of the key in `schluessel_`; a new one carries `adresse` as its spelling.
  Eintrag& finden_oder_anlegen(std::string_view adresse) {
    if ((eintraege_.size() + 1) * 2 > plaetze_.size()) wachsen();
    const std::size_t maske = plaetze_.size() - 1;
    for (std::size_t i = streuwert(schluessel_) & maske;; i = (i + 1) & maske) {
      const uint32_t platz = plaetze_[i];
      if (platz == 0) {
        Eintrag e;
        e.schluessel = ablegen(schluessel_);
        e.adresse = adresse == schluessel_ ? e.schluessel : ablegen(adresse);
        eintraege_.push_back(e);
        plaetze_[i] = static_cast<uint32_t>(eintraege_.size());
        return eintraege_.back();
      }
      Eintrag& e = eintraege_[platz - 1];
      if (text(e.schluessel) == schluessel_) return e;
    }
  }

  void wachsen() {
    std::vector<uint32_t> neu(plaetze_.size() * 2, 0);
    const std::size_t maske = neu.size() - 1;
    for (uint32_t k = 0; k < eintraege_.size(); ++k) {
      std::size_t i = streuwert(text(eintraege_[k].schluessel)) & maske;
      while (neu[i] != 0) i = (i + 1) & maske;
      neu[i] = k + 1;
    }
    plaetze_ = std::move(neu);
  }

  Stelle ablegen(std::string_view t) {
    const Stelle s{static_cast<uint32_t>(texte_.size()), static_cast<uint32_t>(t.size())};
    texte_.append(t);
    return s;
  }

  void klein_in(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      schluessel_ = uc::klein(text);
      return;
    }
    schluessel_.assign(text);
    for (char& c : schluessel_) c = ascii_klein(c);
  }

  std::string texte_;
  std::vector<Eintrag> eintraege_;
  std::vector<uint32_t> plaetze_;  // 0 for a free place, else the entry's index + 1
  std::string schluessel_;
};

uint64_t als_gewicht(int64_t anzahl) { return anzahl > 0 ? static_cast<uint64_t>(anzahl) : 0; }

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
  auto zeilen = intern::genau_eine(
      db_.erste("SELECT (SELECT count(*) FROM gesendet_an) + (SELECT count(*) FROM kontakt_adressen)\n"
                "             + (SELECT count(*) FROM adressen_bekannt)",
                intern::zahl0));
  if (!zeilen) return std::unexpected(std::move(zeilen.error()));
  Vorschlaege vorschlaege(static_cast<std::size_t>(std::max<int64_t>(*zeilen, 0)));
  // Each source's rows are merged as they are read, without a list of them in between.
  const auto mischen = [&](std::string_view sql, uint64_t faktor, bool vom_kontakt) -> Ergebnis<void> {
    auto st = db_.vorbereiten(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    const sqlite::Verbindung::Sperre sperre(db_);
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s) return {};
      auto adresse = st->text(0);
      auto name = st->text_opt(1);
      auto anzahl = st->ganzzahl(2);
      if (auto f = zeilen::erster_fehler(adresse, name, anzahl)) return std::unexpected(std::move(*f));
      vorschlaege.vorschlagen(*adresse, *name, als_gewicht(*anzahl) * faktor, vom_kontakt);
    }
  };
  if (auto r = mischen("SELECT adresse, name, anzahl FROM gesendet_an", 5, false); !r)
    return std::unexpected(r.error());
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
  return vorschlaege.beste(limit);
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
