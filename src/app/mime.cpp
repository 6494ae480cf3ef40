#include "app/mime.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "basis/base64.hpp"
#include "basis/unicode.hpp"
#include "core/zeit.hpp"

namespace korbel_app::mime {

namespace {

namespace uc = korbel_basis::unicode;

constexpr std::string_view kCrlf = "\r\n";
// Lines are folded beyond this length (RFC 5322's recommendation); a line may never exceed 998 octets.
constexpr std::size_t kFaltlaenge = 78;
constexpr std::size_t kZeilenhoechst = 998;
// A run without blanks longer than this cannot be folded onto one line and is written as encoded words.
constexpr std::size_t kLaengsterLauf = 900;
// The longest message id taken over from a received message, and how many of its References go on.
constexpr std::size_t kKennungHoechst = 250;
constexpr std::size_t kKetteHoechst = 20;
// Bytes per encoded word: 45 bytes give 60 Base64 characters, 72 with "=?UTF-8?B?" and "?=".
constexpr std::size_t kWortBytes = 45;

bool ist_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char klein_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string klein(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), klein_ascii);
  return r;
}

bool beginnt_ohne_fall(std::string_view text, std::string_view anfang) {
  return text.size() >= anfang.size() && klein(text.substr(0, anfang.size())) == klein(anfang);
}

std::size_t laengster_lauf(std::string_view s) {
  std::size_t laengster = 0;
  std::size_t lauf = 0;
  for (char c : s) {
    lauf = (c == ' ') ? 0 : lauf + 1;
    laengster = std::max(laengster, lauf);
  }
  return laengster;
}

// Encoded words of at most kWortBytes bytes each, cut only at character boundaries, joined by blanks.
std::string kodierte_woerter(std::string_view text) {
  std::string aus;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t ende = std::min(text.size(), pos + kWortBytes);
    if (ende < text.size()) {
      // A cut at a character boundary that leaves a multiple of 3 bytes: the word's Base64 then needs no padding.
      // Readers that join adjacent words before decoding (GMime) stop at the first padding and lose the rest.
      std::size_t gefunden = 0;
      for (std::size_t e = ende; e > pos;) {
        const auto grenze = uc::grenze_abrunden(text, e);
        if (grenze <= pos) break;
        if ((grenze - pos) % 3 == 0) {
          gefunden = grenze;
          break;
        }
        e = grenze - 1;
      }
      const auto grenze = uc::grenze_abrunden(text, ende);
      if (gefunden > pos) {
        ende = gefunden;
      } else if (grenze > pos) {
        ende = grenze;
      }
    }
    if (!aus.empty()) aus += ' ';
    aus += "=?UTF-8?B?";
    aus += b64(text.substr(pos, ende - pos));
    aus += "?=";
    pos = ende;
  }
  return aus;
}

// Appends "Name: value" with CRLF, folded at blanks of the value when longer than kFaltlaenge. Runs without blanks
// are short enough (kopfzeile sees to that) for every line to stay within kZeilenhoechst.
void kopf(std::string& out, std::string_view name, std::string_view roh) {
  // A line break in a value (an address, say) would end the header and start another one.
  std::string sauber(roh);
  std::replace_if(
      sauber.begin(), sauber.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }, ' ');
  const std::string_view wert = sauber;
  if (name.size() + 2 + wert.size() <= kFaltlaenge) {
    out.append(name).append(": ").append(wert).append(kCrlf);
    return;
  }
  out.append(name).append(": ");
  std::size_t zeile = name.size() + 2;
  std::size_t pos = 0;
  bool erstes = true;
  while (pos <= wert.size()) {
    const auto luecke = std::min(wert.find(' ', pos), wert.size());
    const auto wort = wert.substr(pos, luecke - pos);
    if (!erstes) {
      if (zeile + 1 + wort.size() > kFaltlaenge) {
        out.append(kCrlf);
        zeile = 0;
      }
      out += ' ';
      ++zeile;
    }
    out.append(wort);
    zeile += wort.size();
    erstes = false;
    pos = luecke + 1;
  }
  out.append(kCrlf);
}

std::string verbunden(std::span<const std::string> liste) {
  std::string r;
  for (const auto& a : liste) {
    if (!r.empty()) r += ", ";
    r += a;
  }
  return r;
}

