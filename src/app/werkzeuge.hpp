#pragma once
// The fixed catalogue of tools that the agent, the MCP server and plug-in pages may call, the rights that guard
// them, and the permission check of a named call against a caller's granted rights.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace korbel_app::werkzeuge {

// The value is the right's position; reading rights are even, writing rights odd (the MCP tool list relies on it).
enum class Recht : int {
  QuarantaeneLesen = 0,
  QuarantaeneSchreiben = 1,
  MailLesen = 2,
  MailSchreiben = 3,
  KalenderLesen = 4,
  KalenderSchreiben = 5,
  KontakteLesen = 6,
  KontakteSchreiben = 7,
  AufgabenLesen = 8,
  AufgabenSchreiben = 9,
  NotizenLesen = 10,
  NotizenSchreiben = 11,
  DateienLesen = 12,
};

inline constexpr int anzahl_rechte = 13;

// The right's text such as "mail-lesen".
std::string_view text(Recht recht);
// What the right allows, in the user's words.
std::string_view beschreibung(Recht recht);
// The right whose text equals `text` exactly, or none.
std::optional<Recht> aus_text(std::string_view text);
// Maps names through aus_text, dropping unknown ones; order and repetitions stay.
std::vector<Recht> rechte_aus_namen(std::span<const std::string> namen);

// JSON form of a right, a list of rights and a list of (right, text) pairs.
nlohmann::json als_json(Recht recht);
nlohmann::json als_json(std::span<const Recht> rechte);
nlohmann::json als_json(std::span<const std::pair<Recht, std::string>> paare);
// Fails (with the reader's unknown-variant message) on anything but one of the 13 texts.
std::expected<Recht, std::string> recht_aus_json(const nlohmann::json& wert);
std::expected<std::vector<Recht>, std::string> rechte_aus_json(const nlohmann::json& wert);

// One catalogue entry; program data, never created at run time.
struct Werkzeug {
  std::string_view name;
  std::string_view beschreibung;
  std::string_view schema;  // compact JSON Schema of the arguments
  Recht recht;
  bool folgenreich;  // runs only after the user's approval
};

// All tools in catalogue order; every tool list keeps this order.
std::span<const Werkzeug> katalog();
// The entry with exactly this name, or none.
const Werkzeug* werkzeug(std::string_view name);
// Every entry whose right is granted, in catalogue order.
std::vector<const Werkzeug*> erreichbar(std::span<const Recht> rechte);

// Whether this call needs the user's approval: consequential tools always; tools that change an existing item
// (a non-empty `kennung` on a save, replacing a message's categories) as well, since they overwrite what is there.
bool braucht_freigabe(const Werkzeug& werkzeug, const nlohmann::json& argumente);
// Whether this call saves over an existing contact, task or note: a save that names the item's `kennung`.
bool ueberschreibt(std::string_view name, const nlohmann::json& argumente);

// Refusal of the permission check.
namespace absage {
struct Unbekannt {
  std::string name;
};
struct OhneRecht {
  std::string name;
  Recht recht;
};
}  // namespace absage

class Absage {
 public:
  using Art = std::variant<absage::Unbekannt, absage::OhneRecht>;
  explicit Absage(Art art) : art_(std::move(art)) {}
  const Art& art() const { return art_; }
  std::string text() const;

 private:
  Art art_;
};

// Checks a tool name against the granted rights; looks neither at `folgenreich` nor at the arguments.
std::expected<const Werkzeug*, Absage> pruefen(std::string_view name, std::span<const Recht> rechte);

}  // namespace korbel_app::werkzeuge
