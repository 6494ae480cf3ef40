// Mirrored mail: writing messages and their local marks, reading lists, threads and single messages.
#include <algorithm>
#include <string>
#include <vector>

#include "core/model_json.hpp"
#include "store/intern.hpp"
#include "store/listenzeilen.hpp"
#include "store/store.hpp"
#include "store/zeilen.hpp"

namespace korbel_store {

namespace model = korbel_core::model;
using intern::erledigt;
using intern::text0;

namespace {

// The column lists of MessageRow. Lists ("light") carry at most 160 characters of the plain body, no HTML and no
// extensions, so long lists stay small.
#define KORBEL_SPALTEN_KOPF "id, folder, thread, from_email, from_name, subject, received_at, is_read, is_flagged, "
#define KORBEL_SPALTEN_RUMPF                                                                              \
  "empfaenger, has_attachments, antwort, anlass_art, anlass_start, anlass_ende, anlass_ort, kategorien, " \
  "anhaenge, einladung_art, einladung_zusage"
#define KORBEL_SPALTE_AUSSTEHEND KORBEL_VERSCHIEBUNG_WARTET("messages.account", "messages.id")
#define KORBEL_SPALTEN_VOLL \
  KORBEL_SPALTEN_KOPF "body_text, body_html, " KORBEL_SPALTEN_RUMPF ", extensions, " KORBEL_SPALTE_AUSSTEHEND
#define KORBEL_SPALTEN_LEICHT \
  KORBEL_SPALTEN_KOPF "substr(body_text, 1, 160), NULL, " KORBEL_SPALTEN_RUMPF ", NULL, " KORBEL_SPALTE_AUSSTEHEND

constexpr const char* zeile_voll = "SELECT " KORBEL_SPALTEN_VOLL " FROM messages WHERE account = ?1 AND id = ?2";
// A folder's or an account's list from a row on (OFFSET 0 for the whole list): one plan for every call, so pieces
// of a list keep its order, ties included.
constexpr const char* ordner_leicht = "SELECT " KORBEL_SPALTEN_LEICHT
                                      " FROM messages WHERE account = ?1 AND folder = ?2\n"
                                      "ORDER BY received_at DESC LIMIT ?3 OFFSET ?4";
constexpr const char* konto_leicht = "SELECT " KORBEL_SPALTEN_LEICHT
                                     " FROM messages WHERE account = ?1\n"
                                     "ORDER BY received_at DESC LIMIT ?2 OFFSET ?3";
constexpr const char* konto_voll = "SELECT " KORBEL_SPALTEN_VOLL
                                   " FROM messages WHERE account = ?1\n"
                                   "ORDER BY received_at DESC LIMIT ?2";
constexpr const char* faden_voll =
    "SELECT * FROM (\n"
    "SELECT " KORBEL_SPALTEN_VOLL
    " FROM messages\n"
    "WHERE account = ?1 AND thread = ?2\n"
    "ORDER BY received_at DESC LIMIT ?3\n"
    ") ORDER BY received_at ASC";
constexpr const char* faden_leicht_sql =
    "SELECT * FROM (\n"
    "SELECT " KORBEL_SPALTEN_LEICHT
    " FROM messages\n"
    "WHERE account = ?1 AND thread = ?2\n"
    "ORDER BY received_at DESC LIMIT ?3\n"
    ") ORDER BY received_at ASC";

#undef KORBEL_SPALTEN_KOPF
#undef KORBEL_SPALTEN_RUMPF
#undef KORBEL_SPALTEN_VOLL
#undef KORBEL_SPALTEN_LEICHT
#undef KORBEL_SPALTE_AUSSTEHEND

// The reply state's column text; the store keeps its own spellings, apart from the JSON ones.
std::string_view antwort_spalte(model::Antwort a) {
  switch (a) {
    case model::Antwort::geantwortet: return "geantwortet";
    case model::Antwort::allen_geantwortet: return "allen";
    case model::Antwort::weitergeleitet: return "weitergeleitet";
    case model::Antwort::keine: break;
  }
  return "";
}

model::Antwort antwort_aus_spalte(std::string_view t) {
  if (t == "geantwortet") return model::Antwort::geantwortet;
  if (t == "allen") return model::Antwort::allen_geantwortet;
  if (t == "weitergeleitet") return model::Antwort::weitergeleitet;
  return model::Antwort::keine;
}

// The To list as one label: the first address (its name when it has one), and "+n" for the others.
std::string empfaenger_label(const std::vector<model::Address>& an) {
  if (an.empty()) return "";
  const model::Address& erste = an.front();
  std::string label = erste.name && !erste.name->empty() ? *erste.name : erste.email;
  if (an.size() > 1) label += ", +" + std::to_string(an.size() - 1);
  return label;
}

// The six occasion columns of a message.
struct AnlassSpalten {
  std::optional<std::string_view> art;
  std::optional<int64_t> start;
  std::optional<int64_t> ende;
  std::optional<std::string_view> ort;
  std::optional<std::string_view> einladung_art;
  std::optional<std::string_view> einladung_zusage;
};

AnlassSpalten anlass_spalten(const std::optional<model::Anlass>& anlass) {
  AnlassSpalten s;
  if (!anlass) return s;
  if (const auto* aufgabe = std::get_if<model::AnlassAufgabe>(&*anlass)) {
    s.art = "aufgabe";
    s.start = aufgabe->faellig;
    return s;
  }
  const auto& termin = std::get<model::AnlassTermin>(*anlass);
  s.art = "termin";
  s.start = termin.start;
  s.ende = termin.ende;
  if (termin.ort) s.ort = *termin.ort;
  if (termin.einladung) {
    s.einladung_art = model::einladungsart_text(*termin.einladung);
    s.einladung_zusage = model::zusage_text(termin.zusage);
  }
  return s;
}

// Column positions in both column lists.
enum Spalte : int {
  s_body_text = 9,
  s_empfaenger = 11,
  s_anlass_art = 14,
  s_anlass_start = 15,
  s_anlass_ende = 16,
  s_anlass_ort = 17,
  s_kategorien = 18,
  s_anhaenge = 19,
  s_einladung_art = 20,
  s_einladung_zusage = 21,
  s_extensions = 22,
  s_ausstehend = 23,
};

sqlite::Ergebnis<std::optional<model::Anlass>> anlass_lesen(const sqlite::Anweisung& st) {
  auto einladung = st.text_opt(s_einladung_art);
  auto art = st.text_opt(s_anlass_art);
  auto start = st.ganzzahl_opt(s_anlass_start);
  auto ende = st.ganzzahl_opt(s_anlass_ende);
  auto ort = st.text_opt(s_anlass_ort);
  if (auto f = zeilen::erster_fehler(einladung, art, start, ende, ort)) return std::unexpected(std::move(*f));
  if (*art == "aufgabe") return std::optional<model::Anlass>(model::AnlassAufgabe{*start});
  if (*art != "termin" || !*start) return std::optional<model::Anlass>{};

  model::AnlassTermin termin;
  termin.start = **start;
  termin.ende = *ende;
  termin.ort = std::move(*ort);
  if (*einladung) {
    const std::string& e = **einladung;
    termin.einladung = e == "absage"           ? model::Einladungsart::absage
                       : e == "antwort"        ? model::Einladungsart::antwort
                       : e == "aktualisierung" ? model::Einladungsart::aktualisierung
                                               : model::Einladungsart::anfrage;
    // A response that cannot be read as text counts as not answered yet.
    std::optional<model::Zusage> zusage;
    if (auto z = st.text_opt(s_einladung_zusage); z && *z) zusage = model::zusage_aus_text(**z);
    termin.zusage = zusage.value_or(model::Zusage::offen);
  }
  return std::optional<model::Anlass>(std::move(termin));
}

// A JSON column read leniently: a value that is not text reads as the empty text, which parses as nothing.
std::string json_spalte(const sqlite::Anweisung& st, int spalte) {
  auto t = st.text(spalte);
  return t ? std::move(*t) : std::string();
}

sqlite::Ergebnis<MessageRow> row_lesen(sqlite::Anweisung& st) {
  sqlite::Zeile z(st);
  MessageRow r;
  r.id = z.text();
  r.folder = z.text();
  r.thread = z.text();
  r.from_email = z.text();
  r.from_name = z.text_opt();
  r.subject = z.text();
  r.received_at = z.ganzzahl();
  r.is_read = z.wahr();
  r.is_flagged = z.wahr();
  r.body_text = z.text_opt();
  r.body_html = z.text_opt();
  r.empfaenger = z.text();
  r.has_attachments = z.wahr();
  r.antwort = antwort_aus_spalte(z.text());
  auto anlass = anlass_lesen(st);
  if (!anlass) return std::unexpected(std::move(anlass.error()));
  r.anlass = std::move(*anlass);
  r.kategorien = zeilen::texte_lesen(json_spalte(st, s_kategorien));
  r.anhaenge = model::anhaenge_aus_json(json_spalte(st, s_anhaenge)).value_or(std::vector<model::Attachment>{});
  // Most rows carry "{}", which holds no note.
  if (const std::string e = json_spalte(st, s_extensions); e.size() > 2) {
    auto erweiterungen = zeilen::erweiterungen_lesen(e);
    if (auto it = erweiterungen.find(std::string(model::unvollstaendig_erweiterung)); it != erweiterungen.end()) {
      r.unvollstaendig = std::move(it->second);
    }
  }
  auto ausstehend = st.wahr(s_ausstehend);
  if (!ausstehend) return std::unexpected(std::move(ausstehend.error()));
  r.ausstehend = *ausstehend;
  return z.ergebnis(std::move(r));
}

}  // namespace

namespace {

// The columns of one message row, computed before its statement runs; the texts live until it has run.
struct Zeilenwerte {
  std::string extensions;
  std::string an;
  std::string cc;
  AnlassSpalten anlass;
  std::string kategorien;
  std::string anhaenge;
  std::string empfaenger;

