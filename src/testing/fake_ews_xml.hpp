#pragma once
// Internal helpers of the fake EWS server: libxml2 documents and node lookups, the process-wide EWS schema,
// escaping, Base64 and ISO 8601 times. Only the fake's own sources include this header.
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbel_testing::ews_xml {

inline constexpr std::string_view ns_soap = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view ns_m = "http://schemas.microsoft.com/exchange/services/2006/messages";
inline constexpr std::string_view ns_t = "http://schemas.microsoft.com/exchange/services/2006/types";

// Why a text was refused: the parser's or validator's message and where it points (0 when unknown).
struct Befund {
  std::string text;
  int zeile = 0;
  int spalte = 0;
  xmlNode* knoten = nullptr;  // the element a schema finding points at, when known
};

// An owned libxml2 document. Parsing never reaches the network and expands no external entities.
class Dokument {
 public:
  static Dokument lesen(std::string_view text);
  Dokument(Dokument&& other) noexcept;
  Dokument& operator=(Dokument&& other) noexcept;
  Dokument(const Dokument&) = delete;
  Dokument& operator=(const Dokument&) = delete;
  ~Dokument();

  bool ok() const { return doc_ != nullptr; }
  const Befund& fehler() const { return fehler_; }  // meaningful when !ok()
  xmlNode* wurzel() const;

 private:
  Dokument() = default;
  xmlDoc* doc_ = nullptr;
  Befund fehler_;
};

// The EWS schema of ../shared/ews-schema, compiled once per process. When the folder is missing the fake
// only checks well-formedness; that is said once on standard error.
class Schema {
 public:
  static Schema& prozess();
  bool aktiv() const { return schema_ != nullptr; }
  // Validates one element (and its subtree) against the global declaration of its name.
  std::optional<Befund> pruefen(xmlNode* element);

 private:
  Schema();
  xmlSchemaPtr schema_ = nullptr;
};

// Local name and namespace of an element.
std::string_view name(const xmlNode* knoten);
std::string_view ns(const xmlNode* knoten);
// First element child with that local name, or nullptr.
xmlNode* kind(const xmlNode* knoten, std::string_view name);
// Element children, all or those with that local name.
std::vector<xmlNode*> kinder(const xmlNode* knoten, std::string_view name = {});
// First element with that local name in document order, the node itself included.
xmlNode* erster(xmlNode* knoten, std::string_view name);
// Text content of the node and its descendants.
std::string text(const xmlNode* knoten);
std::optional<std::string> attr(const xmlNode* knoten, std::string_view name);
// Text of the first child with that name; empty when missing.
std::string kindtext(const xmlNode* knoten, std::string_view name);

// Escaped for element content and double-quoted attribute values.
std::string esc(std::string_view text);

std::string b64(std::string_view bytes);
// Standard alphabet; white space is skipped, padding optional. None for any other character.
std::optional<std::string> b64_lesen(std::string_view text);

// "YYYY-MM-DDThh:mm:ssZ" and back; the reader accepts a fraction and a "Z" or numeric offset.
std::string iso(int64_t ms);
std::optional<int64_t> iso_lesen(std::string_view text);

// ASCII lower case, for addresses.
std::string klein(std::string_view text);

}  // namespace korbel_testing::ews_xml
