#include "shell/befehle/spamfilter.hpp"

#include "shell/befehle/lesersperre.hpp"
#include "shell/sendrik.hpp"

namespace korbel::befehle {

Ergebnis smtp_mail_feedback(Ruf& ruf) {
  const std::string id = ruf.text("id");
  const std::optional<std::string> gegeben = ruf.text_opt("konto");
  const std::string aktion = ruf.text("action");
  std::string konto;
  korbel_app::dto::MessageDetailDto nachricht;
  // The reader is held only while the message is read, never during the relay call.
  auto gelesen = mit_leser(ruf, [&](Leser& leser) -> Ergebnis {
    auto aktuell = leser.konto();
    if (!aktuell) return std::unexpected(fehlertext(aktuell.error()));
    if (gegeben) {
      konto = *gegeben;
    } else if (*aktuell) {
      konto = **aktuell;
    } else {
      return std::unexpected(std::string("Kein Postfach verbunden."));
    }
    auto m = leser.message_von(konto, id);
    if (!m) return std::unexpected(fehlertext(m.error()));
    if (!*m) return std::unexpected(std::string("Nachricht nicht gefunden."));
    nachricht = std::move(**m);
    return null_antwort();
  });
  if (!gelesen) return gelesen;
  auto antwort = sendrik_relais()->mail_feedback(aktion, konto, nachricht);
  if (!antwort) return std::unexpected(antwort.error());
  return antwort->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korbel::befehle
