// The memory overview and the searches over sections, facts and original messages.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "basis/unicode.hpp"
#include "shell/mitarbeiter/intern.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/volltext_rang.hpp"

namespace korbel::mitarbeiter::speicher {

namespace sql = korbel_store::sqlite;
namespace u = korbel_basis::unicode;
namespace rang = korbel_store::volltext_rang;
using namespace intern;
using kontext::speicher::suchwoerter;

namespace {

int64_t treffer(const std::vector<std::string>& woerter, const std::string& text) {
  int64_t n = 0;
  for (const auto& w : woerter) n += text.find(w) != std::string::npos ? 1 : 0;
  return n;
}

// Sorts by (hits, key) descending; the keys are computed once per element.
template <class T, class F>
void ordnen(std::vector<T>& liste, const std::vector<std::string>& woerter, F&& merkmal) {
  if (liste.size() < 2) return;
  std::vector<std::pair<std::pair<int64_t, int64_t>, T>> mit_schluessel;
  mit_schluessel.reserve(liste.size());
  for (auto& e : liste) {
    auto [text, id] = merkmal(e);
    mit_schluessel.emplace_back(std::pair{treffer(woerter, u::klein(text)), id}, std::move(e));
  }
  std::stable_sort(mit_schluessel.begin(), mit_schluessel.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  liste.clear();
  for (auto& [k, e] : mit_schluessel) liste.push_back(std::move(e));
}

// What a fact is ranked by: its text, thread title and key as JSON texts, and its version.
std::pair<std::string, int64_t> faktmerkmal(const Json& text, const Json& thema, const Json& schluessel,
                                            std::optional<int64_t> version) {
  return std::pair{kompakt(text) + " " + kompakt(thema) + " " + kompakt(schluessel), version.value_or(0)};
}

// Whether the JSON text of `s` is more than `s` in quotes: escaped characters or ill-formed UTF-8.
bool json_anders(std::string_view s) {
  const bool maskiert = std::any_of(
      s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; });
  return maskiert || !u::ist_gueltig(s);
}

// FTS5 table of the chat messages: one column, weighted 1 as bm25 weighs it by default.
constexpr double kSpaltengewicht[] = {1.0};
constexpr rang::Tabelle kSuchtabelle{"gedaechtnis_suche", kSpaltengewicht};
constexpr std::size_t kOriginaltreffer = 12;

// Copies of what the searches read, shared by every connection of this process: each kept under its key (the
// file, and what else the copy depends on) while the change count it was read at is the file's current one; at
// most `hoechstens`, the most recently read first. A copy read inside the caller's transaction is not kept: what it
// sees may yet be rolled back, and a later change could bring the count back to the same value.
template <class T>
class Ablage {
 public:
  explicit Ablage(std::size_t hoechstens) : hoechstens_(hoechstens) {}

  // The kept copy, or the one `lesen` gives, then kept when `behalten`; the caller holds one snapshot for `stand`
  // and the read. The mutex is never held while reading.
  template <class F>
  Ergebnis<std::shared_ptr<const T>> holen(const std::string& schluessel, int64_t stand, bool behalten, F&& lesen) {
    return holen(schluessel, stand, behalten, std::forward<F>(lesen), nullptr);
  }

