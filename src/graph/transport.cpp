#include "graph/transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "basis/json/baum.hpp"
#include "basis/json/textkuerzer.hpp"
#include "basis/unicode.hpp"

namespace korbel_graph::transport {

namespace kh = korbel_plattform::http;
namespace ke = korbel_core::error;

ke::Error TransportFehler::als_fehler() const {
  switch (art) {
    case Art::Netz: return ke::Error(ke::Network{.text = text, .stillstand = stillstand});
    case Art::Anmeldefehler: return ke::Error::auth(text);
    case Art::Unverstaendlich:
    case Art::ZuGross: break;
  }
  return ke::Error::protocol(text);
}

std::string_view methode_text(Methode m) noexcept {
  switch (m) {
    case Methode::GET: return "GET";
    case Methode::POST: return "POST";
    case Methode::PATCH: return "PATCH";
    case Methode::DELETE: break;
  }
  return "DELETE";
}

std::string Antwort::meldung() const {
  if (wert.is_object()) {
    const auto fehler = wert.find("error");
    if (fehler != wert.end() && fehler->is_object()) {
      const auto text = fehler->find("message");
      if (text != fehler->end() && text->is_string()) return text->get<std::string>();
    }
  }
  return fmt::format("HTTP {}", status);
}

std::string kurz(std::string_view text) {
  if (korbel_basis::unicode::skalare_zaehlen(text) <= 200) return std::string(text);
  return std::string(korbel_basis::unicode::erste_skalare(text, 200)) + " \u2026";
}

std::string ursprung_von(std::string_view url) {
  const auto trenner = url.find("://");
  if (trenner == std::string_view::npos || trenner == 0) return {};
  const auto ende = url.find_first_of("/?#", trenner + 3);
  const std::string_view autoritaet =
      url.substr(trenner + 3, ende == std::string_view::npos ? url.npos : ende - trenner - 3);
  // User information would let "https://graph.example@other.example" pass for the Graph host.
  if (autoritaet.empty() || autoritaet.find('@') != std::string_view::npos) return {};
  std::string ergebnis(url.substr(0, trenner + 3 + autoritaet.size()));
  std::transform(ergebnis.begin(), ergebnis.end(), ergebnis.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ergebnis;
}

std::string zahl_text(std::size_t n) {
  std::string ziffern = std::to_string(n);
  for (std::size_t i = ziffern.size(); i > 3; i -= 3) ziffern.insert(i - 3, ".");
  return ziffern;
}

namespace {

namespace kj = korbel_basis::json;

// The refusal of an answer of more values than one answer may hold: it may be asked for again in smaller pieces.
TransportFehler zu_viele_werte(std::string_view text, std::size_t hoechstens) {
  return TransportFehler::zu_gross(
      fmt::format("Die Antwort enthält mehr als {} Werte: {}", zahl_text(hoechstens), kurz(text)));
}

// The refusal of a text `json_lesen` does not take, in German where the reader's own words are English.
TransportFehler unlesbar(const kj::Fehler& fehler, std::string_view text, std::size_t werte_hoechstens) {
  if (fehler.meldung == kj::meldung::zu_viele_werte) return zu_viele_werte(text, werte_hoechstens);
  if (fehler.meldung == kj::meldung::rekursion) {
    return TransportFehler::unverstaendlich(
        fmt::format("Die Antwort ist tiefer verschachtelt, als das Programm liest ({} Ebenen): {}",
                    kj::Leser::kMaxTiefe, kurz(text)));
  }
  // The reader's English and the answer's first bytes say nothing to a user: they follow on a line of their own, which
  // is shown only behind the details.
  return TransportFehler::unverstaendlich(fmt::format(
      "Microsoft 365 hat eine Antwort geschickt, die sich nicht lesen lässt.\n{}: {}", fehler.text(), kurz(text)));
}

// A text checked already that fails a second reading: a fault of this program, reported like an unreadable answer.
TransportFehler verlaufen(std::string_view text) {
  return TransportFehler::unverstaendlich(
      fmt::format("Die Antwort ließ sich nicht in Einträge teilen: {}", kurz(text)));
}

// A reader over a page's text or part of it. A number no double holds (`1e400`) passes as the number it is: it
// refuses the entry holding it, which is cut like one too large, never the page.
kj::Leser teilleser(std::string_view text) {
  kj::Leser l(text);
  l.grosse_zahlen_durchlassen();
  return l;
}

// Skips the value at the reader's position; how many values it held.
std::optional<std::size_t> werte_ueberspringen(kj::Leser& l) {
  l.werte_begrenzen(std::numeric_limits<std::size_t>::max());
  const std::size_t vorher = l.werte_rest();
  if (!l.ueberspringen()) return std::nullopt;
  return vorher - l.werte_rest();
}

// How deep into an entry a cut reaches; below it a member that does not fit is left out whole. Every level reads
// its own text once more, so the depth bounds the work as well.
constexpr int kuerzen_tiefe = 8;

// How many elements the checked list `text` holds.
std::size_t elemente(std::string_view text) {
  kj::Leser l = teilleser(text);
  l.leerraum();
  l.eat();
  bool erst = true;
  std::size_t n = 0;
  while (true) {
    auto folgt = l.element_folgt(erst);
    if (!folgt || !*folgt || !l.ueberspringen()) return n;
    ++n;
  }
}

std::string pfad_mit(std::string_view pfad, std::string_view name) {
  return pfad.empty() ? std::string(name) : fmt::format("{}/{}", pfad, name);
}

// Whether a checked value of `werte` values fits into `rest` as a tree of its own: a value nested deeper than a tree
// may be never does.
bool passt(std::string_view wert, std::size_t werte, std::size_t rest) {
  return werte <= rest && kj::pruefen(wert).has_value();
}

// Where a member stands among the `wichtige_glieder`; past their end for all others.
std::size_t rang(std::string_view name) {
  const auto it = std::find(std::begin(wichtige_glieder), std::end(wichtige_glieder), name);
  return static_cast<std::size_t>(it - std::begin(wichtige_glieder));
}

// The tree of `text`, one checked list or object of more than `rest` values (at least one) or nested too deep,
// built within `rest`, which is lowered by what was built. A list keeps its first elements that fit. An object
// keeps its important members first, then the others from the smallest up, whole while they fit; the first that
// does not is cut in turn, and what then still does not fit is left out.
nlohmann::json kuerzen(std::string_view text, std::size_t& rest, const std::string& pfad, int tiefe,
                       std::vector<Kuerzung>& gekuerzt) {
  kj::Leser l = teilleser(text);
  const auto art = l.leerraum();
  --rest;  // the list or object itself
  l.eat();
  bool erst = true;
  if (art == '[') {
    nlohmann::json liste = nlohmann::json::array();
    std::size_t gesamt = 0;
    bool voll = false;
    while (true) {
      auto folgt = l.element_folgt(erst);
      if (!folgt || !*folgt) break;
      const std::size_t anfang = l.index();
      const auto werte = werte_ueberspringen(l);
      if (!werte) break;
      ++gesamt;
      voll = voll || !passt(text.substr(anfang, l.index() - anfang), *werte, rest);
      if (voll) continue;
      liste.push_back(kj::lesen(text.substr(anfang, l.index() - anfang)).value_or(nlohmann::json()));
      rest -= *werte;
    }
    gekuerzt.push_back(Kuerzung{pfad, liste.size(), gesamt});
    return liste;
  }
  struct Glied {
    std::string schluessel;
    std::string_view wert;
    std::size_t werte = 0;
  };
  std::vector<Glied> glieder;
  std::unordered_map<std::string, std::size_t> stelle;  // a member named twice counts with its last value
  while (true) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel || !*schluessel || !l.doppelpunkt()) break;
    l.leerraum();
    const std::size_t anfang = l.index();
    const auto werte = werte_ueberspringen(l);
    if (!werte) break;
    Glied g{std::move(**schluessel), text.substr(anfang, l.index() - anfang), *werte};
    if (const auto it = stelle.find(g.schluessel); it != stelle.end()) {
      glieder[it->second] = std::move(g);
    } else {
      stelle.emplace(g.schluessel, glieder.size());
      glieder.push_back(std::move(g));
    }
  }
  // Junk members, however many and wherever they stand, never push out what says what the entry is.
  std::stable_sort(glieder.begin(), glieder.end(), [](const Glied& a, const Glied& b) {
    const auto ra = rang(a.schluessel);
    const auto rb = rang(b.schluessel);
    if (ra != rb) return ra < rb;
    return a.werte < b.werte;
  });
  nlohmann::json objekt = nlohmann::json::object();
  for (const Glied& g : glieder) {
    if (passt(g.wert, g.werte, rest)) {
      objekt[g.schluessel] = kj::lesen(g.wert).value_or(nlohmann::json());
      rest -= g.werte;
      continue;
    }
    std::string unter = pfad_mit(pfad, g.schluessel);
    const char anfang = g.wert.empty() ? '\0' : g.wert.front();
    if (rest > 0 && (anfang == '[' || anfang == '{') && tiefe < kuerzen_tiefe) {
      objekt[g.schluessel] = kuerzen(g.wert, rest, unter, tiefe + 1, gekuerzt);
    } else {
      gekuerzt.push_back(Kuerzung{std::move(unter), 0, anfang == '[' ? elemente(g.wert) : 1});
    }
  }
  return objekt;
}

}  // namespace

