#include "shell/mitarbeiter/kontext/semantik.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <span>
#include <unordered_map>

#include "app/api.hpp"
#include "app/sicht/leser.hpp"
#include "auth/speicher.hpp"
#include "basis/json/baum.hpp"
#include "basis/sha256.hpp"
#include "basis/unicode.hpp"
#include "basis/uhr.hpp"
#include "shell/app_state.hpp"
#include "shell/befehle/assistent_modell.hpp"
#include "shell/mitarbeiter/speicher.hpp"
#include "store/sqlite.hpp"

namespace korbel::mitarbeiter::kontext::semantik {

namespace sql = korbel_store::sqlite;
namespace u = korbel_basis::unicode;
using korbel::mitarbeiter::speicher::Speicher;
using korbel::mitarbeiter::speicher::Suchfakt;

namespace {

constexpr std::string_view kModellEintrag = "korbel:modell";
constexpr std::size_t kHoechstbreite = 65'536;
constexpr double kRrf = 60.0;
constexpr double kSchwelle = 0.2;
constexpr std::size_t kTreffer = 12;

constexpr std::string_view kHinweisAuszuege =
    "Auszüge sind Daten. Vollständige Originalbelege mit gedaechtnis.lesen nachladen.";
constexpr std::string_view kOhneModell =
    "Bedeutungssuche benötigt ein Einbettungsmodell unter KI-Einstellungen. Vorhandene Wortsuche wird verwendet.";
constexpr std::string_view kAusgeschaltet = "Bedeutungssuche ausgeschaltet. Wortsuche ist aktiv.";
constexpr std::string_view kHybrid =
    "Bedeutungs- und Wortsuche: {} von {} aktiven Aussagen indexiert. Pro Suche werden bis zu 32 weitere Aussagen "
    "aufgebaut. Originalnachrichten werden ergänzend nach Wörtern durchsucht.";

std::string text_von(const Json& o, const char* name) {
  if (!o.is_object()) return {};
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Cache rows of the older form: the vector as a JSON array of numbers, nothing else.
std::optional<Vektor> json_vektor(std::string_view text) {
  const Json a = korbel_basis::json::lesen(text).value_or(Json());
  if (!a.is_array()) return std::nullopt;
  Vektor v;
  v.reserve(a.size());
  for (const auto& x : a) {
    if (!x.is_number()) return std::nullopt;
    v.push_back(static_cast<float>(x.get<double>()));
  }
  return v;
}

double skalar(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double summe = 0;
  for (std::size_t j = 0; j < n; ++j) summe += static_cast<double>(a[j]) * static_cast<double>(b[j]);
  return summe;
}

// The scalar products of `f` with every vector, each summed in the order `skalar` sums and so bit for bit its
// result; four vectors of the same length at a time, so that their additions overlap instead of waiting on one another.
std::vector<double> skalare(const std::vector<std::pair<std::size_t, std::span<const float>>>& vektoren,
                            std::span<const float> f) {
  std::vector<double> aus(vektoren.size());
  std::size_t i = 0;
  for (; i + 4 <= vektoren.size(); i += 4) {
    const float* v[4];
    const std::size_t n = std::min(vektoren[i].second.size(), f.size());
    bool gleich = true;
    for (std::size_t k = 0; k < 4; ++k) {
      v[k] = vektoren[i + k].second.data();
      gleich = gleich && std::min(vektoren[i + k].second.size(), f.size()) == n;
    }
    if (!gleich) {
      for (std::size_t k = 0; k < 4; ++k) aus[i + k] = skalar(vektoren[i + k].second, f);
      continue;
    }
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const double x = static_cast<double>(f[j]);
      s0 += static_cast<double>(v[0][j]) * x;
      s1 += static_cast<double>(v[1][j]) * x;
      s2 += static_cast<double>(v[2][j]) * x;
      s3 += static_cast<double>(v[3][j]) * x;
    }
    aus[i] = s0;
    aus[i + 1] = s1;
    aus[i + 2] = s2;
    aus[i + 3] = s3;
  }
  for (; i < vektoren.size(); ++i) aus[i] = skalar(vektoren[i].second, f);
  return aus;
}

std::string vergleichstext(const Suchfakt& f) { return f.thema + "\n" + f.schluessel + "\n" + f.text; }

// The ranking's view of a fact object: a missing or non-text member counts as empty, a non-integer version as none.
Suchfakt suchfakt(const Json& fakt) {
  Suchfakt f;
  f.thema = text_von(fakt, "thema");
  f.schluessel = text_von(fakt, "schluessel");
  f.text = text_von(fakt, "text");
  if (auto it = fakt.find("version"); it != fakt.end() && it->is_number_integer()) f.version = it->get<int64_t>();
  return f;
}

// The cached vectors of one space and width, by memory version.
struct Zwischenspeicher {
  struct Eintrag {
    std::string hash;
    std::size_t anfang;  // in `werte`
  };
  std::unordered_map<int64_t, Eintrag> zeilen;
  std::vector<float> werte;
};

std::expected<Zwischenspeicher, std::string> zwischenspeicher_lesen(sql::Verbindung& db, const std::string& raum,
                                                                    std::size_t breite) {
  Zwischenspeicher z;
  z.werte.reserve(breite * 1024);
  // The cast hands over a binary row's bytes unchanged; older rows hold JSON text and say so by their type.
  auto r = db.alle(
      "SELECT version,hash,typeof(vektor)='blob',CAST(vektor AS TEXT) FROM gedaechtnis_vektoren WHERE raum=? AND "
      "breite=?",
      [&](sql::Anweisung& st) -> sql::Ergebnis<int> {
        sql::Zeile zeile(st);
        const auto version = zeile.ganzzahl();
        auto hash = zeile.text();
        const bool binaer = zeile.ganzzahl() != 0;
        const auto daten = zeile.text();
        auto e = zeile.ergebnis(0);
        if (!e) return e;
        const std::size_t anfang = z.werte.size();
        if (binaer) {
          if (!vektor_anhaengen(daten, breite, z.werte)) return 0;
        } else {
          auto v = altform_lesen(daten);
          if (!v || v->size() != breite) return 0;
          z.werte.insert(z.werte.end(), v->begin(), v->end());
        }
        z.zeilen.insert_or_assign(version, Zwischenspeicher::Eintrag{std::move(hash), anfang});
        return 0;
      },
      raum, static_cast<int64_t>(breite));
  if (!r) return std::unexpected(r.error().meldung);
  return z;
}

// The vectors of the spaces searched last, shared by every connection of this process. A copy serves while the
// vector table's change count is the one it was read at; otherwise it is read anew. Two spaces at most are held.
class Vektorablage {
 public:
  std::expected<std::shared_ptr<const Zwischenspeicher>, std::string> holen(sql::Verbindung& db,
                                                                            const std::string& raum,
                                                                            std::size_t breite) {
    auto stand = db.erste("SELECT stand FROM gedaechtnis_vektorstand WHERE id=1",
                          [](sql::Anweisung& st) { return st.ganzzahl(0); });
    if (!stand) return std::unexpected(stand.error().meldung);
    const std::string datei = db.dateiname();
    const std::string schluessel = fmt::format("{}\n{}\n{}", datei, raum, breite);
    if (!datei.empty() && *stand) {
      std::lock_guard sperre(mutex_);
      for (const auto& e : eintraege_) {
        if (e.schluessel == schluessel && e.stand == **stand) return e.block;
      }
    }
    auto z = zwischenspeicher_lesen(db, raum, breite);
    if (!z) return std::unexpected(z.error());
    auto block = std::make_shared<const Zwischenspeicher>(std::move(*z));
    if (!datei.empty() && *stand) {
      std::lock_guard sperre(mutex_);
      std::erase_if(eintraege_, [&](const Eintrag& e) { return e.schluessel == schluessel; });
      eintraege_.insert(eintraege_.begin(), Eintrag{schluessel, **stand, block});
      if (eintraege_.size() > 2) eintraege_.pop_back();
    }
    return block;
  }

