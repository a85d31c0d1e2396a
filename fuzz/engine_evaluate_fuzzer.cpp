// Compiling and evaluating graphs decoded from fuzz input over small retained
// sources, with arbitrary parameters, regions and budgets. Every failure
// carries one of the engine's own texts; a success publishes exactly the
// requested region, within the budget, with the peak its requirements
// predicted, and again the same when evaluated a second time; the memory
// actually taken stays within the requirements plus a small fixed overhead.
// Each graph also goes through its canonical text and back unchanged.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/allocation_probe.hpp"
#include "engine/engine.hpp"
#include "fuzz_check.hpp"
#include "fuzz_values.hpp"
#include "graph/builder.hpp"
#include "graph/serialization.hpp"

namespace {

using namespace quilvenor;

// Bookkeeping beside the products and scratch that requirements count: the
// demand plan, keys, records, resolved parameters and views.
constexpr std::uint64_t fixed_overhead = std::uint64_t{64} << 10;
// No budget above this is ever given, so that nothing the engine is allowed
// to take can exhaust the fuzzer's memory.
constexpr std::uint64_t budget_cap = std::uint64_t{64} << 20;

// The exact texts that `requirements` and a failing `evaluate` may carry. Matching is by
// whole-string equality, so any reworded or extra engine text aborts the run as a finding.
constexpr std::string_view evaluation_texts[] = {
    "named graph output is unavailable",
    "compiled operation is unavailable",
    "source revision is unavailable",
    "external graph inputs are unavailable in this runtime slice",
    "exposed graph parameters are unavailable in this runtime slice",
    "node received incompatible downstream demands",
    "requested region is outside source bounds",
    "region coordinate overflow",
    "region extent overflow",
    "operation parameters are invalid",
    "requested output region is outside the operation domain",
    "memory estimate overflow",
    "operation does not support the requested product",
    "evaluation exceeds its caller-owned memory limit",
    "runtime raster product layout is invalid",
    "operation execution requires another product",
    "operation product violates its declared contract",
    "operation execution budget is insufficient",
    "evaluation was cancelled",
};

// Linear search for an exact match; prefixes and substrings do not count.
bool is_evaluation_text(std::string_view text) {
    return std::find(std::begin(evaluation_texts), std::end(evaluation_texts), text) != std::end(evaluation_texts);
}

// A retained source as added to the engine: the revision identifier it was given, with the width
// and height it was added with.
struct Source {
    core::ContentId revision;
    std::uint64_t width;
    std::uint64_t height;
};

// One engine shared by every input, the sources added to it, and pointers taken from its registry.
// The pointers are only used while this engine lives, which for the static `world()` is the whole
// process.
struct World {
    engine::Engine engine;
    std::vector<Source> rasters;
    std::vector<Source> coverages;
    std::vector<const core::Operation*> operations;
};

// Builds `pixels * 4` RGBA bytes, drawing each colour channel modulo `alpha + 1` so that it never
// exceeds alpha. For example, alpha 0 forces all three channels to 0, and alpha 200 allows 0..200.
// This matches the premultiplied check made on rgba8 results.
std::vector<std::uint8_t> premultiplied(std::uint64_t pixels, std::mt19937& rng) {
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::uint64_t p = 0; p < pixels; ++p) {
        const auto alpha = static_cast<std::uint8_t>(rng());
        for (int c = 0; c < 3; ++c) out[4 * p + c] = static_cast<std::uint8_t>(rng() % (alpha + 1u));
        out[4 * p + 3] = alpha;
    }
    return out;
}