std::expected<nlohmann::json, TransportFehler> json_lesen(std::string_view roh, const Grenzen& grenzen) {
  // Graph sends UTF-8; only a body that is not gets copied with its faults replaced.
  std::string repariert;
  if (!korbel_basis::unicode::ist_gueltig(roh)) repariert = korbel_basis::unicode::reparieren(roh);
  const std::string_view text = repariert.empty() ? roh : std::string_view(repariert);
  if (korbel_basis::unicode::trimmen(text).empty()) return nlohmann::json();
  auto wert = kj::lesen(text, kj::Grenzen{.werte = grenzen.antwort_werte});
  if (!wert) return std::unexpected(unlesbar(wert.error(), text, grenzen.antwort_werte));
  return std::move(*wert);
}

SeitenErgebnis seite_lesen(std::string rumpf, std::uint16_t status, std::string_view liste_name,
                           std::vector<Vorab> vorab, const Grenzen& grenzen) {
  if (status < 200 || status > 299) {
    // The status decides what went wrong; a body that is not Graph's own (a gateway's page) tells nothing more.
    auto wert = json_lesen(rumpf, grenzen);
    return Seite::aus_antwort(Antwort{wert ? std::move(*wert) : nlohmann::json(), status}, liste_name);
  }
  if (!korbel_basis::unicode::ist_gueltig(rumpf)) rumpf = korbel_basis::unicode::reparieren(rumpf);
  if (korbel_basis::unicode::trimmen(rumpf).empty()) return Seite::aus_antwort(Antwort{nlohmann::json(), status});
  // The syntax at any depth: only the trees built below must keep to the depth a tree may have, and an entry nested
  // deeper is cut like one of too many values instead of costing the page.
  {
    kj::Leser pruefer = teilleser(rumpf);
    auto r = pruefer.ueberspringen();
    if (r) r = pruefer.ende();
    if (!r) return std::unexpected(unlesbar(r.error(), rumpf, grenzen.antwort_werte));
  }
  kj::Leser l = teilleser(rumpf);
  std::size_t werte_gesamt = 1;
  if (l.leerraum() != '{') return Seite::aus_antwort(Antwort{nlohmann::json(), status});
  nlohmann::json kopf = nlohmann::json::object();
  std::optional<std::size_t> liste;
  std::size_t anzahl = 0;
  std::vector<std::size_t> zu_gross;
  l.eat();
  bool erst = true;
  std::size_t glied = 0;
  std::size_t liste_glied = 0;
  for (;; ++glied) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) return std::unexpected(verlaufen(rumpf));
    if (!*schluessel) break;
    if (!l.doppelpunkt()) return std::unexpected(verlaufen(rumpf));
    const auto c = l.leerraum();
    // A member named twice counts with its last value, as in a tree.
    kopf.erase(**schluessel);
    if (**schluessel == liste_name) liste.reset();
    if (**schluessel == liste_name && c == '[') {
      liste_glied = glied;
      liste = l.index();
      anzahl = 0;
      zu_gross.clear();
      l.eat();
      bool erstes = true;
      while (true) {
        auto folgt = l.element_folgt(erstes);
        if (!folgt) return std::unexpected(verlaufen(rumpf));
        if (!*folgt) break;
        const std::size_t anfang = l.index();
        const auto werte = werte_ueberspringen(l);
        if (!werte) return std::unexpected(verlaufen(rumpf));
        werte_gesamt += *werte;
        if (*werte > grenzen.eintrag_werte ||
            !kj::pruefen(std::string_view(rumpf).substr(anfang, l.index() - anfang))) {
          zu_gross.push_back(anzahl);
        }
        ++anzahl;
      }
      l.eat();
      ++werte_gesamt;
      continue;
    }
    const std::size_t anfang = l.index();
    const auto werte = werte_ueberspringen(l);
    if (!werte) return std::unexpected(verlaufen(rumpf));
    werte_gesamt += *werte;
    // Only the links are kept: a page of a million members beside its entries would otherwise be a tree again.
    if (c == '[' || c == '{' || (**schluessel != "@odata.nextLink" && **schluessel != "@odata.deltaLink")) continue;
    auto wert = kj::lesen(std::string_view(rumpf).substr(anfang, l.index() - anfang));
    if (!wert) return std::unexpected(verlaufen(rumpf));
    kopf[**schluessel] = std::move(*wert);
  }
  // Many values: the caller may ask for fewer entries at a time. One entry alone is cut instead.
  if (werte_gesamt > grenzen.antwort_werte && (!liste || anzahl != 1)) {
    return std::unexpected(zu_viele_werte(rumpf, grenzen.antwort_werte));
  }
  if (!liste) return Seite::aus_antwort(Antwort{std::move(kopf), status});
  // What an earlier list of the same name lost is not what the entries of the last one lost.
  std::erase_if(vorab, [&](const Vorab& v) { return v.glied != liste_glied; });
  return Seite::aus_text(std::move(rumpf), *liste, anzahl, status, std::move(kopf), std::move(zu_gross),
                         std::move(vorab), grenzen.eintrag_werte);
}

