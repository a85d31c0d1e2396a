#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/execution.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

// The source indices of the taps of one output index, none where the edge mode
// gives no sample. Stored as plain indices, -1 standing for none.
class TapIndices {
public:
    class iterator {
    public:
        using value_type = std::optional<std::int64_t>;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(const std::int64_t* at) noexcept : at_(at) {}
        value_type operator*() const noexcept { return of(*at_); }
        iterator& operator++() noexcept { ++at_; return *this; }
        iterator operator++(int) noexcept { iterator old = *this; ++at_; return old; }
        friend bool operator==(const iterator&, const iterator&) = default;

    private:
        const std::int64_t* at_ = nullptr;
    };

    TapIndices() = default;
    TapIndices(const std::int64_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::optional<std::int64_t> operator[](std::size_t t) const noexcept { return of(data_[t]); }
    [[nodiscard]] std::optional<std::int64_t> front() const noexcept { return of(data_[0]); }
    [[nodiscard]] std::optional<std::int64_t> back() const noexcept { return of(data_[size_ - 1]); }
    [[nodiscard]] iterator begin() const noexcept { return iterator(data_); }
    [[nodiscard]] iterator end() const noexcept { return iterator(data_ + size_); }
    // The stored indices, -1 for none.
    [[nodiscard]] std::span<const std::int64_t> raw() const noexcept { return {data_, size_}; }

    static constexpr std::int64_t none = -1;

private:
    static std::optional<std::int64_t> of(std::int64_t v) noexcept {
        return v == none ? std::nullopt : std::optional<std::int64_t>(v);
    }

    const std::int64_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The filter of one output index: source taps (none where the edge mode gives
// no sample) and their weights, normalised to sum to 1 over all taps.
struct AxisCoefficients {
    TapIndices taps;
    std::span<const double> weights;
};

// Normalised Lanczos3 filters of the output indices start .. start + count - 1
// on one axis. Immutable once built; shared between the coefficient cache and
// the evaluations that use it.
class AxisTable {
public:
    // Fails with KernelError::cancelled when the budget's cancellation fires
    // (tested before the build, before every output index and before every
    // tap) and with KernelError::contract_violation on tap arithmetic that
    // overflows or on a weight sum that cannot be normalised.
    [[nodiscard]] static std::expected<std::shared_ptr<const AxisTable>, core::KernelError> build(
        const AxisContract& axis, std::int64_t start, std::uint64_t count, const core::ExecutionBudget& budget);

    [[nodiscard]] std::int64_t start() const noexcept { return start_; }
    [[nodiscard]] std::uint64_t count() const noexcept { return offsets_.size() - 1; }
    // The filter of output index start() + k, k < count().
    [[nodiscard]] AxisCoefficients operator[](std::uint64_t k) const noexcept {
        const std::uint64_t first = offsets_[k];
        const std::uint64_t size = offsets_[k + 1] - first;
        return {TapIndices(taps_.data() + first, size), {weights_.data() + first, size}};
    }
    // The cache's accounting of this table: 24 per tap plus 32 per output index.
    [[nodiscard]] std::uint64_t charge() const noexcept { return charge_; }

    // Use build(); public for the shared allocation only.
    AxisTable(std::int64_t start, std::vector<std::uint64_t> offsets, std::vector<std::int64_t> taps,
              std::vector<double> weights, std::uint64_t charge) noexcept
        : start_(start), offsets_(std::move(offsets)), taps_(std::move(taps)), weights_(std::move(weights)),
          charge_(charge) {}

private:
    std::int64_t start_;
    std::vector<std::uint64_t> offsets_;  // count + 1 entries
    std::vector<std::int64_t> taps_;  // TapIndices::none where the edge gives no sample
    std::vector<double> weights_;
    std::uint64_t charge_;
};

// The sizing pass of AxisTable::build: count + 1 offsets, those of the first
// tap of each output index in the table followed by the total tap count.
// Fails as the build does; cancellation is tested before every index.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, core::KernelError> tap_offsets(
    const AxisContract& axis, std::int64_t start, std::uint64_t count, const core::ExecutionBudget& budget);

// Lanczos3 weight of a tap at distance x (already scaled) from the sample position.
[[nodiscard]] double lanczos3_weight(double x) noexcept;

// Bound on the taps of one output index for a step: ceil(6 / min(1 / step, 1)) + 2,
// or none when it does not fit 64 unsigned bits.
[[nodiscard]] std::optional<std::uint64_t> tap_bound(double step) noexcept;

// Bound on the charge of a table of n output indices for a step, or none on overflow.
[[nodiscard]] std::optional<std::uint64_t> scratch_bytes(std::uint64_t n, double step) noexcept;

}  // namespace quilvenor::raster