  // The same where the count is the number of the file's last change in a journal: a copy kept at an older number
  // is brought up to date by `nachfuehren(copy, its number)`, which gives the copy with the changes since, or none
  // to have it read anew. A kept copy holds committed changes only, so one at a number this snapshot holds is used
  // inside the caller's transaction too. A kept copy no one else holds is handed over itself, taken out of the
  // list, instead of copied: it is replaced anyway, and copying a large one costs more than the changes.
  template <class F, class G>
  Ergebnis<std::shared_ptr<const T>> holen(const std::string& schluessel, int64_t stand, bool behalten, F&& lesen,
                                           G&& nachfuehren) {
    std::shared_ptr<const T> alt;
    int64_t alt_stand = 0;
    bool allein = false;
    {
      std::lock_guard sperre(mutex_);
      for (auto it = eintraege_.begin(); it != eintraege_.end(); ++it) {
        if (it->schluessel != schluessel) continue;
        if (it->stand == stand && behalten) return it->kopie;
        alt_stand = it->stand;
        // Copies are handed out under the mutex only, so one held by the list alone stays so while it is held; the
        // fence orders the last reader's work before the changes made to it here.
        allein = behalten && alt_stand <= stand && it->kopie.use_count() == 1;
        alt = it->kopie;
        if (allein) {
          std::atomic_thread_fence(std::memory_order_acquire);
          eintraege_.erase(it);
        }
        break;
      }
    }
    std::optional<T> neu;
    if constexpr (!std::is_null_pointer_v<std::decay_t<G>>) {
      if (alt && alt_stand <= stand) {
        // Made by `behalten` below as a modifiable object, so taking it over is allowed.
        auto n = allein ? nachfuehren(std::move(*std::const_pointer_cast<T>(alt)), alt_stand)
                        : nachfuehren(T(*alt), alt_stand);
        if (!n) return std::unexpected(n.error());
        neu = std::move(*n);
      }
    }
    alt.reset();
    if (!neu) {
      Ergebnis<T> gelesen = lesen();
      if (!gelesen) return std::unexpected(gelesen.error());
      neu.emplace(std::move(*gelesen));
    }
    std::shared_ptr<const T> kopie = std::make_shared<T>(std::move(*neu));
    if (behalten) {
      std::lock_guard sperre(mutex_);
      std::erase_if(eintraege_, [&](const Eintrag& e) { return e.schluessel == schluessel; });
      eintraege_.insert(eintraege_.begin(), Eintrag{schluessel, stand, kopie});
      if (eintraege_.size() > hoechstens_) eintraege_.pop_back();
    }
    return kopie;
  }