nlohmann::json gekuerzt_lesen(std::string_view text, std::size_t hoechstens, std::vector<Kuerzung>& gekuerzt) {
  kj::Leser l = teilleser(text);
  l.leerraum();
  const std::size_t anfang = l.index();
  const auto werte = werte_ueberspringen(l);
  const std::string_view wert = text.substr(anfang, l.index() - anfang);
  if (werte && passt(wert, *werte, hoechstens)) return kj::lesen(wert).value_or(nlohmann::json());
  std::size_t rest = std::max<std::size_t>(hoechstens, 1);
  return kuerzen(wert, rest, {}, 0, gekuerzt);
}

Seite Seite::aus_antwort(Antwort antwort, std::string_view liste) {
  Seite s;
  s.status = antwort.status;
  s.kopf = std::move(antwort.wert);
  if (s.status < 200 || s.status > 299 || !s.kopf.is_object()) return s;
  const auto werte = s.kopf.find(liste);
  if (werte == s.kopf.end()) return s;
  if (werte->is_array()) {
    s.liste_ = std::move(*werte);
    s.anzahl = s.liste_.size();
  }
  s.kopf.erase(werte);
  return s;
}

Seite Seite::aus_text(std::string text, std::size_t liste, std::size_t anzahl, std::uint16_t status,
                      nlohmann::json kopf, std::vector<std::size_t> zu_gross, std::vector<Vorab> vorab,
                      std::size_t eintrag_werte) {
  Seite s;
  s.eintrag_werte_ = eintrag_werte;
  s.zu_gross_ = std::move(zu_gross);
  for (auto& v : vorab) {
    if (!v.und_danach) {
      s.vorab_.push_back(std::move(v));
    } else if (!s.rest_ || v.stelle < s.rest_->stelle) {
      s.rest_ = std::move(v);
    }
  }
  std::stable_sort(s.vorab_.begin(), s.vorab_.end(), [](const auto& a, const auto& b) { return a.stelle < b.stelle; });
  s.status = status;
  s.kopf = std::move(kopf);
  s.anzahl = anzahl;
  s.text_ = std::move(text);
  s.aus_text_ = true;
  s.stelle_ = liste + 1;
  return s;
}

