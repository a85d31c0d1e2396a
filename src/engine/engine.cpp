/*
 * Assembles the engine. make builds the eight operations in a fixed order into one operation set,
 * stops at the first failure, and gives the set to the engine. Source intake wraps the caller's
 * bytes in a store buffer, builds a typed product and inserts it into the raster or coverage
 * store, which returns the revision identity. compile, requirements and evaluate forward to the
 * graph and runtime layers with the registry, capabilities and stores. They wrap failures in
 * EngineError, except requirements, which returns its own error.
 */
#include "engine/engine.hpp"

#include "raster/affine_bilinear.hpp"
#include "raster/affine_nearest.hpp"
#include "raster/coverage_affine.hpp"
#include "raster/coverage_source.hpp"
#include "raster/identity.hpp"
#include "raster/lanczos3.hpp"
#include "raster/lanczos3_view.hpp"
#include "raster/raster_source.hpp"

namespace quilvenor::engine {
namespace {

// Constructs one operation and registers it, as an operation only or also as
// a kernel according to what it implements.
template <class Op>
std::expected<void, EngineError> build_and_register(runtime::OperationSet& set) {
    auto operation = Op::make();
    // Construction failures and registration failures are each wrapped in EngineError from the
    // underlying error.
    if (!operation) return std::unexpected(EngineError{operation.error()});
    std::expected<void, runtime::RegistryError> registered;
    // Chosen at compile time: types deriving from core::OperationKernel go to register_kernel, and
    // all others go to register_operation.
    if constexpr (std::is_base_of_v<core::OperationKernel, Op>) {
        registered = set.register_kernel(std::move(*operation));
    } else {
        registered = set.register_operation(std::move(*operation));
    }
    if (!registered) return std::unexpected(EngineError{registered.error()});
    return {};
}

template <class... Ops>
std::expected<void, EngineError> build_all(runtime::OperationSet& set) {
    // Starts as success, so an empty operation list would return success.
    std::expected<void, EngineError> result;
    // Left to right, stopping at the first failure.
    (void)((result = build_and_register<Ops>(set)) && ...);
    // Holds the outcome of the last build attempted: the first failure when && short-circuits,
    // otherwise the final success.
    return result;
}

}  // namespace

std::expected<Engine, EngineError> Engine::make() {
    runtime::OperationSet set;
    // This order sets the registration order and decides which failure is reported first.
    auto built = build_all<raster::RasterSourceOperation, raster::CoverageSourceOperation, raster::IdentityOperation,
                           raster::Lanczos3Operation, raster::Lanczos3ViewOperation, raster::AffineBilinearOperation,
                           raster::AffineNearestOperation, raster::CoverageAffineOperation>(set);
    if (!built) return std::unexpected(built.error());
    return Engine(std::move(set));
}

std::expected<store::RasterRevisionId, EngineError> Engine::add_rgba8(std::vector<std::uint8_t> tight_rows,
                                                                      std::uint64_t width, std::uint64_t height) {
    // The vector is moved into a ByteBuffer and passed to the buffer overload, so both entry
    // points share one validation and insertion path.
    return add_rgba8_buffer(store::ByteBuffer(std::move(tight_rows)), width, height);
}

std::expected<store::CoverageRevisionId, EngineError> Engine::add_coverage8(std::vector<std::uint8_t> tight_rows,
                                                                            std::uint64_t width, std::uint64_t height) {
    return add_coverage8_buffer(store::ByteBuffer(std::move(tight_rows)), width, height);
}

std::expected<store::RasterRevisionId, EngineError> Engine::add_rgba8_buffer(store::ByteBuffer tight_rows,
                                                                      std::uint64_t width, std::uint64_t height) {
    auto product = store::RasterProduct::from_buffer(std::move(tight_rows), width, height,
                                                     core::RasterFormat::rgba8_premultiplied_encoded);
    if (!product) return std::unexpected(EngineError{product.error()});
    // Insertion can fail after the product was built, and that error is wrapped separately from
    // the product error above.
    auto id = raster_sources_.insert(std::move(*product));
    if (!id) return std::unexpected(EngineError{id.error()});
    return *id;
}

std::expected<store::CoverageRevisionId, EngineError> Engine::add_coverage8_buffer(store::ByteBuffer tight_rows,
                                                                            std::uint64_t width, std::uint64_t height) {
    auto product =
        store::CoverageProduct::from_buffer(std::move(tight_rows), width, height, core::CoverageFormat::coverage8);
    if (!product) return std::unexpected(EngineError{product.error()});
    auto id = coverage_sources_.insert(std::move(*product));
    if (!id) return std::unexpected(EngineError{id.error()});
    return *id;
}

std::expected<graph::CompiledPlan, EngineError> Engine::compile(const graph::GraphDefinition& graph) const {
    // Checked against this engine's registry and capability set; on failure the error is moved
    // into EngineError.
    auto plan = graph::compilation::compile(graph, registry_, capabilities_);
    if (!plan) return std::unexpected(EngineError{std::move(plan.error())});
    return std::move(*plan);
}

std::expected<runtime::EvaluationRequirements, runtime::EvaluationError> Engine::requirements(
    const graph::CompiledPlan& plan, std::string_view output_name, const core::IntRect& region,
    core::QualityTier quality) const {
    // Returns runtime::EvaluationError directly, without the EngineError wrapping that compile and
    // evaluate apply.
    return runtime::requirements::evaluation_requirements(plan, output_name, region, quality, registry_);
}

std::expected<runtime::EvaluationResult, EngineError> Engine::evaluate(const graph::CompiledPlan& plan,
                                                                       std::string_view output_name,
                                                                       const core::IntRect& region,
                                                                       core::QualityTier quality,
                                                                       const core::ExecutionBudget& budget) const {
    // The call receives this engine's registry and both source stores, together with the caller's
    // plan, region, quality and budget.
    auto result = runtime::evaluation::evaluate(registry_, raster_sources_, coverage_sources_, plan, output_name,
                                                region, quality, budget);
    if (!result) return std::unexpected(EngineError{result.error()});
    return std::move(*result);
}

}  // namespace quilvenor::engine
