/*
 * Reads JSON text into wire records, guided by Shape descriptors. A Shape gives a kind and, for
 * composite kinds, the member, element or variant shapes plus accessors that write through a void
 * pointer. StreamReader checks each value against its shape as it consumes tokens. When a tagged
 * object gives its "value" before its "type", that content is captured as a JsonContent tree and
 * HeldReader interprets it later under the same rules. Records may appear as arrays in member
 * order or as objects by name. Tagged values may appear as two-element arrays or as type/value
 * objects.
 */
#include "graph/wire_reader.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace quilvenor::graph::wire {

namespace {

using Status = JsonResult<void>;

// The failure is made without a position; a caller places it later.
JsonFailure custom(std::string message) { return JsonReader::custom(std::move(message)); }

std::unexpected<JsonFailure> fail(JsonFailure failure) { return std::unexpected(std::move(failure)); }

// A linear search that returns the position within names, which is also the variant or enumerator
// index.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view given) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == given) return k;
    }
    return std::nullopt;
}

// The returned index is both the member's position in the shape and its bit in the seen mask.
std::optional<std::size_t> find_member(std::span<const MemberShape> members, std::string_view given) {
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (members[k].name == given) return k;
    }
    return std::nullopt;
}

// An integer kind accepts unsigned and signed integers inside its range.
Status store_integer(const Shape& shape, const JsonNumber& number, void* out) {
    // A number held as floating point is a type error, whatever its value.
    if (const auto* f = std::get_if<double>(&number)) {
        return fail(custom(invalid_type_message(unexpected::floating(*f), shape.expected)));
    }
    if (const auto* i = std::get_if<std::int64_t>(&number)) {
        // Signed integers are always negative.
        if (shape.kind != ShapeKind::i64) {
            return fail(custom(invalid_value_message(unexpected::signed_integer(*i), shape.expected)));
        }
        *static_cast<std::int64_t*>(out) = *i;
        return {};
    }
    // Non-negative numbers are checked against the target's maximum. For example, 300 for a u8
    // exceeds 255 and gives an invalid-value failure, and 2^63 for an i64 exceeds INT64_MAX.
    const std::uint64_t v = std::get<std::uint64_t>(number);
    std::uint64_t limit = UINT64_MAX;
    switch (shape.kind) {
        case ShapeKind::u32: limit = UINT32_MAX; break;
        case ShapeKind::u8: limit = UINT8_MAX; break;
        case ShapeKind::i64: limit = static_cast<std::uint64_t>(INT64_MAX); break;
        default: break;
    }
    if (v > limit) return fail(custom(invalid_value_message(unexpected::unsigned_integer(v), shape.expected)));
    // Past the limit check, each narrowing cast keeps the value unchanged.
    switch (shape.kind) {
        case ShapeKind::u64: *static_cast<std::uint64_t*>(out) = v; break;
        case ShapeKind::u32: *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(v); break;
        case ShapeKind::u8: *static_cast<std::uint8_t*>(out) = static_cast<std::uint8_t>(v); break;
        default: *static_cast<std::int64_t*>(out) = static_cast<std::int64_t>(v); break;
    }
    return {};
}

// At a record's end, the first required member in member order that did not
// appear.
Status check_missing(const Shape& shape, std::uint32_t seen) {
    // Bit k of seen stands for member k. Only optional members may be left out, and the first
    // required gap in member order is reported.
    for (std::size_t k = 0; k < shape.members.size(); ++k) {
        const MemberShape& m = shape.members[k];
        if ((seen >> k & 1) == 0 && m.shape->kind != ShapeKind::optional) {
            return fail(custom(missing_field_message(m.name)));
        }
    }
    return {};
}

JsonFailure unknown_variant(std::string_view given, std::span<const std::string_view> names) {
    return custom(unknown_variant_message(given, names));
}

constexpr std::string_view tag_member = "type";
constexpr std::string_view content_member = "value";

// Which of the two relevant tagged-object members a name is, or none once the object has ended.
enum class TaggedKey : std::uint8_t { none, tag, content };

// --- Held values -----------------------------------------------------------
// A held value is interpreted like the text it came from; its failures are
// placed by the tagged value that held it.

