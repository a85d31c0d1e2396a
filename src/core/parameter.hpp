#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/identity.hpp"

namespace quilvenor::core {

enum class ParameterType : std::uint8_t { boolean = 0, integer = 1, scalar = 2, text = 3, enumeration = 4 };

enum class Unit : std::uint8_t { unitless = 0, pixels = 1, degrees = 2, ratio = 3, percent = 4 };

// A typed parameter value. Scalars are finite and never negative zero; enum
// cases follow the canonical identifier rule.
class ParameterValue {
public:
    [[nodiscard]] static ParameterValue boolean(bool value) { return ParameterValue(Payload(value)); }
    [[nodiscard]] static ParameterValue integer(std::int64_t value) { return ParameterValue(Payload(value)); }
    [[nodiscard]] static std::expected<ParameterValue, ValueError> scalar(double value);
    [[nodiscard]] static ParameterValue text(std::string value) {
        return ParameterValue(Payload(std::in_place_index<3>, std::move(value)));
    }
    [[nodiscard]] static std::expected<ParameterValue, ValueError> enumeration(std::string_view name);

    [[nodiscard]] ParameterType type() const noexcept { return static_cast<ParameterType>(payload_.index()); }

    [[nodiscard]] std::optional<bool> as_boolean() const noexcept;
    [[nodiscard]] std::optional<std::int64_t> as_integer() const noexcept;
    [[nodiscard]] std::optional<double> as_scalar() const noexcept;
    [[nodiscard]] const std::string* as_text() const noexcept;
    [[nodiscard]] const std::string* as_enum() const noexcept;

    // Same tag and equal payload; scalars compare as numbers (never NaN, never -0).
    friend bool operator==(const ParameterValue&, const ParameterValue&) = default;

private:
    // Index order is the tag order.
    using Payload = std::variant<bool, std::int64_t, double, std::string, std::string>;
    explicit ParameterValue(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

struct IntegerRange {
    std::int64_t minimum;
    std::int64_t maximum;
    friend bool operator==(const IntegerRange&, const IntegerRange&) = default;
};

struct ScalarRange {
    double minimum;
    double maximum;
    friend bool operator==(const ScalarRange&, const ScalarRange&) = default;
};

// A closed numeric range, inclusive at both ends.
class ParameterRange {
public:
    [[nodiscard]] static ParameterRange integer(std::int64_t minimum, std::int64_t maximum) {
        return ParameterRange(IntegerRange{minimum, maximum});
    }
    // Both bounds finite (minimum tested first), -0 stored as +0, maximum not
    // below minimum.
    [[nodiscard]] static std::expected<ParameterRange, ValueError> scalar(double minimum, double maximum);

    [[nodiscard]] const IntegerRange* as_integer() const noexcept { return std::get_if<IntegerRange>(&range_); }
    [[nodiscard]] const ScalarRange* as_scalar() const noexcept { return std::get_if<ScalarRange>(&range_); }

    friend bool operator==(const ParameterRange&, const ParameterRange&) = default;

private:
    explicit ParameterRange(std::variant<IntegerRange, ScalarRange> range) : range_(range) {}

    std::variant<IntegerRange, ScalarRange> range_;
};

struct ParameterDescriptor {
    ParameterId id;
    ParameterType type;
    ParameterValue default_value;
    std::optional<ParameterRange> range;
    // Must lie inside the range; checked by validate and read by nothing else.
    std::optional<ParameterRange> secondary_range;
    std::vector<std::string> choices;
    Unit unit;

    // Self-consistency of the descriptor.
    [[nodiscard]] std::expected<void, ValueError> validate() const;
    // Whether a value may be bound to this parameter.
    [[nodiscard]] std::expected<void, ValueError> validate_value(const ParameterValue& value) const;
};

// The resolved parameter values of one node invocation.
class OperationParameters {
public:
    using Map = std::map<ParameterId, ParameterValue>;

    OperationParameters() = default;
    explicit OperationParameters(Map values) : values_(std::move(values)) {}

    [[nodiscard]] const ParameterValue* get_named(std::string_view name) const noexcept;

    [[nodiscard]] const Map& values() const noexcept { return values_; }
    Map& values() noexcept { return values_; }

    friend bool operator==(const OperationParameters&, const OperationParameters&) = default;

private:
    Map values_;
};

}  // namespace quilvenor::core