std::expected<std::optional<nlohmann::json>, TransportFehler> Seite::naechster() {
  gekuerzt_.clear();
  if (!anzahl || gelesen_ >= *anzahl) return std::nullopt;
  if (!aus_text_) return std::optional<nlohmann::json>(std::move(liste_[gelesen_++]));
  const std::string_view rest = std::string_view(text_).substr(stelle_);
  kj::Leser l = teilleser(rest);
  bool erst = gelesen_ == 0;
  auto folgt = l.element_folgt(erst);
  if (!folgt || !*folgt) return std::unexpected(verlaufen(text_));
  const std::size_t anfang = l.index();
  if (!l.ueberspringen()) return std::unexpected(verlaufen(text_));
  const std::string_view eintrag = rest.substr(anfang, l.index() - anfang);
  std::optional<nlohmann::json> wert;
  if (naechst_zu_gross_ < zu_gross_.size() && zu_gross_[naechst_zu_gross_] == gelesen_) {
    ++naechst_zu_gross_;
    wert = gekuerzt_lesen(eintrag, eintrag_werte_, gekuerzt_);
  } else {
    auto ganz = kj::lesen(eintrag);
    if (!ganz) return std::unexpected(verlaufen(text_));
    wert = std::move(*ganz);
  }
  while (naechst_vorab_ < vorab_.size() && vorab_[naechst_vorab_].stelle <= gelesen_) {
    if (vorab_[naechst_vorab_].stelle == gelesen_) gekuerzt_.push_back(vorab_[naechst_vorab_].kuerzung);
    ++naechst_vorab_;
  }
  if (rest_ && rest_->stelle <= gelesen_) gekuerzt_.push_back(rest_->kuerzung);
  stelle_ += l.index();
  ++gelesen_;
  return wert;
}

