#include "basis/uhr.hpp"

#include <chrono>

namespace korbel_basis {

int64_t now_ms() {
  using namespace std::chrono;
  // A clock set before 1970 reads as 0.
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

Uhr system_uhr() {
  return [] { return now_ms(); };
}

}  // namespace korbel_basis
