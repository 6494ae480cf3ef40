#include "shell/mitarbeiter/kontext/gedaechtnis.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "basis/json/baum.hpp"
#include "basis/json/felder.hpp"
#include "basis/json/leser.hpp"
#include "basis/json/schreiber.hpp"
#include "basis/json/wert.hpp"
#include "basis/unicode.hpp"

namespace korbel::mitarbeiter::kontext {

namespace js = korbel_basis::json;

namespace {

constexpr std::array<std::string_view, 8> kKontextFelder = {
    "fensterToken",    "antwortToken", "verdichtenAbProzent", "letzteRunden",
    "erinnerungToken", "automatisch",  "themenAutomatisch",   "semantischeSuche"};

js::Ergebnis<void> kontext_feld(js::Leser& l, KontextEinstellungen& k, std::size_t i) {
  switch (i) {
    case 0: return js::json_lesen(l, k.fensterToken);
    case 1: return js::json_lesen(l, k.antwortToken);
    case 2: return js::json_lesen(l, k.verdichtenAbProzent);
    case 3: return js::json_lesen(l, k.letzteRunden);
    case 4: return js::json_lesen(l, k.erinnerungToken);
    case 5: return js::json_lesen(l, k.automatisch);
    case 6: return js::json_lesen(l, k.themenAutomatisch);
    default: return js::json_lesen(l, k.semantischeSuche);
  }
}

}  // namespace

// Unknown and repeated keys are refused; missing keys keep their defaults.
js::Ergebnis<void> json_lesen(js::Leser& l, KontextEinstellungen& ziel) {
  KontextEinstellungen wert;
  auto gesehen = js::felder_lesen(l, "struct KontextEinstellungen", kKontextFelder,
                                  [&](std::size_t i) { return kontext_feld(l, wert, i); });
  if (!gesehen) return std::unexpected(std::move(gesehen.error()));
  if (auto r = l.objekt_ende(); !r) return r;
  ziel = wert;
  return {};
}

std::expected<KontextEinstellungen, std::string> KontextEinstellungen::aus_json(const nlohmann::json& wert) {
  auto r = js::aus_wert<KontextEinstellungen>(wert);
  if (!r) return std::unexpected(r.error().text());
  return *r;
}

std::string KontextEinstellungen::als_text() const {
  js::Schreiber s;
  s.objekt()
      .schluessel("fensterToken")
      .zahl(fensterToken)
      .schluessel("antwortToken")
      .zahl(antwortToken)
      .schluessel("verdichtenAbProzent")
      .zahl(verdichtenAbProzent)
      .schluessel("letzteRunden")
      .zahl(letzteRunden)
      .schluessel("erinnerungToken")
      .zahl(erinnerungToken)
      .schluessel("automatisch")
      .wahr(automatisch)
      .schluessel("themenAutomatisch")
      .wahr(themenAutomatisch)
      .schluessel("semantischeSuche")
      .wahr(semantischeSuche)
      .ende();
  return std::move(s).ergebnis();
}

nlohmann::json KontextEinstellungen::als_json() const { return korbel_basis::json::aus_eigenem_text(als_text()); }

std::optional<std::string> KontextEinstellungen::pruefen() const {
  const bool gut = fensterToken >= 16384 && fensterToken <= 1048576 && antwortToken >= 1024 && antwortToken <= 16384 &&
                   antwortToken <= fensterToken / 3 && verdichtenAbProzent >= 40 && verdichtenAbProzent <= 85 &&
                   letzteRunden >= 2 && letzteRunden <= 20 && erinnerungToken >= 1000 && erinnerungToken <= 32000 &&
                   erinnerungToken <= fensterToken / 3;
  if (gut) return std::nullopt;
  return "Kontext: 16.384–1.048.576 Token; Antwort: 1.024–16.384; Gedächtnis: 1.000–32.000, jeweils höchstens ein "
         "Drittel; Verdichtung: 40–85 %; letzte Runden: 2–20.";
}

std::string Verdichtung::als_text() const {
  js::Schreiber s;
  s.objekt().schluessel("zusammenfassung").text(zusammenfassung).schluessel("behandelteNachrichten").liste();
  for (auto id : behandelteNachrichten) s.zahl(id);
  s.ende().schluessel("notizen").liste();
  for (const auto& n : notizen) {
    s.objekt().schluessel("art").text(n.art).schluessel("text").text(n.text).schluessel("belege").liste();
    for (auto id : n.belege) s.zahl(id);
    s.ende().ende();
  }
  s.ende().ende();
  return std::move(s).ergebnis();
}

namespace pflege {

namespace {

std::optional<std::string> text_von(const nlohmann::json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> id_von(const nlohmann::json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

std::string fehlt(const char* name) { return fmt::format("missing field `{}`", name); }

std::mutex lader_sperre;
AnbindungLader& lader_ablage() {
  static AnbindungLader lader;
  return lader;
}

}  // namespace

namespace {

constexpr std::array<std::string_view, 15> kReferenzFelder = {
    "anbindung",   "werkzeug",    "mandant",         "konto",           "objekttyp",
    "kennung",     "argumente",   "kennungArgument", "mandantArgument", "kontoArgument",
    "kennungPfad", "mandantPfad", "kontoPfad",       "wertPfad",        "erwarteterWert"};

std::string* textfeld(Fachreferenz& r, std::string_view name) {
  if (name == "anbindung") return &r.anbindung;
  if (name == "werkzeug") return &r.werkzeug;
  if (name == "mandant") return &r.mandant;
  if (name == "konto") return &r.konto;
  if (name == "objekttyp") return &r.objekttyp;
  if (name == "kennung") return &r.kennung;
  if (name == "kennungArgument") return &r.kennungArgument;
  if (name == "mandantArgument") return &r.mandantArgument;
  if (name == "kontoArgument") return &r.kontoArgument;
  if (name == "kennungPfad") return &r.kennungPfad;
  if (name == "mandantPfad") return &r.mandantPfad;
  if (name == "kontoPfad") return &r.kontoPfad;
  if (name == "wertPfad") return &r.wertPfad;
  return nullptr;
}

// Same type and value; integers and floating-point numbers never equal each other.
bool gleich(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const auto& u = a.is_number_unsigned() ? a : b;
      const auto& s = a.is_number_unsigned() ? b : a;
      return s.get<int64_t>() >= 0 && u.get<uint64_t>() == static_cast<uint64_t>(s.get<int64_t>());
    }
    return a == b;
  }
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number() || b.is_number()) return false;
  return a.type() == b.type() && a == b;
}

}  // namespace

std::optional<nlohmann::json> zeiger(const nlohmann::json& wert, std::string_view pfad) {
  try {
    const nlohmann::json::json_pointer p{std::string(pfad)};
    if (!wert.contains(p)) return std::nullopt;
    return wert.at(p);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool identisch(const std::optional<nlohmann::json>& wert, std::string_view text) {
  if (!wert) return false;
  if (wert->is_string()) return wert->get_ref<const std::string&>() == text;
  if (wert->is_number()) return wert->dump() == text;
  return false;
}

std::expected<Fachreferenz, std::string> Fachreferenz::lesen(const nlohmann::json& wert) {
  if (!wert.is_object()) return std::unexpected("invalid type: expected struct Fachreferenz");
  Fachreferenz r;
  for (const auto& [name, w] : wert.items()) {
    if (std::find(kReferenzFelder.begin(), kReferenzFelder.end(), name) == kReferenzFelder.end()) {
      std::string erwartet;
      for (std::size_t i = 0; i < kReferenzFelder.size(); ++i)
        erwartet += fmt::format("{}`{}`", i ? ", " : "", kReferenzFelder[i]);
      return std::unexpected(fmt::format("unknown field `{}`, expected one of {}", name, erwartet));
    }
  }
  for (auto name : kReferenzFelder) {
    auto it = wert.find(std::string(name));
    if (it == wert.end()) return std::unexpected(fmt::format("missing field `{}`", name));
    if (name == "argumente") {
      r.argumente = *it;
    } else if (name == "erwarteterWert") {
      r.erwarteterWert = *it;
    } else {
      if (!it->is_string()) return std::unexpected(fmt::format("invalid type: expected a string for `{}`", name));
      *textfeld(r, name) = it->get<std::string>();
    }
  }
  return r;
}

std::optional<Fachreferenz> Fachreferenz::aus_json(const nlohmann::json& wert) {
  auto r = lesen(wert);
  if (!r) return std::nullopt;
  return std::move(*r);
}

nlohmann::json Fachreferenz::als_json() const {
  nlohmann::json o = nlohmann::json::object();
  Fachreferenz kopie = *this;
  for (auto name : kReferenzFelder) {
    if (name == "argumente")
      o["argumente"] = argumente;
    else if (name == "erwarteterWert")
      o["erwarteterWert"] = erwarteterWert;
    else
      o[std::string(name)] = *textfeld(kopie, name);
  }
  return o;
}

std::optional<std::string> Fachreferenz::pruefen() const {
  namespace u = korbel_basis::unicode;
  const auto benannt = [](const std::string& t) { return !u::trimmen(t).empty() && u::skalare_zaehlen(t) <= 200; };
  const bool grund = benannt(anbindung) && benannt(werkzeug) && benannt(objekttyp) && benannt(kennung) &&
                     mandant.size() <= 200 && konto.size() <= 200 && argumente.is_object() &&
                     argumente.dump().size() <= 8000 &&
                     (erwarteterWert.is_string() || erwarteterWert.is_number() || erwarteterWert.is_boolean()) &&
                     erwarteterWert.dump().size() <= 2000;
  if (!grund) return "Fachreferenz braucht System, Objektart, Kennung, Argumente und einen einzelnen erwarteten Wert.";
  for (const std::string* p :
       {&kennungArgument, &mandantArgument, &kontoArgument, &kennungPfad, &mandantPfad, &kontoPfad, &wertPfad}) {
    if (p->size() > 300 || (!p->empty() && p->front() != '/')) {
      return "Feldpfade müssen JSON-Pointer sein (z. B. /kunde/id).";
    }
  }
  const auto passt = [&](const std::string& wert, const std::string& argument, const std::string& pfad) {
    return !argument.empty() && !pfad.empty() && identisch(zeiger(argumente, argument), wert);
  };
  if (!passt(kennung, kennungArgument, kennungPfad) ||
      (!mandant.empty() && !passt(mandant, mandantArgument, mandantPfad)) ||
      (!konto.empty() && !passt(konto, kontoArgument, kontoPfad))) {
    return "Objektkennung, Mandant und Konto müssen zu den gespeicherten Abrufargumenten passen und in der Antwort "
           "prüfbar sein.";
  }
  return std::nullopt;
}

std::pair<std::string, std::string> Fachreferenz::bewerten(const nlohmann::json& antwort) const {
  if (!identisch(zeiger(antwort, kennungPfad), kennung) ||
      (!mandant.empty() && !identisch(zeiger(antwort, mandantPfad), mandant)) ||
      (!konto.empty() && !identisch(zeiger(antwort, kontoPfad), konto))) {
    return {"falsches_objekt", "Antwort gehört nicht zur hinterlegten Objekt-, Mandanten- oder Kontokennung."};
  }
  const auto wert = zeiger(antwort, wertPfad);
  if (!wert) return {"nicht_verfuegbar", "Das konfigurierte Vergleichsfeld fehlt in der Antwort."};
  if (gleich(*wert, erwarteterWert)) {
    return {"bestaetigt",
            "Der konfigurierte Vergleichswert stimmt mit dem Fachsystem überein. Dies bestätigt nur dieses Feld."};
  }
  return {"abweichung",
          "Das Fachsystem nennt einen anderen Wert. Die Erinnerung wurde nicht überschrieben; bitte die Quelle und die "
          "Aussage prüfen."};
}

std::expected<PflegeEinstellung, std::string> einstellung_aus_json(const nlohmann::json& wert) {
  if (!wert.is_object()) return std::unexpected("invalid type: expected struct PflegeEinstellung");
  PflegeEinstellung e;
  auto w = wert.find("wichtig");
  if (w == wert.end() || !w->is_boolean()) return std::unexpected(fehlt("wichtig"));
  e.wichtig = w->get<bool>();
  auto g = wert.find("gueltigBis");
  if (g != wert.end() && !g->is_null()) {
    auto zahl = id_von(wert, "gueltigBis");
    if (!zahl) return std::unexpected("invalid type: expected i64 for `gueltigBis`");
    e.gueltigBis = zahl;
  }
  auto i = wert.find("intervallTage");
  if (i == wert.end() || !i->is_number_unsigned() || i->get<uint64_t>() > UINT32_MAX) {
    return std::unexpected(fehlt("intervallTage"));
  }
  e.intervallTage = static_cast<uint32_t>(i->get<uint64_t>());
  auto r = wert.find("referenz");
  if (r != wert.end() && !r->is_null()) {
    auto ref = Fachreferenz::lesen(*r);
    if (!ref) return std::unexpected(ref.error());
    e.referenz = std::move(*ref);
  }
  return e;
}

std::expected<Befehl, std::string> befehl_aus_json(const nlohmann::json& wert) {
  if (!wert.is_object()) return std::unexpected("invalid type: expected internally tagged enum Befehl");
  auto art = text_von(wert, "art");
  if (!art) return std::unexpected(fehlt("art"));
  auto id = [&](const char* name) -> std::expected<int64_t, std::string> {
    auto v = id_von(wert, name);
    if (!v) return std::unexpected(fehlt(name));
    return *v;
  };
  auto titel = [&]() -> std::expected<std::string, std::string> {
    auto v = text_von(wert, "titel");
    if (!v) return std::unexpected(fehlt("titel"));
    return *v;
  };
  if (*art == "einstellen") {
    auto i = id("id");
    if (!i) return std::unexpected(i.error());
    auto it = wert.find("einstellung");
    if (it == wert.end()) return std::unexpected(fehlt("einstellung"));
    auto e = einstellung_aus_json(*it);
    if (!e) return std::unexpected(e.error());
    return Einstellen{*i, std::move(*e)};
  }
  if (*art == "umbenennen") {
    auto f = id("faden");
    auto t = titel();
    if (!f) return std::unexpected(f.error());
    if (!t) return std::unexpected(t.error());
    return Umbenennen{*f, *t};
  }
  if (*art == "zusammenfuehren") {
    auto q = id("quelle");
    auto z = id("ziel");
    if (!q) return std::unexpected(q.error());
    if (!z) return std::unexpected(z.error());
    return Zusammenfuehren{*q, *z};
  }
  if (*art == "zuordnen") {
    auto i = id("id");
    auto z = id("ziel");
    if (!i) return std::unexpected(i.error());
    if (!z) return std::unexpected(z.error());
    return Zuordnen{*i, *z};
  }
  if (*art == "abtrennen") {
    auto i = id("id");
    auto t = titel();
    if (!i) return std::unexpected(i.error());
    if (!t) return std::unexpected(t.error());
    return Abtrennen{*i, *t};
  }
  if (*art == "rueckgaengig") {
    auto i = id("id");
    if (!i) return std::unexpected(i.error());
    return Rueckgaengig{*i};
  }
  if (*art == "index_leeren") return IndexLeeren{};
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `einstellen`, `umbenennen`, `zusammenfuehren`, `zuordnen`, "
                  "`abtrennen`, `rueckgaengig`, `index_leeren`",
                  *art));
}

void anbindung_lader_setzen(AnbindungLader lader) {
  std::lock_guard sperre(lader_sperre);
  lader_ablage() = std::move(lader);
}

std::expected<AnbindungKonfiguration, std::string> anbindungen_laden(const std::filesystem::path& verzeichnis) {
  AnbindungLader lader;
  {
    std::lock_guard sperre(lader_sperre);
    lader = lader_ablage();
  }
  if (!lader) return AnbindungKonfiguration{};
  return lader(verzeichnis);
}

}  // namespace pflege

}  // namespace korbel::mitarbeiter::kontext
