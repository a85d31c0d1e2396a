/*
 * Builds constant tables that let one generic reader and one generic writer handle every wire type
 * without being templated on it. Each ShapeOf<T> specialization describes T by a kind, the text
 * its error messages name, and capture-free function pointers that reach into untyped storage:
 * members of a record, elements of a vector, the value of an optional, the index of an enum, or
 * the active alternative of a variant. Composite tables point at the tables of their parts, so a
 * walk goes from GraphWire down to scalars only by following these pointers. Nothing here changes
 * after compile time.
 */
#pragma once

// The tables that drive the one generic reader and the one generic writer of
// the wire records: for every wire type its reading kind, member or variant
// names, the texts its messages name, and typed access to its storage. Every
// table is derived from the C++ type of the value it describes, so a table
// and the storage it is used on cannot disagree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/wire.hpp"

namespace quilvenor::graph::wire {

// Chooses how the storage behind a table is read and written, and so which of Shape's optional
// fields that table fills in.
enum class ShapeKind : std::uint8_t {
    u64,
    u32,
    i64,
    u8,
    boolean,
    text,
    optional,
    list,
    annotation_map,
    record,
    enumeration,
    tagged,
};

// Needed because MemberShape points to a Shape while Shape holds a span of MemberShape.
struct Shape;

// The wire name can differ from the C++ field: ExposedParameterWire::default_value appears as
// "default". get and get_const take the address of the whole record and return the address of this
// member, whose layout `shape` describes.
struct MemberShape {
    std::string_view name;
    const Shape* shape;
    void* (*get)(void* record);
    const void* (*get_const)(const void* record);
};

// One struct serves every kind. Fields that do not apply to a kind keep their defaults, empty
// spans or nullptr, so code must check `kind` before using a field.
struct Shape {
    ShapeKind kind;
    // What a message names after ", expected " for a value of another kind.
    std::string_view expected;
    // Records: the array form's expected text ("struct NodeWire with 8 elements").
    std::string_view length_text = {};
    // Records.
    std::span<const MemberShape> members = {};
    // Enumerations and tagged values: variant names in variant order.
    std::span<const std::string_view> names = {};
    // Tagged values: the shape of each variant's "value".
    std::span<const Shape* const> variant_shapes = {};
    // Lists and optionals: the element or the present value.
    const Shape* element = nullptr;

