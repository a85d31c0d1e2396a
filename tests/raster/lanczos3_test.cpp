/*
 * Tests the planning side of the two Lanczos3 operations: a plain resize, and a view whose source
 * centre and step are given explicitly. The tests cover descriptors, backward demand,
 * scratch-memory estimates, analysis and forward damage. Requests come from the builders in
 * lanczos3_test_support.hpp, which fix the product to rgba8 and the quality to standard. Per axis
 * the expected values follow a support radius of 3 × max(step, 1) and a tap count of twice that
 * plus 2. Forward damage is compared against a brute-force scan over every output index of each
 * axis.
 */
#include "raster/lanczos3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lanczos3_test_support.hpp"
#include "raster/lanczos3_view.hpp"

namespace {

using namespace quilvenor;
using core::DemandError;
using core::EstimateError;
using core::IntRect;
using lanczos3_test::Parameters;
using lanczos3_test::request;
using lanczos3_test::resize;
using lanczos3_test::view;
using raster::Lanczos3Operation;
using raster::Lanczos3ViewOperation;

// Keeps descriptor order, so the vector comparisons below also check the order in which parameters
// are declared.
std::vector<std::string> parameter_names(const core::OperationDescriptor& d) {
    std::vector<std::string> out;
    for (const auto& p : d.parameters) out.push_back(p.id.str());
    return out;
}

TEST(Lanczos3Descriptors, BothOperationsDescribeThemselves) {
    const auto resize_op = Lanczos3Operation::make();
    const auto view_op = Lanczos3ViewOperation::make();
    ASSERT_TRUE(resize_op.has_value());
    ASSERT_TRUE(view_op.has_value());
    // Both owning pointers are reduced to the common base so one loop body checks the properties
    // the two descriptors share.
    for (const core::Operation* op : {static_cast<const core::Operation*>(resize_op->get()),
                                      static_cast<const core::Operation*>(view_op->get())}) {
        const core::OperationDescriptor& d = op->descriptor();
        EXPECT_TRUE(d.validate().has_value());
        EXPECT_EQ(d.identity.version(), 1u);
        EXPECT_EQ(d.category, core::OperationCategory::resampling);
        EXPECT_FALSE(d.is_source);
        ASSERT_EQ(d.ports.size(), 2u);
        EXPECT_EQ(d.ports[0].id.str(), "source");
        EXPECT_FALSE(d.ports[0].is_output);
        EXPECT_EQ(d.ports[1].id.str(), "result");
        EXPECT_EQ(d.computation.first_limit, 2147483647u);
        EXPECT_EQ(d.computation.computation_class, core::ComputationClass::resampling);
        const core::ParameterDescriptor* edge = d.find_parameter("edge_mode");
        ASSERT_NE(edge, nullptr);
        // The order of the choices is part of what is checked; "mirror" is absent, and
        // SlotFailures relies on that.
        EXPECT_EQ(edge->choices, (std::vector<std::string>{"clamp", "transparent", "reflect", "wrap"}));
        EXPECT_EQ(*edge->default_value.as_enum(), "clamp");
        const core::ParameterDescriptor* space = d.find_parameter("working_space");
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(*space->default_value.as_enum(), "srgb_linear");
        EXPECT_EQ(op->cancellation(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
        EXPECT_EQ(op->conformance(), (std::set<core::ConformanceFeature>{0, 1, 2, 3, 4, 5}));
        EXPECT_TRUE(op->quality(1));
        EXPECT_FALSE(op->quality(2));
        EXPECT_NE(op->kernel(), nullptr);
    }
    const core::OperationDescriptor& r = (*resize_op)->descriptor();
    const core::OperationDescriptor& v = (*view_op)->descriptor();
    EXPECT_EQ(r.identity.id(), "quilvenor.resample.lanczos3");
    EXPECT_EQ(v.identity.id(), "quilvenor.resample.lanczos3-view");
    EXPECT_EQ(r.authoring.summary, "Scale-aware Lanczos3 resize");
    EXPECT_EQ(v.authoring.summary, "Phase-stable Lanczos3 sampled view");
    EXPECT_EQ(parameter_names(r), (std::vector<std::string>{"source_width", "source_height", "destination_width",
                                                            "destination_height", "edge_mode", "working_space"}));
    EXPECT_EQ(parameter_names(v),
              (std::vector<std::string>{"source_width", "source_height", "destination_width", "destination_height",
                                        "source_center_x", "source_center_y", "source_step_x", "source_step_y",
                                        "edge_mode", "working_space"}));
    const core::ParameterDescriptor* step = v.find_parameter("source_step_x");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->unit, core::Unit::pixels);
    ASSERT_TRUE(step->range.has_value());
    // The step range runs from the smallest positive normal double to the largest finite double,
    // so zero, negatives and infinities are outside it, while the centre parameters carry no range
    // at all.
    EXPECT_EQ(*step->range->as_scalar(), (core::ScalarRange{2.2250738585072014e-308, 1.7976931348623157e+308}));
    EXPECT_FALSE(v.find_parameter("source_center_y")->range.has_value());
    // Each operation owns its own coefficient cache.
    EXPECT_NE(&(*resize_op)->implementation().cache(), &(*view_op)->implementation().cache());
}

// Resizing 4×1 to 2×1 means a step of 2 in x and 1 in y, so the support is 3 × 2 = 6 in x and 3 in
// y, and the demand is the whole 4-pixel source row, no wider than the source.
TEST(Lanczos3Planning, HalvingExample) {
    const auto op = *Lanczos3Operation::make();
    const auto req = request(*IntRect::make(0, 0, 2, 1), resize(4, 1, 2, 1));
    const auto demand = op->backward_demand(req);
    ASSERT_TRUE(demand.has_value());
    ASSERT_EQ(demand->size(), 1u);
    EXPECT_EQ((*demand)[0].port.str(), "source");
    EXPECT_EQ((*demand)[0].region, *IntRect::make(0, 0, 4, 1));
    // (2 * 14 * 24 + 2 * 32) + (1 * 8 * 24 + 1 * 32) + 32 * (4 + 2 * 8)
    EXPECT_EQ(op->memory(req), (core::MemoryEstimate{8, 1600, 0, 0}));

    // The tap counts are 2 × 6 + 2 = 14 in x and 2 × 3 + 2 = 8 in y, and the estimate's three
    // terms are 736 + 224 + 640 = 1600 bytes; analyze must report the same estimate.
    const core::OperationAnalysis a = op->analyze(req);
    EXPECT_EQ(a.memory, (core::MemoryEstimate{8, 1600, 0, 0}));
    EXPECT_EQ(a.support_x, 6u);
    EXPECT_EQ(a.support_y, 3u);
    EXPECT_EQ(a.source_samples, 4u);
    EXPECT_EQ(a.output_samples, 2u);
    EXPECT_EQ(a.work_samples, 32u);
    EXPECT_EQ(a.computation_class, core::ComputationClass::resampling);
    EXPECT_TRUE(a.supported);
    // Tier 2 is rejected by quality() in the descriptor test, so changing only the tier turns
    // supported off while the geometry stays valid.
    auto other_tier = req;
    other_tier.quality = 2;
    EXPECT_FALSE(op->analyze(other_tier).supported);
}

// Each block feeds one kind of bad input and checks which error each planning slot reports for it.
TEST(Lanczos3Planning, SlotFailures) {
    const auto op = *Lanczos3Operation::make();
    const auto view_op = *Lanczos3ViewOperation::make();
    // A 2-wide region starting at x = 1 ends at x = 3, past the 2-pixel destination, so demand
    // reports outside_domain while memory reports invalid parameters for the same request.
    const auto past = request(*IntRect::make(1, 0, 2, 1), resize(4, 1, 2, 1));
    EXPECT_EQ(op->backward_demand(past), std::unexpected(DemandError::outside_domain));
    EXPECT_EQ(op->memory(past), std::unexpected(EstimateError::invalid_parameters));
    // On failure analyze still counts the region's 2 output samples, but it zeroes the memory
    // estimate and the source samples.
    const core::OperationAnalysis a = op->analyze(past);
    EXPECT_EQ(a.memory, core::MemoryEstimate{});
    EXPECT_EQ(a.source_samples, 0u);
    EXPECT_EQ(a.output_samples, 2u);
    EXPECT_FALSE(a.supported);

    auto coverage = request(*IntRect::make(0, 0, 1, 1), resize(4, 1, 2, 1));
    // Only the product differs from the request helper's rgba8; neither coverage8 nor
    // premultiplied rgba16 is accepted.
    coverage.product = core::coverage8_spec;
    EXPECT_EQ(op->memory(coverage), std::unexpected(EstimateError::unsupported_product));
    auto rgba16 = coverage;
    rgba16.product = {core::ProductKind::raster,
                      core::ProductFormat::raster(core::RasterFormat::rgba16_premultiplied_linear)};
    EXPECT_EQ(op->memory(rgba16), std::unexpected(EstimateError::unsupported_product));

    // "mirror" is not an edge_mode choice, so demand rejects the parameters.
    Parameters bad_edge = resize(4, 1, 2, 1);
    bad_edge.edge("mirror");
    EXPECT_EQ(op->backward_demand(request(*IntRect::make(0, 0, 1, 1), bad_edge)),
              std::unexpected(DemandError::invalid_parameters));
    // The resize operation does not read view parameters, and the view needs them.
    EXPECT_EQ(view_op->backward_demand(request(*IntRect::make(0, 0, 1, 1), resize(4, 1, 2, 1))),
              std::unexpected(DemandError::invalid_parameters));
    // A step so large that the tap bound leaves 64 bits overflows the estimate.
    const auto huge = request(*IntRect::make(0, 0, 1, 1), view(4, 4, 2, 2, 0.0, 0.0, 1e300, 1.0));
    EXPECT_EQ(view_op->memory(huge), std::unexpected(EstimateError::overflow));
    // The same huge step that overflows the estimate is reported by demand as invalid parameters,
    // not as overflow.
    EXPECT_EQ(view_op->backward_demand(huge), std::unexpected(DemandError::invalid_parameters));
}

// Each term of the scratch estimate, and their sum, overflows on its own.
TEST(Lanczos3Planning, EstimateOverflowsPerTerm) {
    // Each case is a 4×4 to 2×2 view at centre 0 and varies only the region size and the steps;
    // with these steps per axis k = 2 × 3 × step + 2.
    const auto op = *Lanczos3ViewOperation::make();
    struct Case {
        const char* what;
        std::uint64_t w, h;
        double sx, sy;
        std::expected<core::MemoryEstimate, EstimateError> expected;
    } const cases[] = {
        {"x table", 2, 1, 1e17, 1.0, std::unexpected(EstimateError::overflow)},
        {"y table", 1, 2, 1.0, 1e17, std::unexpected(EstimateError::overflow)},
        {"row cache", 1, 1, 1.0, 1e17, std::unexpected(EstimateError::overflow)},
        {"sum of the terms", 1, 1, 7e16, 7e16, std::unexpected(EstimateError::overflow)},
        // k = 180000000000000002 on both axes, a demand 4 pixels wide.
        {"just fits", 1, 1, 3e16, 3e16, core::MemoryEstimate{4, 14400000000000000352u, 0, 0}},
    };
    // For "just fits", k = 1.8e17 + 2 on both axes and the estimate equals 80 × k + 192; with
    // steps of 7e16 each table stays below 2^64 alone, but the total passes it.
    for (const Case& c : cases) {
        const auto req = request(*IntRect::make(0, 0, c.w, c.h), view(4, 4, 2, 2, 0.0, 0.0, c.sx, c.sy));
        EXPECT_EQ(op->memory(req), c.expected) << c.what;
    }
}

// Straight scan for the damaged output interval of one clamp or transparent axis.
std::pair<std::int64_t, std::int64_t> reference_damage(std::int64_t m, double origin, double step, std::int64_t d0,
                                                       std::int64_t d1) {
    // r = 3 × max(step, 1): when shrinking, the kernel widens with the step, and when enlarging it
    // stays at 3 source pixels.
    const double r = 3.0 / std::min(1.0 / step, 1.0);
    // Both bounds start at m, so an axis where no output is affected yields the empty interval [m,
    // m).
    std::int64_t lo = m, hi = m;
    // Because the scan runs downwards, lo and hi end at the smallest index that meets each test.
    for (std::int64_t i = m - 1; i >= 0; --i) {
        // c is output i's source position, and output i reads source pixels floor(c − r) + 1
        // through ceil(c + r) − 1.
        const double c = std::fma(double(i), step, origin);
        // lo is the first output whose last read pixel reaches d0, and hi is the first whose first
        // read pixel is at or past d1, giving [lo, hi). E.g. origin 0, step 1 and damage [5, 6):
        // output i reads i − 2 to i + 2, so lo = 3 and hi = 8.
        if (std::int64_t(std::ceil(c + r)) - 1 >= d0) lo = i;
        if (std::int64_t(std::floor(c - r)) + 1 >= d1) hi = i;
    }
    return {lo, hi};
}

TEST(Lanczos3Planning, ForwardDamage) {
    const auto op = *Lanczos3ViewOperation::make();
    const core::PortId source = *core::PortId::make("source");
    // With a fixed seed every run draws the same 300 cases.
    std::mt19937_64 rng(0xda3a9e);
    for (int trial = 0; trial < 300; ++trial) {
        const std::int64_t sw = 1 + rng() % 30, sh = 1 + rng() % 30, dw = 1 + rng() % 30, dh = 1 + rng() % 30;
        // Centres are eighths in [−25, 25) and steps are tenths in [0.1, 4.0]; damage may start up
        // to 5 pixels before the source or reach past it.
        const double cx = double(std::int64_t(rng() % 400) - 200) / 8.0;
        const double cy = double(std::int64_t(rng() % 400) - 200) / 8.0;
        const double sx = double(1 + rng() % 40) / 10.0, sy = double(1 + rng() % 40) / 10.0;
        const std::string edge = rng() % 2 ? "clamp" : "transparent";
        const IntRect damaged = *IntRect::make(std::int64_t(rng() % 40) - 5, std::int64_t(rng() % 40) - 5,
                                               1 + rng() % 10, 1 + rng() % 10);
        const core::DamageRequest req{source, damaged, view(sw, sh, dw, dh, cx, cy, sx, sy, edge).get()};
        const auto got = op->forward_damage(req);
        ASSERT_TRUE(got.has_value());
        // The reference works on the damage clipped to the source domain; when nothing of it lies
        // inside, the operation must return the empty rectangle.
        const IntRect d = IntRect::intersection(damaged, *IntRect::make(0, 0, sw, sh));
        if (d.is_empty()) {
            EXPECT_EQ(*got, IntRect{});
            continue;
        }
        // The axes are independent, so the expected rectangle is the product of the two one-axis
        // intervals.
        const auto [lx, hx] = reference_damage(dw, cx, sx, d.x(), d.right());
        const auto [ly, hy] = reference_damage(dh, cy, sy, d.y(), d.bottom());
        EXPECT_EQ(*got, *IntRect::make(lx, ly, hx - lx, hy - ly)) << "trial " << trial;
    }
    // Reflect and wrap spread any damage over the whole output domain.
    const core::DamageRequest wrap{source, *IntRect::make(2, 2, 1, 1), view(10, 10, 7, 5, 0, 0, 1, 1, "wrap").get()};
    EXPECT_EQ(op->forward_damage(wrap), *IntRect::make(0, 0, 7, 5));
    // Damage starting at x = 20 misses the 10-wide source entirely and spreads nowhere.
    const core::DamageRequest outside{source, *IntRect::make(20, 0, 3, 3), view(10, 10, 7, 5, 0, 0, 1, 1).get()};
    EXPECT_EQ(op->forward_damage(outside), IntRect{});
    // Damage is only accepted on the input port; naming the output port is rejected.
    const core::DamageRequest wrong_port{*core::PortId::make("result"), *IntRect::make(2, 2, 1, 1),
                                         view(10, 10, 7, 5, 0, 0, 1, 1).get()};
    EXPECT_EQ(op->forward_damage(wrong_port), std::unexpected(DemandError::invalid_parameters));
}

}  // namespace
