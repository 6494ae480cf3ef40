#include "app/plugin/manifest.hpp"

#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "basis/json/baum.hpp"
#include "basis/json/felder.hpp"
#include "basis/json/struktur.hpp"
#include "basis/unicode.hpp"

namespace korbel_app::plugin {

namespace json = korbel_basis::json;
namespace uc = korbel_basis::unicode;

namespace {

constexpr auto kModell = json::struktur<Modellangaben>(
    "struct Modellangaben", json::feld("zweck", &Modellangaben::zweck),
    json::feld("gewichte", &Modellangaben::gewichte), json::feld("wortschatz", &Modellangaben::wortschatz),
    json::feld("aufbau", &Modellangaben::aufbau), json::feld_vorgabe("sprache", &Modellangaben::sprache));

constexpr auto kManifest = json::struktur<Manifest>(
    "struct Manifest", json::feld("kennung", &Manifest::kennung), json::feld("name", &Manifest::name),
    json::feld("fassung", &Manifest::fassung), json::feld_vorgabe("art", &Manifest::art),
    json::feld_vorgabe("schema", &Manifest::schema), json::feld_vorgabe("einstieg", &Manifest::einstieg),
    json::feld_vorgabe("modell", &Manifest::modell), json::feld_vorgabe("rechte", &Manifest::rechte),
    json::feld_vorgabe("ui", &Manifest::ui), json::feld_vorgabe("endungen", &Manifest::endungen),
    json::feld_vorgabe("vorlagen", &Manifest::vorlagen), json::feld_vorgabe("kann", &Manifest::kann),
    json::feld("vertrag", &Manifest::vertrag), json::feld_vorgabe("lizenz", &Manifest::lizenz),
    json::feld_vorgabe("quelltext", &Manifest::quelltext), json::feld_vorgabe("pruefsumme", &Manifest::pruefsumme),
    json::feld_vorgabe("gebaut", &Manifest::gebaut), json::feld_vorgabe("nachschub", &Manifest::nachschub));

constexpr auto kNachschub = json::struktur<Nachschub>(
    "struct Nachschub", json::feld("kennung", &Nachschub::kennung), json::feld("fassung", &Nachschub::fassung),
    json::feld("paket", &Nachschub::paket), json::feld_vorgabe("hinweise", &Nachschub::hinweise));

constexpr std::array<std::string_view, 2> kArten = {"editor", "modell"};
constexpr std::array<std::string_view, 2> kUiFelder = {"vertrag", "beitraege"};
constexpr std::array<std::string_view, 5> kBeitragFelder = {"id", "ort", "titel", "icon", "seite"};
constexpr std::array<std::string_view, 4> kOrte = {"sidebar", "werkzeugleiste", "mail-kontext", "einstellungen"};

// An object whose keys must all be among `felder`, each at most once and all present; `feld(i)` reads the
// value of field i.
template <std::size_t N, class F>
json::Ergebnis<void> streng_lesen(json::Leser& l, std::string_view erwartet,
                                  const std::array<std::string_view, N>& felder, F&& feld) {
  auto gesehen = json::felder_lesen(l, erwartet, felder, std::forward<F>(feld));
  if (!gesehen) return std::unexpected(std::move(gesehen.error()));
  for (std::size_t i = 0; i < N; ++i) {
    if (!(*gesehen)[i]) return std::unexpected(l.verorten(json::fehlendes_feld(felder[i])));
  }
  return l.objekt_ende();
}

std::string unbrauchbar(std::string_view rest) { return fmt::format("Das Plugin-Manifest ist unbrauchbar: {}", rest); }

// A title: not blank, at most 60 characters, no control character.
bool titel_gut(std::string_view titel) {
  if (uc::trimmen(titel).empty() || uc::skalare_zaehlen(titel) > 60) return false;
  for (std::size_t i = 0; i < titel.size();) {
    const auto s = uc::naechster_skalar(titel, i);
    if (s.wert <= 0x1F || (s.wert >= 0x7F && s.wert <= 0x9F)) return false;
    i += s.laenge;
  }
  return true;
}

bool endet_auf(std::string_view s, std::string_view ende) { return s.size() >= ende.size() && s.ends_with(ende); }

PluginErgebnis<void> ui_pruefen(const Manifest& m) {
  const auto& ui = *m.ui;
  const bool vertrag_gut = m.vertrag == 2 && ui.vertrag == 1 && m.art == Art::editor && m.schema.starts_with("plug") &&
                           m.schema.size() > 4 && !ui.beitraege.empty() && ui.beitraege.size() <= 16;
  if (!vertrag_gut) return std::unexpected(ablage("UI-Vertrag 1 benötigt ein eigenes plug…-Schema und 1–16 Beiträge."));
  std::vector<std::string_view> ids;
  for (const auto& b : ui.beitraege) {
    if (auto r = nur(kZeichenKennung, b.id, 40, "ui.id"); !r) return r;
    const bool doppelt = std::find(ids.begin(), ids.end(), b.id) != ids.end();
    const bool ort_gut = std::find(kOrte.begin(), kOrte.end(), b.ort) != kOrte.end();
    if (doppelt || !ort_gut || !titel_gut(b.titel))
      return std::unexpected(ablage("Ungültiger oder doppelter UI-Beitrag."));
    ids.push_back(b.id);
    if (b.ort == "mail-kontext" && std::find(m.rechte.begin(), m.rechte.end(), "mail-lesen") == m.rechte.end())
      return std::unexpected(ablage("Mail-Kontext benötigt das Recht mail-lesen."));
    if (auto r = nur(kZeichenIcon, b.icon, 50, "ui.icon"); !r) return r;
    if (auto r = im_paket(b.seite, "ui.seite"); !r) return r;
    if (!endet_auf(b.seite, ".html")) return std::unexpected(ablage("Eine Plugin-Seite muss auf .html enden."));
  }
  return {};
}

}  // namespace

json::Ergebnis<void> json_lesen(json::Leser& l, Art& ziel) { return json::einheit_lesen(l, kArten, ziel); }

json::Ergebnis<void> json_lesen(json::Leser& l, Modellangaben& ziel) { return kModell.lesen_in(l, ziel); }

json::Ergebnis<void> json_lesen(json::Leser& l, UiBeitrag& ziel) {
  UiBeitrag wert;
  std::array<std::string*, 5> ziele = {&wert.id, &wert.ort, &wert.titel, &wert.icon, &wert.seite};
  auto r = streng_lesen(l, "struct UiBeitrag", kBeitragFelder, [&](std::size_t i) { return json_lesen(l, *ziele[i]); });
  if (!r) return r;
  ziel = std::move(wert);
  return {};
}

json::Ergebnis<void> json_lesen(json::Leser& l, PluginUi& ziel) {
  PluginUi wert;
  auto r = streng_lesen(l, "struct PluginUi", kUiFelder, [&](std::size_t i) -> json::Ergebnis<void> {
    if (i == 0) return json_lesen(l, wert.vertrag);
    return json_lesen(l, wert.beitraege);
  });
  if (!r) return r;
  ziel = std::move(wert);
  return {};
}

json::Ergebnis<void> json_lesen(json::Leser& l, Manifest& ziel) { return kManifest.lesen_in(l, ziel); }
json::Ergebnis<void> json_lesen(json::Leser& l, Nachschub& ziel) { return kNachschub.lesen_in(l, ziel); }

std::string ui_als_json(const PluginUi& ui) {
  nlohmann::ordered_json beitraege = nlohmann::ordered_json::array();
  for (const auto& b : ui.beitraege) {
    beitraege.push_back({{"id", b.id}, {"ort", b.ort}, {"titel", b.titel}, {"icon", b.icon}, {"seite", b.seite}});
  }
  nlohmann::ordered_json j = {{"vertrag", ui.vertrag}, {"beitraege", std::move(beitraege)}};
  return j.dump();
}

std::string als_json(const Manifest& m) {
  nlohmann::ordered_json modell = nullptr;
  if (m.modell)
    modell = {{"zweck", m.modell->zweck},
              {"gewichte", m.modell->gewichte},
              {"wortschatz", m.modell->wortschatz},
              {"aufbau", m.modell->aufbau},
              {"sprache", m.modell->sprache}};
  nlohmann::ordered_json j = {{"kennung", m.kennung},
                              {"name", m.name},
                              {"fassung", m.fassung},
                              {"art", kArten[static_cast<std::size_t>(m.art)]},
                              {"schema", m.schema},
                              {"einstieg", m.einstieg},
                              {"modell", modell},
                              {"rechte", m.rechte},
                              {"ui", m.ui ? json::aus_eigenem_text_geordnet(ui_als_json(*m.ui)) : nullptr},
                              {"endungen", m.endungen},
                              {"vorlagen", m.vorlagen},
                              {"kann", m.kann},
                              {"vertrag", m.vertrag},
                              {"lizenz", m.lizenz},
                              {"quelltext", m.quelltext},
                              {"pruefsumme", m.pruefsumme},
                              {"gebaut", m.gebaut},
                              {"nachschub", m.nachschub}};
  return j.dump();
}

PluginErgebnis<void> nur(std::string_view erlaubt, std::string_view wert, std::size_t hoechstens,
                         std::string_view feld) {
  if (wert.empty() || wert.size() > hoechstens)
    return std::unexpected(
        ablage(unbrauchbar(fmt::format("„{}“ ist leer oder länger als {} Zeichen.", feld, hoechstens))));
  if (wert.find_first_not_of(erlaubt) != std::string_view::npos)
    return std::unexpected(
        ablage(unbrauchbar(fmt::format("„{}“ enthält Zeichen, die dort nicht stehen dürfen ({}).", feld, wert))));
  return {};
}

PluginErgebnis<void> fassung_pruefen(std::string_view wert, std::string_view feld) {
  if (auto r = nur(kZeichenFassung, wert, 60, feld); !r) return r;
  // "." and ".." would name the plug-in folder or the root, and ".neu-…" the installer's work folders.
  const char erst = wert.front();
  const bool alnum = (erst >= 'a' && erst <= 'z') || (erst >= 'A' && erst <= 'Z') || (erst >= '0' && erst <= '9');
  if (!alnum)
    return std::unexpected(ablage(
        unbrauchbar(fmt::format("„{}“ muss mit einem Buchstaben oder einer Ziffer beginnen ({}).", feld, wert))));
  return {};
}

PluginErgebnis<void> im_paket(std::string_view wert, std::string_view feld) {
  if (wert.empty() || wert.size() > 200) return std::unexpected(ablage(unbrauchbar(fmt::format("„{}“ fehlt.", feld))));
  bool gut = !wert.starts_with('/') && wert.find_first_of("\\:") == std::string_view::npos;
  for (std::size_t anfang = 0; gut;) {
    const auto ende = wert.find('/', anfang);
    const auto teil = wert.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
    if (teil.empty() || teil == "." || teil == "..") gut = false;
    if (ende == std::string_view::npos) break;
    anfang = ende + 1;
  }
  if (!gut) return std::unexpected(ablage(unbrauchbar(fmt::format("„{}“ ist kein Pfad im Paket ({}).", feld, wert))));
  return {};
}

std::strong_ordering fassung_vergleichen(std::string_view a, std::string_view b) {
  auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool za = ziffer(a[i]), zb = ziffer(b[j]);
    if (za != zb) return za ? std::strong_ordering::greater : std::strong_ordering::less;
    // Tokens: a run of digits, a run of letters, or one separator.
    auto ende_von = [&](std::string_view s, std::size_t k) {
      auto buchstabe = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
      std::size_t e = k + 1;
      if (ziffer(s[k])) {
        while (e < s.size() && ziffer(s[e])) ++e;
      } else if (buchstabe(s[k])) {
        while (e < s.size() && buchstabe(s[e])) ++e;
      }
      return e;
    };
    const std::size_t ei = ende_von(a, i), ej = ende_von(b, j);
    auto ta = a.substr(i, ei - i), tb = b.substr(j, ej - j);
    if (za) {
      while (ta.size() > 1 && ta.front() == '0') ta.remove_prefix(1);
      while (tb.size() > 1 && tb.front() == '0') tb.remove_prefix(1);
      if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    }
    if (auto c = ta.compare(tb); c != 0) return c <=> 0;
    i = ei;
    j = ej;
  }
  return (a.size() - i) <=> (b.size() - j);
}

