/*
 * Checks parameter values, ranges and descriptors. The factories reject non-finite scalars and
 * non-canonical enumeration names. A descriptor's default, ranges and choices are validated
 * against its declared type, single values are checked against a descriptor, and named lookup
 * matches keys. Small helpers unwrap factory results and build descriptors, so each case reads as
 * its inputs plus one expected ValueError or none.
 */
#include "core/parameter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quilvenor::core {
namespace {

// Both helpers dereference the factory result, so they may only be given inputs the factories
// accept.
ParameterValue scalar(double v) { return *ParameterValue::scalar(v); }
ParameterValue enumeration(const char* v) { return *ParameterValue::enumeration(v); }

// Every test descriptor gets the identifier p and the unitless unit. Cases therefore differ only
// in type, default, the two ranges and the choices.
ParameterDescriptor descriptor(ParameterType type, ParameterValue def, std::optional<ParameterRange> range = {},
                               std::optional<ParameterRange> secondary = {}, std::vector<std::string> choices = {}) {
    return ParameterDescriptor{*ParameterId::make("p"), type,  std::move(def), range, secondary,
                               std::move(choices),        Unit::unitless};
}

// Turns an expected<void, ValueError> into an optional error, so success and each failure can
// compare with EXPECT_EQ against one expected field.
std::optional<ValueError> check(const std::expected<void, ValueError>& r) {
    if (r) return std::nullopt;
    return r.error();
}

TEST(ParameterValue, Construction) {
    // Negative zero is accepted and stored as positive zero, which is why scalar(-0.0) equals
    // scalar(0.0) below.
    const auto neg_zero = ParameterValue::scalar(-0.0);
    ASSERT_TRUE(neg_zero);
    EXPECT_FALSE(std::signbit(*neg_zero->as_scalar()));
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(ParameterValue::scalar(bad).error(), ValueError::scalar_not_finite);
    }
    // Enumeration values must be canonical identifiers, so uppercase and empty names fail. Text
    // values take any string, including the empty one.
    EXPECT_EQ(ParameterValue::enumeration("Clamp").error(), ValueError::identifier_not_canonical);
    EXPECT_EQ(ParameterValue::enumeration("").error(), ValueError::identifier_not_canonical);
    EXPECT_EQ(*ParameterValue::text("").as_text(), "");
    EXPECT_EQ(enumeration("clamp").type(), ParameterType::enumeration);
    // Same text under another tag is another value.
    EXPECT_NE(ParameterValue::text("clamp"), enumeration("clamp"));
    EXPECT_EQ(ParameterValue::integer(3), ParameterValue::integer(3));
    EXPECT_EQ(scalar(-0.0), scalar(0.0));
}

TEST(ParameterRange, ScalarConstruction) {
    // A scalar range rejects a maximum below its minimum and any non-finite bound, NaN included.
    // Equal bounds pass, and a negative-zero minimum is stored as positive zero.
    EXPECT_EQ(ParameterRange::scalar(1.0, 0.0).error(), ValueError::range_maximum_below_minimum);
    EXPECT_EQ(ParameterRange::scalar(0.0, std::numeric_limits<double>::infinity()).error(),
              ValueError::scalar_not_finite);
    EXPECT_EQ(ParameterRange::scalar(std::numeric_limits<double>::quiet_NaN(), 0.0).error(),
              ValueError::scalar_not_finite);
    const auto equal = ParameterRange::scalar(-0.0, 0.0);
    ASSERT_TRUE(equal);
    EXPECT_FALSE(std::signbit(equal->as_scalar()->minimum));
}

