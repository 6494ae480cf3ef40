#include "shell/app_state.hpp"

#include <atomic>

namespace korbel {

namespace {
std::atomic<AppState*> registriert{nullptr};
}

AppState* programmzustand() { return registriert.load(std::memory_order_acquire); }
void programmzustand_setzen(AppState* zustand) { registriert.store(zustand, std::memory_order_release); }

void hinweis_setzen(const Geteilt<std::optional<std::string>>& hinweis, std::string text) {
  if (!hinweis) return;
  if (auto h = hinweis->sperren()) **h = std::move(text);
}

}  // namespace korbel
