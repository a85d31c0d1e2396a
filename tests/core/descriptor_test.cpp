/*
 * Tests operation descriptors: validation of one known-good descriptor broken one way per case,
 * including which error wins when two checks fail; the fixed text of each descriptor error; and
 * Unicode white-space trimming. Each validation case changes a fresh copy from valid_descriptor,
 * so the cases stay independent. The trimming cases require that only White_Space characters are
 * removed, and only from the ends, while other bytes, including stray or overlong sequences, are
 * kept.
 */
#include "core/descriptor.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/unicode.hpp"

namespace quilvenor::core {
namespace {

// Builds a required RGBA8 port by default; the id must be one PortId::make accepts, since its
// result is dereferenced.
PortDescriptor port(const char* id, bool output, ProductSpec spec = rgba8_spec, bool required = true) {
    return PortDescriptor{*PortId::make(id), spec, output, required};
}

// An integer parameter in pixels with the range 1 to 2147483647, so a default of 0 falls outside
// it and makes validation fail with out_of_range.
ParameterDescriptor integer_parameter(const char* id, std::int64_t def) {
    return ParameterDescriptor{*ParameterId::make(id), ParameterType::integer, ParameterValue::integer(def),
                               ParameterRange::integer(1, 2147483647), std::nullopt, {}, Unit::pixels};
}

// A descriptor that validates; each case breaks one thing.
OperationDescriptor valid_descriptor() {
    // Version 1, an RGBA8 input and output that match the single contract format, one quality tier
    // and one choice each of alpha, working space and edge mode, so the "valid" case passes every
    // check.
    OperationDescriptor d{*OperationIdentity::make("test.op", 1), {}, {}, {}, {}, 1, OperationCategory::resampling,
                          false};
    d.ports = {port("source", false), port("result", true)};
    d.parameters = {integer_parameter("source_width", 1)};
    d.computation.formats = {rgba8_format};
    d.computation.alpha = {AlphaSemantics::premultiplied};
    d.computation.working_spaces = {WorkingSpace::srgb_encoded};
    d.computation.edge_modes = {EdgeMode::clamp};
    d.computation.quality_tiers = {standard_quality};
    d.authoring.summary = "Summary";
    d.authoring.details = "Details";
    return d;
}

// Turns the validation result into an optional, so a pass compares equal to nullopt and a failure
// to its error in a single EXPECT_EQ.
std::optional<DescriptorError> check(const OperationDescriptor& d) {
    const auto r = d.validate();
    if (r) return std::nullopt;
    return r.error();
}

// An error that carries only its code; the parameter case also names a ValueError and is built
// directly.
DescriptorError code(DescriptorErrorCode c) { return DescriptorError{c}; }

TEST(OperationDescriptor, ValidateOrderOfChecks) {
    struct Case {
        const char* name;
        std::function<void(OperationDescriptor&)> change;
        std::optional<DescriptorError> expected;
    };
    // Where a case breaks two things, its expectation fixes which check runs first: the version
    // before the authoring text, quality tiers before ports, duplicate ports before the output
    // requirement, and an optional output before the format contract.
    const Case cases[] = {
        {"valid", [](OperationDescriptor&) {}, {}},
        {"one visible character", [](OperationDescriptor& d) { d.authoring.summary = " x"; }, {}},
        {"blank summary with no-break space",
         [](OperationDescriptor& d) { d.authoring.summary = "   \xc2\xa0"; },
         code(DescriptorErrorCode::empty_authoring)},
        {"blank details", [](OperationDescriptor& d) { d.authoring.details = "\t\n\xe3\x80\x80"; },
         code(DescriptorErrorCode::empty_authoring)},
        {"version before summary",
         [](OperationDescriptor& d) {
             d.serialization_version = 0;
             d.authoring.summary = "";
         },
         code(DescriptorErrorCode::serialization_version)},
        {"tiers before ports",
         [](OperationDescriptor& d) {
             d.computation.quality_tiers.clear();
             d.ports.clear();
         },
         code(DescriptorErrorCode::missing_quality_tier)},
        {"no ports", [](OperationDescriptor& d) { d.ports.clear(); }, code(DescriptorErrorCode::missing_output)},
        {"inputs only", [](OperationDescriptor& d) { d.ports = {port("source", false), port("mask", false)}; },
         code(DescriptorErrorCode::missing_output)},
        {"input checks before missing output",
         [](OperationDescriptor& d) { d.ports = {port("source", false), port("source", false)}; },
         code(DescriptorErrorCode::duplicate_port)},
        {"duplicate across directions", [](OperationDescriptor& d) { d.ports = {port("source", false), port("source", true)}; },
         code(DescriptorErrorCode::duplicate_port)},
        {"optional output before format",
         [](OperationDescriptor& d) { d.ports = {port("result", true, coverage8_spec, false)}; },
         code(DescriptorErrorCode::optional_output)},
        {"format outside contract", [](OperationDescriptor& d) { d.ports[0] = port("source", false, coverage8_spec); },
         code(DescriptorErrorCode::format_outside_contract)},
        {"port without format not compared",
         [](OperationDescriptor& d) { d.ports[0] = port("source", false, ProductSpec{ProductKind::scalar, {}}); }, {}},
        {"parameter may share a port name",
         [](OperationDescriptor& d) { d.parameters.push_back(integer_parameter("result", 1)); }, {}},
        {"duplicate parameter",
         [](OperationDescriptor& d) { d.parameters.push_back(integer_parameter("source_width", 2)); },
         code(DescriptorErrorCode::duplicate_parameter)},
        {"invalid parameter", [](OperationDescriptor& d) { d.parameters[0] = integer_parameter("source_width", 0); },
         DescriptorError{DescriptorErrorCode::parameter, ValueError::out_of_range}},
        {"raster semantics", [](OperationDescriptor& d) { d.computation.edge_modes.clear(); },
         code(DescriptorErrorCode::missing_raster_semantics)},
        {"no formats needs no semantics",
         [](OperationDescriptor& d) {
             // With only a metadata output and no formats, empty alpha, working-space and edge
             // lists are accepted, unlike the raster semantics case.
             d.ports = {port("result", true, ProductSpec{ProductKind::metadata, {}})};
             d.computation.formats.clear();
             d.computation.alpha.clear();
             d.computation.working_spaces.clear();
             d.computation.edge_modes.clear();
         },
         {}},
    };
    // Each case starts from a fresh valid descriptor, so one change never carries into the next,
    // and the case name tags any failing expectation.
    for (const Case& c : cases) {
        OperationDescriptor d = valid_descriptor();
        c.change(d);
        EXPECT_EQ(check(d), c.expected) << c.name;
    }
}

// Each error code has a fixed message; the parameter error is checked with its out_of_range value
// error attached.
TEST(DescriptorError, Texts) {
    const std::pair<DescriptorError, const char*> texts[] = {
        {code(DescriptorErrorCode::serialization_version), "descriptor serialization version must be positive"},
        {code(DescriptorErrorCode::missing_output), "operation descriptor requires an output port"},
        {code(DescriptorErrorCode::optional_output), "operation output ports cannot be optional"},
        {code(DescriptorErrorCode::duplicate_port), "operation descriptor contains a duplicate port identifier"},
        {code(DescriptorErrorCode::duplicate_parameter),
         "operation descriptor contains a duplicate parameter identifier"},
        {DescriptorError{DescriptorErrorCode::parameter, ValueError::out_of_range},
         "parameter value is outside its declared range"},
        {code(DescriptorErrorCode::missing_quality_tier), "operation descriptor requires a quality tier"},
        {code(DescriptorErrorCode::format_outside_contract),
         "operation port format is absent from the computation contract"},
        {code(DescriptorErrorCode::missing_raster_semantics),
         "raster computation requires alpha, working-space, and edge semantics"},
        {code(DescriptorErrorCode::empty_authoring), "operation summary and details must not be empty"},
    };
    for (const auto& [e, t] : texts) EXPECT_EQ(text(e), t);
}

// trim_white_space strips Unicode White_Space from both ends only, leaving interior spaces and any
// bytes that do not decode as white space.
TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* input;
        const char* trimmed;
    };
    const Case cases[] = {
        {" x ", "x"},
        {"\t\n\v\f\r x", "x"},
        {"\xc2\x85x\xc2\xa0", "x"},                      // U+0085, U+00A0
        {"\xe1\x9a\x80x\xe2\x80\x8a", "x"},              // U+1680, U+200A
        {"\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf", "x"},  // U+2028, U+2029, U+202F
        {"\xe2\x81\x9fx\xe3\x80\x80", "x"},              // U+205F, U+3000
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},              // U+200B is not White_Space
        {"x\xa0", "x\xa0"},                              // a stray byte is kept
        {"\xc0\xa0x", "\xc0\xa0x"},                      // an overlong space is not white space
        {"a b", "a b"},
        {"", ""},
        {"   ", ""},
    };
    // Streaming the input names the failing case; the empty and the all-blank inputs both trim to
    // an empty string.
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
}

}  // namespace
}  // namespace quilvenor::core
