/*
 * Joins the record codec and the JSON wire layer. Writing encodes the definition into GraphWire
 * records and prints them. Reading parses the text into GraphWire and then hands it to the
 * decoder.
 */
#include "graph/serialization.hpp"

#include "graph/decode.hpp"
#include "graph/encode.hpp"
#include "graph/wire_reader.hpp"
#include "graph/wire_writer.hpp"

namespace quilvenor::graph::serialization {

std::expected<std::string, GraphCodecError> serialize_graph(const GraphDefinition& definition) {
    return wire::write_wire(encode::graph(definition));
}

std::expected<GraphDefinition, GraphCodecError> deserialize_graph(std::string_view text) {
    auto document = wire::read_wire<wire::GraphWire>(text);
    // A parse failure is wrapped as the codec's json error, and the decoder never runs on a partly
    // read document.
    if (!document) return std::unexpected(GraphCodecError::json(std::move(document.error())));
    return decode::graph(std::move(*document));
}

}  // namespace quilvenor::graph::serialization