std::string describe(const JsonContent& held) {
    // Each held alternative becomes the same kind of description used when reporting an unexpected
    // value.
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return std::string(unexpected::null);
            } else if constexpr (std::is_same_v<V, bool>) {
                return unexpected::boolean(v);
            } else if constexpr (std::is_same_v<V, std::uint64_t>) {
                return unexpected::unsigned_integer(v);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return unexpected::signed_integer(v);
            } else if constexpr (std::is_same_v<V, double>) {
                return unexpected::floating(v);
            } else if constexpr (std::is_same_v<V, std::string>) {
                return unexpected::string(v);
            } else if constexpr (std::is_same_v<V, JsonContent::Array>) {
                return std::string(unexpected::sequence);
            } else {
                return std::string(unexpected::map);
            }
        },
        held.value);
}

class HeldReader {
public:
    // Reads a held tree in place. Strings and member names are moved out, so the tree cannot be
    // read a second time.
    Status read(const Shape& shape, JsonContent& held, void* out) {
        auto& v = held.value;
        switch (shape.kind) {
            case ShapeKind::u64:
            case ShapeKind::u32:
            case ShapeKind::i64:
            case ShapeKind::u8:
                // Each numeric alternative is forwarded, so the held path keeps the same limits as
                // the streamed one.
                if (const auto* u = std::get_if<std::uint64_t>(&v)) return store_integer(shape, *u, out);
                if (const auto* i = std::get_if<std::int64_t>(&v)) return store_integer(shape, *i, out);
                if (const auto* f = std::get_if<double>(&v)) return store_integer(shape, *f, out);
                return invalid_type(shape, held);
            case ShapeKind::boolean:
                if (const auto* b = std::get_if<bool>(&v)) {
                    *static_cast<bool*>(out) = *b;
                    return {};
                }
                return invalid_type(shape, held);
            case ShapeKind::text:
                if (auto* s = std::get_if<std::string>(&v)) {
                    *static_cast<std::string*>(out) = std::move(*s);
                    return {};
                }
                return invalid_type(shape, held);
            case ShapeKind::optional:
                // A held null leaves the optional disengaged. Anything else engages it and is read
                // as the element.
                if (std::holds_alternative<std::monostate>(v)) return {};
                return read(*shape.element, held, shape.engage(out));
            case ShapeKind::list:
                if (auto* elements = std::get_if<JsonContent::Array>(&v)) {
                    for (JsonContent& element : *elements) {
                        if (auto r = read(*shape.element, element, shape.append(out)); !r) return r;
                    }
                    return {};
                }
                return invalid_type(shape, held);
            case ShapeKind::annotation_map:
                if (auto* members = std::get_if<JsonContent::Object>(&v)) {
                    auto& map = *static_cast<StringMapWire*>(out);
                    // Every value must be a string. A repeated name keeps the value given last.
                    for (JsonMember& m : *members) {
                        std::string value;
                        if (auto r = read(ShapeOf<std::string>::shape, m.value, &value); !r) return r;
                        map.insert_or_assign(std::move(m.name), std::move(value));
                    }
                    return {};
                }
                return invalid_type(shape, held);
            case ShapeKind::record:
                // A record may be held as an array in member order or as an object by name.
                if (auto* elements = std::get_if<JsonContent::Array>(&v)) return record_array(shape, *elements, out);
                if (auto* members = std::get_if<JsonContent::Object>(&v)) return record_object(shape, *members, out);
                return invalid_type(shape, held);
            case ShapeKind::enumeration: {
                const auto index = enum_index(shape.names, held);
                if (!index) return fail(index.error());
                shape.set_index(out, *index);
                return {};
            }
            case ShapeKind::tagged:
                if (auto* elements = std::get_if<JsonContent::Array>(&v)) return tagged_array(shape, *elements, out);
                if (auto* members = std::get_if<JsonContent::Object>(&v)) return tagged_object(shape, *members, out);
                return invalid_type(shape, held);
        }
        return {};
    }

private:
    static Status invalid_type(const Shape& shape, const JsonContent& held) {
        return fail(custom(invalid_type_message(describe(held), shape.expected)));
    }

