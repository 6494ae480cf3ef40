#include "dokument/xlsx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "dokument/paket.hpp"
#include "dokument/xml.hpp"
#include "dokument/zahl.hpp"

namespace korbel_dokument::xlsx {

namespace {

constexpr std::size_t kStringHoechst = 32'768;
constexpr std::size_t kWertHoechst = 4'095;
// The last piece of a string or value may carry it past its limit, but never beyond Excel's own 32,767 characters
// of at most four bytes each: a single text node can be as long as the whole part.
constexpr std::size_t kStueckHoechst = 131'072;
constexpr std::size_t kSpalten = 256;
constexpr std::uint64_t kZeilen = 20'000;
// Custom number formats remembered for the date display; a workbook has a few hundred at most.
constexpr std::size_t kEigeneFormate = 65'536;

// Appends `stueck` to `ziel` up to kStueckHoechst bytes in all, never cutting a UTF-8 sequence.
void anhaengen(std::string& ziel, std::string_view stueck) {
  if (ziel.size() >= kStueckHoechst) return;
  std::size_t n = std::min(stueck.size(), kStueckHoechst - ziel.size());
  if (n < stueck.size()) {
    while (n > 0 && (static_cast<unsigned char>(stueck[n]) & 0xC0) == 0x80) --n;
  }
  ziel.append(stueck.substr(0, n));
}

// The shared strings in one buffer, string i ending at `enden[i]`: millions of empty strings cost four bytes each
// instead of a std::string apiece, so the list never takes more memory than the part it comes from.
struct Gemeinsame {
  std::string alle;
  std::vector<std::uint32_t> enden;

