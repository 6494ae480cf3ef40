#include "ews/xml.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "basis/unicode.hpp"
#include "basis/zahl.hpp"

namespace korbel_ews::xml {

namespace {

namespace unicode = korbel_basis::unicode;
constexpr auto npos = std::string_view::npos;

bool ist_leerraum(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view lokaler_name(std::string_view name) {
  const auto doppelpunkt = name.rfind(':');
  return doppelpunkt == npos ? name : name.substr(doppelpunkt + 1);
}

bool behalten(std::string_view attributname) {
  return !attributname.empty() && !(attributname.size() >= 5 && attributname.starts_with("xmlns"));
}

// Digits of a character reference; an optional leading "+" is allowed, a lone sign or overflow is not.
std::optional<std::uint32_t> zahl(std::string_view ziffern, int basis) {
  if (ziffern.starts_with('+')) ziffern.remove_prefix(1);
  if (ziffern.empty()) return std::nullopt;
  std::uint32_t wert = 0;
  const auto [ende, fehler] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), wert, basis);
  if (fehler != std::errc{} || ende != ziffern.data() + ziffern.size()) return std::nullopt;
  return wert;
}

bool referenz_anhaengen(std::string_view name, std::string& ziel) {
  if (name == "lt") return ziel += '<', true;
  if (name == "gt") return ziel += '>', true;
  if (name == "amp") return ziel += '&', true;
  if (name == "quot") return ziel += '"', true;
  if (name == "apos") return ziel += '\'', true;
  if (!name.starts_with('#')) return false;
  name.remove_prefix(1);
  std::optional<std::uint32_t> code;
  if (name.starts_with('x') || name.starts_with('X')) {
    code = zahl(name.substr(1), 16);
  } else {
    code = zahl(name, 10);
  }
  if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return false;
  unicode::anhaengen(ziel, static_cast<char32_t>(*code));
  return true;
}

// Walks a text once: tags, attributes, text runs and CDATA sections, with the lax rules of the reader, and hands
// what it finds to `Ziel` as long as the first top-level element (the root) is not complete. The depth limit holds
// for the whole text; `Ziel::bis_zum_ende` says whether the walk goes on after the root to check it.
template <class Ziel>
class Zerleger {
 public:
  Zerleger(std::string_view text, Ziel& ziel) : t_(text), ziel_(ziel) {}

