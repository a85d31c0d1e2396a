#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quilvenor::graph {

// A number as the reader classes it: an unsigned integer (no sign, fraction
// or exponent, at most 2^64 - 1), a signed integer (minus sign, from -2^63 to
// -1) or a floating-point number (everything else, -0 included).
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

struct JsonMember;

// One JSON value held as read, for a tagged value whose "value" comes before
// its "type". Members keep their document order and their repeats.
struct JsonContent {
    using Array = std::vector<JsonContent>;
    using Object = std::vector<JsonMember>;
    // null, boolean, the three number classes, string, array, object.
    using Value = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

    Value value;

    friend bool operator==(const JsonContent&, const JsonContent&) = default;
};

struct JsonMember {
    std::string name;
    JsonContent value;

    friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

}  // namespace quilvenor::graph
