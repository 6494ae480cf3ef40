#pragma once
// Test helper: reads a MIME text back with GMime, an independent parser, so that the builder is checked against
// someone else's reading of the standards.
#include <string>
#include <string_view>
#include <vector>

namespace korbel_app::mime::testhilfe {

struct GelesenerTeil {
  std::string art;  // media type, lower case
  std::string dateiname;
  std::string cid;
  std::string daten;  // transfer encoding decoded; text parts with LF line ends
};

struct Gelesen {
  bool lesbar = false;
  std::string von;
  std::vector<std::string> an;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string betreff;
  std::string message_id;
  std::vector<std::string> antwort_auf;  // In-Reply-To and References as GMime parses them: ids without <>
  std::vector<std::string> verweise;
  std::vector<GelesenerTeil> teile;  // the leaf parts in order
};

Gelesen mit_gmime_lesen(std::string_view mime);

// Empty when every line ends in CRLF and none exceeds 998 octets; else a description of the first fault.
std::string zeilenfehler(std::string_view mime);

}  // namespace korbel_app::mime::testhilfe