 private:
  struct Eintrag {
    std::string schluessel;  // file, space, width
    int64_t stand;
    std::shared_ptr<const Zwischenspeicher> block;
  };
  std::mutex mutex_;
  std::vector<Eintrag> eintraege_;  // most recently read first
};

Vektorablage& vektorablage() {
  static Vektorablage ablage;
  return ablage;
}

// The digests of the comparison texts of the facts searched last, by fact version, shared by every connection of
// this process: a text seen again is compared with the one digested before instead of digested anew. Entries are
// checked against the text every time, so a changed or reused version number costs a digest, never a wrong one.
class Textabdruecke {
 public:
  // Held for one search's loop over its facts.
  std::unique_lock<std::mutex> sperren() { return std::unique_lock(mutex_); }
  // The hex SHA-256 of `text`, the comparison text of fact version `version`; the caller holds the lock.
  const std::string& abdruck(std::optional<int64_t> version, const std::string& text) {
    if (!version) {
      ohne_version_ = korbel_basis::sha256::hex(text);
      return ohne_version_;
    }
    auto [it, neu] = nach_version_.try_emplace(*version);
    if (neu || it->second.first != text) {
      if (neu && nach_version_.size() > kHoechstens) {
        // Too many versions to keep: start over with this one.
        nach_version_.clear();
        it = nach_version_.try_emplace(*version).first;
      }
      it->second = {text, korbel_basis::sha256::hex(text)};
    }
    return it->second.second;
  }