// Any failure to create the engine or add a source aborts. The fixed seed 7 makes the sources
// identical in every process, so a finding reproduces from its input bytes alone.
World make_world() {
    auto engine = engine::Engine::make();
    QUILVENOR_FUZZ_CHECK(engine.has_value());
    World world{std::move(*engine), {}, {}, {}};
    std::mt19937 rng(7);
    // The sizes with a zero width or height add sources with empty pixel buffers, so empty sources
    // are covered too.
    const std::pair<std::uint64_t, std::uint64_t> raster_sizes[] = {{1, 1}, {3, 2}, {8, 8}, {17, 5}, {0, 4}, {4, 0}};
    for (const auto& [w, h] : raster_sizes) {
        const auto id = world.engine.add_rgba8(premultiplied(w * h, rng), w, h);
        QUILVENOR_FUZZ_CHECK(id.has_value());
        world.rasters.push_back({id->content_id(), w, h});
    }
    const std::pair<std::uint64_t, std::uint64_t> coverage_sizes[] = {{1, 1}, {5, 3}, {8, 8}, {0, 2}};
    for (const auto& [w, h] : coverage_sizes) {
        std::vector<std::uint8_t> samples(w * h);
        for (auto& s : samples) s = static_cast<std::uint8_t>(rng());
        const auto id = world.engine.add_coverage8(std::move(samples), w, h);
        QUILVENOR_FUZZ_CHECK(id.has_value());
        world.coverages.push_back({id->content_id(), w, h});
    }
    // Keeps the registry's iteration order; the indices drawn in `decode_graph` refer into this
    // list.
    for (const auto& [identity, operation] : world.engine.registry().operations()) {
        world.operations.push_back(operation.get());
    }
    return world;
}

// Built once on first use and kept for all later inputs, so caches inside the engine persist from
// one input to the next.
World& world() {
    static World w = make_world();
    return w;
}

// Only three draws are listed, so values 3 and 4 both take the default branch. The unrestricted
// double, including infinities and NaN, is therefore the most frequent kind. Case 2 yields
// quarters in [-10, 10], and the picks include negative zero, huge magnitudes and the smallest
// subnormal.
double interesting_scalar(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            constexpr double picks[] = {0.0, 0.5, 1.0, -1.0, 2.0, 0.25, 1e-3, 3.0, -0.0, 1e300, -1e300, 5e-324};
            return picks[in.ConsumeIntegralInRange<std::size_t>(0, std::size(picks) - 1)];
        }
        case 1: return in.ConsumeFloatingPointInRange<double>(-64.0, 64.0);
        case 2: return static_cast<double>(in.ConsumeIntegralInRange<int>(-40, 40)) / 4.0;
        default: return in.ConsumeFloatingPoint<double>();
    }
}

// Returns nothing when a value factory refuses the drawn value, in which case the caller leaves
// the parameter unset.
std::optional<core::ParameterValue> parameter_value(FuzzedDataProvider& in, const core::ParameterDescriptor& p) {
    // Now and then a value of another type, which validation refuses.
    auto type = p.type;
    // The random type may differ from the descriptor's type, producing a value of the wrong type
    // for that parameter.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
        type = static_cast<core::ParameterType>(in.ConsumeIntegralInRange<int>(0, 4));
    }
    switch (type) {
        case core::ParameterType::boolean: return core::ParameterValue::boolean(in.ConsumeBool());
        case core::ParameterType::integer: {
            std::int64_t v = fuzz::interesting_i64(in, 48);
            // When the descriptor has an integer range, half the time the value is placed at its
            // edges. It is drawn either from minimum up to `min(maximum, minimum + 64)`, or set to
            // maximum or maximum − 1. For range [0, 10] this gives 0..10, or 10 or 9.
            if (p.range && p.range->as_integer() && in.ConsumeBool()) {
                const auto& r = *p.range->as_integer();
                v = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(r.minimum, std::min(r.maximum, r.minimum + 64))
                                     : r.maximum - in.ConsumeIntegralInRange<std::int64_t>(0, 1);
            }
            return core::ParameterValue::integer(v);
        }
        case core::ParameterType::scalar: {
            // The scalar factory may refuse the drawn number, and then the parameter is left
            // unset.
            const auto v = core::ParameterValue::scalar(interesting_scalar(in));
            return v ? std::optional(*v) : std::nullopt;
        }
        case core::ParameterType::text: {
            // Texts come from Python strings, so they are always UTF-8.
            constexpr std::string_view pieces[] = {"a", "Z", "\"", "\\", "/", "\n", "\x01", "\x7f", "\xc3\xa9",
                                                   "\xe2\x82\xac", "\xf0\x9f\x98\x80", std::string_view("\0", 1)};
            // Up to six pieces: quote, backslash, control bytes, multibyte sequences and an
            // embedded NUL, all of which serialization must escape. Each piece is a whole
            // sequence, so any concatenation stays UTF-8.
            std::string text;
            for (auto n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
                text += pieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(pieces) - 1)];
            }
            return core::ParameterValue::text(std::move(text));
        }
        case core::ParameterType::enumeration: {
            // Seven times in eight a listed choice, whose factory result is dereferenced
            // unchecked. Otherwise the unlisted name "bogus" is used, or nothing if the factory
            // refuses it.
            if (!p.choices.empty() && in.ConsumeIntegralInRange<int>(0, 7) != 0) {
                const auto& choice = p.choices[in.ConsumeIntegralInRange<std::size_t>(0, p.choices.size() - 1)];
                return *core::ParameterValue::enumeration(choice);
            }
            const auto v = core::ParameterValue::enumeration("bogus");
            return v ? std::optional(*v) : std::nullopt;
        }
    }
    // Reached when the type matches none of the cases, so the parameter stays unset.
    return std::nullopt;
}