    Status record_array(const Shape& shape, JsonContent::Array& elements, void* out) {
        const std::size_t count = shape.members.size();
        for (std::size_t k = 0; k < count; ++k) {
            // Too few elements fail at the first missing index. For example, two elements for a
            // three-member record report length 2.
            if (k >= elements.size()) return fail(custom(invalid_length_message(k, shape.length_text)));
            const MemberShape& m = shape.members[k];
            if (auto r = read(*m.shape, elements[k], m.get(out)); !r) return r;
        }
        // Surplus elements of a held array are counted, not read.
        if (elements.size() > count) {
            return fail(custom(invalid_length_message(elements.size(), elements_in_sequence(count))));
        }
        return {};
    }

    Status record_object(const Shape& shape, JsonContent::Object& members, void* out) {
        std::uint32_t seen = 0;
        for (JsonMember& held : members) {
            const auto index = find_member(shape.members, held.name);
            // Names the shape does not know are ignored.
            if (!index) continue;
            const MemberShape& m = shape.members[*index];
            // A member given twice fails at its second appearance, before its value is read.
            if (seen >> *index & 1) return fail(custom(duplicate_field_message(m.name)));
            seen |= 1u << *index;
            if (auto r = read(*m.shape, held.value, m.get(out)); !r) return r;
        }
        return check_missing(shape, seen);
    }

    // A held enumeration is a name, or an object of exactly one member whose
    // value is null.
    static JsonResult<std::size_t> enum_index(std::span<const std::string_view> names, const JsonContent& held) {
        // The name is taken from a string, or from the only member of an object. In the object
        // form the name is looked up before its value is checked for null.
        const std::string* name = std::get_if<std::string>(&held.value);
        if (const auto* members = std::get_if<JsonContent::Object>(&held.value)) {
            if (members->size() != 1) {
                return fail(custom(invalid_value_message(unexpected::map, "map with a single key")));
            }
            name = &members->front().name;
            const auto index = find_name(names, *name);
            if (!index) return fail(unknown_variant(*name, names));
            const JsonContent& value = members->front().value;
            if (!std::holds_alternative<std::monostate>(value.value)) {
                return fail(custom(invalid_type_message(describe(value), "unit")));
            }
            return *index;
        }
        if (!name) return fail(custom(invalid_type_message(describe(held), "string or map")));
        const auto index = find_name(names, *name);
        if (!index) return fail(unknown_variant(*name, names));
        return *index;
    }

    Status tagged_array(const Shape& shape, JsonContent::Array& elements, void* out) {
        // An empty array fails as length 0, and a tag with no content fails as length 1.
        if (elements.empty()) return fail(custom(invalid_length_message(0, shape.expected)));
        std::size_t index;
        const JsonContent& tag = elements[0];
        // A held tag may be a variant name or a numeric position. A position must be below the
        // number of variants, so with five names, 5 fails.
        if (const auto* name = std::get_if<std::string>(&tag.value)) {
            const auto found = find_name(shape.names, *name);
            if (!found) return fail(unknown_variant(*name, shape.names));
            index = *found;
        } else if (const auto* position = std::get_if<std::uint64_t>(&tag.value)) {
            // A held tag may also name its variant by position.
            if (*position >= shape.names.size()) {
                return fail(custom(invalid_value_message(
                    unexpected::unsigned_integer(*position),
                    "variant index 0 <= i < " + std::to_string(shape.names.size()))));
            }
            index = static_cast<std::size_t>(*position);
        } else {
            return fail(custom(invalid_type_message(describe(tag), "variant identifier")));
        }
        if (elements.size() < 2) return fail(custom(invalid_length_message(1, shape.expected)));
        if (auto r = read(*shape.variant_shapes[index], elements[1], shape.emplace(out, index)); !r) return r;
        // The content is read before surplus elements are counted, so a content failure is
        // reported first.
        if (elements.size() > 2) {
            return fail(custom(invalid_length_message(elements.size(), elements_in_sequence(2))));
        }
        return {};
    }

