#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace quilvenor::core {

// The flag a budget shares with the host's cancellation token: set once,
// never cleared.
class CancellationState {
public:
    void cancel() noexcept { flag_.store(true, std::memory_order_seq_cst); }
    [[nodiscard]] bool is_cancelled() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

// An instant of the monotonic clock.
struct MonotonicInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    [[nodiscard]] static MonotonicInstant now() noexcept;
    friend constexpr auto operator<=>(const MonotonicInstant&, const MonotonicInstant&) = default;
};

// The caller-owned limits of one evaluation.
struct ExecutionBudget {
    std::uint64_t scratch_bytes = 0;
    std::uint64_t memory_bytes = 0;
    std::uint64_t threads = 1;
    std::shared_ptr<CancellationState> cancellation = std::make_shared<CancellationState>();
    std::optional<MonotonicInstant> deadline;

    // True once the flag is set or the deadline has been reached; the clock is
    // read only when there is a deadline.
    [[nodiscard]] bool should_cancel_now() const noexcept {
        if (cancellation && cancellation->is_cancelled()) return true;
        if (!deadline) return false;
        return MonotonicInstant::now() >= *deadline;
    }
};

}  // namespace quilvenor::core