// The boundary of a multipart: made from the token, and lengthened until it occurs in none of the texts the part
// carries (a body line equal to it would cut the part). Base64 parts cannot hold it: "-" is not in their alphabet.
std::string grenze(std::string_view token, std::string_view art, std::string_view text,
                   std::optional<std::string_view> html) {
  const std::string basis = "grenze-" + std::string(token) + "-" + std::string(art);
  std::string b = basis;
  for (int n = 1; text.find(b) != std::string_view::npos || (html && html->find(b) != std::string_view::npos); ++n) {
    b = basis + "-" + std::to_string(n);
  }
  return b;
}

// A file name as an RFC 2231 parameter `name*0*=UTF-8''…; name*1*=…`, percent-encoded, in pieces short enough for
// folded lines; never splits a character.
std::string parameter_2231(std::string_view name, std::string_view wert) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  const auto frei = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  };
  std::vector<std::string> stuecke(1);
  for (std::size_t i = 0; i < wert.size();) {
    const auto s = uc::naechster_skalar(wert, i);
    const auto laenge = std::max<std::size_t>(s.laenge, 1);
    std::string zeichen;
    for (std::size_t j = i; j < i + laenge && j < wert.size(); ++j) {
      const auto c = static_cast<unsigned char>(wert[j]);
      if (frei(c)) {
        zeichen += static_cast<char>(c);
      } else {
        zeichen += '%';
        zeichen += kHex[c >> 4];
        zeichen += kHex[c & 0x0f];
      }
    }
    if (stuecke.back().size() + zeichen.size() > 45) stuecke.emplace_back();
    stuecke.back() += zeichen;
    i += laenge;
  }
  std::string aus;
  for (std::size_t n = 0; n < stuecke.size(); ++n) {
    if (n > 0) aus += "; ";
    aus += fmt::format("{}*{}*={}{}", name, n, n == 0 ? "UTF-8''" : "", stuecke[n]);
  }
  return aus;
}

// The lines of a text as crlf_zeilen writes them.
template <class F>
void zeilen_von(std::string_view text, F&& je_zeile) {
  std::size_t pos = 0;
  while (true) {
    const auto lf = text.find('\n', pos);
    auto zeile = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    while (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    je_zeile(zeile);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
}

// 8bit would break the line rules: a line too long, or a CR or NUL left inside a line.
bool braucht_qp(std::string_view text) {
  bool noetig = false;
  zeilen_von(text, [&](std::string_view z) {
    if (z.size() > kZeilenhoechst || z.find('\r') != std::string_view::npos || z.find('\0') != std::string_view::npos) {
      noetig = true;
    }
  });
  return noetig;
}

// Quoted-printable (RFC 2045): hard line breaks where the text has them, soft breaks keep lines at 76 characters.
void qp_zeilen(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  zeilen_von(text, [&](std::string_view z) {
    std::size_t laenge = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
      const auto b = static_cast<unsigned char>(z[i]);
      const bool letzte = i + 1 == z.size();
      const bool woertlich = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !letzte);
      const std::size_t breite = woertlich ? 1 : 3;
      if (laenge + breite > 75) {
        out.append("=\r\n");
        laenge = 0;
      }
      if (woertlich) {
        out += static_cast<char>(b);
      } else {
        out += '=';
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
      }
      laenge += breite;
    }
    out.append(kCrlf);
  });
}

// One text part's headers and body, 8bit when the lines allow it, else quoted-printable.
void textkoerper(std::string& out, std::string_view art, std::string_view text) {
  out.append("Content-Type: ").append(art).append("; charset=utf-8\r\n");
  if (braucht_qp(text)) {
    out.append("Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    qp_zeilen(out, text);
  } else {
    out.append("Content-Transfer-Encoding: 8bit\r\n\r\n");
    crlf_zeilen(out, text);
  }
}

std::string_view endung(std::string_view art) {
  if (art == "image/png") return "png";
  if (art == "image/jpeg" || art == "image/jpg") return "jpg";
  if (art == "image/gif") return "gif";
  if (art == "image/webp") return "webp";
  if (art == "image/svg+xml") return "svg";
  return "img";
}

std::string ohne_leerraum(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') r += c;
  }
  return r;
}

