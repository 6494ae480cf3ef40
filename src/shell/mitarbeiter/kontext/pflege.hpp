#pragma once
// Source checks: whether the one field a memory's source reference names still holds the expected value in the
// company system. Only reading tools are ever called, the memory text is never changed, and an outcome is
// recorded only when the memory did not change while the company system was asked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/mitarbeiter/kontext/gedaechtnis.hpp"

namespace korbel::mitarbeiter::speicher {
class Speicher;
}

namespace korbel::mitarbeiter::kontext::pflege {

inline constexpr std::string_view kNichtSicher =
    "Quelle konnte nicht sicher geprüft werden. Anbindung, Rechte und gespeicherte Referenz prüfen.";

// How a source is read.
class QuellenLeser {
 public:
  virtual ~QuellenLeser() = default;
  // The current fingerprint of the connection the reference names.
  virtual std::expected<std::string, std::string> stand(const Fachreferenz& referenz) = 0;
  // The reading tool's answer, provided the connection still has fingerprint `erwartet`.
  virtual std::expected<nlohmann::json, std::string> lesen(const Fachreferenz& referenz,
                                                           const std::string& erwartet) = 0;
};

// Runs one reading tool of a connection with prepared arguments; the tool's result object (its answer under
// "inhalt") or a German error. The company integrations register theirs at start-up.
using Abrufer = std::function<std::expected<nlohmann::json, std::string>(
    const std::filesystem::path& verzeichnis, const AnbindungVerbindung& verbindung, const AnbindungWerkzeug& werkzeug,
    const nlohmann::json& argumente)>;
void abrufer_setzen(Abrufer abrufer);

// The source reader over the company integrations of a data directory; loads their configuration on every call
// and refuses every tool that does not only read.
class AnbindungenLeser final : public QuellenLeser {
 public:
  explicit AnbindungenLeser(std::filesystem::path verzeichnis) : verzeichnis_(std::move(verzeichnis)) {}
  std::expected<std::string, std::string> stand(const Fachreferenz& referenz) override;
  std::expected<nlohmann::json, std::string> lesen(const Fachreferenz& referenz, const std::string& erwartet) override;

 private:
  std::filesystem::path verzeichnis_;
};

// Checks memory `erinnerung` of the store's conversation against its source and records the outcome.
std::expected<nlohmann::json, std::string> quelle_pruefen(korbel::mitarbeiter::speicher::Speicher& speicher,
                                                          int64_t erinnerung, QuellenLeser& leser, int64_t jetzt);

}  // namespace korbel::mitarbeiter::kontext::pflege
