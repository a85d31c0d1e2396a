/*
 * Gives an engine error's text by visiting the carried alternative: enumeration errors go through
 * store::text, a validation failure through graph::text, and each remaining alternative through
 * its own text member.
 */
#include "engine/error.hpp"

namespace quilvenor::engine {

std::string_view EngineError::text() const noexcept {
    return std::visit(
        [](const auto& e) -> std::string_view {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_enum_v<E>) {
                return store::text(e);
            } else if constexpr (std::is_same_v<E, graph::ValidationFailure>) {
                return graph::text(e);
            } else {
                return e.text();
            }
        },
        error);
}

}  // namespace quilvenor::engine
