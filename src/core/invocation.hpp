#pragma once

#include <cstdint>

#include "core/descriptor.hpp"
#include "core/geometry.hpp"
#include "core/identity.hpp"
#include "core/parameter.hpp"
#include "core/product.hpp"
#include "core/view.hpp"

namespace quilvenor::core {

// What the runtime asks of an operation for one node.
struct OperationRequest {
    IntRect region;
    OperationParameters parameters;
    ProductSpec product;
    QualityTier quality = standard_quality;
};

// The argument of forward damage: which region of which input changed.
struct DamageRequest {
    PortId port;
    IntRect region;
    OperationParameters parameters;
};

// One input region an operation needs.
struct InputDemand {
    PortId port;
    IntRect region;

    friend bool operator==(const InputDemand&, const InputDemand&) = default;
};

// One kernel input: the region its view covers, the port it feeds, the view.
struct PortView {
    IntRect region;
    const PortId* port = nullptr;
    ProductView view;
};

// The kernel's output.
struct PortViewMut {
    IntRect region;
    const PortId* port = nullptr;
    ProductViewMut view;
};

}  // namespace quilvenor::core
