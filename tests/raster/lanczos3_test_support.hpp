/*
 * Builds the inputs that the Lanczos3 tests pass to the operations. Parameters is a fluent map
 * from parameter id to value. resize and view fill in the two operations' parameter sets, and
 * request pairs a region with them at the rgba8 product and standard quality. view starts from
 * resize's parameters and adds the four grid scalars, so both operations see the same size, edge
 * and space entries. Tests can still override any entry afterwards, as SlotFailures does with
 * edge("mirror").
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/invocation.hpp"
#include "core/parameter.hpp"

namespace lanczos3_test {

using quilvenor::core::OperationParameters;
using quilvenor::core::ParameterId;
using quilvenor::core::ParameterValue;

// Builds resolved parameters fluently; later settings replace earlier ones.
class Parameters {
public:
    Parameters& integer(const std::string& name, std::int64_t v) { return set(name, ParameterValue::integer(v)); }
    // The factory results are dereferenced without checking, so values and names must be ones the
    // factories accept.
    Parameters& scalar(const std::string& name, double v) { return set(name, *ParameterValue::scalar(v)); }
    Parameters& enumeration(const std::string& name, const std::string& v) {
        return set(name, *ParameterValue::enumeration(v));
    }
    // Sets the four size integers, each call returning *this so the calls chain.
    Parameters& sizes(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh) {
        return integer("source_width", sw)
            .integer("source_height", sh)
            .integer("destination_width", dw)
            .integer("destination_height", dh);
    }
    Parameters& edge(const std::string& e) { return enumeration("edge_mode", e); }
    Parameters& space(const std::string& s) { return enumeration("working_space", s); }
    // The grid order is centre x, centre y, step x, step y, the same order as view's cx, cy, sx
    // and sy arguments.
    Parameters& grid(double cx, double cy, double sx, double sy) {
        return scalar("source_center_x", cx).scalar("source_center_y", cy).scalar("source_step_x", sx).scalar(
            "source_step_y", sy);
    }
    const OperationParameters& get() const { return values_; }

private:
    // insert_or_assign replaces an entry of the same id, which is how a later setting overrides an
    // earlier one.
    Parameters& set(const std::string& name, ParameterValue v) {
        values_.values().insert_or_assign(*ParameterId::make(name), std::move(v));
        return *this;
    }
    OperationParameters values_;
};

// The default edge "clamp" and space "srgb_linear" match the defaults the descriptor test expects.
inline Parameters resize(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh,
                         const std::string& edge = "clamp", const std::string& space = "srgb_linear") {
    Parameters p;
    p.sizes(sw, sh, dw, dh).edge(edge).space(space);
    return p;
}

inline Parameters view(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh, double cx, double cy,
                       double sx, double sy, const std::string& edge = "clamp",
                       const std::string& space = "srgb_linear") {
    // View parameters are a superset of resize's, so the resize builder runs first.
    Parameters p = resize(sw, sh, dw, dh, edge, space);
    p.grid(cx, cy, sx, sy);
    return p;
}

inline quilvenor::core::OperationRequest request(const quilvenor::core::IntRect& region, const Parameters& p) {
    // Every request gets rgba8_spec and standard_quality; tests that probe other products or tiers
    // edit the returned request.
    return {region, p.get(), quilvenor::core::rgba8_spec, quilvenor::core::standard_quality};
}

}  // namespace lanczos3_test