  // Whether the text holds an element, or the error that refuses it.
  std::expected<bool, std::string> lesen() {
    while (i_ < t_.size()) {
      if (wurzel_fertig_ && !Ziel::bis_zum_ende) break;
      if (t_[i_] != '<') {
        text_lesen();
        continue;
      }
      const std::size_t rest = t_.size() - i_;
      if (rest >= 2 && t_[i_ + 1] == '?') {
        ueberspringen_bis("?>");
      } else if (rest >= 4 && t_.substr(i_, 4) == "<!--") {
        ueberspringen_bis("-->");
      } else if (rest >= 9 && t_.substr(i_, 9) == "<![CDATA[") {
        cdata_lesen();
      } else if (rest >= 2 && t_[i_ + 1] == '!') {
        ueberspringen_bis(">");
      } else if (rest >= 2 && t_[i_ + 1] == '/') {
        ueberspringen_bis(">");
        if (tiefe_ > 0) schliessen();
      } else if (auto ok = start_tag_lesen(); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    while (tiefe_ > 0) schliessen();
    return element_gesehen_;
  }

 private:
  bool im_baum() const { return tiefe_ > 0 && !wurzel_fertig_; }

  // Skips up to and including `ende`, searched from the current "<", or to the end of the text.
  void ueberspringen_bis(std::string_view ende) {
    const auto pos = t_.find(ende, i_);
    i_ = pos == npos ? t_.size() : pos + ende.size();
  }

  void text_lesen() {
    auto ende = t_.find('<', i_);
    if (ende == npos) ende = t_.size();
    if (im_baum()) ziel_.text(t_.substr(i_, ende - i_));
    i_ = ende;
  }

  void cdata_lesen() {
    const std::size_t anfang = i_ + 9;
    const auto ende = t_.find("]]>", anfang);
    const std::size_t inhalt_ende = ende == npos ? t_.size() : ende;
    if (im_baum()) ziel_.cdata(t_.substr(anfang, inhalt_ende - anfang));
    i_ = ende == npos ? t_.size() : ende + 3;
  }

  std::expected<void, std::string> start_tag_lesen() {
    std::size_t j = i_ + 1;
    while (j < t_.size() && !ist_leerraum(t_[j]) && t_[j] != '/' && t_[j] != '>') ++j;
    const std::string_view name = t_.substr(i_ + 1, j - i_ - 1);
    bool selbstschliessend = false;
    while (j < t_.size() && t_[j] != '>') {
      const char c = t_[j];
      if (ist_leerraum(c)) {
        ++j;
        continue;
      }
      if (c == '/') {
        selbstschliessend = true;
        ++j;
        continue;
      }
      const std::size_t name_anfang = j;
      while (j < t_.size() && !ist_leerraum(t_[j]) && t_[j] != '/' && t_[j] != '=' && t_[j] != '>') ++j;
      const std::string_view attributname = t_.substr(name_anfang, j - name_anfang);
      std::string_view wert;
      std::size_t k = j;
      while (k < t_.size() && ist_leerraum(t_[k])) ++k;
      if (k < t_.size() && t_[k] == '=') {
        j = ++k;  // without a quote, reading goes on right after the "=" (an unquoted value reads as a name)
        while (k < t_.size() && ist_leerraum(t_[k])) ++k;
        if (k < t_.size() && (t_[k] == '"' || t_[k] == '\'')) {
          const auto schluss = t_.find(t_[k], k + 1);
          const std::size_t wert_ende = schluss == npos ? t_.size() : schluss;
          wert = t_.substr(k + 1, wert_ende - k - 1);
          j = schluss == npos ? t_.size() : schluss + 1;
        }
      } else {
        j = k;
      }
      if (behalten(attributname) && !wurzel_fertig_) {
        if (auto ok = ziel_.attribut(attributname, wert); !ok) return ok;
      }
    }
    i_ = j < t_.size() ? j + 1 : t_.size();

    if (!selbstschliessend && tiefe_ >= max_tiefe) {
      return std::unexpected(fmt::format("tiefer als 128 Ebenen verschachtelt (bei <{}>)", lokaler_name(name)));
    }
    element_gesehen_ = true;
    if (!wurzel_fertig_) {
      if (auto ok = ziel_.element(name, selbstschliessend); !ok) return ok;
    }
    if (!selbstschliessend) {
      ++tiefe_;
    } else if (tiefe_ == 0) {
      wurzel_fertig_ = true;
    }
    return {};
  }

  void schliessen() {
    if (!wurzel_fertig_) ziel_.schliessen();
    if (--tiefe_ == 0) wurzel_fertig_ = true;
  }

  std::string_view t_;
  Ziel& ziel_;
  std::size_t i_ = 0;
  std::size_t tiefe_ = 0;
  bool element_gesehen_ = false;
  bool wurzel_fertig_ = false;
};

// The first walk: how many elements and attributes the root holds, how many children each of its elements has
// (in document order), and how much room decoded and joined texts need behind the copy of the text, refusing a
// text beyond the caps before anything is built.
class Zaehler {
 public:
  static constexpr bool bis_zum_ende = true;

  explicit Zaehler(const Grenzen& grenzen) : grenzen_(grenzen) {}

  std::expected<void, std::string> attribut(std::string_view, std::string_view wert) {
    if (attribute == grenzen_.attribute) {
      return std::unexpected(fmt::format("mehr als {} Attribute", korbel_basis::zahl::mit_punkten(grenzen_.attribute)));
    }
    ++attribute;
    if (wert.find('&') != npos) zusatz += wert.size();
    return {};
  }
  std::expected<void, std::string> element(std::string_view, bool selbstschliessend) {
    if (kinder.size() == grenzen_.elemente) {
      return std::unexpected(fmt::format("mehr als {} Elemente", korbel_basis::zahl::mit_punkten(grenzen_.elemente)));
    }
    if (!offen_.empty()) ++kinder[offen_.back().id];
    if (!selbstschliessend) offen_.push_back({.id = static_cast<std::uint32_t>(kinder.size())});
    kinder.push_back(0);
    return {};
  }
  void text(std::string_view roh) { lauf(roh, roh.find('&') != npos); }
  void cdata(std::string_view roh) {
    if (!roh.empty()) lauf(roh, false);
  }
  void schliessen() {
    const Offen& o = offen_.back();
    if (o.laeufe > 1 || o.entitaeten) zusatz += o.roh;
    offen_.pop_back();
  }

  std::size_t attribute = 0;
  std::vector<std::uint32_t> kinder;  // per element in document order; its size is the number of elements
  std::size_t zusatz = 0;             // at most what decoding and joining write behind the copy (never lengthens)

 private:
  struct Offen {
    std::uint32_t id = 0;
    std::size_t laeufe = 0;  // runs of text and non-empty CDATA sections directly inside
    std::size_t roh = 0;     // their characters as written
    bool entitaeten = false;
  };
  void lauf(std::string_view roh, bool entitaeten) {
    Offen& o = offen_.back();
    ++o.laeufe;
    o.roh += roh.size();
    o.entitaeten = o.entitaeten || entitaeten;
  }

  const Grenzen& grenzen_;
  std::vector<Offen> offen_;
};

// The second walk meets what the first did not count: a fault of this reader, not of the document.
constexpr std::string_view abweichung = "das Dokument ließ sich nicht vollständig einlesen";

}  // namespace

namespace intern {

// What a `Baum` holds: the text, what had to be decoded or joined, every element in one block (the root first, then
// the children of each element side by side) and every attribute in another, both of exactly the counted size.
// Elements and attributes refer to the texts by position, so `dahinter` may grow while the tree is built.
struct Dokument {
  std::string text;
  std::string dahinter;
  Quellen quellen;  // set once the tree is complete
  std::unique_ptr<Knoten[]> knoten;
  std::unique_ptr<AttributLage[]> attribute;
};

// The second walk over the same text: fills the blocks the first walk measured. A name, a value or an element's
// only run of text that needs no decoding stays where it stands in the copy; the rest is written behind it (an
// element's text when the element closes, as its runs stand between those of its children).
class Bauer {
 public:
  static constexpr bool bis_zum_ende = false;

