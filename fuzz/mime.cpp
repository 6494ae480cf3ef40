// Fuzz target: the outbox's MIME texts. The input, cut at NUL bytes into sender, recipient, subject, text, HTML and
// an attachment, is written as a message, which the outbox readers read back; the readers also read the raw input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  namespace mime = korbel_app::mime;
  const std::string_view roh(reinterpret_cast<const char*>(daten), groesse);
  (void)mime::kopf_feld(roh, "Subject");
  (void)mime::rumpf_text(roh);

  std::vector<std::string> felder;
  for (std::size_t ab = 0; felder.size() < 6;) {
    const auto ende = roh.find('\0', ab);
    felder.emplace_back(roh.substr(ab, ende == std::string_view::npos ? std::string_view::npos : ende - ab));
    if (ende == std::string_view::npos) break;
    ab = ende + 1;
  }
  felder.resize(6);
  const std::vector<std::string> an{felder[1]};
  const std::vector<mime::NeuerAnhang> anhaenge{{felder[5], "application/octet-stream", felder[5]}};
  const std::optional<std::string_view> html =
      felder[4].empty() ? std::nullopt : std::optional<std::string_view>(felder[4]);
  const auto text = mime::nachricht(felder[0], an, {}, {}, felder[2], felder[3], anhaenge, html, 0, "t0");
  // Every line of what we write ends in CRLF and stays within 998 octets.
  std::size_t zeile = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (i == 0 || text[i - 1] != '\r') __builtin_trap();
      zeile = 0;
    } else if (++zeile > 999) {
      __builtin_trap();
    }
  }
  (void)mime::kopf_feld(text, "Subject");
  (void)mime::rumpf_text(text);
  return 0;
}