    Status tagged_object(const Shape& shape, JsonContent::Object& members, void* out) {
        std::size_t next = 0;
        // Walks the members once, in order, skipping every member that is neither "type" nor
        // "value". Each call resumes where the last one stopped.
        const auto relevant = [&]() -> std::pair<TaggedKey, JsonMember*> {
            while (next < members.size()) {
                JsonMember& m = members[next++];
                if (m.name == tag_member) return {TaggedKey::tag, &m};
                if (m.name == content_member) return {TaggedKey::content, &m};
            }
            return {TaggedKey::none, nullptr};
        };
        auto [first, first_member] = relevant();
        // An object with neither member reports a missing "type".
        if (first == TaggedKey::none) return fail(custom(missing_field_message(tag_member)));
        auto [second, second_member] = relevant();
        JsonMember* tag_at = first == TaggedKey::tag ? first_member : second_member;
        JsonMember* content_at = first == TaggedKey::tag ? second_member : first_member;
        if (first == TaggedKey::tag) {
            // With "type" first, the tag is resolved before the second member is judged, so an
            // unknown tag outranks a missing or duplicated member.
            const auto index = enum_index(shape.names, tag_at->value);
            if (!index) return fail(index.error());
            if (second == TaggedKey::tag) return fail(custom(duplicate_field_message(tag_member)));
            if (second == TaggedKey::none) return fail(custom(missing_field_message(content_member)));
            if (auto r = read(*shape.variant_shapes[*index], content_at->value, shape.emplace(out, *index)); !r) {
                return r;
            }
        } else {
            // With "value" first, a second "value" or a missing "type" is reported before the tag
            // is read.
            if (second == TaggedKey::content) return fail(custom(duplicate_field_message(content_member)));
            if (second == TaggedKey::none) return fail(custom(missing_field_message(tag_member)));
            const auto index = enum_index(shape.names, tag_at->value);
            if (!index) return fail(index.error());
            if (auto r = read(*shape.variant_shapes[*index], content_at->value, shape.emplace(out, *index)); !r) {
                return r;
            }
        }
        // A third relevant member can only repeat one of the first two.
        const auto [third, third_member] = relevant();
        if (third == TaggedKey::tag) return fail(custom(duplicate_field_message(tag_member)));
        if (third == TaggedKey::content) return fail(custom(duplicate_field_message(content_member)));
        return {};
    }
};

// --- Values in the text ----------------------------------------------------

class StreamReader {
public:
    explicit StreamReader(JsonReader& json) noexcept : json_(json) {}

    // A failure without a position yet is placed at the last byte consumed
    // when this value gives up, after its closing bracket or brace if the
    // value got that far.
    Status read(const Shape& shape, void* out) {
        // On failure, a failure that has no position yet is given the reader's current one, as the
        // read comment above explains.
        Status r = dispatch(shape, out);
        if (!r) json_.fix_position(r.error());
        return r;
    }

private:
    Status dispatch(const Shape& shape, void* out) {
        switch (shape.kind) {
            case ShapeKind::u64:
            case ShapeKind::u32:
            case ShapeKind::i64:
            case ShapeKind::u8: return read_integer(shape, out);
            case ShapeKind::boolean: return read_boolean(shape, out);
            case ShapeKind::text: return read_string(shape, out);
            case ShapeKind::optional: return read_optional(shape, out);
            case ShapeKind::list: return read_list(shape, out);
            case ShapeKind::annotation_map: return read_annotations(shape, out);
            case ShapeKind::record: return read_record(shape, out);
            case ShapeKind::enumeration: {
                const auto index = enum_index(shape.names);
                if (!index) return fail(index.error());
                shape.set_index(out, *index);
                return {};
            }
            case ShapeKind::tagged: return read_tagged(shape, out);
        }
        return {};
    }

    // The value ahead must begin; at the end of the text nothing does.
    JsonResult<char> value_ahead() {
        // Looks at the next token without consuming it.
        const auto ahead = json_.peek_token();
        if (!ahead) return fail(json_.peek_error(JsonSyntax::eof_while_parsing_value));
        return *ahead;
    }

