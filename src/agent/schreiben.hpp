#pragma once
// The writing help on the user's own text (subject line, shorten, bullet points to prose, correct, change the
// tone) and the free writing wish on a document, each one model call whose answer is checked: the expected form,
// not empty, and no digit runs the user did not write (the kinds that must keep every number also refuse losing
// one; the wish only reports new ones).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/anrede.hpp"
#include "agent/assist.hpp"
#include "agent/provider.hpp"
#include "agent/tasks/aufgabe.hpp"
#include "basis/json/leser.hpp"

namespace korbel_agent::schreiben {

enum class Schreibton : std::uint8_t { freundlicher, sachlicher };

// The kind of help, read from an object tagged by "art".
struct Schreibhilfe {
  enum class Art : std::uint8_t { Betreff, Kuerzen, Ausformulieren, Rechtschreibung, Ton };
  static constexpr std::array<std::string_view, 5> namen = {"betreff", "kuerzen", "ausformulieren", "rechtschreibung",
                                                            "ton"};
  Art art = Art::Betreff;
  tasks::ReplyLength laenge = tasks::ReplyLength::mittel;  // Ausformulieren
  Schreibton ton = Schreibton::sachlicher;                 // Ton

  std::string_view art_name() const;
  std::string system_fuer(std::optional<anrede::Anrede> anrede) const;
  nlohmann::json schema() const;
  std::uint32_t max_tokens() const;
};

korbel_basis::json::Ergebnis<void> json_lesen(korbel_basis::json::Leser& l, Schreibhilfe& ziel);

// What the help works on: the user's own text (quoted history already cut off), the window's subject and
// recipient lines (trimmed, may be empty) and the remembered form of address towards the first recipient.
struct Schreibeingabe {
  std::string_view text;
  std::string_view betreff;
  std::string_view empfaenger;
  std::optional<anrede::Anrede> anrede;
};

// What the wish works on: the instruction (trimmed) and the document text or selection (may be empty).
struct Wunscheingabe {
  std::string_view anweisung;
  std::string_view vorlage;
};

// {"kind":"text","text":…} or {"kind":"betreff","betreff":…}.
struct Schreibergebnis {
  bool betreff = false;
  std::string wert;
  std::string json() const;
  friend bool operator==(const Schreibergebnis&, const Schreibergebnis&) = default;
};

// {"text":…,"ungedeckteZahlen":[…]}: the written text and at most 8 digit runs of it that neither the
// instruction nor the template has.
struct Wunschergebnis {
  std::string text;
  std::vector<std::string> ungedeckte_zahlen;
  std::string json() const;
  friend bool operator==(const Wunschergebnis&, const Wunschergebnis&) = default;
};

template <class T>
struct MitVerbrauch {
  std::expected<T, assist::AgentError> ergebnis;
  provider::Verbrauch verbrauch;  // zero when no call was made
};

inline constexpr std::size_t vorlage_hoechstens = 20'000;

std::string baue_schreibauftrag(const Schreibeingabe& eingabe);
std::string baue_wunschauftrag(const Wunscheingabe& eingabe);
extern const std::string_view wunsch_prompt;

// Reads and checks the model's answer for a help request.
std::expected<Schreibergebnis, assist::AgentError> parse(const Schreibhilfe& hilfe, std::string_view antwort,
                                                         const Schreibeingabe& eingabe, provider::Verbrauch verbrauch);

MitVerbrauch<Schreibergebnis> run_schreibhilfe(const provider::LlmProvider& modell, const Schreibhilfe& hilfe,
                                               const Schreibeingabe& eingabe);
MitVerbrauch<Wunschergebnis> run_schreibwunsch(const provider::LlmProvider& modell, const Wunscheingabe& eingabe);

// Every maximal run of the ASCII digits 0 to 9, in order, with repetitions.
std::vector<std::string> ziffernfolgen(std::string_view text);
// The first digit run of `ergebnis` that `quelle` does not have.
std::optional<std::string> erfundene_zahl(std::string_view quelle, std::string_view ergebnis);
// The first digit run of `quelle`, not made of zeros only, that `ergebnis` does not have.
std::optional<std::string> verlorene_zahl(std::string_view quelle, std::string_view ergebnis);
// The distinct digit runs of `ergebnis` missing from `quelle`, in order of first appearance, at most 8.
std::vector<std::string> ungedeckte_zahlen(std::string_view quelle, std::string_view ergebnis);

std::string kurz(std::string_view text, std::size_t n);

}  // namespace korbel_agent::schreiben