SeitenErgebnis Transport::seite_mit_koepfen(std::string_view pfad, const Koepfe& koepfe, Lesart) {
  auto a = anfrage_mit_koepfen(Methode::GET, pfad, std::nullopt, koepfe);
  if (!a) return std::unexpected(std::move(a.error()));
  return Seite::aus_antwort(std::move(*a));
}

SeitenErgebnis Transport::seite_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe, Lesart) {
  auto a = anfrage_absolut_mit_koepfen(url, koepfe);
  if (!a) return std::unexpected(std::move(a.error()));
  return Seite::aus_antwort(std::move(*a));
}

SeitenErgebnis Transport::liste_senden(Methode methode, std::string_view pfad, const nlohmann::json& rumpf,
                                       std::string_view liste, Lesart) {
  auto a = anfrage(methode, pfad, rumpf);
  if (!a) return std::unexpected(std::move(a.error()));
  return Seite::aus_antwort(std::move(*a), liste);
}

std::shared_ptr<HttpTransport> HttpTransport::neu(std::shared_ptr<TokenQuelle> quelle, Optionen optionen) {
  return std::make_shared<HttpTransport>(std::move(quelle), std::move(optionen));
}

HttpTransport::HttpTransport(std::shared_ptr<TokenQuelle> quelle, Optionen optionen)
    : quelle_(std::move(quelle)),
      basis_(optionen.basis_url),
      ursprung_(ursprung_von(optionen.basis_url)),
      client_(optionen.client ? optionen.client : kh::curl_client()),
      optionen_(std::move(optionen)) {
  while (!basis_.empty() && basis_.back() == '/') basis_.pop_back();
}

bool HttpTransport::eigener_ursprung(std::string_view url) const {
  return !ursprung_.empty() && ursprung_von(url) == ursprung_;
}

