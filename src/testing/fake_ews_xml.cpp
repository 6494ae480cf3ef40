#include "testing/fake_ews_xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace korbel_testing::ews_xml {

namespace {

// libxml2 hands out one error at a time; the first one names the fault best.
void erstes_merken(void* ziel, xmlErrorPtr fehler) {
  auto* befund = static_cast<std::optional<Befund>*>(ziel);
  if (befund->has_value() || fehler == nullptr) return;
  std::string text = fehler->message != nullptr ? fehler->message : "unbekannter Fehler";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  auto* knoten = static_cast<xmlNode*>(fehler->node);
  if (knoten != nullptr && knoten->type == XML_ATTRIBUTE_NODE) knoten = knoten->parent;
  if (knoten != nullptr && knoten->type != XML_ELEMENT_NODE) knoten = nullptr;
  *befund = Befund{std::move(text), fehler->line, fehler->int2, knoten};
}

std::vector<std::filesystem::path> schema_kandidaten() {
  std::vector<std::filesystem::path> orte;
  if (const char* geteilt = std::getenv("KORBEL_SHARED"); geteilt != nullptr && *geteilt != '\0') {
    orte.push_back(std::filesystem::path(geteilt) / "ews-schema");
  }
  // This file lives in <checkout>/src/testing/; the shared folder sits beside the checkout.
  std::filesystem::path hier(__FILE__);
  if (hier.is_absolute()) {
    orte.push_back(hier.parent_path().parent_path().parent_path().parent_path() / "shared" / "ews-schema");
  }
  return orte;
}

}  // namespace

Dokument Dokument::lesen(std::string_view text) {
  Dokument d;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    d.fehler_ = Befund{"Dokument zu gross", 0, 0, nullptr};
    return d;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    d.fehler_ = Befund{"libxml2 ohne Speicher", 0, 0, nullptr};
    return d;
  }
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "anfrage.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (doc == nullptr || ctxt->wellFormed == 0) {
    std::optional<Befund> befund;
    erstes_merken(&befund, xmlCtxtGetLastError(ctxt));
    d.fehler_ = befund.value_or(Befund{"kein wohlgeformtes XML", 0, 0, nullptr});
    d.fehler_.knoten = nullptr;  // the tree goes away with the document
    if (doc != nullptr) xmlFreeDoc(doc);
  } else if (xmlDocGetRootElement(doc) == nullptr) {
    d.fehler_ = Befund{"kein Element im Dokument", 0, 0, nullptr};
    xmlFreeDoc(doc);
  } else {
    d.doc_ = doc;
  }
  xmlFreeParserCtxt(ctxt);
  return d;
}

Dokument::Dokument(Dokument&& other) noexcept : doc_(other.doc_), fehler_(std::move(other.fehler_)) {
  other.doc_ = nullptr;
}

Dokument& Dokument::operator=(Dokument&& other) noexcept {
  if (this != &other) {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = other.doc_;
    fehler_ = std::move(other.fehler_);
    other.doc_ = nullptr;
  }
  return *this;
}

Dokument::~Dokument() {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
}

xmlNode* Dokument::wurzel() const { return doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr; }

namespace {
std::mutex& schema_sperre() {
  static std::mutex m;
  return m;
}
}  // namespace

