#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/execution.hpp"
#include "raster/lanczos_coefficients.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

// Identifies one axis table: the output interval and the axis geometry, origin
// and step by their bit patterns. Ordered field by field.
struct CoefficientKey {
    std::int64_t start = 0;
    std::uint64_t count = 0;
    std::uint64_t source_len = 0;
    std::uint64_t origin_bits = 0;
    std::uint64_t step_bits = 0;
    std::uint8_t edge = 0;

    // The key of the table for output indices start .. start + count - 1 of an axis.
    [[nodiscard]] static CoefficientKey of(const AxisContract& axis, std::int64_t start, std::uint64_t count) noexcept;

    friend auto operator<=>(const CoefficientKey&, const CoefficientKey&) = default;
};

// Everything the cache's mutex guards.
struct CacheState {
    struct Entry {
        std::shared_ptr<const AxisTable> table;
        std::uint64_t charge = 0;
    };

    // Least recently used first; each key at most once.
    std::deque<CoefficientKey> recency;
    std::map<CoefficientKey, Entry> entries;
    std::uint64_t used = 0;
    std::uint64_t capacity = 0;

    // Marks the key most recently used.
    void touch(const CoefficientKey& key);
};

// Recently built axis tables of one Lanczos operation, shared by every
// evaluation of it. The lock is held only for lookups, recency updates and
// insertion; tables are built outside it.
class CoefficientCache {
public:
    static constexpr std::uint64_t default_capacity = 16777216;

    explicit CoefficientCache(std::uint64_t capacity = default_capacity) { state_.capacity = capacity; }

    // The cached table of the key, or a newly built one (cached when its charge
    // fits the capacity and it has an output index). The key must be
    // CoefficientKey::of the same axis.
    // Fails with KernelError::cancelled or KernelError::contract_violation;
    // a failed build leaves the cache unchanged.
    [[nodiscard]] std::expected<std::shared_ptr<const AxisTable>, core::KernelError> get_or_build(
        const CoefficientKey& key, const AxisContract& axis, const core::ExecutionBudget& budget);

    // A copy of the state, for inspection.
    [[nodiscard]] CacheState snapshot() const;

private:
    mutable std::mutex mutex_;
    CacheState state_;
};

}  // namespace quilvenor::raster
