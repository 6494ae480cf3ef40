#include "shell/app_state.hpp"

namespace korbel {

void hinweis_setzen(const Geteilt<std::optional<std::string>>& hinweis, std::string text) {
  if (!hinweis) return;
  if (auto h = hinweis->sperren()) **h = std::move(text);
}

}  // namespace korbel
