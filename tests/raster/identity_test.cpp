/*
 * Tests the raster source, coverage source and identity operations through their shared
 * core::Operation interface, then the identity kernel and the identity::copy_samples routine. The
 * first two tests check demand, damage, memory estimates and analysis case by case. IdentityRun
 * places a random source image at the requested region, pairs it with an output buffer, wraps both
 * in port views named "source" and "result", and calls execute. The remaining tests check
 * byte-exact copies, the rejection of mismatched ports, regions, formats and extents,
 * cancellation, and how copy_samples splits rows into chunks and honours strides.
 */
#include "raster/identity.hpp"

#include <gtest/gtest.h>

#include <random>

#include "raster/coverage_source.hpp"
#include "raster/raster_source.hpp"
#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using core::EstimateError;
using core::KernelError;
using core::MemoryEstimate;
using core::OperationRequest;
using core::ProductFormat;
using core::ProductKind;
using core::ProductSpec;
using testing::rect;

// Eight bytes per pixel, used below to show that estimates scale with sample size and that the
// identity kernel compares formats.
const auto rgba16 = ProductFormat::raster(core::RasterFormat::rgba16_premultiplied_linear);
const auto coverage16 = ProductFormat::coverage(core::CoverageFormat::coverage16);

// Builds a request with the rgba8 product and quality tier 1 unless told otherwise; the second
// field is left value-initialised.
OperationRequest request(core::IntRect region, ProductSpec product = core::rgba8_spec, core::QualityTier q = 1) {
    return OperationRequest{region, {}, product, q};
}

TEST(SourcesAndIdentity, DemandAndDamage) {
    const auto raster = *RasterSourceOperation::make();
    const auto coverage = *CoverageSourceOperation::make();
    const auto identity = *IdentityOperation::make();
    // Negative x and zero height: demand is passed through even for an empty region.
    const auto region = rect(-5, 3, 10, 0);
    // Sources read nothing, so their demand is an empty list rather than an error.
    EXPECT_EQ(raster->backward_demand(request(region)), std::vector<core::InputDemand>{});
    EXPECT_EQ(coverage->backward_demand(request(region)), std::vector<core::InputDemand>{});
    // The identity forwards the whole region to its "source" port even for a vector product with
    // no format, so its demand does not depend on the product.
    const auto demand = identity->backward_demand(request(region, ProductSpec{ProductKind::vector, {}}));
    ASSERT_TRUE(demand);
    EXPECT_EQ(*demand, (std::vector{core::InputDemand{*core::PortId::make("source"), region}}));

    // Damage passes through whatever port it names.
    const core::DamageRequest damage{*core::PortId::make("elsewhere"), rect(-7, 2, 3, 9), {}};
    // The casts give the braced list one element type, so the loop can call each operation through
    // the base interface.
    for (const core::Operation* op : {static_cast<const core::Operation*>(raster.get()),
                                      static_cast<const core::Operation*>(coverage.get()),
                                      static_cast<const core::Operation*>(identity.get())}) {
        // Each operation returns the damaged region unchanged, although "elsewhere" is none of
        // their ports.
        EXPECT_EQ(op->forward_damage(damage), damage.region);
    }
}

