#include "app/sicht/marke.hpp"

#include <unistd.h>

namespace korbel_app::sicht::marke {

std::string neu(std::atomic<std::uint64_t>& lauf, std::string_view prefix, std::int64_t jetzt_ms) {
  const auto n = lauf.fetch_add(1, std::memory_order_relaxed);
  std::string t(prefix);
  t += '-';
  t += std::to_string(jetzt_ms);
  t += '-';
  t += std::to_string(static_cast<std::uint64_t>(::getpid()));
  t += '-';
  t += std::to_string(n);
  return t;
}

}  // namespace korbel_app::sicht::marke