std::optional<std::string> endung_von(std::string_view dateiname) {
  const auto name = uc::trimmen(dateiname);
  const auto punkt = name.rfind('.');
  if (punkt == std::string_view::npos || punkt == 0) return std::nullopt;
  const auto teil = name.substr(punkt + 1);
  if (teil.empty() || teil.size() > 8) return std::nullopt;
  std::string klein;
  for (char c : teil) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    klein += c;
  }
  return klein;
}

PluginErgebnis<void> Manifest::pruefen() const {
  if (ui) {
    if (auto r = ui_pruefen(*this); !r) return r;
  }
  if (auto r = nur(kZeichenKennung, kennung, 40, "kennung"); !r) return r;
  if (kennung.starts_with('-') || kennung.ends_with('-'))
    return std::unexpected(ablage(unbrauchbar("„kennung“ fängt oder endet mit einem Strich.")));
  if (auto r = fassung_pruefen(fassung, "fassung"); !r) return r;
  if (art == Art::modell) {
    if (!schema.empty() || !einstieg.empty())
      return std::unexpected(
          ablage("Ein Modell-Plugin darf weder „schema“ noch „einstieg“ nennen — es hat keine "
                 "Seite und bekommt keinen eigenen Ursprung."));
    if (!modell) return std::unexpected(ablage(unbrauchbar("art ist „modell“, aber „modell“ fehlt.")));
    if (auto r = nur(kZeichenBuchstaben, modell->zweck, 20, "modell.zweck"); !r) return r;
    if (auto r = im_paket(modell->gewichte, "modell.gewichte"); !r) return r;
    if (auto r = im_paket(modell->wortschatz, "modell.wortschatz"); !r) return r;
    if (auto r = im_paket(modell->aufbau, "modell.aufbau"); !r) return r;
  } else {
    if (auto r = nur(kZeichenBuchstaben, schema, 20, "schema"); !r) return r;
    if (auto r = im_paket(einstieg, "einstieg"); !r) return r;
    if (!endet_auf(einstieg, ".html")) return std::unexpected(ablage(unbrauchbar("„einstieg“ ist keine .html-Seite.")));
  }
  for (const auto& recht : rechte) {
    if (werkzeuge::aus_text(recht)) continue;
    std::string bekannt;
    for (int i = 0; i < werkzeuge::anzahl_rechte; ++i)
      bekannt += fmt::format("{}{}", i == 0 ? "" : ", ", werkzeuge::text(static_cast<werkzeuge::Recht>(i)));
    return std::unexpected(
        ablage(fmt::format("Das Plugin-Manifest verlangt das Recht „{}“, das es nicht gibt.{}Bekannt "
                           "sind: {}.",
                           recht, std::string(22, ' '), bekannt)));
  }
  for (const auto& e : endungen) {
    if (auto r = nur(kZeichenEndung, e, 8, "endungen"); !r) return r;
  }
  for (const auto& [endung, pfad] : vorlagen) {
    if (auto r = nur(kZeichenEndung, endung, 8, "vorlagen"); !r) return r;
    if (auto r = im_paket(pfad, "vorlagen"); !r) return r;
  }
  if (uc::trimmen(name).empty() || name.size() > 60)
    return std::unexpected(ablage(unbrauchbar("„name“ fehlt oder ist zu lang.")));
  if (vertrag != 1 && vertrag != 2)
    return std::unexpected(
        ablage(fmt::format("„{}“ ist für eine andere Fassung von Vexo Pavon gebaut (Plugin-Vertrag "
                           "{}, Vexo Pavon spricht {}). Bitte das passende Paket installieren.",
                           name, vertrag, kVertrag)));
  return {};
}