  // Builds over the text `dokument` holds.
  Bauer(const std::vector<std::uint32_t>& kinder, std::size_t attribute, std::size_t zusatz, Dokument& dokument)
      : t_(dokument.text), kinder_(kinder), attribute_(attribute), d_(dokument) {
    d_.dahinter.reserve(zusatz);
    d_.knoten = std::make_unique<Knoten[]>(kinder.size());
    d_.attribute = std::make_unique<AttributLage[]>(attribute);
  }

  // The tree, once the walk is done.
  Baum fertig(std::shared_ptr<Dokument> dokument) const {
    dokument->quellen = {dokument->text.data(), static_cast<std::uint32_t>(dokument->text.size()),
                         dokument->dahinter.data()};
    const Knoten& wurzel = dokument->knoten[0];  // no child block holds the root's slot
    return Baum(wurzel, std::move(dokument));
  }

  std::expected<void, std::string> attribut(std::string_view name, std::string_view roh) {
    if (naechstes_attribut_ == attribute_) return std::unexpected(std::string(abweichung));
    AttributLage& a = d_.attribute[naechstes_attribut_++];
    a.name = lage(name);
    if (roh.find('&') == npos) {
      a.wert = lage(roh);
    } else {
      const std::size_t anfang = d_.dahinter.size();
      entschluesseln_in(roh, d_.dahinter);
      a.wert = dahinter(anfang);
    }
    return {};
  }

