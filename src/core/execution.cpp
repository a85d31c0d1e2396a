/*
 * Reads CLOCK_MONOTONIC into the second and nanosecond fields that budget deadlines compare
 * against.
 */
#include "core/execution.hpp"

#include <time.h>

namespace quilvenor::core {

MonotonicInstant MonotonicInstant::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace quilvenor::core
