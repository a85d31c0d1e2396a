#pragma once

// The canonical graph JSON document: written deterministically (equal
// definitions give equal bytes) and verified on reading against the content
// identity it states.

#include <expected>
#include <string>
#include <string_view>

#include "graph/codec_error.hpp"
#include "graph/definition.hpp"

namespace quilvenor::graph::serialization {

// The compact canonical text. Writing into memory cannot fail; the error is
// the codec's for symmetry with reading.
[[nodiscard]] std::expected<std::string, GraphCodecError> serialize_graph(const GraphDefinition& definition);

// Reads the whole text as the document (a `json` failure anywhere in it comes
// before any record rule), decodes and checks its records (`invalid`), and
// rebuilds the definition, whose recomputed identity must equal the stated
// one (`content_mismatch`).
[[nodiscard]] std::expected<GraphDefinition, GraphCodecError> deserialize_graph(std::string_view text);

}  // namespace quilvenor::graph::serialization