TransportErgebnis HttpTransport::anfrage_mit_koepfen(Methode methode, std::string_view pfad,
                                                     const std::optional<nlohmann::json>& rumpf, const Koepfe& koepfe) {
  kh::Anfrage a;
  a.methode = std::string(methode_text(methode));
  a.url = basis_ + std::string(pfad);
  a.kopfzeilen = koepfe;
  if (rumpf) {
    a.kopfzeilen.emplace_back("Content-Type", "application/json");
    a.rumpf = rumpf->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  a.nur_lesend = liest_nur(methode, pfad, rumpf ? &*rumpf : nullptr);
  return senden(std::move(a));
}

namespace {

std::optional<std::uint64_t> warten_laut(const kh::Antwort& antwort) { return kh::warten_laut(antwort.kopfzeilen); }

}  // namespace

bool liest_nur(Methode methode, std::string_view pfad, const nlohmann::json* rumpf) {
  if (methode == Methode::GET) return true;
  if (methode != Methode::POST || (pfad != "/$batch" && pfad != "/%24batch") || rumpf == nullptr) return false;
  const auto anfragen = rumpf->find("requests");
  if (anfragen == rumpf->end() || !anfragen->is_array() || anfragen->empty()) return false;
  return std::ranges::all_of(*anfragen, [](const nlohmann::json& a) {
    if (!a.is_object()) return false;
    const auto m = a.find("method");
    return m != a.end() && m->is_string() && korbel_basis::unicode::klein(m->get<std::string>()) == "get";
  });
}

namespace {

std::expected<kh::Anfrage, TransportFehler> absolute_anfrage(std::string_view url, const Koepfe& koepfe, bool eigen) {
  if (!eigen) {
    return std::unexpected(TransportFehler::unverstaendlich(fmt::format(
        "Der Anbieter verweist auf eine fremde Adresse ({}); ihr wird ohne Anmeldung nicht gefolgt.", kurz(url))));
  }
  kh::Anfrage a;
  a.url = std::string(url);
  a.kopfzeilen = koepfe;
  return a;
}

}  // namespace

TransportErgebnis HttpTransport::anfrage_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe) {
  auto a = absolute_anfrage(url, koepfe, eigener_ursprung(url));
  if (!a) return std::unexpected(std::move(a.error()));
  return senden(std::move(*a));
}

SeitenErgebnis HttpTransport::seite_mit_koepfen(std::string_view pfad, const Koepfe& koepfe, Lesart lesart) {
  kh::Anfrage a;
  a.methode = std::string(methode_text(Methode::GET));
  a.url = basis_ + std::string(pfad);
  a.kopfzeilen = koepfe;
  return seite_holen(std::move(a), "value", lesart);
}

SeitenErgebnis HttpTransport::liste_senden(Methode methode, std::string_view pfad, const nlohmann::json& rumpf,
                                           std::string_view liste, Lesart lesart) {
  kh::Anfrage a;
  a.methode = std::string(methode_text(methode));
  a.url = basis_ + std::string(pfad);
  a.kopfzeilen.emplace_back("Content-Type", "application/json");
  a.rumpf = rumpf.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  a.nur_lesend = liest_nur(methode, pfad, &rumpf);
  return seite_holen(std::move(a), liste, lesart);
}

SeitenErgebnis HttpTransport::seite_absolut_mit_koepfen(std::string_view url, const Koepfe& koepfe, Lesart lesart) {
  auto a = absolute_anfrage(url, koepfe, eigener_ursprung(url));
  if (!a) return std::unexpected(std::move(a.error()));
  return seite_holen(std::move(*a), "value", lesart);
}

namespace {

// The member names of a cut's way below its entry, joined by "/": a cut of too many values names its lists so.
std::string innerer_pfad(const kj::Textkuerzer::Schnitt& s) {
  std::string pfad;
  for (std::size_t i = 2; i < s.pfad.size(); ++i) {
    if (const auto* name = std::get_if<std::string>(&s.pfad[i])) pfad = pfad_mit(pfad, *name);
  }
  return pfad;
}

// What else an entry lost beside the cuts named: a member without a name for the user below the cut's first member,
// so that a note on the entry says that more is missing.
Kuerzung weiteres(const kj::Textkuerzer::Schnitt& s) {
  const std::string pfad = innerer_pfad(s);
  return Kuerzung{pfad_mit(pfad.substr(0, pfad.find('/')), "…"), 0, 1};
}

// What the entries of a page's lists lost when its texts were cut as they came, by member and position; which list
// counts is for `seite_lesen` to say. A cut beside the entries costs nothing, as the page keeps only its links beside
// them; a link cut would lead elsewhere and refuses the page.
std::expected<std::vector<Vorab>, TransportFehler> vorab_gekuerzt(const kj::Textkuerzer& kuerzer,
                                                                  std::size_t text_hoechstens) {
  std::vector<Vorab> r;
  for (const auto& s : kuerzer.schnitte()) {
    const auto* oben = s.pfad.empty() ? nullptr : std::get_if<std::string>(&s.pfad.front());
    if (oben != nullptr && s.pfad.size() == 1 && (*oben == "@odata.nextLink" || *oben == "@odata.deltaLink")) {
      return std::unexpected(TransportFehler::unverstaendlich(
          fmt::format("Der Verweis auf die nächste Seite ist länger als {} Bytes.", zahl_text(text_hoechstens))));
    }
    const auto* stelle = s.pfad.size() < 2 ? nullptr : std::get_if<std::size_t>(&s.pfad[1]);
    if (oben == nullptr || !s.oben || stelle == nullptr) continue;
    Kuerzung k{innerer_pfad(s)};
    if (s.weggelassen) {
      k.gesamt = 1;
    } else {
      k.behalten = s.behalten;
      k.gesamt = s.gesamt;
      k.einheit = Kuerzung::Einheit::Zeichen;
    }
    r.push_back(Vorab{*s.oben, *stelle, std::move(k)});
    if (s.weitere) r.push_back(Vorab{*s.oben, *stelle, weiteres(s)});
  }
  // Past what the filter names, every later entry counts as cut: none of them passes for whole.
  if (const auto& rest = kuerzer.rest_ab(); rest && rest->oben && rest->pfad.size() >= 2) {
    if (const auto* stelle = std::get_if<std::size_t>(&rest->pfad[1])) {
      r.push_back(Vorab{*rest->oben, *stelle, weiteres(*rest), true});
    }
  }
  return r;
}

}  // namespace