// The picture a src value names, when it is an embeddable data: URL.
std::optional<std::pair<std::string, std::string>> bild_aus(std::string_view wert) {
  if (!wert.starts_with("data:")) return std::nullopt;
  const auto marke = wert.find(";base64,", 5);
  if (marke == std::string_view::npos) return std::nullopt;
  const auto art = wert.substr(5, marke - 5);
  if (art.size() < 6 || art.size() > 40 || !art.starts_with("image/")) return std::nullopt;
  auto daten = b64_dekodieren(ohne_leerraum(wert.substr(marke + 8)));
  if (!daten || daten->empty()) return std::nullopt;
  return std::pair{std::string(art), std::move(*daten)};
}

// Appends the Base64 lines of `bytes` to `out` in one pass: 57 bytes give one line of 76 characters and CRLF.
void b64_zeilen_anhaengen(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (bytes.empty()) return;
  const std::size_t zeichen = (bytes.size() + 2) / 3 * 4;
  const std::size_t start = out.size();
  out.resize(start + zeichen + (zeichen + 75) / 76 * 2);
  char* z = out.data() + start;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t zeile = std::min<std::size_t>(57, bytes.size() - i);
    const std::size_t ende = i + zeile;
    for (; i + 3 <= ende; i += 3) {
      const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
      *z++ = kAlphabet[(v >> 18) & 63];
      *z++ = kAlphabet[(v >> 12) & 63];
      *z++ = kAlphabet[(v >> 6) & 63];
      *z++ = kAlphabet[v & 63];
    }
    if (i < ende) {
      const bool zwei = ende - i == 2;
      const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (zwei ? std::uint32_t{b[i + 1]} << 8 : 0u);
      *z++ = kAlphabet[(v >> 18) & 63];
      *z++ = kAlphabet[(v >> 12) & 63];
      *z++ = zwei ? kAlphabet[(v >> 6) & 63] : '=';
      *z++ = '=';
      i = ende;
    }
    *z++ = '\r';
    *z++ = '\n';
  }
}

// The value of the boundary parameter of a Content-Type line.
std::string_view grenze_aus(std::string_view zeile) {
  const auto pos = klein(zeile).find("boundary=");
  if (pos == std::string::npos) return {};
  auto wert = zeile.substr(pos + 9);
  if (wert.starts_with('"')) {
    wert.remove_prefix(1);
    return wert.substr(0, wert.find('"'));
  }
  return wert.substr(0, wert.find_first_of(" \t;"));
}