 private:
  struct Eintrag {
    std::string schluessel;
    int64_t stand;
    std::shared_ptr<const T> kopie;
  };
  const std::size_t hoechstens_;
  std::mutex mutex_;
  std::vector<Eintrag> eintraege_;  // most recently read first
};

// What the search needs of every chat message beside its full-text entry: its conversation and whether it may be
// found at all (a user's or the assistant's message, after its conversation's cleaned range, outside its locked
// sections), with its length in tokens. Kept per file and brought up to date from `gedaechtnis_suchjournal`.
Ablage<rang::Spiegel>& suchablage() {
  static Ablage<rang::Spiegel> ablage(2);
  return ablage;
}

// The fact list of a conversation's topic as the searches rank it, with the lower-cased texts the search words are
// looked for in. Kept per file and conversation while its `gedaechtnis_faktenstand` is unchanged.
struct Faktliste {
  struct Eintrag {
    Suchfakt fakt;
    std::string klein;    // lower-cased title, key and text, one per line
    bool json = false;    // a text had to be escaped in JSON or is ill-formed UTF-8
    std::string merkmal;  // then: the lower-cased JSON texts the place is counted in
  };
  std::vector<Eintrag> eintraege;  // newest version first
};

// A fact of the list with what the search words are looked for in. The place counts the words in the JSON texts of
// text, title and key; these are the plain texts in quotes unless a character had to be escaped, and only then are
// they written out.
Faktliste::Eintrag listeneintrag(Suchfakt f) {
  Faktliste::Eintrag e;
  e.klein = u::klein(f.thema + "\n" + f.schluessel + "\n" + f.text);
  e.json = json_anders(f.text) || json_anders(f.thema) || json_anders(f.schluessel);
  if (e.json) e.merkmal = u::klein(faktmerkmal(Json(f.text), Json(f.thema), Json(f.schluessel), f.version).first);
  e.fakt = std::move(f);
  return e;
}

// Which search words a fact holds (bit k for word k, in its lower-cased title, key or text) and how many count for
// its place in the list.
std::pair<uint32_t, int64_t> woerter_zaehlen(const Faktliste::Eintrag& e, const std::vector<std::string>& woerter) {
  uint32_t bits = 0;
  for (std::size_t k = 0; k < woerter.size(); ++k) {
    if (e.klein.find(woerter[k]) != std::string::npos) bits |= uint32_t{1} << k;
  }
  return {bits, e.json ? treffer(woerter, e.merkmal) : std::popcount(bits)};
}

Ablage<Faktliste>& faktablage() {
  static Ablage<Faktliste> ablage(4);
  return ablage;
}

// A message's conversation and whether it may be found, as the copy holds them, with its id bound as ?1.
constexpr const char* kSuchzeile =
    "SELECT n.gespraech,0,n.rolle IN ('nutzer','assistent') AND n.id>coalesce((SELECT bis FROM gedaechtnis_bereinigt "
    "WHERE gespraech=n.gespraech),0) AND NOT EXISTS(SELECT 1 FROM gedaechtnis_abschnitte a WHERE "
    "a.gespraech=n.gespraech AND a.gesperrt=1 AND n.id BETWEEN a.von AND a.bis) FROM nachrichten n WHERE n.id=?1";

// The messages named in the search journal after `von` up to `bis`, ascending and each once; none when entries in
// between were already dropped, when one stands for every message, or when more than `hoechstens` changed.
Ergebnis<std::optional<std::vector<int64_t>>> suchjournal_seit(sql::Verbindung& db, int64_t von, int64_t bis,
                                                               std::size_t hoechstens) {
  using Auszug = std::optional<std::vector<int64_t>>;
  if (bis - von > static_cast<int64_t>(hoechstens)) return Auszug();
  std::vector<int64_t> zeilen;
  bool alle = false;
  auto r = db.alle(
      "SELECT zeile FROM gedaechtnis_suchjournal WHERE folge>?1 AND folge<=?2",
      [&](sql::Anweisung& st) -> sql::Ergebnis<int> {
        if (st.ist_null(0)) {
          alle = true;
          return 0;
        }
        auto zeile = st.ganzzahl(0);
        if (!zeile) return std::unexpected(std::move(zeile.error()));
        zeilen.push_back(*zeile);
        return 0;
      },
      von, bis);
  if (!r) return std::unexpected(r.error().meldung);
  // The numbers follow each other without gaps; fewer entries than numbers means older ones were dropped.
  if (alle || static_cast<int64_t>(r->size()) != bis - von) return Auszug();
  std::sort(zeilen.begin(), zeilen.end());
  zeilen.erase(std::unique(zeilen.begin(), zeilen.end()), zeilen.end());
  return Auszug(std::move(zeilen));
}

// The buffers a search over the chat messages gathers its hits in, kept by each thread between its searches. A match
// over a whole topic gathers data of some 100,000 rows; buffers of that size taken anew for every search grow
// by copying and are given back to the system when freed, so each search paid for fresh pages more than for the
// gathering itself.
struct Sammelpuffer {
  std::vector<int64_t> zeilen;
  std::vector<int64_t> zeiten;
  std::vector<double> haeufigkeit;
  std::vector<double> laenge;
  std::vector<std::pair<double, int64_t>> alle;
};

// Lends this thread's buffers, emptied, to one search and takes them back when it ends.
class Ausgeliehen {
 public:
  explicit Ausgeliehen(rang::Teilsammler& sammler) : sammler_(sammler) {
    auto& p = puffer();
    sammler_.zeilen = std::move(p.zeilen);
    sammler_.zeiten = std::move(p.zeiten);
    sammler_.rang.haeufigkeit = std::move(p.haeufigkeit);
    sammler_.rang.laenge = std::move(p.laenge);
    alle = std::move(p.alle);
    sammler_.zeilen.clear();
    sammler_.zeiten.clear();
    sammler_.rang.haeufigkeit.clear();
    sammler_.rang.laenge.clear();
    alle.clear();
  }
  ~Ausgeliehen() {
    auto& p = puffer();
    p.zeilen = std::move(sammler_.zeilen);
    p.zeiten = std::move(sammler_.zeiten);
    p.haeufigkeit = std::move(sammler_.rang.haeufigkeit);
    p.laenge = std::move(sammler_.rang.laenge);
    p.alle = std::move(alle);
  }
  Ausgeliehen(const Ausgeliehen&) = delete;
  Ausgeliehen& operator=(const Ausgeliehen&) = delete;

  std::vector<std::pair<double, int64_t>> alle;  // (relevance, message id) of every admitted hit

