#pragma once
// Helpers shared by the agent store's implementation files.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/json/baum.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/fehler.hpp"
#include "store/volltext_rang.hpp"

namespace korbel::mitarbeiter::speicher::intern {

namespace sql = korbel_store::sqlite;

// Ends the calling function with the error of a failed result.
#define MA_PRUEFEN(ausdruck)                                                            \
  do {                                                                                  \
    if (auto ma_r_ = (ausdruck); !ma_r_) return std::unexpected(fehler(ma_r_.error())); \
  } while (0)

// A store another connection holds for longer than the wait allows is said in the user's words; SQLite's own text
// ("database is locked") means nothing to them.
inline constexpr std::string_view kBesetzt =
    "Der Speicher des Assistenten ist gerade belegt, weil eine andere Arbeit darin schreibt. Bitte gleich noch einmal "
    "versuchen.";
// A full disk, a damaged file, a file that is no plain file and the like are said in German, in the same place where
// SQLite's own words stood; what points at a fault of the program itself keeps the library's text.
inline std::string fehler(const sql::Fehler& f) {
  if (f.ist_besetzt()) return std::string(kBesetzt);
  const korbel_store::StoreError fehler(f);
  return fehler.ursache() == korbel_store::Ursache::sonst ? f.meldung : fehler.grund();
}
inline std::string fehler(const std::string& f) { return f; }
inline std::string fehler(std::string&& f) { return std::move(f); }

template <class T>
Ergebnis<T> w(sql::Ergebnis<T> r) {
  if (!r) return std::unexpected(fehler(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

inline Ergebnis<void> ok(sql::Ergebnis<int64_t> r) {
  if (!r) return std::unexpected(fehler(r.error()));
  return {};
}

// A row the store looked for is not there (any more); users see this text.
inline constexpr std::string_view kKeineZeile = "Der gesuchte Eintrag ist nicht mehr vorhanden.";

inline sql::Ergebnis<int64_t> zahl0(sql::Anweisung& st) { return st.ganzzahl(0); }
inline sql::Ergebnis<std::string> text0(sql::Anweisung& st) { return st.text(0); }

// The integer in column 0 of a query's first row; no row is an error.
template <class... A>
Ergebnis<int64_t> zahl(sql::Verbindung& db, std::string_view anweisung, const A&... args) {
  auto r = db.erste(anweisung, zahl0, args...);
  if (!r) return std::unexpected(fehler(r.error()));
  if (!*r) return std::unexpected(std::string(kKeineZeile));
  return **r;
}

template <class... A>
Ergebnis<bool> wahr(sql::Verbindung& db, std::string_view anweisung, const A&... args) {
  auto r = zahl(db, anweisung, args...);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r != 0;
}

inline Ergebnis<sql::Transaktion> beginnen(sql::Verbindung& db, sql::Beginn art) {
  auto t = sql::Transaktion::beginnen(db, art);
  if (!t) return std::unexpected(fehler(t.error()));
  return std::move(*t);
}

inline Ergebnis<void> festschreiben(sql::Transaktion& t) { return w(t.festschreiben()); }

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD. Objects come out in ascending key order.
inline std::string kompakt(const Json& wert) {
  return wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline Ergebnis<Json> json_lesen(std::string_view text) {
  auto wert = korbel_basis::json::lesen(text);
  if (!wert) return std::unexpected(wert.error().text());
  return std::move(*wert);
}

// JSON text read strictly: a key repeated within one object is refused, not silently overwritten.
inline Ergebnis<Json> json_streng(std::string_view text) {
  bool doppelt = false;
  std::vector<std::vector<std::string>> offen;  // the keys seen per open object, by depth
  auto wert = korbel_basis::json::lesen(text, [&](int tiefe, Json::parse_event_t ereignis, Json& w) {
    const auto t = static_cast<std::size_t>(tiefe);
    if (ereignis == Json::parse_event_t::object_start) {
      if (offen.size() < t + 1) offen.resize(t + 1);
      offen[t].clear();
    } else if (ereignis == Json::parse_event_t::key && t >= 1 && offen.size() >= t) {
      auto& namen = offen[t - 1];
      const auto& name = w.get_ref<const std::string&>();
      for (const auto& n : namen) doppelt = doppelt || n == name;
      namen.push_back(name);
    }
    return true;
  });
  if (!wert) return std::unexpected(wert.error().text());
  if (doppelt) return std::unexpected(std::string("Ein Feld kommt doppelt vor."));
  return std::move(*wert);
}

inline Json json_oder_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto wert = korbel_basis::json::lesen(*text);
  return wert ? std::move(*wert) : Json(nullptr);
}

// A member as signed 64-bit integer, when it is one.
inline std::optional<int64_t> ganzzahl(const Json& wert) {
  if (wert.is_number_integer()) {
    if (wert.is_number_unsigned()) {
      const auto u = wert.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    return wert.get<int64_t>();
  }
  return std::nullopt;
}

inline std::optional<int64_t> mitglied(const Json& objekt, std::string_view name) {
  if (!objekt.is_object()) return std::nullopt;
  auto it = objekt.find(name);
  if (it == objekt.end()) return std::nullopt;
  return ganzzahl(*it);
}

inline int64_t uhr_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// A column of the current row as a JSON value of its own kind (integer, real, text; NULL and blobs as null).
inline Json spaltenwert(const sql::Anweisung& st, int i) {
  switch (st.typ(i)) {
    case sql::Typ::ganzzahl: return st.ganzzahl(i).value_or(0);
    case sql::Typ::gleitkomma: return st.gleitkomma(i).value_or(0.0);
    case sql::Typ::text: return st.text(i).value_or(std::string());
    default: return nullptr;
  }
}

// A row reader giving an object with the columns, in order, under the given keys.
struct Objekt {
  std::vector<std::string_view> namen;
  sql::Ergebnis<Json> operator()(sql::Anweisung& st) const {
    Json o = Json::object();
    for (std::size_t i = 0; i < namen.size(); ++i) o[namen[i]] = spaltenwert(st, static_cast<int>(i));
    return o;
  }
};
inline Objekt objekt(std::initializer_list<std::string_view> namen) { return Objekt{namen}; }

// Turns a 0/1 member into a boolean.
inline void als_wahr(Json& o, const char* name) { o[name] = o[name].is_number_integer() && o[name] != 0; }

// The first n characters (code points) of a UTF-8 text.
inline std::string anfang(std::string_view text, std::size_t n) {
  std::size_t zeichen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (zeichen == n) return std::string(text.substr(0, i));
      ++zeichen;
    }
  }
  return std::string(text);
}

// A decimal integer with an optional sign, within 64 bits; none otherwise.
std::optional<int64_t> dezimal(std::string_view text);

// The query over the fact list of the current conversation's topic (parameter 1): `spalten` of every current or
// contested version, narrowed by `bedingung` (SQL text of this library, never input), newest version first.
std::string faktabfrage(std::string_view spalten, std::string_view bedingung);

// Replaces every "$bereich" by the conversation-set query on parameter 1.
std::string bereich(std::string_view vorlage);

// The meta key that holds the style written while outside content was in the request.
inline constexpr std::string_view kPersoenlichkeitFremd = "persoenlichkeitFremd";

inline constexpr std::string_view kBereich =
    "(SELECT gespraech FROM gespraech_themen WHERE thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?1))";

// Adds a message to a conversation; `fremd`: its text may stem from outside content.
Ergebnis<int64_t> nachricht_in(sql::Verbindung& db, std::string_view rolle, std::string_view text, int64_t zeit,
                               int64_t gespraech, bool fremd = false);

// Cancels the open work items of conversation `gespraech`, refuses its pending approvals, clears its live text
// and posts the stop notice; runs inside the caller's transaction.
Ergebnis<void> auftraege_stoppen(sql::Verbindung& db, int64_t gespraech, int64_t jetzt);

// What the search over chat messages needs of every message beside its full-text entry, as the search gets it: the
// copy kept for the file, brought up to date from the change journal, or read anew; kept for later searches when
// `behalten` (never for a copy read inside a transaction that may yet be rolled back). The caller holds one snapshot.
Ergebnis<std::shared_ptr<const korbel_store::volltext_rang::Spiegel>> suchspiegel(sql::Verbindung& db, bool behalten);
// The same copy read anew from the messages, their cleaned ranges and locked sections.
Ergebnis<korbel_store::volltext_rang::Spiegel> suchspiegel_lesen(sql::Verbindung& db);

}  // namespace korbel::mitarbeiter::speicher::intern
