/*
 * Serializes a type-erased value to JSON by walking its Shape table alongside a raw pointer.
 * Scalar kinds cast the pointer to their C++ type and write it directly. Container kinds recurse
 * through element, member or variant shapes, whose accessors (present, size, at, get_const,
 * payload, get_index) turn the outer pointer into inner ones. Each list, map and record writes a
 * comma before every item except the first, so an empty one becomes [] or {}.
 */
#include "graph/wire_writer.hpp"

#include <cstdint>

namespace quilvenor::graph::wire {

void write_value(JsonWriter& writer, const Shape& shape, const void* in) {
    switch (shape.kind) {
        case ShapeKind::u64: writer.unsigned_integer(*static_cast<const std::uint64_t*>(in)); return;
        case ShapeKind::u32: writer.unsigned_integer(*static_cast<const std::uint32_t*>(in)); return;
        case ShapeKind::u8: writer.unsigned_integer(*static_cast<const std::uint8_t*>(in)); return;
        case ShapeKind::i64: writer.signed_integer(*static_cast<const std::int64_t*>(in)); return;
        case ShapeKind::boolean: writer.boolean(*static_cast<const bool*>(in)); return;
        case ShapeKind::text: writer.string(*static_cast<const std::string*>(in)); return;
        case ShapeKind::optional:
            // present yields a pointer to the contained value or null. An absent value is written
            // as JSON null, so a record member is never dropped.
            if (const void* value = shape.present(in)) {
                write_value(writer, *shape.element, value);
            } else {
                writer.null();
            }
            return;
        case ShapeKind::list: {
            writer.punctuation('[');
            // The count is taken once, and at(in, k) gives the k-th element's address for the
            // element shape to read.
            const std::size_t count = shape.size(in);
            for (std::size_t k = 0; k < count; ++k) {
                if (k > 0) writer.punctuation(',');
                write_value(writer, *shape.element, shape.at(in, k));
            }
            writer.punctuation(']');
            return;
        }
        case ShapeKind::annotation_map: {
            writer.punctuation('{');
            bool first = true;
            // The pointer is read directly as a StringMapWire, and pairs are written in that map's
            // iteration order. Values are always written as strings, with no element shape.
            for (const auto& [name, value] : *static_cast<const StringMapWire*>(in)) {
                if (!first) writer.punctuation(',');
                first = false;
                writer.string(name);
                writer.punctuation(':');
                writer.string(value);
            }
            writer.punctuation('}');
            return;
        }
        case ShapeKind::record: {
            writer.punctuation('{');
            // Members are written in the order of shape.members, each as a "name":value pair. The
            // record's own pointer goes to get_const, which returns that member's address.
            for (std::size_t k = 0; k < shape.members.size(); ++k) {
                const MemberShape& m = shape.members[k];
                if (k > 0) writer.punctuation(',');
                writer.string(m.name);
                writer.punctuation(':');
                write_value(writer, *m.shape, m.get_const(in));
            }
            writer.punctuation('}');
            return;
        }
        // The index chosen by get_index picks a name from shape.names, so the enumeration's index
        // order and names order must match.
        case ShapeKind::enumeration: writer.string(shape.names[shape.get_index(in)]); return;
        case ShapeKind::tagged: {
            // One index selects both the name and the variant shape, so names and variant_shapes
            // must stay aligned. For example, index 1 writes {"type":names[1],"value":...}, with
            // the payload written by variant_shapes[1].
            const std::size_t index = shape.get_index(in);
            writer.punctuation('{');
            writer.string("type");
            writer.punctuation(':');
            writer.string(shape.names[index]);
            writer.punctuation(',');
            writer.string("value");
            writer.punctuation(':');
            write_value(writer, *shape.variant_shapes[index], shape.payload(in));
            writer.punctuation('}');
            return;
        }
    }
}

}  // namespace quilvenor::graph::wire