 private:
  static Sammelpuffer& puffer() {
    thread_local Sammelpuffer p;
    return p;
  }
  rang::Teilsammler& sammler_;
};

}  // namespace

// Reads the copy: the messages with their conversation and role, then the cleaned ranges and locked sections of
// their conversations (few rows) applied in one pass, then every row's length.
Ergebnis<rang::Spiegel> intern::suchspiegel_lesen(sql::Verbindung& db) {
  auto spiegel =
      rang::spiegel_lesen(db, "SELECT id,gespraech,0,rolle IN ('nutzer','assistent') FROM nachrichten ORDER BY id", 0);
  if (!spiegel) return std::unexpected(spiegel.error().meldung);
  auto& sp = *spiegel;
  std::unordered_map<int64_t, uint32_t> ort;
  for (uint32_t i = 0; i < sp.orte.size(); ++i) ort.emplace(sp.orte[i], i);
  // Per conversation: the last cleaned message and the locked ranges.
  std::vector<int64_t> bereinigt(sp.orte.size(), 0);
  std::vector<std::vector<std::pair<int64_t, int64_t>>> gesperrt(sp.orte.size());
  auto b = db.alle("SELECT gespraech,bis FROM gedaechtnis_bereinigt", [](sql::Anweisung& st) {
    sql::Zeile z(st);
    auto g = z.ganzzahl();
    auto bis = z.ganzzahl();
    return z.ergebnis(std::pair{g, bis});
  });
  if (!b) return std::unexpected(b.error().meldung);
  for (const auto& [g, bis] : *b) {
    if (auto it = ort.find(g); it != ort.end()) bereinigt[it->second] = bis;
  }
  auto a = db.alle("SELECT gespraech,von,bis FROM gedaechtnis_abschnitte WHERE gesperrt=1", [](sql::Anweisung& st) {
    sql::Zeile z(st);
    auto g = z.ganzzahl();
    auto von = z.ganzzahl();
    auto bis = z.ganzzahl();
    return z.ergebnis(std::tuple{g, von, bis});
  });
  if (!a) return std::unexpected(a.error().meldung);
  for (const auto& [g, von, bis] : *a) {
    if (auto it = ort.find(g); it != ort.end() && von <= bis) gesperrt[it->second].emplace_back(von, bis);
  }
  // Overlapping ranges joined, so that a message is looked up in ranges ordered and apart.
  for (auto& liste : gesperrt) {
    std::sort(liste.begin(), liste.end());
    std::size_t n = 0;
    for (const auto& r : liste) {
      if (n > 0 && r.first <= liste[n - 1].second) {
        liste[n - 1].second = std::max(liste[n - 1].second, r.second);
      } else {
        liste[n++] = r;
      }
    }
    liste.resize(n);
  }
  for (std::size_t i = 0; i < sp.zeilen.size(); ++i) {
    auto& d = sp.daten[i];
    if (!d.merkmal) continue;
    const int64_t id = sp.zeilen[i];
    const auto& liste = gesperrt[d.ort];
    // The last range starting at or before the message.
    const auto it = std::upper_bound(liste.begin(), liste.end(), std::pair{id, INT64_MAX});
    const bool in_gesperrtem = it != liste.begin() && id <= std::prev(it)->second;
    d.merkmal = id > bereinigt[d.ort] && !in_gesperrtem;
  }
  if (auto r = rang::laengen_lesen(db, sp, kSuchtabelle); !r) return std::unexpected(r.error().meldung);
  return std::move(sp);
}

Ergebnis<std::shared_ptr<const rang::Spiegel>> intern::suchspiegel(sql::Verbindung& db, bool behalten) {
  auto stand = zahl(db, "SELECT coalesce((SELECT max(folge) FROM gedaechtnis_suchjournal),0)");
  if (!stand) return std::unexpected(stand.error());
  const std::string datei = db.dateiname();
  return suchablage().holen(
      datei, *stand, behalten && !datei.empty(), [&] { return suchspiegel_lesen(db); },
      [&](rang::Spiegel neu, int64_t alt_stand) -> Ergebnis<std::optional<rang::Spiegel>> {
        // Beyond a few changes per hundred messages, reading all of them anew is the quicker way.
        const auto hoechstens = std::clamp<std::size_t>(neu.zeilen.size() / 32, 256, 8192);
        auto zeilen = suchjournal_seit(db, alt_stand, *stand, hoechstens);
        if (!zeilen) return std::unexpected(zeilen.error());
        if (!*zeilen) return std::nullopt;
        if (auto r = rang::spiegel_nachfuehren(db, neu, **zeilen, kSuchzeile, kSuchtabelle); !r) {
          return std::unexpected(r.error().meldung);
        }
        return std::optional(std::move(neu));
      });
}

Ergebnis<Json> Speicher::gedaechtnis_stand() {
  Json aus;
  auto themen = db_.alle("SELECT id,titel FROM gedaechtnis_themen ORDER BY id", objekt({"id", "titel"}));
  if (!themen) return std::unexpected(themen.error().meldung);
  aus["themen"] = *themen;
  auto abschnitte = db_.alle(
      "SELECT a.id,a.gespraech,a.von,a.bis,a.inhalt,a.zeit,a.gesperrt FROM gedaechtnis_abschnitte a JOIN "
      "gespraech_themen g ON g.gespraech=a.gespraech WHERE g.thema=(SELECT thema FROM gespraech_themen WHERE "
      "gespraech=?) AND NOT EXISTS(SELECT 1 FROM gedaechtnis_entfernt x WHERE x.art='abschnitt' AND x.id=a.id) ORDER "
      "BY a.id DESC LIMIT 100",
      objekt({"id", "gespraech", "von", "bis", "inhalt", "zeit", "gesperrt"}), gespraech_);
  if (!abschnitte) return std::unexpected(abschnitte.error().meldung);
  for (auto& o : *abschnitte) {
    o["inhalt"] = json_oder_null(o["inhalt"].get<std::string>());
    als_wahr(o, "gesperrt");
  }
  aus["abschnitte"] = *abschnitte;
  auto stand = meta(fmt::format("kontextStand:{}", gespraech_));
  if (!stand) return std::unexpected(stand.error());
  aus["kontext"] = json_oder_null(*stand);
  auto e = einstellungen();
  if (!e) return std::unexpected(e.error());
  aus["einstellungen"] = e->kontext.als_json();
  auto t = thema();
  if (!t) return std::unexpected(t.error());
  aus["thema"] = std::move(*t);
  auto i = intelligenz_stand();
  if (!i) return std::unexpected(i.error());
  aus["intelligenz"] = std::move(*i);
  auto a = aufbewahrung_stand(uhr_ms());
  if (!a) return std::unexpected(a.error());
  aus["aufbewahrung"] = std::move(*a);
  return aus;
}

Ergebnis<Json> Speicher::intelligenz_stand() {
  Json aus;
  auto manuell = db_.alle(
      "SELECT v.id,v.version,v.art,v.text,v.quelle,v.zeit,v.vorgang FROM wissen_versionen v JOIN wissen w ON w.id=v.id "
      "WHERE w.gespraech=0 OR w.gespraech IN (SELECT gespraech FROM gespraech_themen WHERE thema=(SELECT thema FROM "
      "gespraech_themen WHERE gespraech=?)) ORDER BY v.version DESC LIMIT 200",
      objekt({"id", "version", "art", "text", "quelle", "zeit", "vorgang"}), gespraech_);
  if (!manuell) return std::unexpected(manuell.error().meldung);
  // A rule's entries name the tools the rule allows now, as every list of rules does.
  for (auto& m : *manuell) {
    if (m.value("art", Json("")) != Json("regel")) continue;
    auto werkzeuge = regel_werkzeuge(mitglied(m, "id").value_or(0));
    if (!werkzeuge) return std::unexpected(werkzeuge.error());
    m["werkzeuge"] = *werkzeuge ? Json(**werkzeuge) : Json(nullptr);
  }
  aus["manuell"] = *manuell;
  auto erinnerungen = db_.alle(
      "SELECT e.id,e.schluessel,e.aktuell,e.gesperrt,f.titel,(SELECT count(*) FROM gedaechtnis_konflikte k WHERE "
      "k.erinnerung=e.id AND k.status='offen') AS offen,f.id FROM gedaechtnis_erinnerungen e JOIN gespraech_themen g "
      "ON g.gespraech=e.gespraech JOIN gedaechtnis_faeden f ON f.id=e.faden WHERE g.thema=(SELECT thema FROM "
      "gespraech_themen WHERE gespraech=?) AND e.aktuell>0 ORDER BY offen DESC,e.id DESC",
      objekt({"id", "schluessel", "aktuell", "gesperrt", "thema", "offeneKonflikte", "faden"}), gespraech_);
  if (!erinnerungen) return std::unexpected(erinnerungen.error().meldung);
  for (auto& o : *erinnerungen) als_wahr(o, "gesperrt");
  MA_PRUEFEN(pflege_anreichern(*erinnerungen));
  aus["erinnerungen"] = *erinnerungen;
  auto revision = gedaechtnis_revision();
  if (!revision) return std::unexpected(revision.error());
  aus["revision"] = *revision;
  auto f = faeden();
  if (!f) return std::unexpected(f.error());
  aus["faeden"] = *f;
  auto p = pflege_protokoll();
  if (!p) return std::unexpected(p.error());
  aus["pflegeProtokoll"] = *p;
  auto hinweis = meta(fmt::format("analyseHinweis:{}", gespraech_));
  if (!hinweis) return std::unexpected(hinweis.error());
  aus["hinweis"] = *hinweis ? Json(**hinweis) : Json(nullptr);
  return aus;
}

Ergebnis<std::vector<Json>> Speicher::erinnerungen_suchen(std::string_view text) {
  auto liste = db_.alle(
      "SELECT a.id,a.gespraech,a.inhalt,a.zeit,a.von,a.bis FROM gedaechtnis_abschnitte a JOIN gespraech_themen g ON "
      "g.gespraech=a.gespraech WHERE g.thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?) AND a.gesperrt=0 "
      "ORDER BY a.id DESC LIMIT 500",
      objekt({"id", "gespraech", "inhalt", "zeit", "von", "bis"}), gespraech_);
  if (!liste) return std::unexpected(liste.error().meldung);
  for (auto& o : *liste) {
    o["inhalt"] = json_oder_null(o["inhalt"].get<std::string>());
    o["herkunft"] = "KI-Verdichtung, anhand der Originale prüfbar";
  }
  ordnen(*liste, suchwoerter(text), [](const Json& e) {
    return std::pair{kompakt(e["inhalt"]), mitglied(e, "id").value_or(0)};
  });
  return std::move(*liste);
}

Ergebnis<std::vector<Json>> Speicher::fakten_suchen(std::string_view text) {
  auto liste = fakten();
  if (!liste) return std::unexpected(liste.error());
  ordnen(*liste, suchwoerter(text), [](const Json& e) {
    const auto feld = [&](const char* name) { return e.contains(name) ? e[name] : Json(nullptr); };
    return faktmerkmal(feld("text"), feld("thema"), feld("schluessel"), mitglied(e, "version"));
  });
  return std::move(*liste);
}

Ergebnis<std::vector<Suchfakt>> Speicher::suchfakten(std::string_view text) {
  static const std::string abfrage = faktabfrage("e.id,v.id,f.titel,e.schluessel,v.text", "");
  const bool vorher_offen = db_.in_transaktion();
  // One snapshot for the change count and the list.
  auto lesen = beginnen(db_, sql::Beginn::aufgeschoben);
  if (!lesen) return std::unexpected(lesen.error());
  auto stand = zahl(db_, "SELECT stand FROM gedaechtnis_faktenstand WHERE id=1");
  if (!stand) return std::unexpected(stand.error());
  const std::string datei = db_.dateiname();
  auto liste = faktablage().holen(fmt::format("{}\n{}", datei, gespraech_), *stand, !vorher_offen && !datei.empty(),
                                  [&]() -> Ergebnis<Faktliste> {
                                    Faktliste aus;
                                    auto r = db_.alle(
                                        abfrage,
                                        [&](sql::Anweisung& st) -> sql::Ergebnis<int> {
                                          sql::Zeile z(st);
                                          Suchfakt f;
                                          f.erinnerung = z.ganzzahl();
                                          f.version = z.ganzzahl();
                                          f.thema = z.text();
                                          f.schluessel = z.text();
                                          f.text = z.text();
                                          auto e = z.ergebnis(0);
                                          if (e) aus.eintraege.push_back(listeneintrag(std::move(f)));
                                          return e;
                                        },
                                        gespraech_);
                                    if (!r) return std::unexpected(r.error().meldung);
                                    return aus;
                                  });
  if (!liste) return std::unexpected(liste.error());
  MA_PRUEFEN(festschreiben(*lesen));
  const auto& eintraege = (*liste)->eintraege;
  const auto woerter = suchwoerter(text);
  std::vector<std::pair<uint32_t, int64_t>> gezaehlt(eintraege.size());
  std::vector<std::size_t> folge(eintraege.size());
  for (std::size_t i = 0; i < eintraege.size(); ++i) {
    gezaehlt[i] = woerter_zaehlen(eintraege[i], woerter);
    folge[i] = i;
  }
  // The order of `fakten_suchen`: most words first, then the newest version.
  const auto ort = [&](std::size_t i) { return std::pair{gezaehlt[i].second, eintraege[i].fakt.version.value_or(0)}; };
  std::stable_sort(folge.begin(), folge.end(), [&](std::size_t a, std::size_t b) { return ort(a) > ort(b); });
  std::vector<Suchfakt> aus;
  aus.reserve(folge.size());
  for (const std::size_t i : folge) {
    aus.push_back(eintraege[i].fakt);
    std::tie(aus.back().woerter, aus.back().rang) = gezaehlt[i];
  }
  return aus;
}

Ergebnis<std::vector<Json>> Speicher::gedaechtnis_suchen(std::string_view text) {
  const auto woerter = suchwoerter(text);
  if (woerter.empty()) return std::unexpected("Bitte einen Suchbegriff mit mindestens drei Zeichen angeben.");
  std::string ausdruck;
  for (const auto& w : woerter) {
    if (!ausdruck.empty()) ausdruck += " OR ";
    // Search words hold only letters and digits, so quoting cannot be broken out of.
    ausdruck += "\"" + w + "\"*";
  }
  MA_PRUEFEN(w(rang::anmelden(db_)));
  // A copy read inside the caller's transaction is not kept: what it sees may yet be rolled back.
  const bool vorher_offen = db_.in_transaktion();
  // One snapshot for the journal, the copy, the pass, the statistics and the hits read in full.
  auto lesen = beginnen(db_, sql::Beginn::aufgeschoben);
  if (!lesen) return std::unexpected(lesen.error());
  auto gehalten = suchspiegel(db_, !vorher_offen);
  if (!gehalten) return std::unexpected(gehalten.error());
  const auto& spiegel = *gehalten;
  // The conversations of this conversation's topic.
  auto gespraeche = db_.alle(
      "SELECT gespraech FROM gespraech_themen WHERE thema=(SELECT thema FROM gespraech_themen WHERE gespraech=?)",
      zahl0, gespraech_);
  if (!gespraeche) return std::unexpected(gespraeche.error().meldung);
  rang::Trefferfilter filter;
  filter.spiegel = spiegel.get();
  filter.orte.assign(spiegel->orte.size(), 0);
  for (std::size_t i = 0; i < spiegel->orte.size(); ++i) {
    filter.orte[i] = std::find(gespraeche->begin(), gespraeche->end(), spiegel->orte[i]) != gespraeche->end();
  }
  filter.nur_merkmal = true;
  std::vector<int64_t> phrasenzeilen;
  rang::Teilsammler sammler;
  Ausgeliehen puffer(sammler);
  sammler.filter = &filter;
  sammler.rang.gewichte = kSpaltengewicht;
  sammler.phrasenzeilen = &phrasenzeilen;
  {
    auto st = db_.vorbereiten(
        "SELECT korbel_treffer(gedaechtnis_suche, ?2) FROM gedaechtnis_suche WHERE gedaechtnis_suche MATCH ?1");
    if (!st) return std::unexpected(st.error().meldung);
    MA_PRUEFEN(w(st->binde(1, ausdruck)));
    MA_PRUEFEN(w(st->binde_zeiger(2, &sammler, rang::teilsammler_art)));
    for (;;) {
      auto s = st->schritt();
      if (!s) return std::unexpected(s.error().meldung);
      if (!*s) break;
    }
  }
  std::vector<int64_t> gewaehlt;
  if (!sammler.zeilen.empty()) {
    const auto phrasen = static_cast<std::size_t>(sammler.rang.phrasen);
    if (sammler.rang.laenge.size() != sammler.zeilen.size() || phrasenzeilen.size() != phrasen) {
      return std::unexpected("Der Suchindex des Gedächtnisses ist beschädigt.");
    }
    auto statistik = rang::statistik(db_, kSuchtabelle);
    if (!statistik) return std::unexpected(statistik.error().meldung);
    std::vector<double> idf;
    for (const int64_t n : phrasenzeilen) idf.push_back(rang::idf(statistik->zeilen, n));
    // FTS5's order: by relevance, equal relevance by ascending message id.
    auto& alle = puffer.alle;
    alle.reserve(sammler.zeilen.size());
    for (std::size_t j = 0; j < sammler.zeilen.size(); ++j) {
      alle.emplace_back(
          rang::rang(idf, sammler.rang.haeufigkeit.data() + j * phrasen, sammler.rang.laenge[j], *statistik),
          sammler.zeilen[j]);
    }
    const auto n = std::min(alle.size(), kOriginaltreffer);
    std::partial_sort(alle.begin(), alle.begin() + static_cast<std::ptrdiff_t>(n), alle.end());
    for (std::size_t j = 0; j < n; ++j) gewaehlt.push_back(alle[j].second);
  }
  std::vector<Json> treffer;
  if (!gewaehlt.empty()) {
    std::string liste;
    for (const int64_t id : gewaehlt) liste += (liste.empty() ? "" : ",") + std::to_string(id);
    // The ids are numbers this search produced, never input.
    auto zeilen = db_.alle(
        "SELECT n.id,n.gespraech,n.rolle,substr(n.text,1,1800),n.zeit FROM nachrichten n WHERE n.id IN (" + liste + ")",
        objekt({"nachricht", "gespraech", "rolle", "auszug", "zeit"}));
    if (!zeilen) return std::unexpected(zeilen.error().meldung);
    for (const int64_t id : gewaehlt) {
      for (auto& z : *zeilen) {
        if (mitglied(z, "nachricht") == id) treffer.push_back(std::move(z));
      }
    }
  }
  MA_PRUEFEN(festschreiben(*lesen));
  return treffer;
}

Ergebnis<std::vector<Json>> Speicher::fakten_kontext(const std::vector<Json>& treffer, std::string_view frage,
                                                     std::size_t hoechstens) {
  // Ranked on the lean list; the full facts with their care data are loaded for the chosen memories only.
  auto liste = suchfakten(frage);
  if (!liste) return std::unexpected(liste.error());
  auto angeheftet = db_.alle("SELECT erinnerung FROM gedaechtnis_pflege WHERE wichtig<>0", zahl0);
  if (!angeheftet) return std::unexpected(angeheftet.error().meldung);
  const std::set<int64_t> angeheftet_ids(angeheftet->begin(), angeheftet->end());

  std::set<int64_t> mit_aussage;
  for (const auto& f : *liste) mit_aussage.insert(f.erinnerung);
  std::vector<int64_t> ids;
  std::set<int64_t> gesehen;
  auto aufnehmen = [&](int64_t id) {
    if (mit_aussage.contains(id) && gesehen.insert(id).second) ids.push_back(id);
  };
  for (const auto& t : treffer) {
    if (auto id = mitglied(t, "erinnerung")) aufnehmen(*id);
  }
  for (const auto& f : *liste) aufnehmen(f.erinnerung);
  std::stable_partition(ids.begin(), ids.end(), [&](int64_t id) { return angeheftet_ids.contains(id); });
  if (ids.size() > hoechstens) ids.resize(hoechstens);
  if (ids.empty()) return std::vector<Json>{};

  auto voll = fakten_von(ids);
  if (!voll) return std::unexpected(voll.error());
  // The statements of each memory in the ranked list's order; one read after the ranking sorts last.
  std::map<int64_t, std::size_t> rang;
  for (std::size_t i = 0; i < liste->size(); ++i) {
    if (const auto& v = (*liste)[i].version) rang.emplace(*v, i);
  }
  std::stable_sort(voll->begin(), voll->end(), [&](const Json& a, const Json& b) {
    auto stelle = [&](const Json& f) {
      const auto v = mitglied(f, "version");
      const auto it = v ? rang.find(*v) : rang.end();
      return it == rang.end() ? liste->size() : it->second;
    };
    return stelle(a) < stelle(b);
  });
  struct Gruppe {
    Json aussagen = Json::array();
    bool widerspruch = false;
  };
  std::map<int64_t, Gruppe> nach_id;
  for (auto& f : *voll) {
    const auto id = mitglied(f, "erinnerung");
    if (!id) continue;
    auto& g = nach_id[*id];
    g.widerspruch = g.widerspruch || (f.contains("widerspruch") && f["widerspruch"] == Json(true));
    g.aussagen.push_back(std::move(f));
  }
  std::vector<Json> gruppen;
  for (auto id : ids) {
    const auto it = nach_id.find(id);
    if (it == nach_id.end()) continue;
    gruppen.push_back(Json{{"erinnerung", id},
                           {"aussagen", std::move(it->second.aussagen)},
                           {"widerspruch", it->second.widerspruch},
                           {"hinweis",
                            "Zusammengehörige Versionen. Offene Widersprüche vor einer Entscheidung klären; keine "
                            "Version still bevorzugen."}});
  }
  return gruppen;
}

}  // namespace korbel::mitarbeiter::speicher