    // An array or object counted against the nesting limit. The closing
    // bracket or brace is looked for even after a failure, so that a failure
    // without a position lands behind it.
    template <class Body>
    Status nested(bool array, Body&& body) {
        // The nesting limit is checked before the bracket is consumed. A failure from the body
        // outranks a failure in the closing bracket or brace.
        if (auto r = json_.enter_nesting(); !r) return r;
        json_.eat();
        Status ret = body();
        json_.leave_nesting();
        Status end = array ? json_.end_array() : json_.end_object();
        if (!ret) return ret;
        return end;
    }

    Status read_integer(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        // A leading minus is consumed here, and parse_number is told by its flag whether one was
        // taken.
        const bool negative = *ahead == '-';
        // Any other first character is a type error, reported without consuming it.
        if (!negative && (*ahead < '0' || *ahead > '9')) return fail(json_.invalid_type_ahead(shape.expected));
        if (negative) json_.eat();
        const auto number = json_.parse_number(!negative);
        if (!number) return fail(number.error());
        return store_integer(shape, *number, out);
    }

    Status read_boolean(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        if (*ahead != 't' && *ahead != 'f') return fail(json_.invalid_type_ahead(shape.expected));
        json_.eat();
        const bool value = *ahead == 't';
        // The first letter is already consumed, so only the rest of "true" or "false" is matched.
        if (auto r = json_.parse_ident(value ? "rue" : "alse"); !r) return r;
        *static_cast<bool*>(out) = value;
        return {};
    }

    Status read_string(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        if (*ahead != '"') return fail(json_.invalid_type_ahead(shape.expected));
        json_.eat();
        auto& s = *static_cast<std::string*>(out);
        // The target is cleared so that no earlier contents stay in front of the parsed string.
        s.clear();
        return json_.parse_string(s);
    }

    Status read_optional(const Shape& shape, void* out) {
        // A leading 'n' must spell null and leaves the optional disengaged. When the text has
        // ended, the element read reports the end.
        if (json_.peek_token() == 'n') {
            json_.eat();
            return json_.parse_ident("ull");
        }
        return read(*shape.element, shape.engage(out));
    }

    Status read_list(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        if (*ahead != '[') return fail(json_.invalid_type_ahead(shape.expected));
        return nested(true, [&]() -> Status {
            bool first = true;
            while (true) {
                // next_element handles the separators and returns false at the closing bracket.
                // Each element is appended before it is read.
                const auto more = json_.next_element(first);
                if (!more) return fail(more.error());
                if (!*more) return {};
                if (auto r = read(*shape.element, shape.append(out)); !r) return r;
            }
        });
    }

    Status read_annotations(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        if (*ahead != '{') return fail(json_.invalid_type_ahead(shape.expected));
        auto& map = *static_cast<StringMapWire*>(out);
        return nested(false, [&]() -> Status {
            bool first = true;
            while (true) {
                const auto more = json_.next_member(first);
                if (!more) return fail(more.error());
                if (!*more) return {};
                std::string name;
                if (auto r = json_.parse_string(name); !r) return r;
                if (auto r = json_.parse_colon(); !r) return r;
                std::string value;
                if (auto r = read(ShapeOf<std::string>::shape, &value); !r) return r;
                // A repeated name keeps the value given last.
                map.insert_or_assign(std::move(name), std::move(value));
            }
        });
    }

    Status read_record(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        // The bracket chooses the form: an array gives members by position, an object gives them
        // by name.
        if (*ahead == '[') return nested(true, [&] { return record_array(shape, out); });
        if (*ahead == '{') return nested(false, [&] { return record_object(shape, out); });
        return fail(json_.invalid_type_ahead(shape.expected));
    }

    Status record_array(const Shape& shape, void* out) {
        bool first = true;
        // Exactly as many elements as members are read. What follows is left to the closing check
        // in nested.
        for (std::size_t k = 0; k < shape.members.size(); ++k) {
            const auto more = json_.next_element(first);
            if (!more) return fail(more.error());
            if (!*more) return fail(custom(invalid_length_message(k, shape.length_text)));
            const MemberShape& m = shape.members[k];
            if (auto r = read(*m.shape, m.get(out)); !r) return r;
        }
        return {};
    }