  std::size_t anzahl() const { return enden.size(); }
  std::string_view text(std::size_t i) const {
    const std::size_t anfang = i == 0 ? 0 : enden[i - 1];
    return std::string_view(alle).substr(anfang, enden[i] - anfang);
  }
};

std::optional<double> gleitzahl(std::string_view text) {
  // One leading "+" is allowed, but not before a second sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  double wert = 0;
  auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
  if (fehler != std::errc{} || ende != text.data() + text.size()) return std::nullopt;
  return wert;
}

// Walks a part piece by piece; `f` receives each piece and answers false to stop early.
template <class F>
std::expected<void, Fehler> gehen(std::string_view teil, const Grenzen& grenzen, F&& f) {
  xml::Leser leser(teil, grenzen.tiefe);
  for (;;) {
    auto stueck = leser.weiter();
    if (!stueck) return std::unexpected(std::move(stueck.error()));
    if (!*stueck || !f(**stueck)) return {};
  }
}

std::expected<Gemeinsame, Fehler> gemeinsame_texte(paket::Paket& p, const Grenzen& grenzen) {
  Gemeinsame texte;
  if (!p.hat("xl/sharedStrings.xml")) return texte;
  auto teil = p.teil("xl/sharedStrings.xml");
  if (!teil) return std::unexpected(std::move(teil.error()));
  std::string laufend;
  bool sammeln = false;
  auto r = gehen(*teil, grenzen, [&](const xml::Stueck& s) {
    if (auto* a = std::get_if<xml::Anfang>(&s)) {
      if (a->element.name == "si") {
        laufend.clear();
        sammeln = true;
      } else if (a->element.name == "rPh") {
        sammeln = false;
      }
    } else if (auto* e = std::get_if<xml::Ende>(&s)) {
      if (e->name == "rPh") {
        sammeln = true;
      } else if (e->name == "si") {
        // Offsets are 32-bit: a part beyond 4 GiB of text (never within the limits) loses its further strings' text.
        if (texte.alle.size() + laufend.size() <= std::numeric_limits<std::uint32_t>::max()) texte.alle += laufend;
        texte.enden.push_back(static_cast<std::uint32_t>(texte.alle.size()));
        laufend.clear();
        sammeln = false;
      }
    } else if (sammeln && laufend.size() < kStringHoechst) {
      anhaengen(laufend, std::get<xml::Text>(s).text);
    }
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return texte;
}

// One flag per cell format: whether it shows a date. Any fault of the styles part only costs the dates.
std::vector<bool> datumsstile(paket::Paket& p, const Grenzen& grenzen) {
  std::vector<bool> stile;
  if (!p.hat("xl/styles.xml")) return stile;
  auto teil = p.teil("xl/styles.xml");
  if (!teil) return stile;
  std::unordered_set<std::uint32_t> eigene_datumsformate;
  bool in_zellformaten = false;
  auto r = gehen(*teil, grenzen, [&](const xml::Stueck& s) {
    if (auto* a = std::get_if<xml::Anfang>(&s)) {
      const auto& e = a->element;
      if (e.name == "numFmt") {
        auto id = e.attr("numFmtId");
        auto code = e.attr("formatCode");
        if (id && code && eigene_datumsformate.size() < kEigeneFormate) {
          auto nr = ohne_vorzeichen<std::uint32_t>(*id);
          if (nr && datumsformat(*code)) eigene_datumsformate.insert(*nr);
        }
      } else if (e.name == "cellXfs") {
        in_zellformaten = true;
      } else if (e.name == "xf" && in_zellformaten) {
        const auto id = ohne_vorzeichen<std::uint32_t>(e.attr("numFmtId").value_or("")).value_or(0);
        stile.push_back((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || eigene_datumsformate.contains(id));
      }
    } else if (auto* e = std::get_if<xml::Ende>(&s); e && e->name == "cellXfs") {
      in_zellformaten = false;
    }
    return true;
  });
  if (!r) return {};
  return stile;
}

// The highest n for which the package holds "xl/worksheets/sheet{n}.xml": names beyond it name no sheet.
std::size_t hoechstes_blatt(const paket::Paket& p) {
  std::size_t hoechstes = 0;
  for (const auto& name : p.namen_mit("xl/worksheets/sheet")) {
    std::string_view rest = std::string_view(name).substr(19);
    if (!rest.ends_with(".xml") || rest.starts_with('0') || rest.starts_with('+')) continue;
    if (auto n = ohne_vorzeichen<std::size_t>(rest.substr(0, rest.size() - 4))) hoechstes = std::max(hoechstes, *n);
  }
  return hoechstes;
}

std::expected<std::vector<std::string>, Fehler> namen_lesen(paket::Paket& p, const Grenzen& grenzen) {
  auto teil = p.teil("xl/workbook.xml");
  if (!teil) {
    return blattnamen(std::max<std::size_t>(1, p.namen_mit("xl/worksheets/sheet").size()));
  }
  // A workbook part can list millions of sheets; only those the package holds are kept.
  const std::size_t gebraucht = hoechstes_blatt(p);
  std::vector<std::string> namen;
  bool gefunden = false;
  auto r = gehen(*teil, grenzen, [&](const xml::Stueck& s) {
    if (auto* a = std::get_if<xml::Anfang>(&s); a && a->element.name == "sheet") {
      gefunden = true;
      if (namen.size() < gebraucht) namen.emplace_back(a->element.attr("name").value_or("Ohne Namen"));
    }
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (!gefunden) namen = blattnamen(1);
  return namen;
}

struct Mappenzustand {
  const Grenzen& grenzen;
  Warnkorb korb;
  Gemeinsame texte;
  std::vector<bool> datumsstile;
  std::uint64_t zellen = 0;     // cells and empty rows stored, over all sheets
  std::uint64_t textmenge = 0;  // bytes of shown text and sheet names, over all sheets
  bool voll = false;            // the text limit was reached: no further sheet is read

  // Takes room for `bytes` of shown text; at the limit the workbook is cut off.
  bool text_platz(std::size_t bytes) {
    if (textmenge + bytes > grenzen.text) {
      korb.zaehlen(Warnart::abgeschnitten);
      voll = true;
      return false;
    }
    textmenge += bytes;
    return true;
  }
};

std::size_t spalte_aus(std::string_view bezug) {
  std::uint64_t zahl = 0;
  for (char c : bezug) {
    int ziffer = 0;
    if (c >= 'A' && c <= 'Z') {
      ziffer = c - 'A' + 1;
    } else if (c >= 'a' && c <= 'z') {
      ziffer = c - 'a' + 1;
    } else {
      break;
    }
    zahl = std::min<std::uint64_t>(zahl * 26 + static_cast<std::uint64_t>(ziffer), 1'000'000);
  }
  if (zahl == 0) return 0;
  if (zahl > 257) return kSpalten;
  return static_cast<std::size_t>(zahl - 1);
}

Feld zeigen(const Mappenzustand& m, std::string_view typ, std::string wert, bool datum) {
  Feld f;
  if (typ == "b") {
    f.text = wert == "1" ? "WAHR" : "FALSCH";
  } else if (typ == "s") {
    auto index = ohne_vorzeichen<std::uint64_t>(wert);
    if (index && *index < m.texte.anzahl()) f.text = m.texte.text(static_cast<std::size_t>(*index));
  } else if (typ == "n" || typ.empty()) {
    auto zahl = gleitzahl(wert);
    if (zahl && datum && *zahl >= 1.0 && *zahl <= 2'958'465.0 && std::floor(*zahl) != 60.0) {
      f.text = datum_aus_seriell(*zahl);
    } else {
      f.zahl = zahl && !datum;
      f.text = std::move(wert);
    }
  } else {
    f.text = std::move(wert);
  }
  return f;
}

// Reads one sheet part into a Blatt; limits end the sheet with "abgeschnitten".
std::expected<Blatt, Fehler> blatt_lesen(Mappenzustand& m, std::string_view teil, std::string name) {
  std::vector<std::vector<Feld>> zeilen;
  std::vector<Feld> zeile;
  std::uint64_t zeilennummer = 0;
  std::size_t spalte = 0;
  std::string typ = "n";
  bool datum = false, formel = false, in_wert = false, in_formel = false;
  std::string wert;
  auto r = gehen(teil, m.grenzen, [&](const xml::Stueck& s) {
    if (auto* a = std::get_if<xml::Anfang>(&s)) {
      const auto& e = a->element;
      if (e.name == "row") {
        zeile.clear();
        auto r_attr = ohne_vorzeichen<std::uint64_t>(e.attr("r").value_or(""));
        zeilennummer = r_attr ? *r_attr : zeilennummer + 1;
      } else if (e.name == "c") {
        wert.clear();
        formel = false;
        auto bezug = e.attr("r");
        spalte = bezug ? spalte_aus(*bezug) : zeile.size();
        typ = std::string(e.attr("t").value_or("n"));
        auto stil = ohne_vorzeichen<std::uint64_t>(e.attr("s").value_or(""));
        datum = stil && *stil < m.datumsstile.size() && m.datumsstile[static_cast<std::size_t>(*stil)];
      } else if (e.name == "f") {
        m.korb.zaehlen(Warnart::formeln);
        in_formel = true;
        formel = true;
      } else if (e.name == "v" || e.name == "t") {
        in_wert = true;
      }
    } else if (auto* e = std::get_if<xml::Ende>(&s)) {
      if (e->name == "f") {
        in_formel = false;
      } else if (e->name == "v" || e->name == "t") {
        in_wert = false;
      } else if (e->name == "c" && spalte < kSpalten) {
        // Padding cells count as well: a cell far to the right costs every cell it creates.
        const std::uint64_t kosten =
            std::max<std::uint64_t>(1, spalte + 1 > zeile.size() ? spalte + 1 - zeile.size() : 0);
        if (m.zellen + kosten > m.grenzen.zellen) {
          m.korb.zaehlen(Warnart::abgeschnitten);
          return false;
        }
        Feld f = zeigen(m, typ, std::move(wert), datum);
        if (!m.text_platz(f.text.size())) return false;
        if (zeile.size() < spalte + 1) zeile.resize(spalte + 1);
        f.formel = formel;
        zeile[spalte] = std::move(f);
        wert.clear();
        m.zellen += kosten;
      } else if (e->name == "row") {
        if (zeilennummer > kZeilen) {
          m.korb.zaehlen(Warnart::abgeschnitten);
          return false;
        }
        // Empty rows, those padded in before this one and this one when it stored no cell, count like a cell: a
        // row number far down in every sheet must not fill the memory with empty rows.
        const std::uint64_t luecke = zeilennummer > zeilen.size() + 1 ? zeilennummer - 1 - zeilen.size() : 0;
        const std::uint64_t kosten = luecke + (zeile.empty() ? 1 : 0);
        if (m.zellen + kosten > m.grenzen.zellen) {
          m.korb.zaehlen(Warnart::abgeschnitten);
          return false;
        }
        m.zellen += kosten;
        while (zeilen.size() + 1 < zeilennummer) zeilen.emplace_back();
        zeilen.push_back(std::move(zeile));
        zeile.clear();
      }
    } else if (in_wert && !in_formel && wert.size() <= kWertHoechst) {
      anhaengen(wert, std::get<xml::Text>(s).text);
    }
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  while (!zeilen.empty() &&
         std::all_of(zeilen.back().begin(), zeilen.back().end(), [](const Feld& f) { return f.text.empty(); })) {
    zeilen.pop_back();
  }
  return Blatt{std::move(name), std::move(zeilen)};
}

}  // namespace

std::vector<std::string> blattnamen(std::size_t n) {
  std::vector<std::string> aus;
  aus.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) aus.push_back(fmt::format("Blatt {}", i));
  return aus;
}

bool datumsformat(std::string_view code) {
  bool in_zitat = false, in_klammer = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (in_zitat) {
      if (c == '"') in_zitat = false;
    } else if (in_klammer) {
      if (c == ']') in_klammer = false;
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      in_zitat = true;
    } else if (c == '[') {
      in_klammer = true;
    } else if (std::string_view("DHMSYdhmsy").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string datum_aus_seriell(double wert) {
  const auto n = static_cast<std::int64_t>(std::floor(wert));
  std::int64_t tage = n > 60 ? n - 25'569 : n - 25'568;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  tage += 719'468;
  const std::int64_t aera = (tage >= 0 ? tage : tage - 146'096) / 146'097;
  const std::int64_t tag_der_aera = tage - aera * 146'097;
  const std::int64_t jahr_der_aera =
      (tag_der_aera - tag_der_aera / 1'460 + tag_der_aera / 36'524 - tag_der_aera / 146'096) / 365;
  const std::int64_t tag_des_jahres = tag_der_aera - (365 * jahr_der_aera + jahr_der_aera / 4 - jahr_der_aera / 100);
  const std::int64_t mp = (5 * tag_des_jahres + 2) / 153;
  const std::int64_t tag = tag_des_jahres - (153 * mp + 2) / 5 + 1;
  const std::int64_t monat = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t jahr = jahr_der_aera + aera * 400 + (monat <= 2 ? 1 : 0);
  std::string aus = fmt::format("{:02}.{:02}.{}", tag, monat, jahr);
  const double bruch = wert - std::floor(wert);
  if (bruch > 0) {
    const auto sekunden = std::min<std::int64_t>(static_cast<std::int64_t>(bruch * 86'400.0), 86'399);
    aus += fmt::format(" {:02}:{:02}", sekunden / 3'600, sekunden % 3'600 / 60);
  }
  return aus;
}

std::expected<Mappe, Fehler> lesen(std::string datei, const Grenzen& grenzen) {
  auto p = paket::Paket::oeffnen(std::move(datei), grenzen);
  if (!p) return std::unexpected(std::move(p.error()));
  Mappenzustand m{grenzen, {}, {}, {}, 0, 0, false};
  p->makros_vermerken(m.korb);
  auto texte = gemeinsame_texte(*p, grenzen);
  if (!texte) return std::unexpected(std::move(texte.error()));
  m.texte = std::move(*texte);
  m.datumsstile = datumsstile(*p, grenzen);
  auto namen = namen_lesen(*p, grenzen);
  if (!namen) return std::unexpected(std::move(namen.error()));
  std::vector<Blatt> blaetter;
  for (std::size_t i = 0; i < namen->size() && !m.voll; ++i) {
    const std::string teilname = fmt::format("xl/worksheets/sheet{}.xml", i + 1);
    if (!p->hat(teilname)) continue;
    if (!m.text_platz((*namen)[i].size())) break;
    auto teil = p->teil(teilname);
    if (!teil) return std::unexpected(std::move(teil.error()));
    auto blatt = blatt_lesen(m, *teil, std::move((*namen)[i]));
    if (!blatt) return std::unexpected(std::move(blatt.error()));
    blaetter.push_back(std::move(*blatt));
  }
  if (blaetter.empty()) return std::unexpected(Fehler::teil_fehlt("xl/worksheets/sheet1.xml"));
  return Mappe{std::move(blaetter), std::move(m.korb).ernten()};
}

}  // namespace korbel_dokument::xlsx