// Dereferences unchecked, so it is only called with identifiers 1..6, which the loop bounds
// ensure.
graph::NodeId nid(std::uint64_t v) { return *graph::NodeId::make(v); }

// A graph of up to six nodes, each over earlier nodes; identifiers, ports,
// operations and values are mostly sound and sometimes not.
std::optional<graph::GraphDefinition> decode_graph(FuzzedDataProvider& in, const World& w) {
    // Nodes are numbered 1..node_count in order, and inputs only come from lower numbers, so every
    // decoded graph is acyclic.
    graph::GraphBuilder builder(1, 1);
    const auto node_count = in.ConsumeIntegralInRange<std::uint64_t>(1, 6);
    const auto result_port = *core::PortId::make("result");
    for (std::uint64_t id = 1; id <= node_count; ++id) {
        // The range includes one past the end. That pick yields a node with no operation and the
        // fixed "absent" identity; it gets no ports or parameters.
        const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, w.operations.size());
        const core::Operation* operation = pick < w.operations.size() ? w.operations[pick] : nullptr;
        const auto identity = operation != nullptr ? operation->descriptor().identity
                                                   : *core::OperationIdentity::make("quilvenor.core.absent", 1);
        (void)builder.add_node(nid(id), identity);

        const bool source = operation != nullptr && operation->descriptor().is_source;
        // Source operations get a revision fifteen times in sixteen; other nodes get one only once
        // in sixteen. All builder results are ignored, so refused steps just leave the graph
        // incomplete.
        if (source ? in.ConsumeIntegralInRange<int>(0, 15) != 0 : in.ConsumeIntegralInRange<int>(0, 15) == 0) {
            const auto& list = in.ConsumeBool() ? w.rasters : w.coverages;
            core::ContentId revision;
            // Once in sixteen the revision stays default-constructed. Both lists are non-empty, so
            // the index range is valid.
            if (in.ConsumeIntegralInRange<int>(0, 15) != 0) revision = list[in.ConsumeIntegralInRange<std::size_t>(0, list.size() - 1)].revision;
            (void)builder.set_source_revision(nid(id), revision);
        }
        if (operation == nullptr) continue;
        for (const auto& port : operation->descriptor().ports) {
            // Only input ports are connected, never on node 1, and each is skipped once in
            // sixteen. The source is always the `result` port of an earlier node, whatever that
            // node's operation declares.
            if (port.is_output || id == 1 || in.ConsumeIntegralInRange<int>(0, 15) == 0) continue;
            const auto from = in.ConsumeIntegralInRange<std::uint64_t>(1, id - 1);
            (void)builder.connect({nid(from), result_port}, nid(id), port.id);
        }
        for (const auto& parameter : operation->descriptor().parameters) {
            // One parameter in eight is left unbound.
            if (in.ConsumeIntegralInRange<int>(0, 7) == 0) continue;
            auto value = parameter_value(in, parameter);
            if (!value) continue;
            (void)builder.set_parameter(nid(id), parameter.id, graph::ParameterBinding::constant(std::move(*value)));
        }
    }
    // Half the time the last node, otherwise any node, so intermediate nodes are exported too.
    const auto output_node = in.ConsumeBool() ? node_count : in.ConsumeIntegralInRange<std::uint64_t>(1, node_count);
    (void)builder.add_output(*graph::GraphName::make("out"), {nid(output_node), result_port});
    // A refused build ends the run without any checks.
    return builder.build();
}

