#include "basis/uhr.hpp"

#include <chrono>

namespace korbel_basis {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Uhr system_uhr() {
  return [] { return now_ms(); };
}

}  // namespace korbel_basis
