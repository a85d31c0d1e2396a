#pragma once

// One writing engine for every wire type, driven by the same tables as the
// reader: records as objects with every member in member order (an absent
// optional written as null), lists as arrays, enumerations as their names,
// tagged values as {"type":...,"value":...}, annotation maps in name order.

#include <string>

#include "graph/json_writer.hpp"
#include "graph/wire_shape.hpp"

namespace quilvenor::graph::wire {

void write_value(JsonWriter& writer, const Shape& shape, const void* in);

template <class T>
[[nodiscard]] std::string write_wire(const T& value) {
    JsonWriter writer;
    write_value(writer, ShapeOf<T>::shape, &value);
    return writer.take();
}

}  // namespace quilvenor::graph::wire