    Status record_object(const Shape& shape, void* out) {
        std::uint32_t seen = 0;
        bool first = true;
        std::string name;
        while (true) {
            const auto more = json_.next_member(first);
            if (!more) return fail(more.error());
            if (!*more) break;
            name.clear();
            if (auto r = json_.parse_string(name); !r) return r;
            const auto index = find_member(shape.members, name);
            // A member the shape does not name is consumed and its value skipped unread.
            if (!index) {
                if (auto r = json_.parse_colon(); !r) return r;
                if (auto r = json_.skip_value(); !r) return r;
                continue;
            }
            const MemberShape& m = shape.members[*index];
            // A duplicate fails before its colon is consumed.
            if (seen >> *index & 1) return fail(custom(duplicate_field_message(m.name)));
            seen |= 1u << *index;
            if (auto r = json_.parse_colon(); !r) return r;
            if (auto r = read(*m.shape, m.get(out)); !r) return r;
        }
        return check_missing(shape, seen);
    }

    // The rest of a string naming a variant, its opening quote consumed; an
    // unknown name fails at its closing quote.
    JsonResult<std::size_t> variant_name(std::span<const std::string_view> names) {
        // An unknown name is placed at the current position, after its closing quote, before the
        // failure is returned.
        std::string name;
        if (auto r = json_.parse_string(name); !r) return fail(r.error());
        const auto index = find_name(names, name);
        if (!index) {
            JsonFailure failure = unknown_variant(name, names);
            json_.fix_position(failure);
            return fail(std::move(failure));
        }
        return *index;
    }

    JsonResult<std::size_t> enum_index(std::span<const std::string_view> names) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        // A variant is named either by a bare string or by an object with a single member whose
        // value is null.
        if (*ahead == '"') {
            json_.eat();
            return variant_name(names);
        }
        if (*ahead != '{') return fail(json_.peek_error(JsonSyntax::expected_value));

