#include "shell/befehle/zustand.hpp"

#include "shell/app_state.hpp"

namespace korbel::befehle {

Ergebnis hinweis(Ruf& ruf) {
  auto h = ruf.zustand().hinweis->sperren();
  if (!h) return std::unexpected(h.error().text());
  return json_antwort(**h);
}

Ergebnis sync_stand(Ruf& ruf) { return json_antwort(std::uint64_t{ruf.zustand().stand->load()}); }

Ergebnis has_model(Ruf& ruf) {
  auto m = ruf.zustand().modell_gesetzt->sperren();
  if (!m) return std::unexpected(m.error().text());
  return json_antwort(**m);
}

}  // namespace korbel::befehle
