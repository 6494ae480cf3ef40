#include "testing/fake_ews_mime.hpp"

#include "testing/fake_ews_xml.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace korbel_testing::ews_mime {

namespace {

using ews_xml::b64;
using ews_xml::b64_lesen;

bool ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string wort(std::string_view s) { return ascii(s) ? std::string(s) : "=?UTF-8?B?" + b64(s) + "?="; }

std::string adresse(const FakeAdresse& a) {
  if (a.name.empty()) return a.email;
  return "\"" + wort(a.name) + "\" <" + a.email + ">";
}

std::string liste(const std::vector<FakeAdresse>& l) {
  std::string s;
  for (const auto& a : l) s += (s.empty() ? "" : ", ") + adresse(a);
  return s;
}

std::string datum(int64_t ms) {
  static constexpr const char* tage[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* monate[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string i = ews_xml::iso(ms);  // YYYY-MM-DDThh:mm:ssZ
  const int64_t s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const int64_t tag = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const int monat = std::stoi(i.substr(5, 2));
  return std::string(tage[((tag % 7) + 7) % 7]) + ", " + i.substr(8, 2) + " " + monate[monat - 1] + " " +
         i.substr(0, 4) + " " + i.substr(11, 8) + " +0000";
}

std::string zeilen76(const std::string& s) {
  std::string aus;
  for (std::size_t i = 0; i < s.size(); i += 76) aus += s.substr(i, 76) + "\r\n";
  return aus;
}

struct Kopf {
  std::vector<std::pair<std::string, std::string>> felder;  // names in lower case, values unfolded

  std::string wert(std::string_view name) const {
    for (const auto& [n, w] : felder) {
      if (n == name) return w;
    }
    return {};
  }
};

// Splits headers from body at the first empty line; continuation lines join their field.
std::pair<Kopf, std::string_view> teilen(std::string_view roh) {
  Kopf kopf;
  std::size_t pos = 0;
  while (pos < roh.size()) {
    std::size_t ende = roh.find('\n', pos);
    if (ende == std::string_view::npos) ende = roh.size();
    std::string_view zeile = roh.substr(pos, ende - pos);
    if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    pos = ende + 1;
    if (zeile.empty()) return {std::move(kopf), roh.substr(std::min(pos, roh.size()))};
    if ((zeile[0] == ' ' || zeile[0] == '\t') && !kopf.felder.empty()) {
      kopf.felder.back().second += " " + std::string(zeile.substr(zeile.find_first_not_of(" \t")));
      continue;
    }
    const auto doppel = zeile.find(':');
    if (doppel == std::string_view::npos) continue;
    std::string wert(zeile.substr(doppel + 1));
    wert.erase(0, wert.find_first_not_of(" \t"));
    kopf.felder.emplace_back(ews_xml::klein(zeile.substr(0, doppel)), std::move(wert));
  }
  return {std::move(kopf), std::string_view{}};
}

std::string qp_lesen(std::string_view s, bool unterstrich_ist_leer) {
  std::string aus;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
      i += s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n' ? 2 : 1;
    } else if (s[i] == '=' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      aus += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '_' && unterstrich_ist_leer) {
      aus += ' ';
    } else {
      aus += s[i];
    }
  }
  return aus;
}

// Decodes RFC 2047 encoded words; the charset is taken as UTF-8.
std::string woerter_lesen(std::string_view s) {
  std::string aus;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto anfang = s.find("=?", pos);
    if (anfang == std::string_view::npos) break;
    const auto q1 = s.find('?', anfang + 2);
    const auto q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
    const auto ende = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
    if (ende == std::string_view::npos || q2 != q1 + 2) break;
    std::string_view zwischen = s.substr(pos, anfang - pos);
    if (zwischen.find_first_not_of(" \t") != std::string_view::npos || pos == 0) aus += zwischen;
    const char art = s[q1 + 1];
    const std::string_view daten = s.substr(q2 + 1, ende - q2 - 1);
    if (art == 'B' || art == 'b') {
      aus += b64_lesen(daten).value_or(std::string(daten));
    } else {
      aus += qp_lesen(daten, true);
    }
    pos = ende + 2;
  }
  aus += s.substr(std::min(pos, s.size()));
  return aus;
}