std::string qp_dekodieren(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      r += s[i];
    } else if (s.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

std::vector<std::string> kennungen(std::string_view text) {
  std::vector<std::string> liste;
  std::size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    const auto ende = text.find_first_of("<>", pos + 1);
    if (ende == std::string_view::npos) break;
    if (text[ende] == '<') {
      pos = ende;
      continue;
    }
    const auto innen = text.substr(pos + 1, ende - pos - 1);
    const bool sauber = !innen.empty() && innen.size() <= kKennungHoechst - 2 &&
                        std::all_of(innen.begin(), innen.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (sauber) liste.push_back("<" + std::string(innen) + ">");
    pos = ende + 1;
  }
  return liste;
}

std::vector<std::string> verweiskette(const Bezug& bezug) {
  const auto eigene = kennungen(bezug.internet_id);
  if (eigene.empty()) return {};
  auto kette = kennungen(bezug.verweise);
  std::erase(kette, eigene.front());
  // A chain a sender made endless must not make the header endless: the thread's root and its latest links
  // are what readers thread by.
  if (kette.size() > kKetteHoechst) {
    kette.erase(kette.begin() + 1, kette.end() - static_cast<std::ptrdiff_t>(kKetteHoechst - 1));
  }
  kette.push_back(eigene.front());
  return kette;
}

std::string nachricht(std::string_view absender, std::span<const std::string> an, std::span<const std::string> cc,
                      std::span<const std::string> bcc, std::string_view betreff, std::string_view text,
                      std::span<const NeuerAnhang> anhaenge, std::optional<std::string_view> html, std::int64_t jetzt,
                      std::string_view token, const Bezug& bezug) {
  std::string out;
  // One allocation for the whole text: attachments grow by a third in Base64 and by CRLF every 76 characters.
  std::size_t groesse = 4096 + text.size() * 2 + (html ? html->size() * 3 : 0);
  for (const auto& a : anhaenge) groesse += a.daten.size() / 57 * 78 + 512;
  out.reserve(groesse);
  kopf(out, "From", absender);
  kopf(out, "To", verbunden(an));
  if (!cc.empty()) kopf(out, "Cc", verbunden(cc));
  // Blind copies travel only in this header: the mail server takes its recipients from it and never passes it on.
  if (!bcc.empty()) kopf(out, "Bcc", verbunden(bcc));
  kopf(out, "Subject", kopfzeile(betreff));
  kopf(out, "Date", korbel_core::zeit::rfc2822_aus_zeit(jetzt));
  kopf(out, "Message-ID", "<" + std::string(token) + "@korbel>");
  if (const auto kette = verweiskette(bezug); !kette.empty()) {
    kopf(out, "In-Reply-To", kette.back());
    std::string verweise;
    for (const auto& k : kette) verweise.append(verweise.empty() ? "" : " ").append(k);
    kopf(out, "References", verweise);
  }
  out.append("MIME-Version: 1.0\r\n");

  std::optional<std::string> neues_html;
  std::vector<Eingebettet> bilder;
  if (html) {
    auto [umgeschrieben, liste] = bilder_ausbetten(*html, token);
    neues_html = std::move(umgeschrieben);
    bilder = std::move(liste);
  }
  const std::optional<std::string_view> html_sicht =
      neues_html ? std::optional<std::string_view>(*neues_html) : std::nullopt;

  if (anhaenge.empty()) {
    rumpfteil(out, text, html_sicht, bilder, token);
    return out;
  }
  const auto b = grenze(token, "misch", text, html_sicht);
  out.append("Content-Type: multipart/mixed; boundary=\"").append(b).append("\"\r\n\r\n");
  out.append("--").append(b).append(kCrlf);
  rumpfteil(out, text, html_sicht, bilder, token);
  for (const auto& a : anhaenge) {
    out.append("--").append(b).append(kCrlf);
    const auto name = dateiname(a.name);
    kopf(out, "Content-Type", mime_art(a.art) + "; name=\"" + name + "\"");
    // A name that is not ASCII also goes as RFC 2231 parameter: readers do not decode encoded words inside quotes
    // alike, but all of them read this form whole.
    kopf(out, "Content-Disposition",
         ist_ascii(a.name) ? "attachment; filename=\"" + name + "\""
                           : "attachment; " + parameter_2231("filename", uc::ist_gueltig(a.name) ? a.name : name));
    out.append("Content-Transfer-Encoding: base64\r\n\r\n");
    b64_zeilen_anhaengen(out, a.daten);
  }
  out.append("--").append(b).append("--\r\n");
  return out;
}

std::pair<std::string, std::vector<Eingebettet>> bilder_ausbetten(std::string_view html, std::string_view token) {
  std::string aus;
  aus.reserve(html.size());
  std::vector<Eingebettet> bilder;
  std::size_t pos = 0;
  while (true) {
    const auto src = html.find("src=", pos);
    if (src == std::string_view::npos) {
      aus.append(html.substr(pos));
      break;
    }
    aus.append(html.substr(pos, src - pos));
    const auto nach = src + 4;
    if (nach >= html.size() || (html[nach] != '"' && html[nach] != '\'')) {
      aus.append("src=");
      pos = nach;
      continue;
    }
    const char quote = html[nach];
    const auto zu = html.find(quote, nach + 1);
    if (zu == std::string_view::npos) {
      aus.append("src=");
      pos = nach;
      continue;
    }
    const auto wert = html.substr(nach + 1, zu - nach - 1);
    aus.append("src=");
    aus += quote;
    if (auto bild = bild_aus(wert)) {
      const auto n = std::to_string(bilder.size() + 1);
      Eingebettet e;
      e.cid = "bild" + n + "-" + std::string(token) + "@korbel";
      e.dateiname = "bild" + n + "." + std::string(endung(bild->first));
      e.art = std::move(bild->first);
      e.daten = std::move(bild->second);
      aus.append("cid:").append(e.cid);
      bilder.push_back(std::move(e));
    } else {
      aus.append(wert);
    }
    aus += quote;
    pos = zu + 1;
  }
  return {std::move(aus), std::move(bilder)};
}

void rumpfteil(std::string& out, std::string_view text, std::optional<std::string_view> html,
               std::span<const Eingebettet> bilder, std::string_view token) {
  if (bilder.empty()) {
    textteil(out, text, html, token);
    return;
  }
  const auto r = grenze(token, "verwandt", text, html);
  out.append("Content-Type: multipart/related; boundary=\"")
      .append(r)
      .append("\"; type=\"multipart/alternative\"\r\n\r\n");
  out.append("--").append(r).append(kCrlf);
  textteil(out, text, html, token);
  for (const auto& b : bilder) {
    out.append("--").append(r).append(kCrlf);
    kopf(out, "Content-Type", mime_art(b.art));
    out.append("Content-Transfer-Encoding: base64\r\n");
    kopf(out, "Content-ID", "<" + b.cid + ">");
    kopf(out, "Content-Disposition", "inline; filename=\"" + dateiname(b.dateiname) + "\"");
    out.append(kCrlf);
    b64_zeilen_anhaengen(out, b.daten);
  }
  out.append("--").append(r).append("--\r\n");
}

void textteil(std::string& out, std::string_view text, std::optional<std::string_view> html, std::string_view token) {
  if (!html) {
    textkoerper(out, "text/plain", text);
    return;
  }
  const auto a = grenze(token, "alt", text, html);
  out.append("Content-Type: multipart/alternative; boundary=\"").append(a).append("\"\r\n\r\n");
  out.append("--").append(a).append(kCrlf);
  textkoerper(out, "text/plain", text);
  out.append("--").append(a).append(kCrlf);
  textkoerper(out, "text/html", *html);
  out.append("--").append(a).append("--\r\n");
}

std::string kopfzeile(std::string_view text) {
  std::string sauber;
  sauber.reserve(text.size());
  // Control characters U+0000..U+001F, U+007F and the C1 range U+0080..U+009F (two bytes C2 80..C2 9F in UTF-8).
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      sauber += ' ';
    } else if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      sauber += ' ';
      ++i;
    } else {
      sauber += static_cast<char>(b);
    }
  }
  if (ist_ascii(sauber) && laengster_lauf(sauber) <= kLaengsterLauf) return sauber;
  return kodierte_woerter(sauber);
}

