#include "raster/coefficient_cache.hpp"

#include <algorithm>
#include <bit>

namespace quilvenor::raster {

CoefficientKey CoefficientKey::of(const AxisContract& axis, std::int64_t start, std::uint64_t count) noexcept {
    return {start,
            count,
            axis.source_len,
            std::bit_cast<std::uint64_t>(axis.origin),
            std::bit_cast<std::uint64_t>(axis.step),
            static_cast<std::uint8_t>(axis.edge)};
}

void CacheState::touch(const CoefficientKey& key) {
    recency.erase(std::remove(recency.begin(), recency.end(), key), recency.end());
    recency.push_back(key);
}

std::expected<std::shared_ptr<const AxisTable>, core::KernelError> CoefficientCache::get_or_build(
    const CoefficientKey& key, const AxisContract& axis, const core::ExecutionBudget& budget) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = state_.entries.find(key); found != state_.entries.end()) {
            std::shared_ptr<const AxisTable> table = found->second.table;
            state_.touch(key);
            return table;
        }
    }
    auto built = AxisTable::build(axis, key.start, key.count, budget);
    if (!built) return built;
    std::shared_ptr<const AxisTable> table = std::move(*built);
    const std::uint64_t charge = table->charge();
    // The capacity never changes after construction, so it is read without the lock.
    // A table of no output index is not kept either: it has no charge, so the
    // capacity would never bound how many of them (one per empty region) pile up.
    if (charge > state_.capacity || key.count == 0) return table;

    const std::lock_guard lock(mutex_);
    if (const auto found = state_.entries.find(key); found != state_.entries.end()) {
        // Another evaluation built the same table meanwhile; its copy wins.
        std::shared_ptr<const AxisTable> winner = found->second.table;
        state_.touch(key);
        return winner;
    }
    const auto wanted = [&] {
        std::uint64_t sum;
        return __builtin_add_overflow(state_.used, charge, &sum) ? UINT64_MAX : sum;
    };
    while (state_.capacity < wanted() && !state_.recency.empty()) {
        const CoefficientKey oldest = state_.recency.front();
        state_.recency.pop_front();
        if (const auto victim = state_.entries.find(oldest); victim != state_.entries.end()) {
            state_.used -= std::min(state_.used, victim->second.charge);
            state_.entries.erase(victim);
        }
    }
    std::uint64_t used;
    if (__builtin_add_overflow(state_.used, charge, &used)) {
        return std::unexpected(core::KernelError::contract_violation);
    }
    const auto inserted = state_.entries.emplace(key, CacheState::Entry{table, charge}).first;
    try {
        state_.recency.push_back(key);
    } catch (...) {
        state_.entries.erase(inserted);
        throw;
    }
    state_.used = used;
    return table;
}

CacheState CoefficientCache::snapshot() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace quilvenor::raster
