#pragma once

// One reading engine for every wire type, driven by its table (wire_shape.hpp).
//
// Records read from an object (members in any order, matched by exact name
// after unescaping, others skipped, a repeated member refused as soon as its
// name is read, the first missing required member named at the closing
// brace) or from an array of their members by position. Enumerations read
// from a name or a single-member object whose value is null. Tagged values
// read "type" and "value" in either order; a "value" that comes first is held
// as read and interpreted once its "type" is known.

#include <expected>
#include <string_view>

#include "graph/json_error.hpp"
#include "graph/json_reader.hpp"
#include "graph/wire_shape.hpp"

namespace quilvenor::graph::wire {

// Reads exactly one value of the table's type from the reader into `out`,
// which must be a default-constructed value of that type.
[[nodiscard]] JsonResult<void> read_value(JsonReader& reader, const Shape& shape, void* out);

// Reads a whole text as one value: the value, then only white space.
[[nodiscard]] std::expected<void, JsonError> read_text(std::string_view text, const Shape& shape, void* out);

template <class T>
[[nodiscard]] std::expected<T, JsonError> read_wire(std::string_view text) {
    T value{};
    if (auto r = read_text(text, ShapeOf<T>::shape, &value); !r) return std::unexpected(std::move(r.error()));
    return value;
}

}  // namespace quilvenor::graph::wire