    // Lists.
    void* (*append)(void* list) = nullptr;
    // Used by the writer. `at` indexes with operator[], so the index must be below size().
    std::size_t (*size)(const void* list) = nullptr;
    const void* (*at)(const void* list, std::size_t index) = nullptr;
    // Optionals: engage returns the engaged value; present is null when empty.
    void* (*engage)(void* optional) = nullptr;
    // Gives the address of the contained value, or nullptr when the optional is empty.
    const void* (*present)(const void* optional) = nullptr;
    // Enumerations: the variant position.
    void (*set_index)(void* value, std::size_t index) = nullptr;
    // Shared by two kinds: enumerations return the enumerator cast to an integer, and tagged
    // values return the variant's index().
    std::size_t (*get_index)(const void* value) = nullptr;
    // Tagged values: emplace the variant and return its payload.
    void* (*emplace)(void* value, std::size_t index) = nullptr;
    // Gives the address of the variant's active alternative; its layout is
    // variant_shapes[get_index(value)].
    const void* (*payload)(const void* value) = nullptr;
};

// ShapeOf<T>::shape is the table for values of type T.
template <class T>
struct ShapeOf;

// Scalar tables carry only a kind and the text for messages. Code handling these kinds works on
// the concrete C++ type the kind implies.
template <>
struct ShapeOf<std::uint64_t> {
    static constexpr Shape shape{ShapeKind::u64, "u64"};
};
template <>
struct ShapeOf<std::uint32_t> {
    static constexpr Shape shape{ShapeKind::u32, "u32"};
};
template <>
struct ShapeOf<std::int64_t> {
    static constexpr Shape shape{ShapeKind::i64, "i64"};
};
template <>
struct ShapeOf<std::uint8_t> {
    static constexpr Shape shape{ShapeKind::u8, "u8"};
};
template <>
struct ShapeOf<bool> {
    static constexpr Shape shape{ShapeKind::boolean, "a boolean"};
};
template <>
struct ShapeOf<std::string> {
    static constexpr Shape shape{ShapeKind::text, "a string"};
};
// The map table has no accessors either, so code handling annotation_map must know StringMapWire
// itself.
template <>
struct ShapeOf<StringMapWire> {
    static constexpr Shape shape{ShapeKind::annotation_map, "a map"};
};

// Reuses the element's expected text, so a type mismatch inside an optional names the inner type,
// e.g. "u64" rather than an optional.
template <class T>
struct ShapeOf<std::optional<T>> {
    static constexpr Shape shape = [] {
        Shape s{ShapeKind::optional, ShapeOf<T>::shape.expected};
        s.element = &ShapeOf<T>::shape;
        // emplace() replaces any held value with a default-constructed one and returns a reference
        // to it, so the reader fills in a fresh value.
        s.engage = [](void* o) -> void* { return &static_cast<std::optional<T>*>(o)->emplace(); };
        s.present = [](const void* o) -> const void* {
            const auto& opt = *static_cast<const std::optional<T>*>(o);
            return opt ? &*opt : nullptr;
        };
        return s;
    }();
};

// `append` default-constructs a new last element and returns its address. That address may become
// invalid on the next append, because the vector can reallocate, so each element must be filled
// before another is added.
template <class T>
struct ShapeOf<std::vector<T>> {
    static constexpr Shape shape = [] {
        Shape s{ShapeKind::list, "a sequence"};
        s.element = &ShapeOf<T>::shape;
        s.append = [](void* v) -> void* { return &static_cast<std::vector<T>*>(v)->emplace_back(); };
        s.size = [](const void* v) -> std::size_t { return static_cast<const std::vector<T>*>(v)->size(); };
        s.at = [](const void* v, std::size_t k) -> const void* { return &(*static_cast<const std::vector<T>*>(v))[k]; };
        return s;
    }();
};

namespace detail {

// Only the specialization below is defined, so passing member<> anything but a data-member pointer
// fails to compile.
template <auto Member>
struct MemberTraits;

// Deduces the record type C and the field type T from a pointer of type T C::*.
template <class C, class T, T C::*Member>
struct MemberTraits<Member> {
    using Record = C;
    using Type = T;
};

// One member of a record, read and written by the table of its own type.
template <auto Member>
constexpr MemberShape member(std::string_view name) {
    using Traits = MemberTraits<Member>;
    using R = typename Traits::Record;
    // Member is a template argument, so neither lambda captures anything and both convert to the
    // plain function pointers that MemberShape stores.
    return MemberShape{
        name,
        &ShapeOf<typename Traits::Type>::shape,
        [](void* r) -> void* { return &(static_cast<R*>(r)->*Member); },
        [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*Member); },
    };
}

// The order of `members` is also the order of positions in the array form. length_text spells out
// the member count by hand, so adding a member means updating that text too.
constexpr Shape record(std::string_view expected, std::string_view length_text,
                       std::span<const MemberShape> members) {
    Shape s{ShapeKind::record, expected};
    s.length_text = length_text;
    s.members = members;
    return s;
}

// The expected text is left empty. Index k is cast straight to E, so names[k] must belong to the
// enumerator whose value is k, and the enumerators must run 0, 1, 2 and so on. For example,
// reading "vector" finds position 2 and stores static_cast<E>(2).
template <class E>
constexpr Shape enumeration(std::span<const std::string_view> names) {
    Shape s{ShapeKind::enumeration, {}};
    s.names = names;
    s.set_index = [](void* e, std::size_t k) { *static_cast<E*>(e) = static_cast<E>(k); };
    s.get_index = [](const void* e) -> std::size_t { return static_cast<std::size_t>(*static_cast<const E*>(e)); };
    return s;
}

template <class V, std::size_t... I>
void* emplace_alternative(V& v, std::size_t index, std::index_sequence<I...>) {
    void* out = nullptr;
    (void)((index == I ? (out = &v.template emplace<I>(), true) : false) || ...);
    return out;
}

// Requires W to have a data member named `value` of some std::variant type.
template <class W>
using VariantOf = decltype(W::value);

template <class W, std::size_t... I>
constexpr std::array<const Shape*, sizeof...(I)> alternative_shapes(std::index_sequence<I...>) {
    return {&ShapeOf<std::variant_alternative_t<I, VariantOf<W>>>::shape...};
}

// A variable with static storage, so the span stored in each tagged Shape refers to an array that
// lives as long as the program.
template <class W>
inline constexpr auto variant_shapes_of =
    alternative_shapes<W>(std::make_index_sequence<std::variant_size_v<VariantOf<W>>>());

// names[k] is the tag text for variant alternative k. `emplace` switches the variant to
// alternative k, default-constructed, and returns nullptr for an out-of-range k.
template <class W>
constexpr Shape tagged(std::string_view expected, std::span<const std::string_view> names) {
    Shape s{ShapeKind::tagged, expected};
    s.names = names;
    s.variant_shapes = variant_shapes_of<W>;
    s.emplace = [](void* w, std::size_t k) -> void* {
        auto& v = static_cast<W*>(w)->value;
        return emplace_alternative(v, k, std::make_index_sequence<std::variant_size_v<VariantOf<W>>>());
    };
    s.get_index = [](const void* w) -> std::size_t { return static_cast<const W*>(w)->value.index(); };
    s.payload = [](const void* w) -> const void* {
        return std::visit([](const auto& x) -> const void* { return &x; }, static_cast<const W*>(w)->value);
    };
    return s;
}

// Position in each of these arrays is meaningful: entry k names enumerator value k for
// enumerations, or variant alternative k for tagged values. Reordering an array changes what is
// read and written.
inline constexpr std::string_view product_kind_names[] = {"raster", "coverage",  "vector",   "graphic",
                                                          "scalar", "color",     "transform", "metadata"};
inline constexpr std::string_view product_format_names[] = {
    "rgba8_premultiplied_encoded", "rgba16_premultiplied_linear", "rgba32_float_premultiplied_linear",
    "coverage8",                   "coverage16",                  "coverage32_float"};
inline constexpr std::string_view parameter_type_names[] = {"boolean", "integer", "scalar", "text", "enum"};
inline constexpr std::string_view unit_names[] = {"unitless", "pixels", "degrees", "ratio", "percent"};
inline constexpr std::string_view parameter_value_names[] = {"boolean", "integer", "scalar_bits", "text", "enum"};
inline constexpr std::string_view parameter_binding_names[] = {"constant", "exposed"};
inline constexpr std::string_view input_binding_names[] = {"graph_input", "node"};

}  // namespace detail

