#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "graph/compilation.hpp"
#include "raster/definition_error.hpp"
#include "runtime/error.hpp"
#include "store/coverage_product.hpp"
#include "store/raster_product.hpp"
#include "store/source_store.hpp"

namespace quilvenor::engine {

// A failure of one of the engine's own operations. The variant index is the
// error's code: 0 operation definition and 1 registry (construction), 2 raster
// product, 3 coverage product and 4 store (source intake), 5 validation
// (compilation), 6 evaluation. Each shows the carried error's text unchanged;
// a validation failure keeps its diagnostics for native callers.
struct EngineError {
    using Inner = std::variant<raster::OperationDefinitionError, runtime::RegistryError, store::RasterProductError,
                               store::CoverageProductError, store::StoreError, graph::ValidationFailure,
                               runtime::EvaluationError>;

    Inner error;

    [[nodiscard]] std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(error.index()); }
    [[nodiscard]] std::string_view text() const noexcept;

    // The evaluation error carried, if any.
    [[nodiscard]] const runtime::EvaluationError* evaluation() const noexcept {
        return std::get_if<runtime::EvaluationError>(&error);
    }
    [[nodiscard]] const graph::ValidationFailure* validation() const noexcept {
        return std::get_if<graph::ValidationFailure>(&error);
    }

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

[[nodiscard]] inline std::string_view text(const EngineError& e) noexcept { return e.text(); }

}  // namespace quilvenor::engine