  std::expected<void, std::string> element(std::string_view name, bool selbstschliessend) {
    const std::size_t id = naechste_id_++;
    const std::size_t platz = offen_.empty() ? 0 : offen_.back().naechstes_kind++;
    const std::uint32_t kinder = id < kinder_.size() ? kinder_[id] : 0;
    if (platz >= kinder_.size() || frei_ + kinder > kinder_.size()) return std::unexpected(std::string(abweichung));
    Knoten& k = d_.knoten[platz];
    k.dokument_ = &d_;
    k.name_ = lage(lokaler_name(name));
    k.attribute_anfang_ = static_cast<std::uint32_t>(attribute_anfang_);
    k.attribute_zahl_ = static_cast<std::uint32_t>(naechstes_attribut_ - attribute_anfang_);
    attribute_anfang_ = naechstes_attribut_;
    k.kinder_anfang_ = static_cast<std::uint32_t>(frei_);
    k.kinder_zahl_ = kinder;
    if (!selbstschliessend) offen_.push_back({.knoten = &k, .naechstes_kind = frei_});
    frei_ += kinder;
    return {};
  }

  void text(std::string_view roh) { lauf(roh, roh.find('&') != npos); }
  void cdata(std::string_view roh) {
    if (!roh.empty()) lauf(roh, false);
  }

  void schliessen() {
    Offen& o = offen_.back();
    if (o.verbunden) {
      std::string& puffer = puffer_[offen_.size() - 1];
      const std::size_t anfang = d_.dahinter.size();
      d_.dahinter.append(puffer);
      o.knoten->text_ = dahinter(anfang);
      puffer.clear();
    }
    offen_.pop_back();
  }

 private:
  struct Offen {
    Knoten* knoten;
    std::size_t naechstes_kind;  // the slot of its next child
    bool verbunden = false;      // its text is being joined in the buffer of its depth
  };

  Lage lage(std::string_view teil) const {
    return {static_cast<std::uint32_t>(teil.data() - t_.data()), static_cast<std::uint32_t>(teil.size())};
  }
  Lage dahinter(std::size_t anfang) const {
    return {static_cast<std::uint32_t>(t_.size() + anfang), static_cast<std::uint32_t>(d_.dahinter.size() - anfang)};
  }

  // One run of text (or a CDATA section, never decoded) directly inside the innermost open element.
  void lauf(std::string_view roh, bool entschluesseln) {
    Offen& o = offen_.back();
    Lage& text = o.knoten->text_;
    if (!o.verbunden && text.laenge == 0 && !entschluesseln) {
      text = lage(roh);
      return;
    }
    if (puffer_.size() < offen_.size()) puffer_.resize(offen_.size());
    std::string& puffer = puffer_[offen_.size() - 1];
    if (!o.verbunden) {
      puffer.assign(t_.substr(text.anfang, text.laenge));
      o.verbunden = true;
    }
    if (entschluesseln) {
      entschluesseln_in(roh, puffer);
    } else {
      puffer.append(roh);
    }
  }