  explicit Zeilenwerte(const model::Message& m)
      // The JSON columns always serialise: the shared writer writes text that is not UTF-8 as U+FFFD.
      : extensions(zeilen::erweiterungen_json(m.extensions)),
        an(model::adressen_json(m.an)),
        cc(model::adressen_json(m.cc)),
        anlass(anlass_spalten(m.anlass)),
        kategorien(zeilen::texte_json(m.kategorien)),
        anhaenge(model::anhaenge_json(m.anhaenge)),
        empfaenger(empfaenger_label(m.an)) {}
};

constexpr int spalten_je_zeile = 28;

// The INSERT of `n` rows. A stored message is replaced in full, bodies and marks included; its rowid stays, so the
// full-text trigger updates its entry instead of adding one. A later row with the id of an earlier one replaces it,
// as a second statement would. A message whose move made here still waits keeps the folder it was moved to: the
// server names its old folder until the move reached it.
std::string einfuegen_sql(std::size_t n) {
  std::string sql =
      "INSERT INTO messages (id, account, folder, thread, from_email, from_name, subject, received_at,\n"
      "    is_read, is_flagged, body_text, body_html, extensions, empfaenger, has_attachments, antwort,\n"
      "    anlass_art, anlass_start, anlass_ende, anlass_ort, an_liste, cc_liste, kategorien, anhaenge,\n"
      "    einladung_art, einladung_zusage, internet_id, verweise)\nVALUES ";
  for (std::size_t i = 0; i < n; ++i) {
    sql += i == 0 ? "(" : ",\n(";
    for (int k = 1; k <= spalten_je_zeile; ++k) {
      if (k > 1) sql += ", ";
      sql += "?" + std::to_string(static_cast<int>(i) * spalten_je_zeile + k);
    }
    sql += ")";
  }
  sql +=
      "\nON CONFLICT(account, id) DO UPDATE SET\n"
      "    folder = CASE WHEN " KORBEL_VERSCHIEBUNG_WARTET("excluded.account", "excluded.id")
      " THEN messages.folder ELSE excluded.folder END,\n"
      "    thread = excluded.thread, from_email = excluded.from_email,\n"
      "    from_name = excluded.from_name, subject = excluded.subject, received_at = excluded.received_at,\n"
      "    is_read = excluded.is_read, is_flagged = excluded.is_flagged, body_text = excluded.body_text,\n"
      "    body_html = excluded.body_html, extensions = excluded.extensions, empfaenger = excluded.empfaenger,\n"
      "    has_attachments = excluded.has_attachments, antwort = excluded.antwort,\n"
      "    anlass_art = excluded.anlass_art, anlass_start = excluded.anlass_start,\n"
      "    anlass_ende = excluded.anlass_ende, anlass_ort = excluded.anlass_ort, an_liste = excluded.an_liste,\n"
      "    cc_liste = excluded.cc_liste, kategorien = excluded.kategorien, anhaenge = excluded.anhaenge,\n"
      "    einladung_art = excluded.einladung_art, einladung_zusage = excluded.einladung_zusage,\n"
      "    internet_id = excluded.internet_id, verweise = excluded.verweise";
  return sql;
}

// Rows per statement at most; pieces below it are cut into powers of two, so that a connection keeps only a few
// statement texts in its cache whatever the page sizes.
constexpr std::size_t zeilen_je_anweisung = 128;

std::size_t stueckgroesse(std::size_t rest) {
  if (rest >= zeilen_je_anweisung) return zeilen_je_anweisung;
  std::size_t n = 1;
  while (n * 2 <= rest) n *= 2;
  return n;
}

}  // namespace

Ergebnis<void> Store::upsert_message(const model::Message& m) { return upsert_messages(std::span(&m, 1)); }

Ergebnis<void> Store::upsert_messages(std::span<const model::Message> ms) {
  for (std::size_t anfang = 0; anfang < ms.size();) {
    const std::size_t n = stueckgroesse(ms.size() - anfang);
    const auto stueck = ms.subspan(anfang, n);
    std::vector<Zeilenwerte> werte;
    werte.reserve(n);
    for (const model::Message& m : stueck) werte.emplace_back(m);
    auto st = db_.vorbereiten(einfuegen_sql(n));
    if (!st) return std::unexpected(std::move(st.error()));
    for (std::size_t i = 0; i < n; ++i) {
      const model::Message& m = stueck[i];
      const Zeilenwerte& w = werte[i];
      if (auto b = st->binde_ab(static_cast<int>(i) * spalten_je_zeile + 1, m.id.text(), m.account.text(),
                                m.folder.text(), m.thread, m.from.email, m.from.name, m.subject, m.received_at,
                                m.is_read, m.is_flagged, m.body_text, m.body_html, w.extensions, w.empfaenger,
                                m.has_attachments, antwort_spalte(m.antwort), w.anlass.art, w.anlass.start,
                                w.anlass.ende, w.anlass.ort, w.an, w.cc, w.kategorien, w.anhaenge,
                                w.anlass.einladung_art, w.anlass.einladung_zusage, m.internet_id, m.verweise);
          !b) {
        return std::unexpected(std::move(b.error()));
      }
    }
    if (auto r = st->ausfuehren(); !r) return std::unexpected(std::move(r.error()));

    // Separate statements: a failure from here on is reported, but the rows stay written.
    for (const model::Message& m : stueck) {
      const std::string& konto = m.account.text();
      if (auto r = adresse_gesehen(konto, m.from.email, m.from.name); !r) return r;
      for (const auto* liste : {&m.an, &m.cc}) {
        for (const model::Address& a : *liste) {
          if (auto r = adresse_gesehen(konto, a.email, a.name); !r) return r;
        }
      }
      if (auto r = kategorien_gesehen(m.kategorien, m.received_at); !r) return r;
    }
    anfang += n;
  }
  return {};
}

Ergebnis<void> Store::set_read(std::string_view account, std::string_view id, bool gelesen) {
  return erledigt(
      db_.ausfuehren("UPDATE messages SET is_read = ?3 WHERE account = ?1 AND id = ?2", account, id, gelesen));
}

Ergebnis<void> Store::set_flagged(std::string_view account, std::string_view id, bool markiert) {
  return erledigt(
      db_.ausfuehren("UPDATE messages SET is_flagged = ?3 WHERE account = ?1 AND id = ?2", account, id, markiert));
}

Ergebnis<void> Store::set_antwort(std::string_view account, std::string_view id, model::Antwort antwort) {
  return erledigt(db_.ausfuehren("UPDATE messages SET antwort = ?3 WHERE account = ?1 AND id = ?2", account, id,
                                 antwort_spalte(antwort)));
}

Ergebnis<void> Store::set_zusage(std::string_view account, std::string_view id, model::Zusage zusage) {
  return erledigt(
      db_.ausfuehren("UPDATE messages SET einladung_zusage = ?3\n"
                     "WHERE account = ?1 AND id = ?2 AND einladung_art IS NOT NULL",
                     account, id, model::zusage_text(zusage)));
}

Ergebnis<void> Store::set_kategorien(std::string_view account, std::string_view id,
                                     std::span<const std::string> kategorien) {
  if (auto r = db_.ausfuehren("UPDATE messages SET kategorien = ?3 WHERE account = ?1 AND id = ?2", account, id,
                              zeilen::texte_json(kategorien));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  const int64_t jetzt = uhr_ ? std::max<int64_t>(uhr_(), 0) : 0;
  return kategorien_gesehen(kategorien, jetzt);
}

Ergebnis<bool> Store::delete_message(std::string_view account, std::string_view id) {
  auto n = db_.ausfuehren("DELETE FROM messages WHERE account = ?1 AND id = ?2", account, id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n == 1;
}

Ergebnis<std::vector<std::string>> Store::delete_messages_older_than(std::string_view account, int64_t grenze_ms) {
  Ergebnis<std::vector<std::string>> ids =
      db_.alle("SELECT id FROM messages WHERE account = ?1 AND received_at < ?2", text0, account, grenze_ms);
  if (!ids) return ids;
  if (auto r = db_.ausfuehren("DELETE FROM messages WHERE account = ?1 AND received_at < ?2", account, grenze_ms); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return ids;
}

Ergebnis<std::optional<MessageRow>> Store::message_row(std::string_view account, std::string_view id) {
  return db_.erste(zeile_voll, row_lesen, account, id);
}

Ergebnis<std::vector<MessageRow>> Store::liste_in_folder(std::string_view account, std::string_view folder,
                                                         uint32_t limit) {
  return db_.alle(ordner_leicht, row_lesen, account, folder, limit, 0);
}

Ergebnis<std::vector<MessageRow>> Store::liste_in_account(std::string_view account, uint32_t limit) {
  return db_.alle(konto_leicht, row_lesen, account, limit, 0);
}

Ergebnis<void> listenzeilen(Store& store, std::string_view account, std::optional<std::string_view> folder,
                            uint32_t limit, uint32_t ab, const std::function<void(MessageRow&)>& f) {
  auto& db = store.verbindung();
  auto st = db.vorbereiten(folder ? ordner_leicht : konto_leicht);
  if (!st) return std::unexpected(std::move(st.error()));
  auto gebunden = folder ? st->binde_alle(account, *folder, limit, ab) : st->binde_alle(account, limit, ab);
  if (!gebunden) return std::unexpected(std::move(gebunden.error()));
  const sqlite::Verbindung::Sperre sperre(db);
  for (;;) {
    auto schritt = st->schritt();
    if (!schritt) return std::unexpected(std::move(schritt.error()));
    if (!*schritt) return {};
    auto zeile = row_lesen(*st);
    if (!zeile) return std::unexpected(std::move(zeile.error()));
    f(*zeile);
  }
}

Ergebnis<std::vector<MessageRow>> Store::messages_in_account(std::string_view account, uint32_t limit) {
  return db_.alle(konto_voll, row_lesen, account, limit);
}

Ergebnis<std::vector<MessageRow>> Store::faden(std::string_view account, std::string_view thread, uint32_t limit) {
  return db_.alle(faden_voll, row_lesen, account, thread, limit);
}

Ergebnis<std::vector<MessageRow>> Store::faden_leicht(std::string_view account, std::string_view thread,
                                                      uint32_t limit) {
  return db_.alle(faden_leicht_sql, row_lesen, account, thread, limit);
}

Ergebnis<int64_t> Store::message_count(std::string_view account) {
  return intern::genau_eine(
      db_.erste("SELECT COALESCE(SUM(anzahl), 0) FROM ordnerzahlen WHERE account = ?1", intern::zahl0, account));
}

Ergebnis<Empfaenger> Store::empfaenger_von(std::string_view account, std::string_view id) {
  auto zeile = db_.erste(
      "SELECT an_liste, cc_liste FROM messages WHERE account = ?1 AND id = ?2",
      [](sqlite::Anweisung& st) -> sqlite::Ergebnis<Empfaenger> {
        // A list that does not parse reads as empty, like every JSON column.
        const auto lesen = [&st](int spalte) {
          return model::adressen_aus_json(json_spalte(st, spalte)).value_or(std::vector<model::Address>{});
        };
        return Empfaenger{lesen(0), lesen(1)};
      },
      account, id);
  if (!zeile) return std::unexpected(std::move(zeile.error()));
  return zeile->value_or(Empfaenger{});
}

Ergebnis<Nachrichtenkennung> Store::kennung_von(std::string_view account, std::string_view id) {
  auto zeile = db_.erste(
      "SELECT internet_id, verweise FROM messages WHERE account = ?1 AND id = ?2",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        Nachrichtenkennung k;
        k.internet_id = z.text();
        k.verweise = z.text();
        return z.ergebnis(std::move(k));
      },
      account, id);
  if (!zeile) return std::unexpected(std::move(zeile.error()));
  return zeile->value_or(Nachrichtenkennung{});
}

Ergebnis<std::optional<Nachrichtenkennung>> Store::entwurf_bezug(std::string_view account, std::string_view id) {
  using Zeile =
      std::tuple<std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>>;
  auto zeile = db_.erste(
      "SELECT m.internet_id, m.verweise, coalesce(f.role, ''), b.bezug_id, b.bezug_verweise FROM messages m\n"
      "LEFT JOIN folders f ON f.account = m.account AND f.id = m.folder\n"
      "LEFT JOIN entwurf_bezuege b ON b.account = m.account AND b.internet_id = m.internet_id AND m.internet_id <> ''\n"
      "WHERE m.account = ?1 AND m.id = ?2",
      [](sqlite::Anweisung& st) {
        sqlite::Zeile z(st);
        Zeile r;
        std::get<0>(r) = z.text();
        std::get<1>(r) = z.text();
        std::get<2>(r) = z.text();
        std::get<3>(r) = z.text_opt();
        std::get<4>(r) = z.text_opt();
        return z.ergebnis(std::move(r));
      },
      account, id);
  if (!zeile) return std::unexpected(std::move(zeile.error()));
  if (!*zeile) return std::optional<Nachrichtenkennung>{};
  auto& [eigene, verweise, rolle, bezug_id, bezug_verweise] = **zeile;
  if (bezug_id)
    return std::optional<Nachrichtenkennung>(Nachrichtenkennung{std::move(*bezug_id), std::move(*bezug_verweise)});
  if (rolle != "drafts") return std::optional<Nachrichtenkennung>{};
  // A draft from elsewhere: the last entry of its References is the message it answers.
  const auto auf = verweise.rfind('<');
  if (auf == std::string::npos) return std::optional<Nachrichtenkennung>(Nachrichtenkennung{});
  Nachrichtenkennung k{verweise.substr(auf), verweise.substr(0, auf)};
  while (!k.verweise.empty() && (k.verweise.back() == ' ' || k.verweise.back() == '\t')) k.verweise.pop_back();
  return std::optional<Nachrichtenkennung>(std::move(k));
}

Ergebnis<void> Store::entwurf_bezug_merken(std::string_view account, std::string_view internet_id,
                                           const Nachrichtenkennung& bezug, int64_t wann_ms) {
  return erledigt(
      db_.ausfuehren("INSERT INTO entwurf_bezuege (account, internet_id, bezug_id, bezug_verweise, wann_ms) VALUES "
                     "(?1, ?2, ?3, ?4, ?5)\n"
                     "ON CONFLICT(account, internet_id) DO UPDATE SET bezug_id = excluded.bezug_id,\n"
                     "    bezug_verweise = excluded.bezug_verweise, wann_ms = excluded.wann_ms",
                     account, internet_id, bezug.internet_id, bezug.verweise, wann_ms));
}

Ergebnis<std::vector<std::string>> Store::unvollstaendige_nachrichten(std::string_view account, std::string_view folder,
                                                                      uint32_t limit, std::string_view nach) {
  // "+id": ordering by the bare id lets SQLite walk the whole account in key order to spare a sort, once per folder
  // and sync; this way it seeks the folder's rows without a date through idx_messages_folder and sorts those few.
  return db_.alle(
      "SELECT id FROM messages WHERE account=?1 AND folder=?2 AND received_at=0 AND subject='' AND from_email=''"
      " AND id > ?4 ORDER BY +id LIMIT ?3",
      text0, account, folder, limit, nach);
}

}  // namespace korbel_store
