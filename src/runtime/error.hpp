#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/descriptor.hpp"
#include "core/error.hpp"

namespace quilvenor::runtime {

enum class EvaluationErrorCode : std::uint8_t {
    output_unavailable = 0,
    operation_unavailable = 1,
    source_unavailable = 2,
    external_inputs_unavailable = 3,
    exposed_parameters_unavailable = 4,
    incompatible_demands = 5,
    outside_source_bounds = 6,
    region_arithmetic = 7,
    demand = 8,
    estimate = 9,
    memory_limit = 10,
    product_layout = 11,
    kernel = 12,
    cancelled = 13,
};

// A failure of demand planning, requirement planning or evaluation. The four
// carrying codes (region arithmetic, demand, estimate, kernel) hold the inner
// error and show its text.
struct EvaluationError {
    using Inner =
        std::variant<std::monostate, core::RegionError, core::DemandError, core::EstimateError, core::KernelError>;

    EvaluationErrorCode code;
    Inner inner;

    // One of the codes that carry nothing.
    constexpr EvaluationError(EvaluationErrorCode c) noexcept : code(c), inner() {}

    [[nodiscard]] static constexpr EvaluationError region(core::RegionError e) noexcept {
        return {EvaluationErrorCode::region_arithmetic, e};
    }
    [[nodiscard]] static constexpr EvaluationError demand(core::DemandError e) noexcept {
        return {EvaluationErrorCode::demand, e};
    }
    [[nodiscard]] static constexpr EvaluationError estimate(core::EstimateError e) noexcept {
        return {EvaluationErrorCode::estimate, e};
    }
    // A kernel's own cancellation is reported as the evaluation's.
    [[nodiscard]] static constexpr EvaluationError kernel(core::KernelError e) noexcept {
        if (e == core::KernelError::cancelled) return EvaluationErrorCode::cancelled;
        return {EvaluationErrorCode::kernel, e};
    }
    [[nodiscard]] static constexpr EvaluationError estimate_overflow() noexcept {
        return estimate(core::EstimateError::overflow);
    }

    [[nodiscard]] std::string_view text() const noexcept;

    friend constexpr bool operator==(const EvaluationError&, const EvaluationError&) = default;

private:
    constexpr EvaluationError(EvaluationErrorCode c, Inner i) noexcept : code(c), inner(i) {}
};

[[nodiscard]] inline std::string_view text(const EvaluationError& e) noexcept { return e.text(); }

enum class RegistryErrorCode : std::uint8_t {
    descriptor = 0,
    already_registered = 1,
};

// A failed registration: the descriptor's validation error, or a second
// operation under one identity.
struct RegistryError {
    RegistryErrorCode code;
    core::DescriptorError descriptor{};

    [[nodiscard]] std::string_view text() const noexcept;

    friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

[[nodiscard]] inline std::string_view text(const RegistryError& e) noexcept { return e.text(); }

}  // namespace quilvenor::runtime