  std::string_view t_;
  const std::vector<std::uint32_t>& kinder_;
  std::size_t attribute_;
  Dokument& d_;
  std::vector<Offen> offen_;
  std::vector<std::string> puffer_;  // per depth: the text of the open element there while it is joined
  std::size_t naechste_id_ = 0;
  std::size_t frei_ = 1;  // the root takes the first slot
  std::size_t naechstes_attribut_ = 0;
  std::size_t attribute_anfang_ = 0;
};

}  // namespace intern

namespace {

std::string_view ansehen(const intern::Dokument* d, intern::Lage lage) {
  return d == nullptr ? std::string_view() : d->quellen.an(lage);
}

}  // namespace

std::string_view Knoten::name() const { return ansehen(dokument_, name_); }

std::string_view Knoten::text() const { return ansehen(dokument_, text_); }

std::span<const Knoten> Knoten::kinder() const {
  if (kinder_zahl_ == 0) return {};
  return {&dokument_->knoten[kinder_anfang_], kinder_zahl_};
}

Attribute Knoten::attribute() const {
  if (attribute_zahl_ == 0) return {};
  return {&dokument_->quellen, {&dokument_->attribute[attribute_anfang_], attribute_zahl_}};
}

const Knoten* Knoten::kind(std::string_view gesucht) const {
  for (const auto& k : kinder()) {
    if (k.name() == gesucht) return &k;
  }
  return nullptr;
}

std::vector<const Knoten*> Knoten::alle(std::string_view gesucht) const {
  std::vector<const Knoten*> liste;
  for (const auto& k : kinder()) {
    if (k.name() == gesucht) liste.push_back(&k);
  }
  return liste;
}

const Knoten* Knoten::erster(std::string_view gesucht) const {
  if (name() == gesucht) return this;
  for (const auto& k : kinder()) {
    if (const Knoten* treffer = k.erster(gesucht)) return treffer;
  }
  return nullptr;
}

void Knoten::suche_in(std::string_view gesucht, std::vector<const Knoten*>& liste) const {
  if (name() == gesucht) liste.push_back(this);
  for (const auto& k : kinder()) k.suche_in(gesucht, liste);
}

Wert Knoten::attr(std::string_view gesucht) const {
  for (const auto& [n, w] : attribute()) {
    if (n == gesucht) return Wert(w);
  }
  return nullptr;
}

Wert Knoten::text_von(std::string_view gesucht) const {
  const Knoten* k = kind(gesucht);
  return k == nullptr ? Wert() : Wert(k->text());
}

Baum Baum::teil(const Knoten& element) const { return Baum(element, halter_); }

namespace {

// The first walk, before the text is copied or kept.
std::expected<Zaehler, std::string> zaehlen(std::string_view text, const Grenzen& grenzen) {
  // Positions are 32 bits wide, and what is written behind the text is never longer than the text.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    return std::unexpected(std::string("länger als 2 GiB"));
  Zaehler zaehler(grenzen);
  const auto gesehen = Zerleger(text, zaehler).lesen();
  if (!gesehen) return std::unexpected(gesehen.error());
  if (!*gesehen) return std::unexpected(std::string("kein Element im Dokument"));
  return zaehler;
}

std::expected<Baum, std::string> bauen(std::shared_ptr<intern::Dokument> dokument, const Zaehler& zaehler) {
  intern::Bauer bauer(zaehler.kinder, zaehler.attribute, zaehler.zusatz, *dokument);
  if (auto gebaut = Zerleger(std::string_view(dokument->text), bauer).lesen(); !gebaut) {
    return std::unexpected(gebaut.error());
  }
  return bauer.fertig(std::move(dokument));
}

}  // namespace

std::expected<Baum, std::string> lesen(std::string_view text, const Grenzen& grenzen) {
  const auto zaehler = zaehlen(text, grenzen);
  if (!zaehler) return std::unexpected(zaehler.error());
  auto dokument = std::make_shared<intern::Dokument>();
  dokument->text.assign(text);
  return bauen(std::move(dokument), *zaehler);
}

std::expected<Baum, std::string> lesen(std::string&& text, const Grenzen& grenzen) {
  const auto zaehler = zaehlen(text, grenzen);
  if (!zaehler) return std::unexpected(zaehler.error());
  auto dokument = std::make_shared<intern::Dokument>();
  dokument->text = std::move(text);
  return bauen(std::move(dokument), *zaehler);
}

std::expected<Baum, std::string> lesen(const char* text, const Grenzen& grenzen) {
  return lesen(std::string_view(text), grenzen);
}

void entschluesseln_in(std::string_view roh, std::string& ziel) {
  std::size_t i = 0;
  while (i < roh.size()) {
    const auto amp = roh.find('&', i);
    if (amp == npos) {
      ziel.append(roh.substr(i));
      return;
    }
    ziel.append(roh.substr(i, amp - i));
    // A reference name has at most 11 characters; looking no further keeps many lone "&" linear.
    const auto semikolon = roh.substr(amp + 1, 12).find(';');
    if (semikolon == npos || !referenz_anhaengen(roh.substr(amp + 1, semikolon), ziel)) {
      ziel += '&';
      i = amp + 1;
      continue;
    }
    i = amp + 1 + semikolon + 1;
  }
}

std::string geschuetzt(std::string_view text) {
  std::string r;
  r.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto s = unicode::naechster_skalar(text, i);
      if (!s.gueltig) {
        unicode::anhaengen(r, unicode::ersatzzeichen);
      } else if (s.wert != 0xFFFE && s.wert != 0xFFFF) {
        r.append(text.substr(i, s.laenge));
      }
      i += s.laenge;
      continue;
    }
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') r += c;
    }
    ++i;
  }
  return r;
}

}  // namespace korbel_ews::xml
