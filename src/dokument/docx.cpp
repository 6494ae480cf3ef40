#include "dokument/docx.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "basis/unicode.hpp"
#include "dokument/paket.hpp"
#include "dokument/xml.hpp"
#include "dokument/zahl.hpp"

namespace korbel_dokument::docx {

namespace {

namespace uni = korbel_basis::unicode;

// On/off value of a run property: on when absent, off for "0", "off" and "false".
bool an(const xml::Element& e) {
  auto v = e.attr("val");
  return !v || (*v != "0" && *v != "off" && *v != "false");
}

struct Format {
  bool fett = false, kursiv = false, unterstrichen = false, durchgestrichen = false;
  bool passt(const Lauf& l) const {
    return l.fett == fett && l.kursiv == kursiv && l.unterstrichen == unterstrichen &&
           l.durchgestrichen == durchgestrichen;
  }
};

struct Zustand {
  const Grenzen& grenzen;
  Warnkorb korb;
  std::vector<Block> bloecke;
  Absatz absatz;
  Format format;
  std::uint64_t textmenge = 0;
  std::uint64_t elemente = 0;  // paragraphs, runs, table rows and cells added so far
  bool halt = false;
  bool in_ppr = false, in_rpr = false, in_t = false, in_del = false, in_instr = false;
  std::uint64_t tabellentiefe = 0;
  std::optional<Tabelle> tabelle;
  std::vector<Zelle> zeile;
  std::vector<Absatz> zelle;
};

void abschneiden(Zustand& z) {
  z.halt = true;
  z.korb.zaehlen(Warnart::abgeschnitten);
}

// Takes room for one more paragraph, run, table row or cell; at the limit the reading stops. Empty paragraphs and
// cells cost no text, so without this count a small file could add them by the million.
bool element_platz(Zustand& z) {
  if (z.elemente >= z.grenzen.elemente) {
    if (!z.halt) abschneiden(z);
    return false;
  }
  ++z.elemente;
  return true;
}

void text_anfuegen(Zustand& z, std::string_view text) {
  if (z.halt) return;
  if (z.textmenge + text.size() > z.grenzen.text) {
    abschneiden(z);
    return;
  }
  auto& laeufe = z.absatz.laeufe;
  if (!laeufe.empty() && z.format.passt(laeufe.back())) {
    laeufe.back().text.append(text);
  } else {
    if (!element_platz(z)) return;
    laeufe.push_back(
        Lauf{std::string(text), z.format.fett, z.format.kursiv, z.format.unterstrichen, z.format.durchgestrichen});
  }
  z.textmenge += text.size();
}

// `am_ende`: the paragraph still open when the part ends is kept beyond the element limit, like the open table.
void absatz_ablegen(Zustand& z, bool leere_zaehlen, bool am_ende = false) {
  const bool standard = std::holds_alternative<stil::Standard>(z.absatz.stil);
  if (z.absatz.laeufe.empty() && standard && (z.tabelle || !leere_zaehlen)) return;
  Absatz fertig = std::exchange(z.absatz, Absatz{});
  if (!z.tabelle) {
    if (am_ende || element_platz(z)) z.bloecke.emplace_back(std::move(fertig));
    return;
  }
  const bool hat_text = std::any_of(fertig.laeufe.begin(), fertig.laeufe.end(),
                                    [](const Lauf& l) { return !uni::trimmen(l.text).empty(); });
  if (hat_text && (am_ende || element_platz(z))) z.zelle.push_back(std::move(fertig));
}

void anfang(Zustand& z, const xml::Element& e) {
  const std::string_view n = e.name;
  if (n == "pPr") {
    z.in_ppr = true;
  } else if (n == "rPr") {
    z.in_rpr = true;
  } else if (n == "b") {
    if (z.in_rpr) z.format.fett = an(e);
  } else if (n == "i") {
    if (z.in_rpr) z.format.kursiv = an(e);
  } else if (n == "u") {
    if (z.in_rpr) z.format.unterstrichen = e.attr("val") != std::optional<std::string_view>("none");
  } else if (n == "strike") {
    if (z.in_rpr) z.format.durchgestrichen = an(e);
  } else if (n == "r") {
    z.format = Format{};
  } else if (n == "t") {
    z.in_t = true;
  } else if (n == "del" || n == "delText") {
    z.in_del = true;
  } else if (n == "instrText") {
    z.in_instr = true;
    z.korb.zaehlen(Warnart::feldfunktion);
  } else if (n == "pict" || n == "drawing") {
    z.korb.zaehlen(Warnart::ohne_bilder);
  } else if (n == "object" || n == "OLEObject") {
    z.korb.zaehlen(Warnart::eingebettetes_objekt);
  } else if (n == "numPr") {
    if (z.in_ppr && !std::holds_alternative<stil::Ueberschrift>(z.absatz.stil)) z.absatz.stil = stil::Liste{};
  } else if (n == "ilvl") {
    if (auto* liste = std::get_if<stil::Liste>(&z.absatz.stil); liste && z.in_ppr) {
      auto stufe = ohne_vorzeichen<std::uint8_t>(e.attr("val").value_or(""));
      liste->tiefe = std::min<std::uint8_t>(stufe.value_or(0), 8);
    }
  } else if (n == "pStyle") {
    if (z.in_ppr) {
      if (auto s = stil_aus_name(e.attr("val").value_or(""))) z.absatz.stil = *s;
    }
  } else if (n == "tbl") {
    if (z.tabellentiefe++ == 0) {
      absatz_ablegen(z, false);
      z.tabelle.emplace();
    }
  } else if (n == "tr") {
    if (z.tabellentiefe == 1) z.zeile.clear();
  } else if (n == "tc") {
    if (z.tabellentiefe == 1) z.zelle.clear();
  }
}

void ende(Zustand& z, std::string_view n) {
  if (n == "p") {
    absatz_ablegen(z, true);
  } else if (n == "r") {
    z.format = Format{};
  } else if (n == "t") {
    z.in_t = false;
  } else if (n == "pPr") {
    z.in_ppr = false;
  } else if (n == "rPr") {
    z.in_rpr = false;
  } else if (n == "del" || n == "delText") {
    z.in_del = false;
  } else if (n == "instrText") {
    z.in_instr = false;
  } else if (n == "br" || n == "cr") {
    text_anfuegen(z, "\n");
  } else if (n == "tab") {
    if (!z.in_ppr) text_anfuegen(z, "\t");
  } else if (n == "tc") {
    if (z.tabellentiefe == 1 && element_platz(z)) z.zeile.push_back(Zelle{std::exchange(z.zelle, {})});
  } else if (n == "tr") {
    if (z.tabellentiefe == 1 && z.tabelle && element_platz(z)) {
      z.tabelle->zeilen.push_back(std::exchange(z.zeile, {}));
    }
  } else if (n == "tbl") {
    if (z.tabellentiefe > 0 && --z.tabellentiefe == 0 && z.tabelle) {
      Tabelle t = std::move(*z.tabelle);
      z.tabelle.reset();
      if (t.zeilen.empty()) return;
      if (z.bloecke.size() >= z.grenzen.bloecke) {
        abschneiden(z);
      } else if (element_platz(z)) {
        z.bloecke.emplace_back(std::move(t));
      }
    }
  }
}

}  // namespace

std::optional<Absatzstil> stil_aus_name(std::string_view name) {
  const std::string klein = uni::klein(name);
  const std::string_view k = klein;
  for (std::string_view praefix : {"heading", "berschrift", "überschrift", "titre", "kop"}) {
    if (!k.starts_with(praefix)) continue;
    auto grad = ohne_vorzeichen<std::uint8_t>(uni::trimmen(k.substr(praefix.size())));
    if (grad && *grad >= 1 && *grad <= 6) return stil::Ueberschrift{*grad};
  }
  if (k == "title" || k == "titel") return stil::Ueberschrift{1};
  if (k.find("quote") != std::string_view::npos || k.find("zitat") != std::string_view::npos) return stil::Zitat{};
  if (k.find("listparagraph") != std::string_view::npos || k.find("listenabsatz") != std::string_view::npos) {
    return stil::Liste{};
  }
  return std::nullopt;
}

std::expected<Dokument, Fehler> lesen(std::string datei, const Grenzen& grenzen) {
  auto paket = paket::Paket::oeffnen(std::move(datei), grenzen);
  if (!paket) return std::unexpected(std::move(paket.error()));
  Zustand z{grenzen, {}, {}, {}, {}, 0, 0, false, false, false, false, false, false, 0, std::nullopt, {}, {}};
  paket->makros_vermerken(z.korb);
  auto teil = paket->teil("word/document.xml");
  if (!teil) return std::unexpected(std::move(teil.error()));
  xml::Leser leser(*teil, grenzen.tiefe);
  while (!z.halt) {
    auto stueck = leser.weiter();
    if (!stueck) return std::unexpected(std::move(stueck.error()));
    if (!*stueck) break;
    if (auto* a = std::get_if<xml::Anfang>(&**stueck)) {
      anfang(z, a->element);
    } else if (auto* e = std::get_if<xml::Ende>(&**stueck)) {
      ende(z, e->name);
    } else if (z.in_t && !z.in_del && !z.in_instr) {
      text_anfuegen(z, std::get<xml::Text>(**stueck).text);
    }
  }
  absatz_ablegen(z, false, true);
  if (z.tabelle && !z.tabelle->zeilen.empty()) z.bloecke.emplace_back(std::move(*z.tabelle));
  return Dokument{std::move(z.bloecke), std::move(z.korb).ernten()};
}

}  // namespace korbel_dokument::docx