std::string dateiname(std::string_view text) {
  std::string r(text);
  std::replace(r.begin(), r.end(), '"', '_');
  std::replace(r.begin(), r.end(), '\\', '_');
  return kopfzeile(r);
}

std::string mime_art(std::string_view text) {
  const bool sicher =
      ist_ascii(text) && text.find('/') != std::string_view::npos && std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f || c == '"';
      });
  // A part sent in Base64 as one file can never be a container: a multipart/* or message/* type would make the
  // recipient's reader look for parts inside (and lose the file), so it travels as plain bytes.
  const bool behaelter = beginnt_ohne_fall(text, "multipart/") || beginnt_ohne_fall(text, "message/");
  return sicher && !behaelter ? std::string(text) : std::string("application/octet-stream");
}

void crlf_zeilen(std::string& out, std::string_view text) {
  zeilen_von(text, [&](std::string_view z) { out.append(z).append(kCrlf); });
}

std::string b64(std::string_view bytes) { return korbel_basis::base64::kodieren(bytes); }

std::string b64_zeilen(std::string_view bytes) {
  std::string out;
  b64_zeilen_anhaengen(out, bytes);
  return out;
}

std::optional<std::string> b64_dekodieren(std::string_view text) {
  return korbel_basis::base64::dekodieren(
      text, {.auffuellung = korbel_basis::base64::Auffuellung::beliebig, .restbits_pruefen = false});
}

std::optional<std::string> kopf_feld(std::string_view mime, std::string_view name) {
  if (!uc::ist_gueltig(mime)) return std::nullopt;
  const auto leer = mime.find("\r\n\r\n");
  const auto block = leer == std::string_view::npos ? mime : mime.substr(0, leer);
  const std::string gesucht = std::string(name) + ": ";
  std::size_t pos = 0;
  while (pos <= block.size()) {
    const auto ende = std::min(block.find(kCrlf, pos), block.size());
    const auto zeile = block.substr(pos, ende - pos);
    if (beginnt_ohne_fall(zeile, gesucht)) {
      std::string wert(zeile.substr(gesucht.size()));
      // Folded continuation lines (starting with a blank or tab) belong to the value.
      auto weiter = ende;
      while (weiter < block.size()) {
        const auto naechste = weiter + 2;
        if (naechste >= block.size() || (block[naechste] != ' ' && block[naechste] != '\t')) break;
        const auto e = std::min(block.find(kCrlf, naechste), block.size());
        wert.append(block.substr(naechste, e - naechste));
        weiter = e;
      }
      return lesbar(wert);
    }
    if (ende >= block.size()) break;
    pos = ende + 2;
  }
  return std::nullopt;
}

