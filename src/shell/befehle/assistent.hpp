// The assistant's foreground commands (message tasks, writing help, writing wish, assessment), the AI
// preferences and the token usage, with the handles they share with the background assessment queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/assist.hpp"
#include "app/api.hpp"
#include "app/dto.hpp"
#include "shell/app_state.hpp"
#include "shell/befehl.hpp"

namespace korbel {

/// The four shared handles of the assistant commands and the assessment queue, in this order: the UI's reader,
/// the model slot, the model-set flag and the counter of running foreground assistant calls.
struct AssistGriffe {
  Geteilt<Leser> leser;
  Geteilt<ModellSlot> modell;
  Geteilt<bool> modell_gesetzt;
  std::shared_ptr<std::atomic<std::uint64_t>> vordergrund;

  static AssistGriffe aus(const AppState& zustand);
  /// The model-set flag; false when its lock is poisoned.
  bool modell_eingerichtet() const;
};

/// Counts one running foreground call from construction to destruction (every way out restores the counter).
class Vordergrundruf {
 public:
  explicit Vordergrundruf(std::shared_ptr<std::atomic<std::uint64_t>> zaehler);
  ~Vordergrundruf();
  Vordergrundruf(const Vordergrundruf&) = delete;
  Vordergrundruf& operator=(const Vordergrundruf&) = delete;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> zaehler_;
};

/// The job on a received message with the configured model; the German error text otherwise.
std::expected<korbel_app::api::AssistAuftrag, std::string> auftrag(const AssistGriffe& griffe, std::string_view id,
                                                                   const std::optional<std::string>& konto);

/// The assessment of one message: remembered, passed over by scope or pre-check, or made by the model.
std::expected<korbel_app::dto::AssistDto, std::string> einschaetzung(const AssistGriffe& griffe, std::string_view id,
                                                                     const std::optional<std::string>& konto,
                                                                     bool erzwingen);

/// "Hoch", "Mittel" or "Niedrig".
std::string prioritaet_text(korbel_agent::assist::Priority p);

/// Books a call's reported usage; a call that reported no tokens books nothing. Never fails its caller.
void verbrauch_buchen(const Geteilt<Leser>& leser, std::string_view konto, std::string_view anlass,
                      std::string_view modell, std::uint32_t eingabe, std::uint32_t ausgabe);

namespace befehle {
Ergebnis assist(Ruf& ruf);
Ergebnis assist_vorhanden(Ruf& ruf);
Ergebnis assist_task(Ruf& ruf);
Ergebnis schreibhilfe(Ruf& ruf);
Ergebnis schreibwunsch(Ruf& ruf);
Ergebnis ki_laenge(Ruf& ruf);
Ergebnis ki_laenge_setzen(Ruf& ruf);
Ergebnis ki_umfaenge(Ruf& ruf);
Ergebnis ki_umfang_setzen(Ruf& ruf);
Ergebnis verbrauch(Ruf& ruf);
}  // namespace befehle

}  // namespace korbel