        // The object form counts against the nesting limit like any other object.
        if (auto r = json_.enter_nesting(); !r) return fail(r.error());
        json_.eat();
        const auto index = [&]() -> JsonResult<std::size_t> {
            const auto name_ahead = json_.peek_token();
            if (!name_ahead) return fail(json_.peek_error(JsonSyntax::eof_while_parsing_value));
            if (*name_ahead == '}') return fail(json_.peek_error(JsonSyntax::expected_value));
            if (*name_ahead != '"') return fail(json_.peek_error(JsonSyntax::key_must_be_a_string));
            json_.eat();
            const auto found = variant_name(names);
            if (!found) return found;
            if (auto r = json_.parse_colon(); !r) return fail(r.error());
            // The variant carries nothing: its value is null.
            const auto value = value_ahead();
            if (!value) return fail(value.error());
            if (*value != 'n') return fail(json_.invalid_type_ahead("unit"));
            json_.eat();
            if (auto r = json_.parse_ident("ull"); !r) return fail(r.error());
            return *found;
        }();
        // Nesting is left before the closing brace is checked. Any token other than the brace,
        // such as a second member, fails as expected_value.
        json_.leave_nesting();
        if (!index) return index;
        const auto close = json_.peek_token();
        if (close == '}') {
            json_.eat();
            return *index;
        }
        return fail(json_.error(close ? JsonSyntax::expected_value : JsonSyntax::eof_while_parsing_object));
    }

    Status read_tagged(const Shape& shape, void* out) {
        const auto ahead = value_ahead();
        if (!ahead) return fail(ahead.error());
        if (*ahead == '[') return nested(true, [&] { return tagged_array(shape, out); });
        if (*ahead == '{') return nested(false, [&] { return tagged_object(shape, out); });
        return fail(json_.invalid_type_ahead(shape.expected));
    }

    Status tagged_array(const Shape& shape, void* out) {
        bool first = true;
        auto more = json_.next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return fail(custom(invalid_length_message(0, shape.expected)));
        const auto tag = value_ahead();
        if (!tag) return fail(tag.error());
        // In the text, the tag must be a string. Only held arrays accept a numeric position.
        if (*tag != '"') return fail(json_.invalid_type_ahead("variant identifier"));
        json_.eat();
        const auto index = variant_name(shape.names);
        if (!index) return fail(index.error());
        more = json_.next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return fail(custom(invalid_length_message(1, shape.expected)));
        // The content is read directly into the chosen alternative, and the array's end is left to
        // nested.
        return read(*shape.variant_shapes[*index], shape.emplace(out, *index));
    }

    // The next "type" or "value" member name, other members skipped.
    JsonResult<TaggedKey> next_relevant(bool& first) {
        // Returns right after a relevant name, with the colon still unread for the caller. Other
        // members are consumed whole.
        std::string name;
        while (true) {
            const auto more = json_.next_member(first);
            if (!more) return fail(more.error());
            if (!*more) return TaggedKey::none;
            name.clear();
            if (auto r = json_.parse_string(name); !r) return fail(r.error());
            if (name == tag_member) return TaggedKey::tag;
            if (name == content_member) return TaggedKey::content;
            if (auto r = json_.parse_colon(); !r) return fail(r.error());
            if (auto r = json_.skip_value(); !r) return fail(r.error());
        }
    }

    Status tagged_object(const Shape& shape, void* out) {
        bool first = true;
        const auto key = next_relevant(first);
        if (!key) return fail(key.error());
        // An empty object, or one with only unrelated members, reports a missing "type".
        if (*key == TaggedKey::none) return fail(custom(missing_field_message(tag_member)));

        if (*key == TaggedKey::tag) {
            // With "type" first, the tag decides the shape, and the content is streamed directly
            // into its alternative.
            if (auto r = json_.parse_colon(); !r) return r;
            const auto index = enum_index(shape.names);
            if (!index) return fail(index.error());
            const auto second = next_relevant(first);
            if (!second) return fail(second.error());
            if (*second == TaggedKey::tag) return fail(custom(duplicate_field_message(tag_member)));
            if (*second == TaggedKey::none) return fail(custom(missing_field_message(content_member)));
            if (auto r = json_.parse_colon(); !r) return r;
            if (auto r = read(*shape.variant_shapes[*index], shape.emplace(out, *index)); !r) return r;
        } else {
            // The value comes first: hold it until the tag says what it is.
            if (auto r = json_.parse_colon(); !r) return r;
            // The content's shape is not known yet, so its whole value is captured as a tree
            // before the tag is read.
            auto held = json_.read_content();
            if (!held) return fail(held.error());
            const auto second = next_relevant(first);
            if (!second) return fail(second.error());
            if (*second == TaggedKey::content) return fail(custom(duplicate_field_message(content_member)));
            if (*second == TaggedKey::none) return fail(custom(missing_field_message(tag_member)));
            if (auto r = json_.parse_colon(); !r) return r;
            const auto index = enum_index(shape.names);
            if (!index) return fail(index.error());
            // The captured tree is interpreted under the tag's variant shape, exactly as a
            // streamed value would be.
            if (auto r = HeldReader{}.read(*shape.variant_shapes[*index], *held, shape.emplace(out, *index)); !r) {
                return r;
            }
        }
        // The remaining members are scanned to the end. Any further "type" or "value" is a
        // duplicate, and unrelated members are skipped.
        const auto rest = next_relevant(first);
        if (!rest) return fail(rest.error());
        if (*rest == TaggedKey::tag) return fail(custom(duplicate_field_message(tag_member)));
        if (*rest == TaggedKey::content) return fail(custom(duplicate_field_message(content_member)));
        return {};
    }

    JsonReader& json_;
};

}  // namespace

JsonResult<void> read_value(JsonReader& reader, const Shape& shape, void* out) {
    // A single top-level value, with nothing required after it.
    return StreamReader(reader).read(shape, out);
}

std::expected<void, JsonError> read_text(std::string_view text, const Shape& shape, void* out) {
    JsonReader json(text);
    auto r = read_value(json, shape, out);
    // The text must end after the value; finish is reached only when the value itself was read.
    // Any failure is then turned into a located JsonError.
    if (r) r = json.finish();
    if (!r) return std::unexpected(json.locate(r.error()));
    return {};
}

}  // namespace quilvenor::graph::wire