// Enumeration tables: a value is read from and written as the name at its enumerator's position.
template <>
struct ShapeOf<ProductKindWire> {
    static constexpr Shape shape = detail::enumeration<ProductKindWire>(detail::product_kind_names);
};
template <>
struct ShapeOf<ProductFormatWire> {
    static constexpr Shape shape = detail::enumeration<ProductFormatWire>(detail::product_format_names);
};
template <>
struct ShapeOf<ParameterTypeWire> {
    static constexpr Shape shape = detail::enumeration<ParameterTypeWire>(detail::parameter_type_names);
};
template <>
struct ShapeOf<UnitWire> {
    static constexpr Shape shape = detail::enumeration<UnitWire>(detail::unit_names);
};

// Each record table below names its members in array-form order, and each member's table comes
// from its C++ field type.
template <>
struct ShapeOf<ProductWire> {
    static constexpr MemberShape members[] = {
        detail::member<&ProductWire::kind>("kind"),
        detail::member<&ProductWire::format>("format"),
    };
    static constexpr Shape shape =
        detail::record("struct ProductWire", "struct ProductWire with 2 elements", members);
};

template <>
struct ShapeOf<NamedProductWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NamedProductWire::name>("name"),
        detail::member<&NamedProductWire::product>("product"),
    };
    static constexpr Shape shape =
        detail::record("struct NamedProductWire", "struct NamedProductWire with 2 elements", members);
};

template <>
struct ShapeOf<ParameterValueWire> {
    // The expected text names an adjacently tagged form: an object with "type" and "value"
    // members.
    static constexpr Shape shape = detail::tagged<ParameterValueWire>(
        "adjacently tagged enum ParameterValueWire", detail::parameter_value_names);
};

// The last member is read and written under the name "default", a keyword that cannot be used as a
// C++ member name, while it is stored in default_value.
template <>
struct ShapeOf<ExposedParameterWire> {
    static constexpr MemberShape members[] = {
        detail::member<&ExposedParameterWire::node>("node"),
        detail::member<&ExposedParameterWire::parameter>("parameter"),
        detail::member<&ExposedParameterWire::parameter_type>("parameter_type"),
        detail::member<&ExposedParameterWire::unit>("unit"),
        detail::member<&ExposedParameterWire::default_value>("default"),
    };
    static constexpr Shape shape =
        detail::record("struct ExposedParameterWire", "struct ExposedParameterWire with 5 elements", members);
};