std::optional<std::string> Manifest::vorlage(std::string_view endung) const {
  std::string klein(endung);
  for (auto& c : klein)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (auto it = vorlagen.find(klein); it != vorlagen.end()) return it->second;
  return std::nullopt;
}

bool Manifest::bearbeitet(std::string_view dateiname) const {
  const auto e = endung_von(dateiname);
  return e && std::find(endungen.begin(), endungen.end(), *e) != endungen.end();
}

std::vector<werkzeuge::Recht> Manifest::rechte_liste() const { return werkzeuge::rechte_aus_namen(rechte); }

namespace {

// The names the message quotes between backticks, in order ("unknown variant `x`, expected `a` or `b`").
std::vector<std::string> zitate(std::string_view meldung) {
  std::vector<std::string> aus;
  for (auto anfang = meldung.find('`'); anfang != std::string_view::npos; anfang = meldung.find('`', anfang)) {
    const auto ende = meldung.find('`', anfang + 1);
    if (ende == std::string_view::npos) break;
    aus.emplace_back(meldung.substr(anfang + 1, ende - anfang - 1));
    anfang = ende + 1;
  }
  return aus;
}

std::string liste(const std::vector<std::string>& namen, std::size_t ab) {
  std::string aus;
  for (std::size_t i = ab; i < namen.size(); ++i) aus += fmt::format("{}„{}“", i > ab ? ", " : "", namen[i]);
  return aus;
}

std::string grund(std::string_view m) {
  namespace ml = json::meldung;
  const auto namen = zitate(m);
  const std::string erster = namen.empty() ? std::string() : namen[0];
  if (m.starts_with("missing field `")) return fmt::format("Das Feld „{}“ fehlt", erster);
  if (m.starts_with("duplicate field `")) return fmt::format("Das Feld „{}“ steht zweimal darin", erster);
  if (m.starts_with("unknown field `")) {
    if (namen.size() < 2) return fmt::format("Das Feld „{}“ ist hier nicht vorgesehen", erster);
    return fmt::format("Das Feld „{}“ ist hier nicht vorgesehen (erlaubt: {})", erster, liste(namen, 1));
  }
  if (m.starts_with("unknown variant `")) {
    if (namen.size() < 2) return fmt::format("„{}“ ist hier kein erlaubter Wert", erster);
    return fmt::format("„{}“ ist hier kein erlaubter Wert (erlaubt: {})", erster, liste(namen, 1));
  }
  if (m.starts_with("invalid type: ")) return "Ein Wert hat den falschen Typ";
  if (m.starts_with("invalid value: ")) return "Ein Wert ist hier nicht erlaubt";
  if (m.starts_with("invalid length ")) return "Eine Liste hat die falsche Länge";
  if (m.starts_with("EOF while parsing")) return "Der Text bricht vorzeitig ab";
  if (m == ml::rekursion) return "Der Text ist zu tief verschachtelt";
  if (m == ml::zu_viele_werte) return "Der Text enthält zu viele Werte";
  if (m == ml::nachlauf) return "Hinter dem JSON-Wert steht noch etwas";
  if (m == ml::komma_am_ende) return "Hinter dem letzten Eintrag steht ein Komma";
  if (m == ml::steuerzeichen) return "Ein Text enthält ein Steuerzeichen";
  if (m == ml::zahl || m == ml::zahlbereich) return "Eine Zahl ist ungültig oder zu groß";
  if (m == ml::escape || m == ml::codepunkt || m == ml::surrogat || m == ml::hex_ende) {
    return "Ein Text enthält eine ungültige Escape-Folge";
  }
  return "Der Text ist kein gültiges JSON";
}

}  // namespace

std::string lesefehler(const json::Fehler& fehler) {
  auto text = grund(fehler.meldung);
  if (fehler.hat_position()) text += fmt::format(" (Zeile {}, Spalte {})", fehler.zeile, fehler.spalte);
  return text;
}

}  // namespace korbel_app::plugin
