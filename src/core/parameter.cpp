/*
 * Builds and checks typed parameter values, numeric ranges and descriptors, and looks values up by
 * name. The scalar and enum factories reject bad input through std::expected and fold negative
 * zero into positive zero, so defaulted equality compares scalars as numbers. validate checks that
 * a descriptor's default, ranges and choices agree with its declared type. validate_value applies
 * the same type, range and choice rules to a value being bound, but ignores the secondary range.
 */
#include "core/parameter.hpp"

#include <algorithm>
#include <cmath>

namespace quilvenor::core {

std::expected<ParameterValue, ValueError> ParameterValue::scalar(double value) {
    if (!std::isfinite(value)) return std::unexpected(ValueError::scalar_not_finite);
    // -0.0 == 0.0 holds, so this rewrites negative zero as positive zero; scalar(-0.0) and
    // scalar(0.0) then compare equal.
    if (value == 0.0) value = 0.0;
    return ParameterValue(Payload(value));
}

std::expected<ParameterValue, ValueError> ParameterValue::enumeration(std::string_view name) {
    if (!is_canonical_identifier(name)) return std::unexpected(ValueError::identifier_not_canonical);
    // The variant holds two std::string alternatives, so the index must be given explicitly: index
    // 4 marks an enum case, and index 3 would make it text.
    return ParameterValue(Payload(std::in_place_index<4>, std::string(name)));
}

std::optional<bool> ParameterValue::as_boolean() const noexcept {
    if (payload_.index() != 0) return std::nullopt;
    return std::get<0>(payload_);
}

std::optional<std::int64_t> ParameterValue::as_integer() const noexcept {
    if (payload_.index() != 1) return std::nullopt;
    return std::get<1>(payload_);
}

std::optional<double> ParameterValue::as_scalar() const noexcept {
    if (payload_.index() != 2) return std::nullopt;
    return std::get<2>(payload_);
}

const std::string* ParameterValue::as_text() const noexcept {
    return payload_.index() == 3 ? &std::get<3>(payload_) : nullptr;
}

const std::string* ParameterValue::as_enum() const noexcept {
    return payload_.index() == 4 ? &std::get<4>(payload_) : nullptr;
}

std::expected<ParameterRange, ValueError> ParameterRange::scalar(double minimum, double maximum) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) return std::unexpected(ValueError::scalar_not_finite);
    // Zero folding as in ParameterValue::scalar, done before the order check, so scalar(-0.0, 0.0)
    // yields the range [0, 0] with both bounds positive zero.
    if (minimum == 0.0) minimum = 0.0;
    if (maximum == 0.0) maximum = 0.0;
    if (maximum < minimum) return std::unexpected(ValueError::range_maximum_below_minimum);
    return ParameterRange(ScalarRange{minimum, maximum});
}

namespace {

bool holds_choice(const std::vector<std::string>& choices, const std::string& name) {
    return std::find(choices.begin(), choices.end(), name) != choices.end();
}

}  // namespace

std::expected<void, ValueError> ParameterDescriptor::validate() const {
    const auto fail = [](ValueError e) { return std::unexpected(e); };
    // Checked first, so each later dereference of the as_* accessor for the declared type has a
    // value.
    if (default_value.type() != type) return fail(ValueError::type_mismatch);
    if (range) {
        if (const IntegerRange* r = range->as_integer()) {
            if (type != ParameterType::integer) return fail(ValueError::type_mismatch);
            const std::int64_t d = *default_value.as_integer();
            if (d < r->minimum || d > r->maximum) return fail(ValueError::out_of_range);
            // A secondary range must be the same kind and nested inside the primary. With range
            // [0, 100], secondary [10, 50] passes, while [10, 120] or a scalar secondary fails
            // with out_of_range.
            if (secondary_range) {
                const IntegerRange* s = secondary_range->as_integer();
                if (s == nullptr) return fail(ValueError::out_of_range);
                if (s->minimum < r->minimum || s->maximum > r->maximum) return fail(ValueError::out_of_range);
            }
        } else {
            const ScalarRange* sr = range->as_scalar();
            if (type != ParameterType::scalar) return fail(ValueError::type_mismatch);
            const double d = *default_value.as_scalar();
            if (d < sr->minimum || d > sr->maximum) return fail(ValueError::out_of_range);
            if (secondary_range) {
                const ScalarRange* s = secondary_range->as_scalar();
                if (s == nullptr) return fail(ValueError::out_of_range);
                if (!(sr->minimum <= s->minimum && sr->maximum >= s->maximum)) return fail(ValueError::out_of_range);
            }
        }
    } else {
        // Without a range, an enumeration needs a non-empty choice list that contains its default
        // case. An enumeration with a range never reaches here because it fails one of the type
        // checks above.
        if (type == ParameterType::enumeration) {
            if (choices.empty() || !holds_choice(choices, *default_value.as_enum())) {
                return fail(ValueError::out_of_range);
            }
        }
        if (secondary_range) {
            const bool matches = secondary_range->as_integer() ? type == ParameterType::integer
                                                               : type == ParameterType::scalar;
            if (!matches) return fail(ValueError::type_mismatch);
        }
    }
    // Choices are allowed only on enumerations; a text or integer parameter with choices is a type
    // mismatch.
    if (!choices.empty() && type != ParameterType::enumeration) return fail(ValueError::type_mismatch);
    return {};
}

std::expected<void, ValueError> ParameterDescriptor::validate_value(const ParameterValue& value) const {
    const auto fail = [](ValueError e) { return std::unexpected(e); };
    // Mirrors validate for a candidate value but ignores secondary_range. With no range, a
    // boolean, integer, scalar or text value of the right type passes.
    if (value.type() != type) return fail(ValueError::type_mismatch);
    if (range) {
        if (const IntegerRange* r = range->as_integer()) {
            if (type != ParameterType::integer) return fail(ValueError::type_mismatch);
            const std::int64_t v = *value.as_integer();
            if (v < r->minimum || v > r->maximum) return fail(ValueError::out_of_range);
        } else {
            const ScalarRange* sr = range->as_scalar();
            if (type != ParameterType::scalar) return fail(ValueError::type_mismatch);
            const double v = *value.as_scalar();
            if (v < sr->minimum || v > sr->maximum) return fail(ValueError::out_of_range);
        }
    } else if (type == ParameterType::enumeration) {
        if (choices.empty() || !holds_choice(choices, *value.as_enum())) return fail(ValueError::out_of_range);
    }
    return {};
}

const ParameterValue* OperationParameters::get_named(std::string_view name) const noexcept {
    // Linear scan comparing each key's text view, since the map is ordered by ParameterId and not
    // by string; returns the first match or nullptr.
    for (const auto& [key, value] : values_) {
        if (key.view() == name) return &value;
    }
    return nullptr;
}

}  // namespace quilvenor::core
