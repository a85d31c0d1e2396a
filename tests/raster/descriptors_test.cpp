/*
 * Tests that the raster catalogue's operations publish the expected descriptors, and that the
 * lanczos_operation helpers that build descriptors accept and reject inputs as expected. Expected
 * values are assembled from small factories (size, coefficient, choice, geometry, concat) into
 * Expected rows. check and check_parameter then compare each row field by field against the live
 * descriptor and against the operation's cancellation, conformance, quality and kernel queries.
 * The catalogue test runs one table over six operations. The Lanczos tests cover the shared ports,
 * the resize parameters and the computation descriptor, then the enum and scalar parameter
 * builders, including the order in which they report errors.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/operation.hpp"
#include "raster/affine_bilinear.hpp"
#include "raster/affine_nearest.hpp"
#include "raster/coverage_affine.hpp"
#include "raster/coverage_source.hpp"
#include "raster/identity.hpp"
#include "raster/lanczos_operation.hpp"
#include "raster/raster_source.hpp"

namespace quilvenor::raster {
namespace {

using core::EdgeMode;
using core::ParameterType;
using core::ParameterValue;
using core::Unit;
using core::ValueError;
using core::WorkingSpace;

// Mirrors the ParameterDescriptor fields that check_parameter compares. There is no
// secondary_range member because every checked parameter is expected to have none.
struct ExpectedParameter {
    std::string id;
    ParameterType type;
    Unit unit;
    ParameterValue default_value;
    std::optional<core::ParameterRange> range;
    std::vector<std::string> choices;
};

// Integer pixel dimension with default 1 and range 1 through 2147483647, the largest 32-bit signed
// value. It has no choices.
ExpectedParameter size(std::string id) {
    return {std::move(id), ParameterType::integer, Unit::pixels, ParameterValue::integer(1),
            core::ParameterRange::integer(1, 2147483647), {}};
}

// Unitless scalar with no range. The result of ParameterValue::scalar is dereferenced unchecked,
// so this assumes the factory accepts d, as it must for the 0 and 1 passed below.
ExpectedParameter coefficient(std::string id, double d) {
    return {std::move(id), ParameterType::scalar, Unit::unitless, *ParameterValue::scalar(d), std::nullopt, {}};
}

// Enumeration with default d and the cases kept in the given order. check_parameter compares
// choices as a vector, so a reordered list counts as a mismatch.
ExpectedParameter choice(std::string id, std::string d, std::vector<std::string> cases) {
    return {std::move(id), ParameterType::enumeration, Unit::unitless, *ParameterValue::enumeration(d),
            std::nullopt, std::move(cases)};
}

// Four size parameters followed by six affine coefficients defaulting to the identity transform
// (m11 = m22 = 1, all others 0). This is the leading order expected from each affine operation.
std::vector<ExpectedParameter> geometry() {
    return {size("source_width"),          size("source_height"),         size("destination_width"),
            size("destination_height"),    coefficient("source_m11", 1),  coefficient("source_m12", 0),
            coefficient("source_m21", 0),  coefficient("source_m22", 1),  coefficient("source_tx", 0),
            coefficient("source_ty", 0)};
}

// The fold expression appends each further list in argument order. For example, concat(geometry(),
// std::vector{affine_edges, space}) yields 10 + 2 = 12 entries with edge_mode eleventh.
template <class... Lists>
std::vector<ExpectedParameter> concat(std::vector<ExpectedParameter> first, Lists... rest) {
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

// One expected port. Required is not stored because check expects every port to be required.
struct ExpectedPort {
    std::string id;
    core::ProductSpec product;
    bool is_output;
};

// One catalogue row. limit is compared against both first_limit and second_limit, cancellation
// against the pair returned by cancellation(), and kernel against whether kernel() returns
// non-null.
struct Expected {
    const core::Operation* op;
    std::string identifier;
    std::vector<ExpectedPort> ports;
    std::vector<ExpectedParameter> parameters;
    std::uint64_t limit;
    std::vector<core::ProductFormat> formats;
    std::vector<core::AlphaSemantics> alpha;
    std::vector<WorkingSpace> spaces;
    std::vector<EdgeMode> edges;
    core::ComputationClass computation_class;
    core::OperationCategory category;
    bool is_source;
    std::string summary;
    std::string details;
    std::vector<std::string> uses;
    std::vector<std::string> limitations;
    std::pair<std::uint64_t, std::uint64_t> cancellation;
    std::set<core::ConformanceFeature> conformance;
    bool kernel;
};

// SCOPED_TRACE tags every failure with the parameter id. EXPECT is used rather than ASSERT so that
// all mismatching fields of one parameter are reported together.
void check_parameter(const core::ParameterDescriptor& actual, const ExpectedParameter& e) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(actual.id.str(), e.id);
    EXPECT_EQ(actual.type, e.type);
    EXPECT_EQ(actual.unit, e.unit);
    EXPECT_EQ(actual.default_value, e.default_value);
    EXPECT_EQ(actual.range, e.range);
    // No checked parameter may carry a secondary range, whatever its type.
    EXPECT_FALSE(actual.secondary_range);
    EXPECT_EQ(actual.choices, e.choices);
}

// Compares one row against its operation. The trace labels failures with the operation identifier,
// so a failing row in the shared loop can be told apart.
void check(const Expected& e) {
    SCOPED_TRACE(e.identifier);
    const core::OperationDescriptor& d = e.op->descriptor();
    EXPECT_TRUE(d.validate());
    EXPECT_EQ(d.identity.id(), e.identifier);
    // Identity version and serialization version are both fixed at 1 for every operation here.
    EXPECT_EQ(d.identity.version(), 1u);
    EXPECT_EQ(d.serialization_version, 1u);
    EXPECT_EQ(d.category, e.category);
    EXPECT_EQ(d.is_source, e.is_source);

    // ASSERT rather than EXPECT because the loop indexes d.ports with e's indices, and a shorter
    // descriptor would be read out of bounds.
    ASSERT_EQ(d.ports.size(), e.ports.size());
    for (std::size_t i = 0; i < e.ports.size(); ++i) {
        EXPECT_EQ(d.ports[i].id.str(), e.ports[i].id);
        EXPECT_EQ(d.ports[i].product, e.ports[i].product);
        EXPECT_EQ(d.ports[i].is_output, e.ports[i].is_output);
        EXPECT_TRUE(d.ports[i].required);
    }
    // The same size guard protects the indexed parameter comparison. Parameter order is part of
    // the contract.
    ASSERT_EQ(d.parameters.size(), e.parameters.size());
    for (std::size_t i = 0; i < e.parameters.size(); ++i) check_parameter(d.parameters[i], e.parameters[i]);

    const core::ComputationDescriptor& c = d.computation;
    EXPECT_EQ(c.first_limit, e.limit);
    EXPECT_EQ(c.second_limit, e.limit);
    EXPECT_EQ(c.formats, e.formats);
    EXPECT_EQ(c.alpha, e.alpha);
    EXPECT_EQ(c.working_spaces, e.spaces);
    EXPECT_EQ(c.edge_modes, e.edges);
    // Only quality tier 1 is declared. This matches the quality() probes below, which accept 1 and
    // reject 0 and 2.
    EXPECT_EQ(c.quality_tiers, std::vector<core::QualityTier>{1});
    // No operation in this catalogue may require extra capabilities.
    EXPECT_TRUE(c.required_capabilities.empty());
    EXPECT_EQ(c.computation_class, e.computation_class);
    EXPECT_TRUE(c.first_flag);
    EXPECT_TRUE(c.second_flag);

    EXPECT_EQ(d.authoring.summary, e.summary);
    EXPECT_EQ(d.authoring.details, e.details);
    EXPECT_EQ(d.authoring.uses, e.uses);
    EXPECT_EQ(d.authoring.limitations, e.limitations);

    // cancellation() returns a pair compared whole. The identity operation expects {4096, 1};
    // every other row expects {1, 1}.
    EXPECT_EQ(e.op->cancellation(), e.cancellation);
    EXPECT_EQ(e.op->conformance(), e.conformance);
    EXPECT_FALSE(e.op->quality(0));
    EXPECT_TRUE(e.op->quality(1));
    EXPECT_FALSE(e.op->quality(2));
    // Only the presence of a kernel is checked. The source rows expect none; the identity and
    // resampling rows expect one.
    EXPECT_EQ(e.op->kernel() != nullptr, e.kernel);
}

// Each make() result is tested for truth and then ->get() supplies the raw Operation pointer
// stored in the table. The handles are locals that outlive the table, so those pointers stay valid
// while check runs.
TEST(Catalogue, DescriptorsAndRequestIndependentSlots) {
    const auto raster_source = RasterSourceOperation::make();
    const auto coverage_source = CoverageSourceOperation::make();
    const auto identity = IdentityOperation::make();
    const auto bilinear = AffineBilinearOperation::make();
    const auto nearest = AffineNearestOperation::make();
    const auto coverage = CoverageAffineOperation::make();
    // Must precede the table, which dereferences every handle.
    ASSERT_TRUE(raster_source && coverage_source && identity && bilinear && nearest && coverage);

    const core::ProductSpec rgba8 = core::rgba8_spec;
    const core::ProductSpec cov8 = core::coverage8_spec;
    // Shared by the identity and both RGBA8 affine rows: an input "source" then an output
    // "result", both rgba8.
    const std::vector<ExpectedPort> raster_ports = {{"source", rgba8, false}, {"result", rgba8, true}};
    const auto affine_edges = choice("edge_mode", "transparent", {"transparent", "clamp"});
    const auto space = choice("working_space", "srgb_linear", {"srgb_encoded", "srgb_linear"});
    // Every row except the two sources expects this full feature set; the sources expect {2, 3,
    // 5}.
    const std::set<core::ConformanceFeature> all = {0, 1, 2, 3, 4, 5};
    // Used as both computation limits for the three affine rows. The sources and identity expect
    // 0.
    const std::uint64_t big = 2147483647;
    const auto none = core::ComputationClass::identity;
    const auto resampling = core::ComputationClass::resampling;
    const auto source = core::ComputationClass::source;
    const auto premultiplied = core::AlphaSemantics::premultiplied;

    // Field order follows Expected. The sources have only an output port and no parameters.
    // Identity has no parameters but accepts all four edge modes. The three affine rows share
    // geometry() and differ in their trailing choices: bilinear adds edge_mode and working_space,
    // nearest only edge_mode, and coverage-affine adds filter before edge_mode and declares no
    // limitations.
    const Expected table[] = {
        {raster_source->get(), "quilvenor.source.raster", {{"result", rgba8, true}}, {}, 0, {core::rgba8_format},
         {premultiplied}, {WorkingSpace::srgb_encoded}, {EdgeMode::transparent}, source,
         core::OperationCategory::source, true, "Immutable raster source",
         "Provides exact regional samples from one retained native source revision.",
         {"Bind host-owned immutable raster content to a graph."},
         {"The source revision must remain available for the complete evaluation."}, {1, 1}, {2, 3, 5}, false},
        {coverage_source->get(), "quilvenor.source.coverage", {{"result", cov8, true}}, {}, 0,
         {core::coverage8_format}, {core::AlphaSemantics::coverage}, {WorkingSpace::srgb_linear},
         {EdgeMode::transparent}, source, core::OperationCategory::source, true, "Immutable coverage source",
         "Provides exact regional Coverage8 samples from one retained native revision.",
         {"Bind host-owned immutable masks and coverage fields to a graph."},
         {"The source revision must remain available for the complete evaluation."}, {1, 1}, {2, 3, 5}, false},
        {identity->get(), "quilvenor.core.identity", raster_ports, {}, 0, {core::rgba8_format}, {premultiplied},
         {WorkingSpace::srgb_encoded},
         {EdgeMode::clamp, EdgeMode::transparent, EdgeMode::reflect, EdgeMode::wrap}, none,
         core::OperationCategory::identity, false, "Exact raster identity",
         "Copies the requested regional raster samples without numerical change.",
         {"Verify graph, demand, damage, publication, and frontend parity."},
         {"This operation intentionally performs no image adjustment."}, {4096, 1}, all, true},
        {bilinear->get(), "quilvenor.resample.affine-bilinear", raster_ports,
         concat(geometry(), std::vector{affine_edges, space}), big, {core::rgba8_format}, {premultiplied},
         {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}, {EdgeMode::transparent, EdgeMode::clamp},
         resampling, core::OperationCategory::resampling, false, "Affine bilinear raster sampling",
         "Samples premultiplied RGBA8 pixels through an explicit output-to-source affine transform with explicit "
         "transparent or clamped edges.",
         {"Project raster fragments into explicit destination-coordinate storage."},
         {"Strong minification should use a reconstruction filter with declared antialiasing support."}, {1, 1},
         all, true},
        {nearest->get(), "quilvenor.resample.affine-nearest", raster_ports,
         concat(geometry(), std::vector{affine_edges}), big, {core::rgba8_format}, {premultiplied},
         {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}, {EdgeMode::transparent, EdgeMode::clamp},
         resampling, core::OperationCategory::resampling, false, "Affine nearest-neighbor raster sampling",
         "Selects premultiplied RGBA8 pixels through an explicit output-to-source affine transform with explicit "
         "transparent or clamped edges.",
         {"Project pixel-art and discrete raster fields without interpolation."},
         {"Nearest-neighbor minification can alias high-frequency source detail."}, {1, 1}, all, true},
        {coverage->get(), "quilvenor.resample.coverage-affine", {{"source", cov8, false}, {"result", cov8, true}},
         concat(geometry(), std::vector{choice("filter", "linear", {"nearest", "linear", "area"}), affine_edges}),
         big, {core::coverage8_format}, {core::AlphaSemantics::coverage}, {WorkingSpace::srgb_linear},
         {EdgeMode::transparent, EdgeMode::clamp}, resampling, core::OperationCategory::resampling, false,
         "Affine Coverage8 sampling",
         "Samples scalar coverage through an explicit output-to-source affine transform with transparent edges and "
         "range-preserving linear interpolation.",
         {"Project masks and coverage fields into explicit destination-coordinate storage."}, {}, {1, 1}, all,
         true},
    };
    // Each row is checked independently, and failures are labelled by identifier.
    for (const Expected& e : table) check(e);
}

// ports() returns a checked result. It must hold exactly a "source" input then a "result" output,
// both rgba8 and required.
TEST(LanczosOperation, SharedDescriptorPieces) {
    const auto ports = lanczos_operation::ports();
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports->size(), 2u);
    EXPECT_EQ((*ports)[0].id.str(), "source");
    EXPECT_FALSE((*ports)[0].is_output);
    EXPECT_EQ((*ports)[1].id.str(), "result");
    EXPECT_TRUE((*ports)[1].is_output);
    for (const auto& p : *ports) {
        EXPECT_EQ(p.product, core::rgba8_spec);
        EXPECT_TRUE(p.required);
    }

    // Unlike the affine parameters, the resize set has no coefficients, defaults edge_mode to
    // clamp, and offers reflect and wrap as well.
    const auto resize = lanczos_operation::resize_parameters();
    ASSERT_TRUE(resize);
    const std::vector<ExpectedParameter> expected = {
        size("source_width"),
        size("source_height"),
        size("destination_width"),
        size("destination_height"),
        choice("edge_mode", "clamp", {"clamp", "transparent", "reflect", "wrap"}),
        choice("working_space", "srgb_linear", {"srgb_encoded", "srgb_linear"}),
    };
    ASSERT_EQ(resize->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) check_parameter((*resize)[i], expected[i]);

    // Returned by value rather than as a checked result. Its limits match the affine rows'
    // 2147483647, but it lists four edge modes.
    const core::ComputationDescriptor c = lanczos_operation::computation_descriptor();
    EXPECT_EQ(c.first_limit, 2147483647u);
    EXPECT_EQ(c.second_limit, 2147483647u);
    EXPECT_EQ(c.formats, std::vector{core::rgba8_format});
    EXPECT_EQ(c.alpha, std::vector{core::AlphaSemantics::premultiplied});
    EXPECT_EQ(c.working_spaces, (std::vector{WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}));
    EXPECT_EQ(c.edge_modes, (std::vector{EdgeMode::clamp, EdgeMode::transparent, EdgeMode::reflect, EdgeMode::wrap}));
    EXPECT_EQ(c.quality_tiers, std::vector<core::QualityTier>{1});
    EXPECT_EQ(c.computation_class, core::ComputationClass::resampling);
}

// Choices keep the caller's order, so {"b", "a", "c"} is not sorted. The default "c" becomes an
// enumeration value, and the parameter has no range and no unit.
TEST(LanczosOperation, EnumParameterChecks) {
    constexpr std::array<std::string_view, 3> good = {"b", "a", "c"};
    constexpr std::array<std::string_view, 3> bad_case = {"a", "B", "c"};
    const auto ok = lanczos_operation::enum_parameter("mode", "c", good);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->choices, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(ok->unit, Unit::unitless);
    EXPECT_FALSE(ok->range);
    EXPECT_EQ(ok->default_value, *ParameterValue::enumeration("c"));
    // A default outside the cases is left for descriptor validation.
    const auto outside = lanczos_operation::enum_parameter("mode", "zz", good);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->validate().error(), ValueError::out_of_range);

    // The identifier, the default and each case are each checked for canonical form: the uppercase
    // id "Mode", the empty default and the case "B" all fail the same way.
    EXPECT_EQ(lanczos_operation::enum_parameter("Mode", "a", good).error(), ValueError::identifier_not_canonical);
    EXPECT_EQ(lanczos_operation::enum_parameter("mode", "", good).error(), ValueError::identifier_not_canonical);
    EXPECT_EQ(lanczos_operation::enum_parameter("mode", "a", bad_case).error(), ValueError::identifier_not_canonical);
}

// The cases are ordered to expose which check wins when several inputs are bad.
TEST(LanczosOperation, ScalarParameterChecks) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        const char* id;
        double default_value;
        std::optional<core::ScalarRange> range;
        std::optional<ValueError> error;
    };
    // A bad id beats a NaN default, and a NaN default beats an inverted range. Infinite bounds
    // fail as not finite. In {1, NaN} finiteness is reported before order, while {1, 0} gives
    // range_maximum_below_minimum. Equal bounds and an absent range succeed.
    const Case cases[] = {
        {"identifier first", "X", nan, core::ScalarRange{1, 0}, ValueError::identifier_not_canonical},
        {"default before range", "s", nan, core::ScalarRange{1, 0}, ValueError::scalar_not_finite},
        {"infinite minimum", "s", 0, core::ScalarRange{-inf, 0}, ValueError::scalar_not_finite},
        {"infinite maximum", "s", 0, core::ScalarRange{0, inf}, ValueError::scalar_not_finite},
        {"finiteness before order", "s", 0, core::ScalarRange{1, nan}, ValueError::scalar_not_finite},
        {"maximum below minimum", "s", 0, core::ScalarRange{1, 0}, ValueError::range_maximum_below_minimum},
        {"no range", "s", 2.5, std::nullopt, std::nullopt},
        {"equal bounds", "s", 1, core::ScalarRange{1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = lanczos_operation::scalar_parameter(c.id, c.default_value, c.range);
        if (c.error) {
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error(), *c.error);
        } else {
            ASSERT_TRUE(p);
            // Successful scalars carry pixels as their unit, unlike the unitless coefficients that
            // coefficient() expects.
            EXPECT_EQ(p->unit, Unit::pixels);
            EXPECT_EQ(p->type, ParameterType::scalar);
            EXPECT_TRUE(p->validate());
        }
    }
    // Negative zero in the default and in both bounds comes back as positive zero, so signbit is
    // false for all three.
    const auto negative_zero = lanczos_operation::scalar_parameter("s", -0.0, core::ScalarRange{-0.0, -0.0});
    ASSERT_TRUE(negative_zero);
    EXPECT_FALSE(std::signbit(*negative_zero->default_value.as_scalar()));
    EXPECT_FALSE(std::signbit(negative_zero->range->as_scalar()->minimum));
    EXPECT_FALSE(std::signbit(negative_zero->range->as_scalar()->maximum));
}

}  // namespace
}  // namespace quilvenor::raster
