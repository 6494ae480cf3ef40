#pragma once
// The memory search: chat messages of the topic through the full-text index, compacted sections, and the memory
// entries ranked by words and, when an embedding model is set, by meaning (reciprocal-rank fusion of both). The
// vectors of memory entries are cached in the agent store per vector space (endpoint, model, width) and held in
// memory across searches while that cache is unchanged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/einbetten.hpp"

namespace korbel {
struct AppState;
}
namespace korbel::mitarbeiter::speicher {
class Speicher;
}

namespace korbel::mitarbeiter::kontext::semantik {

using Json = nlohmann::json;
using Vektor = std::vector<float>;

inline constexpr std::string_view kFalscheAnzahl = "Einbettungsmodell lieferte eine falsche Anzahl Vektoren.";
inline constexpr std::string_view kGeaendert = "Gedächtnis geändert. Suche bitte wiederholen.";
inline constexpr std::string_view kNichtVerfuegbar =
    "Einbettungsmodell derzeit nicht verfügbar. Wortsuche bleibt verfügbar.";
inline constexpr std::string_view kBelegt =
    "Modellkonfiguration ist gerade belegt. Vorübergehend wird die Wortsuche verwendet.";
inline constexpr std::string_view kSchluesselUnlesbar = "Modellschlüssel konnte nicht gelesen werden.";
// New memory vectors built by one search at most.
inline constexpr std::size_t kNeuProSuche = 32;

// The embedding side of the memory search.
class Einbetter {
 public:
  virtual ~Einbetter() = default;
  // Names the vector space: the same text for the same endpoint and model.
  virtual std::string raum() const = 0;
  // One vector per text, in input order, or a German message.
  virtual std::expected<std::vector<Vektor>, std::string> einbetten(const std::vector<std::string>& texte) = 0;
};

// The configured OpenAI-compatible endpoint; books every call's usage in the main store of `verzeichnis`.
class HttpEinbetter final : public Einbetter {
 public:
  HttpEinbetter(korbel_agent::einbetten::EinbettAnbieter client, std::filesystem::path verzeichnis);
  std::string raum() const override { return raum_; }
  std::expected<std::vector<Vektor>, std::string> einbetten(const std::vector<std::string>& texte) override;

 private:
  korbel_agent::einbetten::EinbettAnbieter client_;
  std::string raum_;
  std::filesystem::path verzeichnis_;
};

// The space name of an endpoint and model: SHA-256 hex of URL (trailing "/" cut), model and a fixed tag.
std::string raum_fuer(std::string_view url, std::string_view modell);

// The vector divided by its length; a German message for an empty, oversized, non-finite or zero vector.
std::expected<Vektor, std::string> normalisieren(const Vektor& v);

// What a memory entry is compared by: its thread title, key and text, one per line.
std::string ein_text(const Json& fakt);

// A cached vector's bytes: each element as little-endian IEEE float32.
std::string als_bytes(std::span<const float> v);
// Appends the `breite` elements of cached bytes to `ziel`; false (nothing appended) unless they are exactly that
// many finite numbers.
bool vektor_anhaengen(std::string_view bytes, std::size_t breite, std::vector<float>& ziel);
// A cache row of the older text form (a JSON array of numbers), normalised; none when it is unusable.
std::optional<Vektor> altform_lesen(std::string_view text);

// Books one model call's token usage in the main store with an empty account; failures are ignored.
void verbrauch_buchen(const std::filesystem::path& verzeichnis, std::string_view modell, std::string_view anlass,
                      uint32_t eingabe, uint32_t ausgabe);

struct Rangfolge {
  std::vector<std::pair<std::size_t, double>> paare;  // (fact position, similarity), best first
  int64_t nutzbar = 0;                                // entries that had a usable vector
};

// Ranks the facts by cosine similarity to the question, building at most 32 missing vectors and caching them
// under the memory revision `start_revision`.
std::expected<Rangfolge, std::string> rangfolge(const std::vector<Json>& fakten, Einbetter& einbetter,
                                                std::string_view frage,
                                                korbel::mitarbeiter::speicher::Speicher& speicher,
                                                int64_t start_revision);

// The search of one conversation's memory topic; word mode without `einbetter`.
std::expected<Json, std::string> suchen(korbel::mitarbeiter::speicher::Speicher& speicher, std::string_view frage,
                                        Einbetter* einbetter);

// No provider (no embedding model set), a provider, or the German reason why none could be built.
using Anbieter = std::variant<std::monostate, std::unique_ptr<Einbetter>, std::string>;
// Builds the provider from the model settings; only tries the core's lock.
Anbieter anbieter(AppState& zustand);

// The search with the provider the settings call for; a provider that cannot be built gives word mode with its
// reason as the mode hint.
std::expected<Json, std::string> suchen_mit_state(korbel::mitarbeiter::speicher::Speicher& speicher, AppState& zustand,
                                                  std::string_view frage);
// The same with a provider already looked up (commands look it up before their store job).
std::expected<Json, std::string> suchen_mit_anbieter(korbel::mitarbeiter::speicher::Speicher& speicher,
                                                     Anbieter anbieter, std::string_view frage);

}  // namespace korbel::mitarbeiter::kontext::semantik