SeitenErgebnis HttpTransport::seite_holen(kh::Anfrage a, std::string_view liste, Lesart lesart) {
  const Grenzen& g = optionen_.grenzen;
  if (lesart == Lesart::Ganz) {
    auto antwort = abschicken(std::move(a));
    if (!antwort) return std::unexpected(std::move(antwort.error()));
    auto seite = seite_lesen(std::move(antwort->rumpf), antwort->status, liste, {}, g);
    if (seite) seite->warten_s = warten_laut(*antwort);
    return seite;
  }
  // The skeleton of a page follows the answer, its list of entries and each entry, and no deeper: what it keeps
  // of an entry is bounded by the entry's plain members, however many bytes the rest of it takes on the way.
  const bool geruest = lesart == Lesart::Geruest;
  kj::Textkuerzer::Grenzen schnitt{.je_text = g.text, .je_schluessel = g.schluessel, .ausgabe = g.gekuerzt};
  if (geruest) {
    // An entry's own members, too, are kept only as far as they name it: one of many plain members (only a hostile
    // server sends one) still leaves its id and the link to the next page.
    schnitt.tiefe = 3;
    schnitt.je_eintrag = std::min<std::size_t>(std::size_t{1} << 20, g.gekuerzt / 4);
  }
  kj::Textkuerzer kuerzer(schnitt);
  if (geruest) {
    a.hoechstgroesse.reset();
  } else {
    a.hoechstgroesse = g.gekuerzt_roh;
  }
  if (auto v = vorbereiten(a); !v) return std::unexpected(std::move(v.error()));
  auto offen = client_->oeffnen(a);
  if (!offen) return std::unexpected(fehler_aus(offen.error()));
  kh::Antwortstrom& strom = **offen;
  kh::Antwort kopf{strom.status(), strom.kopfzeilen(), {}};
  const bool erfolg = kopf.status >= 200 && kopf.status <= 299;
  for (;;) {
    auto stueck = strom.lesen(std::chrono::hours(1));
    if (!stueck) return std::unexpected(fehler_aus(stueck.error()));
    if (stueck->art == kh::Stueck::Art::Ende) break;
    if (stueck->art != kh::Stueck::Art::Daten) continue;
    if (!erfolg) {
      // An error answer is read whole as far as an answer may go; what lies beyond is no Graph error object.
      if (kopf.rumpf.size() + stueck->daten.size() > g.rumpf) {
        kopf.rumpf.clear();
        break;
      }
      kopf.rumpf += stueck->daten;
      continue;
    }
    // Too large even cut is still a matter of size: the caller may take what it can have of the entry otherwise.
    if (auto r = kuerzer.weiter(stueck->daten); !r) {
      return std::unexpected(kuerzer.zu_gross() ? TransportFehler::zu_gross(std::move(r.error()), true)
                                                : TransportFehler::unverstaendlich(std::move(r.error())));
    }
  }
  if (!erfolg) {
    auto seite = seite_lesen(std::move(kopf.rumpf), kopf.status, liste, {}, g);
    if (seite) seite->warten_s = warten_laut(kopf);
    return seite;
  }
  if (auto r = kuerzer.ende(); !r) return std::unexpected(TransportFehler::unverstaendlich(std::move(r.error())));
  auto vorab = vorab_gekuerzt(kuerzer, g.text);
  if (!vorab) return std::unexpected(std::move(vorab.error()));
  return seite_lesen(std::move(kuerzer.ausgabe()), kopf.status, liste, std::move(*vorab), g);
}