TEST(ParameterDescriptor, Validate) {
    const auto int_range = ParameterRange::integer(1, 2147483647);
    const auto scalar_range = *ParameterRange::scalar(0.0, 1.0);
    const std::vector<std::string> edges = {"clamp", "transparent", "reflect", "wrap"};
    struct Case {
        const char* name;
        ParameterDescriptor d;
        std::optional<ValueError> expected;
    };
    // The cases fix these rules. The default's tag must match the declared type, and a range must
    // be of the type's kind. Text takes no range and boolean takes no choices. An enumeration
    // default must appear in a non-empty choice list. A secondary range must fit inside the
    // primary one, and a secondary of the other kind under a primary counts as out of range, not a
    // mismatch. With no primary range the secondary is only kind-checked, so a default of 50
    // passes beside 0 to 1.
    const Case cases[] = {
        {"integer in range", descriptor(ParameterType::integer, ParameterValue::integer(1), int_range), {}},
        {"integer default below range", descriptor(ParameterType::integer, ParameterValue::integer(0), int_range),
         ValueError::out_of_range},
        {"default of another type", descriptor(ParameterType::integer, scalar(1.0)), ValueError::type_mismatch},
        {"integer with scalar range", descriptor(ParameterType::integer, ParameterValue::integer(0), scalar_range),
         ValueError::type_mismatch},
        {"text with a range", descriptor(ParameterType::text, ParameterValue::text("x"), int_range),
         ValueError::type_mismatch},
        {"enum in choices", descriptor(ParameterType::enumeration, enumeration("clamp"), {}, {}, edges), {}},
        {"enum default outside choices",
         descriptor(ParameterType::enumeration, enumeration("mirror"), {}, {}, edges), ValueError::out_of_range},
        {"enum without choices", descriptor(ParameterType::enumeration, enumeration("clamp")),
         ValueError::out_of_range},
        {"boolean with choices", descriptor(ParameterType::boolean, ParameterValue::boolean(true), {}, {}, edges),
         ValueError::type_mismatch},
        {"secondary beyond range",
         descriptor(ParameterType::integer, ParameterValue::integer(5), ParameterRange::integer(0, 10),
                    ParameterRange::integer(2, 12)),
         ValueError::out_of_range},
        {"secondary inside range",
         descriptor(ParameterType::integer, ParameterValue::integer(5), ParameterRange::integer(0, 10),
                    ParameterRange::integer(2, 10)),
         {}},
        {"scalar secondary under integer range",
         descriptor(ParameterType::integer, ParameterValue::integer(5), ParameterRange::integer(0, 10),
                    scalar_range),
         ValueError::out_of_range},
        {"scalar secondary inside scalar range",
         descriptor(ParameterType::scalar, scalar(0.5), scalar_range, *ParameterRange::scalar(0.25, 1.0)), {}},
        {"scalar secondary beyond scalar range",
         descriptor(ParameterType::scalar, scalar(0.5), scalar_range, *ParameterRange::scalar(0.25, 2.0)),
         ValueError::out_of_range},
        {"scalar default beyond range", descriptor(ParameterType::scalar, scalar(1.5), scalar_range),
         ValueError::out_of_range},
        {"secondary alone of another kind",
         descriptor(ParameterType::scalar, scalar(0.5), {}, ParameterRange::integer(0, 1)),
         ValueError::type_mismatch},
        {"secondary alone of its kind, not compared",
         descriptor(ParameterType::integer, ParameterValue::integer(50), {}, ParameterRange::integer(0, 1)), {}},
        // Neither range's bounds are compared with each other here.
        {"inverted integer range accepted only if default fits",
         descriptor(ParameterType::integer, ParameterValue::integer(5), ParameterRange::integer(10, 0)),
         ValueError::out_of_range},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.d.validate()), c.expected) << c.name;
}

TEST(ParameterDescriptor, ValidateValue) {
    const auto integer_param =
        descriptor(ParameterType::integer, ParameterValue::integer(1), ParameterRange::integer(1, 2147483647));
    const auto scalar_param = descriptor(ParameterType::scalar, scalar(0.5), *ParameterRange::scalar(0.0, 1.0));
    const auto enum_param = descriptor(ParameterType::enumeration, enumeration("clamp"), {}, {},
                                       {"transparent", "clamp"});
    struct Case {
        const char* name;
        // Cases hold references, so the descriptors above must outlive the array.
        const ParameterDescriptor& d;
        ParameterValue value;
        std::optional<ValueError> expected;
    };
    // Bounds are inclusive and exact, and integers reach past 32 bits. 2147483647 passes while
    // 2147483648 fails. 1.0000000000000002, the next double above 1.0, fails with no tolerance.
    const Case cases[] = {
        {"integer above range", integer_param, ParameterValue::integer(2147483648), ValueError::out_of_range},
        {"integer at maximum", integer_param, ParameterValue::integer(2147483647), {}},
        {"text for integer", integer_param, ParameterValue::text("1"), ValueError::type_mismatch},
        {"enum outside choices", enum_param, enumeration("reflect"), ValueError::out_of_range},
        {"enum in choices", enum_param, enumeration("transparent"), {}},
        {"scalar at lower bound", scalar_param, scalar(0.0), {}},
        {"scalar at upper bound", scalar_param, scalar(1.0), {}},
        {"scalar above", scalar_param, scalar(1.0000000000000002), ValueError::out_of_range},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.d.validate_value(c.value)), c.expected) << c.name;
}

TEST(OperationParameters, GetNamedMatchesWholeKey) {
    OperationParameters params;
    // values() gives mutable access to the map, so entries are inserted directly without going
    // through a descriptor.
    params.values().emplace(*ParameterId::make("edge_mode"), enumeration("clamp"));
    params.values().emplace(*ParameterId::make("source_width"), ParameterValue::integer(7));
    ASSERT_NE(params.get_named("source_width"), nullptr);
    EXPECT_EQ(*params.get_named("source_width"), ParameterValue::integer(7));
    // Lookup needs the whole key. A prefix one character short, a longer text and the empty text
    // all return nullptr rather than a near match.
    EXPECT_EQ(params.get_named("source_widt"), nullptr);
    EXPECT_EQ(params.get_named("source_widthx"), nullptr);
    EXPECT_EQ(params.get_named(""), nullptr);
}

TEST(ValueError, Texts) {
    const std::pair<ValueError, const char*> texts[] = {
        {ValueError::scalar_not_finite, "parameter scalar must be finite"},
        {ValueError::identifier_not_canonical, "parameter identifier is not canonical"},
        {ValueError::range_maximum_below_minimum, "parameter range maximum is below its minimum"},
        {ValueError::type_mismatch, "parameter value does not match its declared type"},
        {ValueError::out_of_range, "parameter value is outside its declared range"},
    };
    // Every ValueError has its own fixed message, including the identifier text that PortId also
    // reports.
    for (const auto& [e, t] : texts) EXPECT_EQ(text(e), t);
}

}  // namespace
}  // namespace quilvenor::core
