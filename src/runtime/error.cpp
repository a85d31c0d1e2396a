/*
 * Maps runtime error codes to fixed messages; the four carrying codes instead show the text of
 * their inner error.
 */
#include "runtime/error.hpp"

namespace quilvenor::runtime {

std::string_view EvaluationError::text() const noexcept {
    switch (code) {
        case EvaluationErrorCode::output_unavailable: return "named graph output is unavailable";
        case EvaluationErrorCode::operation_unavailable: return "compiled operation is unavailable";
        case EvaluationErrorCode::source_unavailable: return "source revision is unavailable";
        case EvaluationErrorCode::external_inputs_unavailable:
            return "external graph inputs are unavailable in this runtime slice";
        case EvaluationErrorCode::exposed_parameters_unavailable:
            return "exposed graph parameters are unavailable in this runtime slice";
        case EvaluationErrorCode::incompatible_demands: return "node received incompatible downstream demands";
        case EvaluationErrorCode::outside_source_bounds: return "requested region is outside source bounds";
        case EvaluationErrorCode::region_arithmetic:
        case EvaluationErrorCode::demand:
        case EvaluationErrorCode::estimate:
        case EvaluationErrorCode::kernel:
            // The visitor returns an empty view when the variant holds monostate, which a carrying
            // code gets only when it is built through the public one-argument constructor;
            // otherwise it uses the core text of the held error.
            return std::visit(
                [](auto e) -> std::string_view {
                    if constexpr (std::is_same_v<decltype(e), std::monostate>) {
                        return {};
                    } else {
                        return core::text(e);
                    }
                },
                inner);
        case EvaluationErrorCode::memory_limit: return "evaluation exceeds its caller-owned memory limit";
        case EvaluationErrorCode::product_layout: return "runtime raster product layout is invalid";
        case EvaluationErrorCode::cancelled: return "evaluation was cancelled";
    }
    // Reached only for a code value outside the enumerators, which then reads as empty text.
    return {};
}

std::string_view RegistryError::text() const noexcept {
    // Every code other than descriptor reads as a duplicate registration.
    if (code == RegistryErrorCode::descriptor) return core::text(descriptor);
    return "operation is already registered";
}

}  // namespace quilvenor::runtime