TransportErgebnis Transport::anfrage_roh_gemeldet(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                                  std::string rumpf, const std::function<bool()>& vor_dem_absenden) {
  if (vor_dem_absenden && !vor_dem_absenden()) {
    return std::unexpected(TransportFehler::netz("Die Anfrage wurde vor dem Absenden zurückgehalten."));
  }
  return anfrage_roh(methode, pfad, inhaltstyp, std::move(rumpf));
}

TransportErgebnis HttpTransport::anfrage_roh(Methode methode, std::string_view pfad, std::string_view inhaltstyp,
                                             std::string rumpf) {
  return anfrage_roh_gemeldet(methode, pfad, inhaltstyp, std::move(rumpf), {});
}

TransportErgebnis HttpTransport::anfrage_roh_gemeldet(Methode methode, std::string_view pfad,
                                                      std::string_view inhaltstyp, std::string rumpf,
                                                      const std::function<bool()>& vor_dem_absenden) {
  kh::Anfrage a;
  a.methode = std::string(methode_text(methode));
  a.url = basis_ + std::string(pfad);
  a.kopfzeilen.emplace_back("Content-Type", std::string(inhaltstyp));
  a.rumpf = std::move(rumpf);
  a.vor_dem_absenden = vor_dem_absenden;
  return senden(std::move(a));
}

std::expected<void, TransportFehler> HttpTransport::vorbereiten(kh::Anfrage& a) {
  auto token = quelle_->token();
  if (!token) return std::unexpected(std::move(token.error()));
  a.kopfzeilen.emplace_back("Authorization", "Bearer " + *token);
  a.verbindungsfrist = optionen_.verbindungsfrist;
  a.gesamtfrist = std::max(optionen_.gesamtfrist, optionen_.stillstandsfrist);
  a.stillstandsfrist = optionen_.stillstandsfrist;
  // A redirect must not carry the token anywhere; Graph itself never redirects API calls.
  a.umleitungen_folgen = false;
  return {};
}

TransportFehler HttpTransport::fehler_aus(const kh::Fehler& fehler) {
  if (fehler.art == kh::Fehlerart::ZuGross) return TransportFehler::zu_gross(fehler.nachricht, true);
  // Once connected, a time-out is taken like a refusal for size: a smaller page comes sooner, over a slow line as
  // much as from a server that went silent.
  if (fehler.art == kh::Fehlerart::Zeitueberschreitung && fehler.frist != kh::Frist::Verbindung) {
    auto f = TransportFehler::netz(fehler.nachricht);
    f.stillstand = true;
    return f;
  }
  return TransportFehler::netz(fehler.nachricht);
}

std::expected<kh::Antwort, TransportFehler> HttpTransport::abschicken(kh::Anfrage a) {
  if (auto v = vorbereiten(a); !v) return std::unexpected(std::move(v.error()));
  a.hoechstgroesse = optionen_.grenzen.rumpf;
  auto antwort = client_->senden(a);
  // A body that broke off is an error, never an empty answer: a caller must not take it for "nothing there".
  if (!antwort) return std::unexpected(fehler_aus(antwort.error()));
  return std::move(*antwort);
}

TransportErgebnis HttpTransport::senden(kh::Anfrage a) {
  auto antwort = abschicken(std::move(a));
  if (!antwort) return std::unexpected(std::move(antwort.error()));
  auto wert = json_lesen(antwort->rumpf, optionen_.grenzen);
  const bool erfolg = antwort->status >= 200 && antwort->status <= 299;
  // The status decides first: a body that is not Graph's own is unreadable only where it should hold the result.
  if (!wert && erfolg) return std::unexpected(std::move(wert.error()));
  return Antwort{wert ? std::move(*wert) : nlohmann::json(), antwort->status, warten_laut(*antwort)};
}

}  // namespace korbel_graph::transport
