/*
 * Turns a codec error into text in two forms: the inner text alone, and the host text, which
 * prefixes JSON and record failures but leaves a content mismatch unchanged.
 */
#include "graph/codec_error.hpp"

namespace quilvenor::graph {

std::string text(const GraphCodecError& e) {
    switch (e.kind()) {
        case GraphCodecErrorKind::json: return text(*e.json_error());
        case GraphCodecErrorKind::invalid: return std::string(e.invalid_message());
        case GraphCodecErrorKind::content_mismatch: return std::string(content_mismatch_text);
    }
    // An out-of-range kind yields an empty string.
    return {};
}

std::string host_text(const GraphCodecError& e) {
    switch (e.kind()) {
        case GraphCodecErrorKind::json: return "invalid canonical graph JSON: " + text(*e.json_error());
        case GraphCodecErrorKind::invalid: return "invalid graph record: " + std::string(e.invalid_message());
        case GraphCodecErrorKind::content_mismatch: return std::string(content_mismatch_text);
    }
    return {};
}

}  // namespace quilvenor::graph
