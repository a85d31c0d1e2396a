/*
 * Checks when an ExecutionBudget asks to cancel, by deadline or by its shared flag, how
 * MonotonicInstant orders, and the message text of each operation error enum.
 */
#include "core/operation.hpp"

#include <gtest/gtest.h>

namespace quilvenor::core {
namespace {

TEST(ExecutionBudget, CancellationTest) {
    ExecutionBudget budget;
    // A default-constructed budget does not ask to cancel.
    EXPECT_FALSE(budget.should_cancel_now());

    // A reached deadline cancels; one in the future does not.
    ExecutionBudget past = budget;
    // A deadline equal to an instant already read counts as reached, since the clock is at or past
    // it by the time of the check.
    past.deadline = MonotonicInstant::now();
    EXPECT_TRUE(past.should_cancel_now());
    ExecutionBudget future = budget;
    future.deadline = MonotonicInstant{MonotonicInstant::now().seconds + 3600, 0};
    EXPECT_FALSE(future.should_cancel_now());

    // Copies share the flag; a set flag wins over a future deadline.
    budget.cancellation->cancel();
    EXPECT_TRUE(budget.should_cancel_now());
    EXPECT_TRUE(future.should_cancel_now());
    EXPECT_TRUE(budget.cancellation->is_cancelled());
}

TEST(MonotonicInstant, OrdersSecondsThenNanoseconds) {
    // Seconds are compared before nanoseconds, so one more second outranks any nanosecond count,
    // even 999999999.
    EXPECT_LT((MonotonicInstant{1, 999999999}), (MonotonicInstant{2, 0}));
    EXPECT_LT((MonotonicInstant{2, 0}), (MonotonicInstant{2, 1}));
}

TEST(ErrorSpaces, Texts) {
    EXPECT_EQ(text(EstimateError::overflow), "memory estimate overflow");
    EXPECT_EQ(text(EstimateError::unsupported_product), "operation does not support the requested product");
    EXPECT_EQ(text(EstimateError::invalid_parameters), "operation parameters are invalid");
    EXPECT_EQ(text(DemandError::region_coordinate_overflow), "region coordinate overflow");
    EXPECT_EQ(text(DemandError::region_extent_overflow), "region extent overflow");
    EXPECT_EQ(text(DemandError::invalid_parameters), "operation parameters are invalid");
    EXPECT_EQ(text(DemandError::outside_domain), "requested output region is outside the operation domain");
    // to_demand_error turns RegionError::extent_overflow into a DemandError whose text matches
    // region_extent_overflow.
    EXPECT_EQ(text(to_demand_error(RegionError::extent_overflow)), "region extent overflow");
    EXPECT_EQ(text(KernelError::cancelled), "operation execution was cancelled");
    EXPECT_EQ(text(KernelError::wrong_product), "operation execution requires another product");
    EXPECT_EQ(text(KernelError::contract_violation), "operation product violates its declared contract");
    EXPECT_EQ(text(KernelError::budget_insufficient), "operation execution budget is insufficient");
}

}  // namespace
}  // namespace quilvenor::core
