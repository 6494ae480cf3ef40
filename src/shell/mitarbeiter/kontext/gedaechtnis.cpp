#include "shell/mitarbeiter/kontext/gedaechtnis.hpp"

#include <fmt/core.h>

#include <array>
#include <mutex>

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

js::Fehler unbekanntes_feld(std::string_view name) {
  std::string erwartet;
  for (std::size_t i = 0; i < kKontextFelder.size(); ++i) {
    erwartet += i == 0 ? "" : ", ";
    erwartet += fmt::format("`{}`", kKontextFelder[i]);
  }
  return js::Fehler{fmt::format("unknown field `{}`, expected one of {}", name, erwartet)};
}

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
  const auto c = l.leerraum();
  if (!c) return std::unexpected(l.peek_fehler(js::meldung::eof_wert));
  if (*c != '{') return std::unexpected(l.unerwartet("struct KontextEinstellungen"));
  if (auto r = l.tiefer(); !r) return r;
  l.eat();
  KontextEinstellungen wert;
  unsigned gesehen = 0;
  bool erst = true;
  js::Ergebnis<void> inhalt;
  while (inhalt) {
    auto schluessel = l.naechster_schluessel(erst);
    if (!schluessel) {
      inhalt = std::unexpected(std::move(schluessel.error()));
      break;
    }
    if (!*schluessel) break;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < kKontextFelder.size(); ++i) {
      if (kKontextFelder[i] == **schluessel) index = i;
    }
    if (!index) {
      inhalt = std::unexpected(unbekanntes_feld(**schluessel));
    } else if (gesehen & (1u << *index)) {
      inhalt = std::unexpected(js::doppeltes_feld(**schluessel));
    } else if (auto r = l.doppelpunkt(); !r) {
      inhalt = r;
    } else {
      inhalt = kontext_feld(l, wert, *index);
      gesehen |= 1u << *index;
    }
  }
  l.hoeher();
  if (!inhalt) return std::unexpected(l.verorten(std::move(inhalt.error())));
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

nlohmann::json KontextEinstellungen::als_json() const { return nlohmann::json::parse(als_text()); }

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

std::optional<Fachreferenz> Fachreferenz::aus_json(const nlohmann::json& wert) {
  if (!wert.is_object()) return std::nullopt;
  auto anbindung = text_von(wert, "anbindung");
  auto werkzeug = text_von(wert, "werkzeug");
  auto it = wert.find("argumente");
  if (!anbindung || !werkzeug || it == wert.end() || !it->is_object()) return std::nullopt;
  return Fachreferenz{*anbindung, *werkzeug, *it, wert};
}

std::optional<std::string> Fachreferenz::pruefen() const {
  namespace u = korbel_basis::unicode;
  const auto gueltig = [](const std::string& id) { return !u::trimmen(id).empty() && u::skalare_zaehlen(id) <= 200; };
  if (!gueltig(anbindung) || !gueltig(werkzeug)) {
    return "Fachreferenz: Anbindung und Werkzeug brauchen je 1–200 Zeichen.";
  }
  return std::nullopt;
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
    auto ref = Fachreferenz::aus_json(*r);
    if (!ref) return std::unexpected("invalid type: expected struct Fachreferenz");
    e.referenz = std::move(ref);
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