Schema::Schema() {
  xmlInitParser();
  std::filesystem::path gefunden;
  std::string gesucht;
  for (const auto& ort : schema_kandidaten()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(ort / "messages.xsd", ec)) {
      gefunden = ort / "messages.xsd";
      break;
    }
    gesucht += gesucht.empty() ? ort.string() : ", " + ort.string();
  }
  if (gefunden.empty()) {
    std::fprintf(stderr,
                 "FakeEws: kein EWS-Schema gefunden (gesucht: %s); Anfragen werden nur auf wohlgeformtes XML "
                 "geprueft.\n",
                 gesucht.empty() ? "-" : gesucht.c_str());
    return;
  }
  xmlSchemaParserCtxtPtr p = xmlSchemaNewParserCtxt(gefunden.c_str());
  if (p == nullptr) return;
  std::optional<Befund> fehler;
  xmlSchemaSetParserStructuredErrors(p, erstes_merken, &fehler);
  schema_ = xmlSchemaParse(p);
  xmlSchemaFreeParserCtxt(p);
  if (schema_ == nullptr) {
    std::fprintf(stderr,
                 "FakeEws: EWS-Schema %s nicht lesbar (%s); Anfragen werden nur auf wohlgeformtes XML "
                 "geprueft.\n",
                 gefunden.c_str(), fehler ? fehler->text.c_str() : "?");
  }
}

Schema& Schema::prozess() {
  static Schema schema;
  return schema;
}

std::optional<Befund> Schema::pruefen(xmlNode* element) {
  if (schema_ == nullptr || element == nullptr) return std::nullopt;
  std::lock_guard sperre(schema_sperre());
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(schema_);
  if (v == nullptr) return Befund{"libxml2 ohne Speicher", 0, 0, nullptr};
  std::optional<Befund> befund;
  xmlSchemaSetValidStructuredErrors(v, erstes_merken, &befund);
  const int rc = xmlSchemaValidateOneElement(v, element);
  xmlSchemaFreeValidCtxt(v);
  if (rc == 0) return std::nullopt;
  if (!befund) befund = Befund{"Schemapruefung fehlgeschlagen", 0, 0, element};
  if (befund->zeile == 0) befund->zeile = static_cast<int>(xmlGetLineNo(element));
  return befund;
}

std::string_view name(const xmlNode* knoten) {
  return knoten != nullptr && knoten->name != nullptr ? reinterpret_cast<const char*>(knoten->name) : "";
}

std::string_view ns(const xmlNode* knoten) {
  if (knoten == nullptr || knoten->ns == nullptr || knoten->ns->href == nullptr) return "";
  return reinterpret_cast<const char*>(knoten->ns->href);
}

xmlNode* kind(const xmlNode* knoten, std::string_view gesucht) {
  if (knoten == nullptr) return nullptr;
  for (xmlNode* k = knoten->children; k != nullptr; k = k->next) {
    if (k->type == XML_ELEMENT_NODE && name(k) == gesucht) return k;
  }
  return nullptr;
}

std::vector<xmlNode*> kinder(const xmlNode* knoten, std::string_view gesucht) {
  std::vector<xmlNode*> liste;
  if (knoten == nullptr) return liste;
  for (xmlNode* k = knoten->children; k != nullptr; k = k->next) {
    if (k->type == XML_ELEMENT_NODE && (gesucht.empty() || name(k) == gesucht)) liste.push_back(k);
  }
  return liste;
}

xmlNode* erster(xmlNode* knoten, std::string_view gesucht) {
  if (knoten == nullptr) return nullptr;
  if (knoten->type == XML_ELEMENT_NODE && name(knoten) == gesucht) return knoten;
  for (xmlNode* k = knoten->children; k != nullptr; k = k->next) {
    if (xmlNode* t = erster(k, gesucht)) return t;
  }
  return nullptr;
}

std::string text(const xmlNode* knoten) {
  if (knoten == nullptr) return {};
  xmlChar* inhalt = xmlNodeGetContent(knoten);
  if (inhalt == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(inhalt));
  xmlFree(inhalt);
  return s;
}

std::optional<std::string> attr(const xmlNode* knoten, std::string_view gesucht) {
  if (knoten == nullptr) return std::nullopt;
  for (xmlAttr* a = knoten->properties; a != nullptr; a = a->next) {
    if (a->name != nullptr && reinterpret_cast<const char*>(a->name) == gesucht) {
      xmlChar* wert = xmlNodeListGetString(knoten->doc, a->children, 1);
      std::string s = wert != nullptr ? reinterpret_cast<const char*>(wert) : "";
      if (wert != nullptr) xmlFree(wert);
      return s;
    }
  }
  return std::nullopt;
}

