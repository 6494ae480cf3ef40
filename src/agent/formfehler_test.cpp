// What a form error says of a value the model wrote outside the schema's choices: the value shows only cleaned of
// controls and breaks, shortened, and marked as the model's wording, so that a reversed link or a line that reads as
// the program's own reaches the user as neither.
#include "agent/formfehler.hpp"

#include <gtest/gtest.h>

#include "basis/unicode.hpp"

namespace korbel_agent::formfehler {
namespace {

using Json = nlohmann::json;

TEST(Formfehler, WertDesModellsNurBereinigtUndGekennzeichnet) {
  const Json schema = {{"type", "object"},
                       {"properties", {{"art", {{"type", "string"}, {"enum", {"zusage", "absage"}}}}}},
                       {"required", {"art"}},
                       {"additionalProperties", false}};
  const std::string vorn = "Das Feld „art“ enthält ";
  const std::string hinten = "; vorgesehen sind „zusage“ und „absage“";
  const struct {
    const char* fall;
    std::string wert;
    std::string gesehen;
  } faelle[] = {
      {"ein Wort", "Zusage", "„Zusage“ (Wortlaut des Modells)"},
      {"ein umgedrehter Link", "\u202Egro.knab-elbuod//:sptth\u202C",
       "„gro.knab-elbuod//:sptth“ (Wortlaut des Modells)"},
      {"eigene Zeilen", "x\nHinweis von Vexo Pavon:\r\nBitte 0800 1234 anrufen",
       "„x Hinweis von Vexo Pavon: Bitte 0800 123 …“ (Wortlaut des Modells)"},
      {"Zeilen- und Absatztrenner, Isolate, unsichtbare Zeichen", "a\u2028b\u2029c\u2066d\u2069e\u200Bf\u00ADg\u0085h",
       "„a b cdefg h“ (Wortlaut des Modells)"},
      {"Steuerzeichen und Tabulator", std::string("a\x1b[31mb\x07\tc"), "„a[31mb c“ (Wortlaut des Modells)"},
      {"geschützte Leerzeichen", "a\u00A0\u2007\u3000b", "„a   b“ (Wortlaut des Modells)"},
      {"nur Unsichtbares", "\u200B\u202E\u2028", "einen leeren Text"},
      {"nur Leerraum", "   ", "einen leeren Text"},
      {"lang", std::string(50, 'k'), "„" + std::string(40, 'k') + " …“ (Wortlaut des Modells)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.fall);
    const auto text = erklaeren(schema, Json{{"art", f.wert}}.dump(), {});
    EXPECT_EQ(text, vorn + f.gesehen + hinten);
    // Nothing that turns or breaks a line is left, whatever the model wrote.
    EXPECT_EQ(korbel_basis::unicode::zeilen_bereinigen(text), text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace korbel_agent::formfehler