FakeAdresse adresse_lesen(std::string_view s) {
  std::string t = woerter_lesen(s);
  FakeAdresse a;
  const auto auf = t.rfind('<');
  const auto zu = t.rfind('>');
  if (auf != std::string::npos && zu != std::string::npos && zu > auf) {
    a.email = t.substr(auf + 1, zu - auf - 1);
    std::string name = t.substr(0, auf);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    name.erase(0, name.find_first_not_of(" \t"));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    a.name = name;
  } else {
    t.erase(0, t.find_first_not_of(" \t"));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    a.email = t;
  }
  return a;
}

std::vector<FakeAdresse> liste_lesen(std::string_view s) {
  std::vector<FakeAdresse> l;
  bool zitat = false;
  int winkel = 0;
  std::size_t anfang = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || (s[i] == ',' && !zitat && winkel == 0)) {
      FakeAdresse a = adresse_lesen(s.substr(anfang, i - anfang));
      if (!a.email.empty()) l.push_back(std::move(a));
      anfang = i + 1;
    } else if (s[i] == '"') {
      zitat = !zitat;
    } else if (s[i] == '<') {
      ++winkel;
    } else if (s[i] == '>' && winkel > 0) {
      --winkel;
    }
  }
  return l;
}

// Value of a parameter such as boundary= or filename= in a structured header.
std::string parameter(std::string_view kopfwert, std::string_view name) {
  const std::string k = ews_xml::klein(kopfwert);
  std::size_t pos = 0;
  while ((pos = k.find(name, pos)) != std::string::npos) {
    const bool grenze = pos == 0 || k[pos - 1] == ';' || k[pos - 1] == ' ' || k[pos - 1] == '\t';
    const std::size_t gleich = pos + name.size();
    if (grenze && gleich < k.size() && k[gleich] == '=') {
      std::string_view wert = kopfwert.substr(gleich + 1);
      if (!wert.empty() && wert[0] == '"') {
        const auto ende = wert.find('"', 1);
        return std::string(wert.substr(1, ende == std::string_view::npos ? ende : ende - 1));
      }
      return std::string(wert.substr(0, wert.find_first_of("; \t")));
    }
    pos = gleich;
  }
  return {};
}

std::string inhalt_lesen(const Kopf& kopf, std::string_view body) {
  const std::string kodierung = ews_xml::klein(kopf.wert("content-transfer-encoding"));
  if (kodierung == "base64") return b64_lesen(body).value_or(std::string(body));
  if (kodierung == "quoted-printable") return qp_lesen(body, false);
  return std::string(body);
}