TEST(SourcesAndIdentity, MemoryAndAnalysis) {
    const auto raster = *RasterSourceOperation::make();
    const auto coverage = *CoverageSourceOperation::make();
    const auto identity = *IdentityOperation::make();
    const ProductSpec no_format{ProductKind::scalar, {}};
    const ProductSpec cov8 = core::coverage8_spec;
    // 2^32 by 2^32 is 2^64 samples, one past the largest 64-bit count, so the sample count itself
    // overflows.
    const auto huge = rect(0, 0, std::uint64_t{1} << 32, std::uint64_t{1} << 32);
    // 2^31 by 2^31 is 2^62 samples, which fits, but at four rgba8 bytes each the byte count
    // reaches 2^64 and overflows.
    const auto overflowing_bytes = rect(0, 0, std::uint64_t{1} << 31, std::uint64_t{1} << 31);

    struct Case {
        const char* what;
        const core::Operation* op;
        OperationRequest req;
        std::expected<MemoryEstimate, EstimateError> estimate;
    };
    // Expected bytes are samples times sample size: 2 by 3 in rgba16 is 6 × 8 = 48, in coverage8
    // it is 6, in rgba8 24, and 4 by 4 coverage8 is 16; only the first estimate field is non-zero.
    const Case cases[] = {
        {"raster source rgba16", raster.get(), request(rect(0, 0, 2, 3), ProductSpec{ProductKind::raster, rgba16}),
         MemoryEstimate{48, 0, 0, 0}},
        {"raster source, coverage format at its own size", raster.get(), request(rect(0, 0, 2, 3), cov8),
         MemoryEstimate{6, 0, 0, 0}},
        {"raster source without format", raster.get(), request(rect(0, 0, 2, 3), no_format),
         std::unexpected(EstimateError::unsupported_product)},
        {"raster source samples overflow", raster.get(), request(huge), std::unexpected(EstimateError::overflow)},
        {"raster source bytes overflow", raster.get(), request(overflowing_bytes),
         std::unexpected(EstimateError::overflow)},
        {"identity like the raster source", identity.get(), request(rect(0, 0, 2, 3)), MemoryEstimate{24, 0, 0, 0}},
        {"identity without format", identity.get(), request(rect(0, 0, 2, 3), no_format),
         std::unexpected(EstimateError::unsupported_product)},
        {"coverage source coverage8", coverage.get(), request(rect(9, 9, 4, 4), cov8), MemoryEstimate{16, 0, 0, 0}},
        {"coverage source coverage16", coverage.get(),
         request(rect(0, 0, 4, 4), ProductSpec{ProductKind::coverage, coverage16}),
         std::unexpected(EstimateError::unsupported_product)},
        {"coverage source raster", coverage.get(), request(rect(0, 0, 4, 4)),
         std::unexpected(EstimateError::unsupported_product)},
        {"coverage source overflow", coverage.get(), request(huge, cov8), std::unexpected(EstimateError::overflow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op->memory(c.req), c.estimate);
        const core::OperationAnalysis a = c.op->analyze(c.req);
        // analyze carries the same estimate as memory, and a default estimate where memory fails.
        EXPECT_EQ(a.memory, c.estimate.value_or(MemoryEstimate{}));
    }

    const auto a = identity->analyze(request(rect(0, 0, 3, 5)));
    // The identity reads, writes and works on one sample per output pixel, 3 × 5 = 15 each, with
    // no filter support.
    EXPECT_EQ(a.source_samples, 15u);
    EXPECT_EQ(a.output_samples, 15u);
    EXPECT_EQ(a.work_samples, 15u);
    EXPECT_EQ(a.support_x, 0u);
    EXPECT_EQ(a.computation_class, core::ComputationClass::identity);
    EXPECT_TRUE(a.supported);
    // The raster source's memory accepts rgba16, yet the identity's analysis marks it unsupported.
    EXPECT_FALSE(identity->analyze(request(rect(0, 0, 3, 5), ProductSpec{ProductKind::raster, rgba16})).supported);
    // On overflow the analysis reports zero output samples instead of a wrapped count.
    EXPECT_EQ(identity->analyze(request(huge)).output_samples, 0u);

    const auto r = raster->analyze(request(rect(0, 0, 3, 5)));
    // The source reads no input samples but still counts its 15 outputs as work.
    EXPECT_EQ(r.source_samples, 0u);
    EXPECT_EQ(r.work_samples, 15u);
    EXPECT_EQ(r.computation_class, core::ComputationClass::source);
    EXPECT_TRUE(r.supported);
    // memory accepted coverage8 for the raster source above, but analyze marks it unsupported.
    EXPECT_FALSE(raster->analyze(request(rect(0, 0, 3, 5), cov8)).supported);

    EXPECT_TRUE(coverage->analyze(request(rect(0, 0, 3, 5), cov8)).supported);
    // The same coverage8 request becomes unsupported at quality tier 2.
    EXPECT_FALSE(coverage->analyze(request(rect(0, 0, 3, 5), cov8, 2)).supported);
}

// Runs the identity over one region with fixed port names, so each test varies only the budget,
// the view regions or the views themselves.
struct IdentityRun {
    testing::Image source;
    core::IntRect region;
    testing::Output out;
    core::PortId in_port = *core::PortId::make("source");
    core::PortId out_port = *core::PortId::make("result");

    explicit IdentityRun(core::IntRect r, std::uint64_t seed = 1)
        : source([&] {
              std::mt19937_64 rng(seed);
              auto im = testing::Image::random(r.width(), r.height(), 4, rng);
              im.x = r.x();
              im.y = r.y();
              return im;
          }()),
          region(r),
          out(r, 4) {}

    // Only the regions stored in the port views vary; the data views always cover region, so tests
    // can create region mismatches without resizing buffers.
    std::expected<void, KernelError> run(const core::ExecutionBudget& budget, core::IntRect in_region,
                                         core::IntRect out_region) {
        const core::PortView in{in_region, &in_port, source.view(region, core::rgba8_format)};
        const core::PortViewMut o{out_region, &out_port, out.view(core::rgba8_format)};
        const auto identity = *IdentityOperation::make();
        return identity->execute(request(region), std::span(&in, 1), std::span(&o, 1), budget);
    }
    std::expected<void, KernelError> run(const core::ExecutionBudget& budget) { return run(budget, region, region); }
};

TEST(IdentityKernel, CopiesExactly) {
    // 5000 pixels make a row of two chunks, 16384 and 3616 bytes.
    for (const auto r : {rect(-3, 7, 5000, 3), rect(0, 0, 1, 1), rect(2, 2, 4096, 1)}) {
        IdentityRun run(r);
        ASSERT_TRUE(run.run(testing::budget()));
        EXPECT_EQ(run.out.bytes, run.source.bytes);
    }
}

TEST(IdentityKernel, Checks) {
    const auto r = rect(1, 2, 3, 4);
    IdentityRun run(r);
    const auto shifted = rect(2, 2, 3, 4);
    // Both port regions must equal the request region; shifting either by one column is a contract
    // violation.
    EXPECT_EQ(run.run(testing::budget(), r, shifted).error(), KernelError::contract_violation);
    EXPECT_EQ(run.run(testing::budget(), shifted, r).error(), KernelError::contract_violation);

    const auto identity = *IdentityOperation::make();
    const core::PortView in{r, &run.in_port, run.source.view(r, core::rgba8_format)};
    const core::PortView wrong_port{r, &run.out_port, run.source.view(r, core::rgba8_format)};
    const core::PortViewMut out{r, &run.out_port, run.out.view(core::rgba8_format)};
    const core::PortView two[] = {in, in};
    // Exactly one input is required; two or none report wrong_product rather than a contract
    // violation.
    EXPECT_EQ(identity->execute(request(r), two, std::span(&out, 1), testing::budget()).error(),
              KernelError::wrong_product);
    EXPECT_EQ(identity->execute(request(r), {}, std::span(&out, 1), testing::budget()).error(),
              KernelError::wrong_product);
    // An input bound to the "result" port is a contract violation.
    EXPECT_EQ(identity->execute(request(r), std::span(&wrong_port, 1), std::span(&out, 1), testing::budget()).error(),
              KernelError::contract_violation);
    // The requested format must be the input's; the kind is not compared.
    EXPECT_EQ(identity->execute(request(r, ProductSpec{ProductKind::raster, rgba16}), std::span(&in, 1),
                                std::span(&out, 1), testing::budget())
                  .error(),
              KernelError::contract_violation);
    EXPECT_TRUE(identity->execute(request(r, ProductSpec{ProductKind::coverage, core::rgba8_format}),
                                  std::span(&in, 1), std::span(&out, 1), testing::budget()));
    // Views of different extents.
    testing::Output narrow(rect(1, 2, 2, 4), 4);
    // The port region still matches, but the output view is two pixels wide against a three-pixel
    // region.
    const core::PortViewMut narrow_out{r, &run.out_port, narrow.view(core::rgba8_format)};
    EXPECT_EQ(identity->execute(request(r), std::span(&in, 1), std::span(&narrow_out, 1), testing::budget()).error(),
              KernelError::contract_violation);
}

TEST(IdentityKernel, Cancellation) {
    IdentityRun run(rect(0, 0, 10, 2));
    // Cancellation is seen before any byte is written: all 10 × 2 × 4 = 80 output bytes are zero
    // afterwards.
    EXPECT_EQ(run.run(testing::cancelled_budget()).error(), KernelError::cancelled);
    EXPECT_EQ(run.out.bytes, std::vector<std::uint8_t>(80, 0));
    // Empty regions succeed without a test.
    for (const auto r : {rect(0, 0, 0, 5), rect(0, 0, 5, 0)}) {
        IdentityRun empty(r);
        EXPECT_TRUE(empty.run(testing::cancelled_budget()));
    }
}

TEST(CopySamples, ChunksAndStrides) {
    std::mt19937_64 rng(3);
    // Input rows of 5000 pixels: the first chunk of 4096 pixels fits an output
    // row of 4100 pixels, the second does not, so the copy fails with exactly
    // one chunk written.
    const auto source = testing::Image::random(5000, 1, 4, rng);
    // 4100 × 4 = 16400 bytes, so after the first 16384-byte chunk only 16 remain, too few for the
    // second chunk's 3616; 0xEE marks bytes never written.
    std::vector<std::uint8_t> dst(4100 * 4, 0xEE);
    const auto in = source.view(rect(0, 0, 5000, 1), core::rgba8_format);
    const auto out = *core::ProductViewMut::make(dst, 4100, 1, 4100 * 4, core::rgba8_format);
    EXPECT_EQ(identity::copy_samples(in, out, testing::budget()).error(), KernelError::contract_violation);
    // The mismatch is found only at the second chunk, so the first 16384 bytes already match the
    // source.
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 16384, source.bytes.begin()));
    EXPECT_TRUE(std::all_of(dst.begin() + 16384, dst.end(), [](std::uint8_t b) { return b == 0xEE; }));

    // Coverage chunks hold 4096 samples of one byte.
    const auto cov = testing::Image::random(4097, 1, 1, rng);
    std::vector<std::uint8_t> cdst(4096, 0);
    const auto cout = *core::ProductViewMut::make(cdst, 4096, 1, 4096, core::coverage8_format);
    // 4097 one-byte samples into a 4096-wide output: the first chunk fills it exactly and the
    // single leftover sample triggers the violation.
    EXPECT_EQ(identity::copy_samples(cov.view(rect(0, 0, 4097, 1), core::coverage8_format), cout, testing::budget())
                  .error(),
              KernelError::contract_violation);
    EXPECT_TRUE(std::equal(cdst.begin(), cdst.end(), cov.bytes.begin()));

    // Wider strides on both sides: only the row bytes are read and written.
    const auto wide = testing::Image::random(5, 3, 4, rng);  // a parent of stride 20
    const auto sub = wide.view(rect(1, 0, 3, 3), core::rgba8_format);
    // The output stride of 16 is 4 bytes wider than the 12-byte rows, and the buffer is 3 × 16 − 4
    // = 44 bytes because the last row has no padding after it.
    std::vector<std::uint8_t> padded(3 * 16 - 4, 0xAB);
    const auto pout = *core::ProductViewMut::make(padded, 3, 3, 16, core::rgba8_format);
    ASSERT_TRUE(identity::copy_samples(sub, pout, testing::budget()));
    for (std::uint64_t row = 0; row < 3; ++row) {
        // wide.at(1, row) points at column 1 of the 20-byte parent row, so each copied row skips
        // parent columns 0 and 4.
        EXPECT_TRUE(std::equal(padded.begin() + row * 16, padded.begin() + row * 16 + 12, wide.at(1, row)));
        // Only the first two rows have padding in the buffer to check.
        if (row < 2) {
            EXPECT_TRUE(std::all_of(padded.begin() + row * 16 + 12, padded.begin() + row * 16 + 16,
                                    [](std::uint8_t b) { return b == 0xAB; }));
        }
    }

    // Width 0 with any number of rows succeeds without touching memory.
    const auto empty_in = *core::ProductView::make({}, 0, std::uint64_t{1} << 40, 0, core::rgba8_format);
    const auto empty_out = *core::ProductViewMut::make({}, 0, std::uint64_t{1} << 40, 0, core::rgba8_format);
    EXPECT_TRUE(identity::copy_samples(empty_in, empty_out, testing::cancelled_budget()));
    // Width is still zero, but an input stride of 2^30 against the output's zero stride is a
    // contract violation.
    const auto strided_in = *core::ProductView::make({}, 0, std::uint64_t{1} << 40, std::uint64_t{1} << 30,
                                                     core::rgba8_format);
    EXPECT_EQ(identity::copy_samples(strided_in, empty_out, testing::budget()).error(),
              KernelError::contract_violation);
}

}  // namespace
}  // namespace quilvenor::raster