std::string lesbar(std::string_view wert) {
  const auto t = uc::trimmen(wert);
  if (t.size() < 12 || !t.starts_with("=?UTF-8?B?") || !t.ends_with("?=")) return std::string(t);
  // One or more encoded words separated by blanks; the blanks between them are not part of the text.
  std::string bytes;
  for (const auto wort : uc::an_leerraum_teilen(t)) {
    if (wort.size() < 12 || !wort.starts_with("=?UTF-8?B?") || !wort.ends_with("?=")) return std::string(t);
    auto teil = b64_dekodieren(wort.substr(10, wort.size() - 12));
    if (!teil) return std::string(t);
    bytes += *teil;
  }
  if (!uc::ist_gueltig(bytes)) return std::string(t);
  return bytes;
}

std::optional<std::string_view> inhaltsart(std::string_view kopf_text) {
  std::size_t pos = 0;
  while (pos <= kopf_text.size()) {
    const auto ende = std::min(kopf_text.find(kCrlf, pos), kopf_text.size());
    const auto zeile = kopf_text.substr(pos, ende - pos);
    if (beginnt_ohne_fall(zeile, "Content-Type:")) return zeile;
    if (ende >= kopf_text.size()) break;
    pos = ende + 2;
  }
  return std::nullopt;
}

namespace {

// Deeper multiparts than any mail program writes (ours nests three): the search stops there, so that neither the
// stack nor the time (each level scans the rest of the text for its boundary) grows with hostile nesting.
constexpr int kHoechstTiefe = 32;

std::optional<Teil> reintext_teil(std::string_view teil, int tiefe) {
  if (tiefe > kHoechstTiefe) return std::nullopt;
  const auto leer = teil.find("\r\n\r\n");
  if (leer == std::string_view::npos) return std::nullopt;
  const Teil t{teil.substr(0, leer), teil.substr(leer + 4)};
  const auto art = inhaltsart(t.kopf);
  if (art) {
    const auto art_klein = klein(*art);
    if (art_klein.find("multipart/") != std::string::npos && art_klein.find("boundary=") != std::string::npos) {
      const auto b = grenze_aus(*art);
      if (b.empty()) return std::nullopt;
      const std::string trenner = "--" + std::string(b);
      auto pos = t.rumpf.find(trenner);
      while (pos != std::string_view::npos) {
        auto stueck_anfang = pos + trenner.size();
        const auto naechster = t.rumpf.find(trenner, stueck_anfang);
        auto stueck = t.rumpf.substr(
            stueck_anfang, naechster == std::string_view::npos ? std::string_view::npos : naechster - stueck_anfang);
        if (stueck.starts_with("--")) return std::nullopt;
        if (stueck.starts_with(kCrlf)) stueck.remove_prefix(2);
        if (auto gefunden = reintext_teil(stueck, tiefe + 1)) return gefunden;
        pos = naechster;
      }
      return std::nullopt;
    }
    if (art_klein.find("text/plain") == std::string::npos) return std::nullopt;
  }
  return t;
}

}  // namespace

std::optional<Teil> reintext_teil(std::string_view teil) { return reintext_teil(teil, 0); }

std::string rumpf_text(std::string_view mime) {
  if (!uc::ist_gueltig(mime)) return {};
  const auto teil = reintext_teil(mime);
  if (!teil) return {};
  std::string rumpf(teil->rumpf);
  const auto kopf_klein = klein(teil->kopf);
  if (kopf_klein.find("content-transfer-encoding: quoted-printable") != std::string::npos) {
    rumpf = qp_dekodieren(rumpf);
  }
  std::string text;
  text.reserve(rumpf.size());
  for (std::size_t i = 0; i < rumpf.size(); ++i) {
    if (rumpf[i] == '\r' && i + 1 < rumpf.size() && rumpf[i + 1] == '\n') continue;
    text += rumpf[i];
  }
  return std::string(uc::trimmen_ende(uc::erste_skalare(text, 2000)));
}

}  // namespace korbel_app::mime