template <>
struct ShapeOf<NamedExposedParameterWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NamedExposedParameterWire::name>("name"),
        detail::member<&NamedExposedParameterWire::parameter>("parameter"),
    };
    static constexpr Shape shape = detail::record("struct NamedExposedParameterWire",
                                                  "struct NamedExposedParameterWire with 2 elements", members);
};

template <>
struct ShapeOf<ParameterBindingWire> {
    static constexpr Shape shape = detail::tagged<ParameterBindingWire>(
        "adjacently tagged enum ParameterBindingWire", detail::parameter_binding_names);
};

template <>
struct ShapeOf<NamedParameterBindingWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NamedParameterBindingWire::parameter>("parameter"),
        detail::member<&NamedParameterBindingWire::binding>("binding"),
    };
    static constexpr Shape shape = detail::record("struct NamedParameterBindingWire",
                                                  "struct NamedParameterBindingWire with 2 elements", members);
};

template <>
struct ShapeOf<NodeOutputWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NodeOutputWire::node>("node"),
        detail::member<&NodeOutputWire::port>("port"),
    };
    static constexpr Shape shape =
        detail::record("struct NodeOutputWire", "struct NodeOutputWire with 2 elements", members);
};

template <>
struct ShapeOf<InputBindingWire> {
    static constexpr Shape shape = detail::tagged<InputBindingWire>("adjacently tagged enum InputBindingWire",
                                                                    detail::input_binding_names);
};

template <>
struct ShapeOf<NamedInputBindingWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NamedInputBindingWire::port>("port"),
        detail::member<&NamedInputBindingWire::binding>("binding"),
    };
    static constexpr Shape shape =
        detail::record("struct NamedInputBindingWire", "struct NamedInputBindingWire with 2 elements", members);
};

template <>
struct ShapeOf<NamedOutputWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NamedOutputWire::name>("name"),
        detail::member<&NamedOutputWire::output>("output"),
    };
    static constexpr Shape shape =
        detail::record("struct NamedOutputWire", "struct NamedOutputWire with 2 elements", members);
};

template <>
struct ShapeOf<UnknownRecordWire> {
    static constexpr MemberShape members[] = {
        detail::member<&UnknownRecordWire::kind>("kind"),
        detail::member<&UnknownRecordWire::payload>("payload"),
    };
    static constexpr Shape shape =
        detail::record("struct UnknownRecordWire", "struct UnknownRecordWire with 2 elements", members);
};

template <>
struct ShapeOf<AuthoringWire> {
    static constexpr MemberShape members[] = {
        detail::member<&AuthoringWire::label>("label"),
        detail::member<&AuthoringWire::annotations>("annotations"),
    };
    static constexpr Shape shape =
        detail::record("struct AuthoringWire", "struct AuthoringWire with 2 elements", members);
};

// Eight members, matching "with 8 elements". In the array form, position k is read into
// members[k].
template <>
struct ShapeOf<NodeWire> {
    static constexpr MemberShape members[] = {
        detail::member<&NodeWire::id>("id"),
        detail::member<&NodeWire::operation_id>("operation_id"),
        detail::member<&NodeWire::operation_version>("operation_version"),
        detail::member<&NodeWire::parameters>("parameters"),
        detail::member<&NodeWire::inputs>("inputs"),
        detail::member<&NodeWire::source_revision>("source_revision"),
        detail::member<&NodeWire::unknown_records>("unknown_records"),
        detail::member<&NodeWire::authoring>("authoring"),
    };
    static constexpr Shape shape = detail::record("struct NodeWire", "struct NodeWire with 8 elements", members);
};

// Nine members, matching "with 9 elements". Nested tables reach NodeWire, the exposed parameters
// and the outputs through the list shapes of these fields.
template <>
struct ShapeOf<GraphWire> {
    static constexpr MemberShape members[] = {
        detail::member<&GraphWire::schema_version>("schema_version"),
        detail::member<&GraphWire::revision_id>("revision_id"),
        detail::member<&GraphWire::content_id>("content_id"),
        detail::member<&GraphWire::inputs>("inputs"),
        detail::member<&GraphWire::exposed_parameters>("exposed_parameters"),
        detail::member<&GraphWire::nodes>("nodes"),
        detail::member<&GraphWire::outputs>("outputs"),
        detail::member<&GraphWire::unknown_records>("unknown_records"),
        detail::member<&GraphWire::authoring>("authoring"),
    };
    static constexpr Shape shape = detail::record("struct GraphWire", "struct GraphWire with 9 elements", members);
};

}  // namespace quilvenor::graph::wire
