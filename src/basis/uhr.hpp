#pragma once
// Wall-clock time as epoch milliseconds, and an injectable clock for code whose tests move time.
#include <cstdint>
#include <functional>

namespace korbel_basis {

// Milliseconds since 1970-01-01T00:00:00Z.
int64_t now_ms();

// A clock callers can replace in tests; the default reads now_ms().
using Uhr = std::function<int64_t()>;
Uhr system_uhr();

}  // namespace korbel_basis