void teil_lesen(const Kopf& kopf, std::string_view body, FakeNachricht& n, int tiefe) {
  const std::string typ = kopf.wert("content-type");
  const std::string typ_klein = ews_xml::klein(typ.substr(0, typ.find(';')));
  const std::string anordnung = kopf.wert("content-disposition");
  std::string dateiname = parameter(anordnung, "filename");
  if (dateiname.empty()) dateiname = parameter(typ, "name");
  if (typ_klein.starts_with("multipart/") && tiefe < 8) {
    const std::string grenze = "--" + parameter(typ, "boundary");
    if (grenze.size() == 2) return;
    std::size_t pos = body.find(grenze);
    while (pos != std::string_view::npos) {
      pos += grenze.size();
      if (body.substr(pos, 2) == "--") break;
      const auto naechste = body.find(grenze, pos);
      std::string_view teil = body.substr(pos, naechste == std::string_view::npos ? naechste : naechste - pos);
      if (teil.starts_with("\r\n"))
        teil.remove_prefix(2);
      else if (teil.starts_with("\n"))
        teil.remove_prefix(1);
      if (teil.ends_with("\r\n"))
        teil.remove_suffix(2);
      else if (teil.ends_with("\n"))
        teil.remove_suffix(1);
      auto [unterkopf, unterbody] = teilen(teil);
      teil_lesen(unterkopf, unterbody, n, tiefe + 1);
      pos = naechste;
    }
    return;
  }
  const bool anhang = ews_xml::klein(anordnung).starts_with("attachment") || !dateiname.empty();
  if (!anhang && typ_klein == "text/html" && n.html.empty()) {
    n.html = inhalt_lesen(kopf, body);
  } else if (!anhang && (typ_klein == "text/plain" || typ_klein.empty()) && n.text.empty()) {
    n.text = inhalt_lesen(kopf, body);
  } else if (tiefe > 0) {
    FakeAnhang a;
    a.name = woerter_lesen(dateiname);
    a.content_type = typ_klein.empty() ? "application/octet-stream" : typ_klein;
    std::string cid = kopf.wert("content-id");
    if (cid.size() >= 2 && cid.front() == '<' && cid.back() == '>') cid = cid.substr(1, cid.size() - 2);
    a.content_id = cid;
    a.eingebettet = ews_xml::klein(anordnung).starts_with("inline");
    a.inhalt = inhalt_lesen(kopf, body);
    n.anhaenge.push_back(std::move(a));
  }
}

}  // namespace

std::string bauen(const FakeNachricht& n) {
  std::string m;
  if (!n.von.email.empty()) m += "From: " + adresse(n.von) + "\r\n";
  if (!n.an.empty()) m += "To: " + liste(n.an) + "\r\n";
  if (!n.cc.empty()) m += "Cc: " + liste(n.cc) + "\r\n";
  m += "Subject: " + wort(n.betreff) + "\r\n";
  m += "Date: " + datum(n.empfangen) + "\r\n";
  m += "Message-ID: " + (n.internet_id.empty() ? "<" + b64(n.id).substr(0, 24) + "@fake.example.org>" : n.internet_id) +
       "\r\n";
  if (!n.verweise.empty()) m += "References: " + n.verweise + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  const bool html = !n.html.empty();
  const std::string koerpertyp = html ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
  const std::string koerper = zeilen76(b64(html ? n.html : n.text));
  if (n.anhaenge.empty()) {
    return m + "Content-Type: " + koerpertyp + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + koerper;
  }
  const std::string grenze = "----=_Teil_" + b64(n.id).substr(0, 12);
  m += "Content-Type: multipart/mixed; boundary=\"" + grenze + "\"\r\n\r\n";
  m += "--" + grenze + "\r\nContent-Type: " + koerpertyp + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + koerper;
  for (const auto& a : n.anhaenge) {
    m += "--" + grenze + "\r\nContent-Type: " + a.content_type + "; name=\"" + wort(a.name) + "\"\r\n";
    m += std::string("Content-Disposition: ") + (a.eingebettet ? "inline" : "attachment") + "; filename=\"" +
         wort(a.name) + "\"\r\n";
    if (!a.content_id.empty()) m += "Content-ID: <" + a.content_id + ">\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n" + zeilen76(b64(a.inhalt));
  }
  return m + "--" + grenze + "--\r\n";
}

void lesen(std::string_view roh, FakeNachricht& n) {
  auto [kopf, body] = teilen(roh);
  if (const auto s = kopf.wert("subject"); !s.empty()) n.betreff = woerter_lesen(s);
  if (const auto f = kopf.wert("from"); !f.empty()) n.von = adresse_lesen(f);
  if (const auto t = kopf.wert("to"); !t.empty()) n.an = liste_lesen(t);
  if (const auto c = kopf.wert("cc"); !c.empty()) n.cc = liste_lesen(c);
  if (const auto k = kopf.wert("message-id"); !k.empty()) n.internet_id = k;
  if (const auto v = kopf.wert("references"); !v.empty()) n.verweise = v;
  teil_lesen(kopf, body, n, 0);
}

}  // namespace korbel_testing::ews_mime