// Draws a budget around the requirement `needed`, or around the cap when the requirement is
// unknown. It is exactly the need, one byte short (floored at 0), the need plus up to 4096, or an
// arbitrary figure, and is always clamped to `budget_cap`. For a need of 1000 this gives 1000, 999
// or 1000..5096. A need above the cap comes out short.
std::uint64_t budget_figure(FuzzedDataProvider& in, std::optional<std::uint64_t> needed) {
    std::uint64_t v = 0;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: v = needed.value_or(budget_cap); break;
        case 1: v = needed ? *needed - std::min<std::uint64_t>(*needed, 1) : 0; break;
        case 2: v = needed ? *needed + in.ConsumeIntegralInRange<std::uint64_t>(0, 4096) : budget_cap; break;
        default: v = fuzz::interesting_u64(in, 1 << 20); break;
    }
    return std::min(v, budget_cap);
}

}  // namespace

// Order per input: decode, round-trip, compile, choose a region and output, requirements, budgets,
// then one evaluation under the probes. A success is checked against the region and requirements,
// then evaluated a second time when small.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    FuzzedDataProvider in(data, size);
    const auto definition = decode_graph(in, w);
    if (!definition) return 0;
    // Whatever the builder makes travels as canonical text unchanged.
    const auto text = graph::serialization::serialize_graph(*definition);
    QUILVENOR_FUZZ_CHECK(text.has_value());
    const auto back = graph::serialization::deserialize_graph(*text);
    QUILVENOR_FUZZ_CHECK(back.has_value() && *back == *definition);
    const auto plan = w.engine.compile(*definition);
    // Compile may only fail with one of these three texts.
    if (!plan) {
        const auto text = plan.error().text();
        QUILVENOR_FUZZ_CHECK(text == "graph failed validation" || text == "diagnostic code is not canonical" ||
                             text == "diagnostic message must not be empty");
        return 0;
    }

    // Seven times in eight the region lies near the sources, which are at most 17 wide. Otherwise
    // the coordinates and extents are extreme, to reach the overflow texts.
    const bool small = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    const std::int64_t x = small ? in.ConsumeIntegralInRange<std::int64_t>(-12, 24) : fuzz::interesting_i64(in);
    const std::int64_t y = small ? in.ConsumeIntegralInRange<std::int64_t>(-12, 24) : fuzz::interesting_i64(in);
    const std::uint64_t width = small ? in.ConsumeIntegralInRange<std::uint64_t>(0, 48) : fuzz::interesting_u64(in);
    const std::uint64_t height = small ? in.ConsumeIntegralInRange<std::uint64_t>(0, 48) : fuzz::interesting_u64(in);
    const auto region = core::IntRect::make(x, y, width, height);
    // Rectangles that `IntRect::make` refuses end the run.
    if (!region) return 0;
    // Once in 32 the requested output name is one the graph never defines.
    const std::string_view output = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? "other" : "out";

    const auto needs = w.engine.requirements(*plan, output, *region);
    // A failed `requirements` call must use an engine text. The run continues with unknown needs,
    // so budgets are drawn without them.
    if (!needs) QUILVENOR_FUZZ_CHECK(is_evaluation_text(needs.error().text()));

    core::ExecutionBudget budget;
    budget.memory_bytes = budget_figure(in, needs ? std::optional(needs->memory_bytes) : std::nullopt);
    budget.scratch_bytes = budget_figure(in, needs ? std::optional(needs->scratch_bytes) : std::nullopt);
    // Cancelling before evaluation starts means a cancelled run may only end in the cancellation
    // error, checked below.
    const bool cancelled = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    if (cancelled) budget.cancellation->cancel();
    // Only when the requirements are known and both limits meet them; then a budget error is a
    // finding.
    const bool enough = needs && budget.memory_bytes >= needs->memory_bytes && budget.scratch_bytes >= needs->scratch_bytes;

    // The result lives outside the probe scope so it survives the probes; only the `evaluate` call
    // runs while they measure.
    std::optional<std::expected<runtime::EvaluationResult, engine::EngineError>> result;
    std::size_t peak = 0;
    std::size_t largest = 0;
    {
        const testing::PeakAllocation peak_probe;
        const testing::LargestAllocation largest_probe;
        result.emplace(w.engine.evaluate(*plan, output, *region, core::standard_quality, budget));
        peak = peak_probe.bytes();
        largest = largest_probe.bytes();
    }
    // Products and scratch are the only large allocations, and the budget
    // bounds both.
    QUILVENOR_FUZZ_CHECK(largest <= budget.memory_bytes + fixed_overhead);

    // Every failure must carry an evaluation error with an engine text. Cancellation must win over
    // every other error, and an adequate budget rules out both budget texts.
    if (!*result) {
        const auto text = result->error().text();
        QUILVENOR_FUZZ_CHECK(result->error().evaluation() != nullptr);
        QUILVENOR_FUZZ_CHECK(is_evaluation_text(text));
        if (cancelled) QUILVENOR_FUZZ_CHECK(text == "evaluation was cancelled");
        if (enough) {
            QUILVENOR_FUZZ_CHECK(text != "evaluation exceeds its caller-owned memory limit");
            QUILVENOR_FUZZ_CHECK(text != "operation execution budget is insufficient");
        }
        return 0;
    }
    // A success despite cancellation is a finding.
    QUILVENOR_FUZZ_CHECK(!cancelled);
    const auto& published = **result;
    const auto& product = published.product;
    // The product must match the requested region exactly, with no padding: `byte_length` equals
    // width × height × bytes per sample.
    QUILVENOR_FUZZ_CHECK(product.width() == width && product.height() == height);
    QUILVENOR_FUZZ_CHECK(product.byte_length() == width * height * product.format().bytes_per_sample());
    QUILVENOR_FUZZ_CHECK(published.product_key.has_value());
    QUILVENOR_FUZZ_CHECK(published.graph_content_id == definition->content_id());
    QUILVENOR_FUZZ_CHECK(published.report.peak_memory_bytes <= budget.memory_bytes);
    QUILVENOR_FUZZ_CHECK(published.report.evaluated_nodes == published.records.size());
    // With known requirements, the reported peak must equal the predicted memory exactly, and the
    // allocation peak must stay within it plus the fixed overhead.
    if (needs) {
        QUILVENOR_FUZZ_CHECK(published.report.peak_memory_bytes == needs->memory_bytes);
        QUILVENOR_FUZZ_CHECK(needs->scratch_bytes <= budget.scratch_bytes);
        QUILVENOR_FUZZ_CHECK(peak <= needs->memory_bytes + fixed_overhead);
    }
    // Premultiplied results: no colour byte above alpha.
    if (product.format() == core::rgba8_format) {
        const auto bytes = product.bytes();
        for (std::size_t p = 0; p + 3 < bytes.size(); p += 4) {
            QUILVENOR_FUZZ_CHECK(bytes[p] <= bytes[p + 3] && bytes[p + 1] <= bytes[p + 3] && bytes[p + 2] <= bytes[p + 3]);
        }
    }
    // A second evaluation (now with warm coefficient caches) publishes the same.
    if (product.byte_length() <= (std::uint64_t{1} << 16)) {
        const auto again = w.engine.evaluate(*plan, output, *region, core::standard_quality, budget);
        QUILVENOR_FUZZ_CHECK(again.has_value());
        QUILVENOR_FUZZ_CHECK(again->product_key == published.product_key);
        QUILVENOR_FUZZ_CHECK(std::ranges::equal(again->product.bytes(), product.bytes()));
        QUILVENOR_FUZZ_CHECK(again->report.peak_memory_bytes == published.report.peak_memory_bytes);
    }
    return 0;
}