std::string kindtext(const xmlNode* knoten, std::string_view gesucht) { return text(kind(knoten, gesucht)); }

std::string esc(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&quot;"; break;
      case '\'': aus += "&apos;"; break;
      default: aus += c;
    }
  }
  return aus;
}

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string b64(std::string_view bytes) {
  std::string aus;
  aus.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
    aus += alphabet[(n >> 18) & 63];
    aus += alphabet[(n >> 12) & 63];
    aus += alphabet[(n >> 6) & 63];
    aus += alphabet[n & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    aus += alphabet[(n >> 18) & 63];
    aus += alphabet[(n >> 12) & 63];
    aus += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    aus += '=';
  }
  return aus;
}

std::optional<std::string> b64_lesen(std::string_view text) {
  std::string aus;
  uint32_t puffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=') continue;
    const auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    puffer = (puffer << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aus += static_cast<char>((puffer >> bits) & 0xFF);
    }
  }
  return aus;
}

namespace {

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian calendar).
int64_t tage_aus_datum(int64_t j, int64_t m, int64_t t) {
  j -= m <= 2;
  const int64_t ara = (j >= 0 ? j : j - 399) / 400;
  const int64_t jda = j - ara * 400;
  const int64_t tdj = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t - 1;
  const int64_t tda = jda * 365 + jda / 4 - jda / 100 + tdj;
  return ara * 146097 + tda - 719468;
}

std::array<int64_t, 3> datum_aus_tagen(int64_t z) {
  z += 719468;
  const int64_t ara = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t tda = z - ara * 146097;
  const int64_t jda = (tda - tda / 1460 + tda / 36524 - tda / 146096) / 365;
  const int64_t tdj = tda - (365 * jda + jda / 4 - jda / 100);
  const int64_t mp = (5 * tdj + 2) / 153;
  const int64_t t = tdj - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {jda + ara * 400 + (m <= 2), m, t};
}

std::optional<int64_t> zahl(std::string_view text, std::size_t von, std::size_t laenge) {
  if (von + laenge > text.size()) return std::nullopt;
  int64_t n = 0;
  for (std::size_t i = von; i < von + laenge; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

std::string iso(int64_t ms) {
  int64_t s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  int64_t tage = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rest = s - tage * 86400;
  const auto [j, m, t] = datum_aus_tagen(tage);
  char puffer[128];  // room for six 64-bit fields: nothing is cut
  std::snprintf(puffer, sizeof puffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(j),
                static_cast<long long>(m), static_cast<long long>(t), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return puffer;
}

std::optional<int64_t> iso_lesen(std::string_view text) {
  const auto j = zahl(text, 0, 4), mo = zahl(text, 5, 2), t = zahl(text, 8, 2);
  const auto h = zahl(text, 11, 2), mi = zahl(text, 14, 2), s = zahl(text, 17, 2);
  if (!j || !mo || !t || !h || !mi || !s || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || *mo < 1 || *mo > 12 || *t < 1 || *t > 31 || *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  int64_t versatz = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    const auto vh = zahl(text, i + 1, 2), vm = zahl(text, i + 4, 2);
    if (!vh || !vm || i + 6 != text.size()) return std::nullopt;
    versatz = (*vh * 60 + *vm) * 60 * (text[i] == '-' ? -1 : 1);
  } else if (i < text.size()) {
    if (text[i] != 'Z' || i + 1 != text.size()) return std::nullopt;
  }
  const int64_t sekunden = tage_aus_datum(*j, *mo, *t) * 86400 + *h * 3600 + *mi * 60 + *s - versatz;
  return sekunden * 1000;
}

std::string klein(std::string_view text) {
  std::string aus(text);
  for (char& c : aus) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return aus;
}

}  // namespace korbel_testing::ews_xml