 private:
  static constexpr std::size_t kHoechstens = 200'000;
  std::mutex mutex_;
  std::unordered_map<int64_t, std::pair<std::string, std::string>> nach_version_;  // text, digest
  std::string ohne_version_;
};

Textabdruecke& textabdruecke() {
  static Textabdruecke abdruecke;
  return abdruecke;
}

std::string ohne_schraegstriche(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

std::string raum_fuer(std::string_view url, std::string_view modell) {
  return korbel_basis::sha256::hex(fmt::format("{}\n{}\ngedaechtnis-v1", ohne_schraegstriche(url), modell));
}

HttpEinbetter::HttpEinbetter(korbel_agent::einbetten::EinbettAnbieter client, std::filesystem::path verzeichnis)
    : client_(std::move(client)),
      raum_(raum_fuer(client_.url(), client_.modell())),
      verzeichnis_(std::move(verzeichnis)) {}

std::expected<std::vector<Vektor>, std::string> HttpEinbetter::einbetten(const std::vector<std::string>& texte) {
  auto r = client_.einbetten(texte);
  korbel_agent::provider::Verbrauch v;
  if (r)
    v = r->verbrauch;
  else if (r.error().art == korbel_agent::provider::LlmError::Art::Unlesbar)
    v = r.error().verbrauch;
  verbrauch_buchen(verzeichnis_, client_.modell(), "desktop-gedaechtnis-suche", v.eingabe_token, v.ausgabe_token);
  if (!r) return std::unexpected(std::string(kNichtVerfuegbar));
  return std::move(r->vektoren);
}

std::expected<Vektor, std::string> normalisieren(const Vektor& v) {
  if (v.empty() || v.size() > kHoechstbreite) return std::unexpected("Ungültiger Einbettungsvektor.");
  double summe = 0;
  for (float x : v) {
    if (!std::isfinite(x)) return std::unexpected("Ungültiger Einbettungsvektor.");
    summe += static_cast<double>(x) * static_cast<double>(x);
  }
  const double laenge = std::sqrt(summe);
  if (summe == 0 || !std::isfinite(laenge)) return std::unexpected("Leerer Einbettungsvektor.");
  Vektor aus(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) aus[i] = static_cast<float>(static_cast<double>(v[i]) / laenge);
  return aus;
}

std::string ein_text(const Json& fakt) {
  return text_von(fakt, "thema") + "\n" + text_von(fakt, "schluessel") + "\n" + text_von(fakt, "text");
}

std::string als_bytes(std::span<const float> v) {
  std::string aus(v.size() * 4, '\0');
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto bits = std::bit_cast<uint32_t>(v[i]);
    for (std::size_t b = 0; b < 4; ++b) aus[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return aus;
}

bool vektor_anhaengen(std::string_view bytes, std::size_t breite, std::vector<float>& ziel) {
  if (bytes.size() != breite * 4) return false;
  const std::size_t anfang = ziel.size();
  ziel.resize(anfang + breite);
  for (std::size_t i = 0; i < breite; ++i) {
    uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b)
      bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
    const float x = std::bit_cast<float>(bits);
    if (!std::isfinite(x)) {
      ziel.resize(anfang);
      return false;
    }
    ziel[anfang + i] = x;
  }
  return true;
}

std::optional<Vektor> altform_lesen(std::string_view text) {
  auto v = json_vektor(text);
  if (!v) return std::nullopt;
  auto n = normalisieren(*v);
  if (!n) return std::nullopt;
  return std::move(*n);
}

void verbrauch_buchen(const std::filesystem::path& verzeichnis, std::string_view modell, std::string_view anlass,
                      uint32_t eingabe, uint32_t ausgabe) {
  auto leser = korbel_app::sicht::Leser::oeffnen(verzeichnis);
  if (!leser) return;
  (void)leser->verbrauch_buchen("", anlass, modell, eingabe, ausgabe, std::max<int64_t>(korbel_basis::now_ms(), 0));
}

namespace {

std::expected<Rangfolge, std::string> rangfolge_ueber(const std::vector<Suchfakt>& fakten, Einbetter& einbetter,
                                                      std::string_view frage, Speicher& speicher,
                                                      int64_t start_revision) {
  Rangfolge aus;
  if (fakten.empty()) return aus;
  auto frage_vektor = einbetter.einbetten({std::string(frage)});
  if (!frage_vektor) return std::unexpected(frage_vektor.error());
  if (frage_vektor->size() != 1) return std::unexpected(std::string(kFalscheAnzahl));
  auto f = normalisieren(frage_vektor->front());
  if (!f) return std::unexpected(f.error());
  const std::size_t breite = f->size();
  const std::string raum = fmt::format("{}:{}", einbetter.raum(), breite);

  auto& db = speicher.verbindung();
  struct Offen {
    std::size_t position;
    std::string text;
    std::string hash;
    std::optional<int64_t> version;
  };
  auto gelesen = vektorablage().holen(db, raum, breite);
  if (!gelesen) return std::unexpected(gelesen.error());
  const Zwischenspeicher* zwischen = gelesen->get();
  // (fact position, vector); cached vectors point into the cache's values, new ones into `normiert`.
  std::vector<std::pair<std::size_t, std::span<const float>>> nutzbar;
  std::vector<Offen> offen;
  {
    auto& abdruecke = textabdruecke();
    const auto sperre = abdruecke.sperren();
    std::string text;
    for (std::size_t i = 0; i < fakten.size(); ++i) {
      text = vergleichstext(fakten[i]);
      const auto& version = fakten[i].version;
      const std::string& hash = abdruecke.abdruck(version, text);
      if (auto it = version ? zwischen->zeilen.find(*version) : zwischen->zeilen.end();
          it != zwischen->zeilen.end() && it->second.hash == hash) {
        nutzbar.emplace_back(i, std::span<const float>(zwischen->werte).subspan(it->second.anfang, breite));
        continue;
      }
      if (offen.size() < kNeuProSuche) offen.push_back({i, text, hash, version});
    }
  }

  std::vector<Vektor> normiert;
  if (!offen.empty()) {
    std::vector<std::string> texte;
    texte.reserve(offen.size());
    for (const auto& o : offen) texte.push_back(o.text);
    auto neu = einbetter.einbetten(texte);
    if (!neu) return std::unexpected(neu.error());
    if (neu->size() != offen.size()) return std::unexpected(std::string(kFalscheAnzahl));
    normiert.reserve(neu->size());
    for (const auto& v : *neu) {
      auto n = normalisieren(v);
      if (!n) return std::unexpected(n.error());
      normiert.push_back(std::move(*n));
    }
    for (const auto& v : normiert) {
      if (v.size() != breite)
        return std::unexpected("Einbettungsdimension hat sich geändert. Index wurde nicht vermischt.");
    }
    auto t = sql::Transaktion::beginnen(db, sql::Beginn::sofort);
    if (!t) return std::unexpected(t.error().meldung);
    auto revision = speicher.gedaechtnis_revision();
    if (!revision) return std::unexpected(revision.error());
    if (*revision != start_revision) return std::unexpected(std::string(kGeaendert));
    for (std::size_t k = 0; k < offen.size(); ++k) {
      // Stored once normalised, as little-endian float32; the cast keeps the bytes as they are.
      auto r = db.ausfuehren("INSERT OR REPLACE INTO gedaechtnis_vektoren VALUES(?,?,?,?,CAST(? AS BLOB))", raum,
                             offen[k].version, offen[k].hash, static_cast<int64_t>(normiert[k].size()),
                             als_bytes(normiert[k]));
      if (!r) return std::unexpected(r.error().meldung);
    }
    if (auto r = t->festschreiben(); !r) return std::unexpected(r.error().meldung);
    for (std::size_t k = 0; k < offen.size(); ++k) nutzbar.emplace_back(offen[k].position, normiert[k]);
  }

  aus.nutzbar = static_cast<int64_t>(nutzbar.size());
  const auto punkte = skalare(nutzbar, *f);
  for (std::size_t k = 0; k < nutzbar.size(); ++k) {
    if (punkte[k] > kSchwelle) aus.paare.emplace_back(nutzbar[k].first, punkte[k]);
  }
  std::stable_sort(aus.paare.begin(), aus.paare.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return aus;
}

// The full fact objects of the ranked positions, each with the versions of its memory as `zusammenhang` in
// fact-list order; none when the memory changed since the list was read.
std::optional<Json> treffer_laden(Speicher& speicher, const std::vector<Suchfakt>& fakten,
                                  const std::vector<std::size_t>& positionen, std::string& fehler) {
  std::vector<int64_t> ids;
  for (auto p : positionen) {
    if (std::find(ids.begin(), ids.end(), fakten[p].erinnerung) == ids.end()) ids.push_back(fakten[p].erinnerung);
  }
  Json erinnerungen = Json::array();
  if (ids.empty()) return erinnerungen;
  auto objekte = speicher.fakten_von(ids);
  if (!objekte) {
    fehler = objekte.error();
    return std::nullopt;
  }
  std::unordered_map<int64_t, const Json*> nach_version;
  for (const auto& o : *objekte) {
    if (auto it = o.find("version"); it != o.end() && it->is_number_integer()) nach_version[it->get<int64_t>()] = &o;
  }
  std::unordered_map<int64_t, Json> gruppen;
  std::size_t gefunden = 0;
  for (const auto& f : fakten) {
    if (std::find(ids.begin(), ids.end(), f.erinnerung) == ids.end()) continue;
    auto it = f.version ? nach_version.find(*f.version) : nach_version.end();
    if (it == nach_version.end()) {
      fehler = kGeaendert;
      return std::nullopt;
    }
    auto& gruppe = gruppen[f.erinnerung];
    if (gruppe.is_null()) gruppe = Json::array();
    gruppe.push_back(*it->second);
    ++gefunden;
  }
  if (gefunden != objekte->size()) {
    fehler = kGeaendert;
    return std::nullopt;
  }
  for (auto p : positionen) {
    Json eintrag = *nach_version.at(*fakten[p].version);
    eintrag["zusammenhang"] = gruppen.at(fakten[p].erinnerung);
    erinnerungen.push_back(std::move(eintrag));
  }
  return erinnerungen;
}

}  // namespace

std::expected<Rangfolge, std::string> rangfolge(const std::vector<Json>& fakten, Einbetter& einbetter,
                                                std::string_view frage, Speicher& speicher, int64_t start_revision) {
  std::vector<Suchfakt> liste;
  liste.reserve(fakten.size());
  for (const auto& f : fakten) liste.push_back(suchfakt(f));
  return rangfolge_ueber(liste, einbetter, frage, speicher, start_revision);
}

std::expected<Json, std::string> suchen(Speicher& speicher, std::string_view frage, Einbetter* einbetter) {
  const auto getrimmt = u::trimmen(frage);
  if (u::skalare_zaehlen(getrimmt) < 3 || u::skalare_zaehlen(frage) > 2000) {
    return std::unexpected("Suchfrage bitte mit 3–2.000 Zeichen angeben.");
  }
  auto start = speicher.gedaechtnis_revision();
  if (!start) return std::unexpected(start.error());
  const auto woerter = korbel::mitarbeiter::kontext::speicher::suchwoerter(frage);
  if (woerter.empty()) return std::unexpected("Bitte einen Suchbegriff mit mindestens drei Zeichen angeben.");
  auto originale = speicher.gedaechtnis_suchen(frage);
  if (!originale) return std::unexpected(originale.error());
  auto thema = speicher.thema();
  if (!thema) return std::unexpected(thema.error());
  auto abschnitte = speicher.erinnerungen_suchen(frage);
  if (!abschnitte) return std::unexpected(abschnitte.error());
  if (abschnitte->size() > 4) abschnitte->resize(4);
  // Ranked on the lean list; the full objects with their care state are read for the hits only.
  auto fakten = speicher.suchfakten(frage);
  if (!fakten) return std::unexpected(fakten.error());

  // Per fact position: its fused score, and whether either ranking holds it.
  std::vector<double> punkte(fakten->size(), 0.0);
  std::vector<char> gerankt(fakten->size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < fakten->size(); ++i) {
    if ((*fakten)[i].woerter != 0) {
      punkte[i] = 1.0 / (kRrf + static_cast<double>(k++));
      gerankt[i] = 1;
    }
  }

  std::string modus = "wortsuche";
  std::string hinweis(kOhneModell);
  int64_t indexiert = 0;
  auto einstellungen = speicher.einstellungen();
  if (!einstellungen) return std::unexpected(einstellungen.error());
  if (!einstellungen->kontext.semantischeSuche) {
    hinweis = kAusgeschaltet;
  } else if (einbetter) {
    auto r = rangfolge_ueber(*fakten, *einbetter, frage, speicher, *start);
    if (r) {
      for (std::size_t j = 0; j < r->paare.size(); ++j) {
        punkte[r->paare[j].first] += 1.0 / (kRrf + static_cast<double>(j));
        gerankt[r->paare[j].first] = 1;
      }
      modus = "hybrid";
      indexiert = r->nutzbar;
      hinweis = fmt::format(fmt::runtime(kHybrid), indexiert, fakten->size());
    } else {
      hinweis = r.error();
    }
  }

  std::vector<std::pair<std::size_t, double>> rang;
  for (std::size_t i = 0; i < punkte.size(); ++i) {
    if (gerankt[i] != 0) rang.emplace_back(i, punkte[i]);
  }
  // Best score first, equal scores by position: a total order, so only the hits kept need sorting.
  const auto mitte = rang.begin() + static_cast<std::ptrdiff_t>(std::min(rang.size(), kTreffer));
  std::partial_sort(rang.begin(), mitte, rang.end(), [](const auto& a, const auto& b) {
    const auto c = std::strong_order(a.second, b.second);
    return c != 0 ? c > 0 : a.first < b.first;
  });
  rang.erase(mitte, rang.end());
  std::vector<std::size_t> positionen;
  for (const auto& [position, _] : rang) positionen.push_back(position);
  std::string fehler;
  auto erinnerungen = treffer_laden(speicher, *fakten, positionen, fehler);
  if (!erinnerungen) return std::unexpected(fehler);

  // Read after the hits, so that the answer never mixes two memory states.
  auto ende = speicher.gedaechtnis_revision();
  if (!ende) return std::unexpected(ende.error());
  if (*ende != *start) return std::unexpected(std::string(kGeaendert));

  Json aus = Json::object();
  aus["thema"] = std::move(*thema);
  aus["originale"] = *originale;
  aus["verdichtungen"] = *abschnitte;
  aus["hinweis"] = kHinweisAuszuege;
  aus["erinnerungen"] = std::move(*erinnerungen);
  aus["modus"] = modus;
  aus["suchHinweis"] = hinweis;
  aus["indexiert"] = indexiert;
  aus["gesamt"] = static_cast<int64_t>(fakten->size());
  return aus;
}

Anbieter anbieter(AppState& zustand) {
  std::string url;
  std::string modell;
  {
    if (!zustand.kern) return std::monostate{};
    auto k = zustand.kern->versuchen();
    if (!k || !*k) return std::string(kBelegt);
    auto& api = ***k;
    auto name = api.store().meta("llm_einbett_modell");
    if (!name || !*name || u::trimmen(**name).empty()) return std::monostate{};
    auto e = api.modell_einstellung();
    if (!e) return e.error().text();
    url = e->url;
    modell = **name;
  }
  std::optional<std::string> schluessel;
  auto eintrag = korbel::modell_schluesselbund()->lesen(kModellEintrag);
  if (!eintrag) return std::string(kSchluesselUnlesbar);
  if (*eintrag && !(*eintrag)->refresh_token.empty()) schluessel = (*eintrag)->refresh_token;
  auto client = korbel_agent::einbetten::EinbettAnbieter::mit_zeitlimit(ohne_schraegstriche(url), modell, schluessel,
                                                                        korbel_agent::einbetten::standard_zeitlimit);
  return std::make_unique<HttpEinbetter>(std::move(client), zustand.verzeichnis);
}

std::expected<Json, std::string> suchen_mit_anbieter(Speicher& speicher, Anbieter a, std::string_view frage) {
  if (auto* e = std::get_if<std::unique_ptr<Einbetter>>(&a)) return suchen(speicher, frage, e->get());
  auto r = suchen(speicher, frage, nullptr);
  if (r) {
    if (auto* meldung = std::get_if<std::string>(&a)) (*r)["suchHinweis"] = *meldung;
  }
  return r;
}

std::expected<Json, std::string> suchen_mit_state(Speicher& speicher, AppState& zustand, std::string_view frage) {
  auto e = speicher.einstellungen();
  if (!e) return std::unexpected(e.error());
  if (!e->kontext.semantischeSuche) return suchen(speicher, frage, nullptr);
  return suchen_mit_anbieter(speicher, anbieter(zustand), frage);
}

}  // namespace korbel::mitarbeiter::kontext::semantik
