#include "search/schema.hpp"

#include <fmt/core.h>

namespace korbel_search::schema {
namespace {

using analyse::Analysator;

// Xapian terms carry no field: a prefix marks it. No prefix is the beginning of another, so a term always
// tells its field even when a raw value starts with capital letters.
constexpr Schema schema{{{
    {"key", Typ::Text, Indexierung::Roh, std::nullopt, true, "Q", 0},
    {"account", Typ::Text, Indexierung::Roh, std::nullopt, true, "XA", 1},
    {"lang", Typ::Text, Indexierung::Roh, std::nullopt, true, "XL", 2},
    {"subject_de", Typ::Text, Indexierung::AnalysiertMitPositionen, Analysator::De, false, "XSD", std::nullopt},
    {"body_de", Typ::Text, Indexierung::AnalysiertMitPositionen, Analysator::De, false, "XBD", std::nullopt},
    {"subject_en", Typ::Text, Indexierung::AnalysiertMitPositionen, Analysator::En, false, "XSE", std::nullopt},
    {"body_en", Typ::Text, Indexierung::AnalysiertMitPositionen, Analysator::En, false, "XBE", std::nullopt},
    {"sender", Typ::Text, Indexierung::Analysiert, Analysator::Raw, false, "XF", std::nullopt},
    {"received_at", Typ::I64, Indexierung::Keine, std::nullopt, true, "", 3},
}}};

std::string_view typ_wort(Typ t) { return t == Typ::Text ? "text" : "i64"; }

std::string_view indexierung_wort(Indexierung i) {
  switch (i) {
    case Indexierung::Keine: return "none";
    case Indexierung::Roh: return "raw";
    case Indexierung::Analysiert: return "freqs";
    case Indexierung::AnalysiertMitPositionen: return "positions";
  }
  return "none";
}

std::string_view pipeline(Analysator a) {
  switch (a) {
    case Analysator::De: return "alnum,drop>=40,lower,stem:german";
    case Analysator::En: return "alnum,drop>=40,lower,stem:english";
    case Analysator::Raw: return "alnum,drop>=60,lower";
  }
  return "";
}

}  // namespace

const Schema& build_schema() { return schema; }

std::string beschreibung(const Schema& s) {
  std::string text = "korbel-volltext 1\n";
  for (const auto& f : s.felder) {
    text += fmt::format("{} {} {} {} {} prefix={} slot={}\n", f.name, typ_wort(f.typ), indexierung_wort(f.indexierung),
                        f.analysator ? analyse::name(*f.analysator) : "-", f.gespeichert ? "stored" : "unstored",
                        f.praefix, f.slot ? fmt::format("{}", *f.slot) : "-");
  }
  for (auto a : {Analysator::De, Analysator::En, Analysator::Raw}) {
    text += fmt::format("{} {}\n", analyse::name(a), pipeline(a));
  }
  return text;
}

}  // namespace korbel_search::schema
