#pragma once

// Numbers drawn from fuzz input so that small values and the values around
// every power of two (where overflow checks sit) are both common.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace quilvenor::fuzz {

inline std::uint64_t interesting_u64(FuzzedDataProvider& in, std::uint64_t small_limit = 64) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: return in.ConsumeIntegralInRange<std::uint64_t>(0, small_limit);
        case 1: {
            const int bit = in.ConsumeIntegralInRange<int>(0, 63);
            const auto delta = in.ConsumeIntegralInRange<std::int64_t>(-2, 2);
            return (std::uint64_t{1} << bit) + static_cast<std::uint64_t>(delta);
        }
        case 2: return UINT64_MAX - in.ConsumeIntegralInRange<std::uint64_t>(0, small_limit);
        case 3: {
            // Just below the quotient of 2^64 by a small divisor, where a
            // product of two sizes starts to overflow.
            const auto divisor = in.ConsumeIntegralInRange<std::uint64_t>(1, 17);
            const auto delta = in.ConsumeIntegralInRange<std::int64_t>(-1, 1);
            return UINT64_MAX / divisor + static_cast<std::uint64_t>(delta);
        }
        default: return in.ConsumeIntegral<std::uint64_t>();
    }
}

inline std::int64_t interesting_i64(FuzzedDataProvider& in, std::int64_t small_limit = 64) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.ConsumeIntegralInRange<std::int64_t>(-small_limit, small_limit);
        case 1: return INT64_MAX - in.ConsumeIntegralInRange<std::int64_t>(0, small_limit);
        case 2: return INT64_MIN + in.ConsumeIntegralInRange<std::int64_t>(0, small_limit);
        default: return in.ConsumeIntegral<std::int64_t>();
    }
}

}  // namespace quilvenor::fuzz
