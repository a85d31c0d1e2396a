#pragma once

#include <expected>
#include <map>
#include <memory>

#include "core/identity.hpp"
#include "core/operation.hpp"
#include "graph/validation.hpp"
#include "runtime/error.hpp"

namespace quilvenor::runtime {

// The engine's catalogue: every operation by identity, and the computing ones
// a second time as kernels. Both entries of a computing operation share one
// object. Read-only once the engine is built.
class OperationSet final : public graph::OperationCatalog {
public:
    using Operations = std::map<core::OperationIdentity, std::shared_ptr<const core::Operation>>;
    using Kernels = std::map<core::OperationIdentity, std::shared_ptr<const core::OperationKernel>>;

    // Validates the descriptor and registers the operation without a kernel
    // entry (sources). The handle must not be null.
    [[nodiscard]] std::expected<void, RegistryError> register_operation(
        std::shared_ptr<const core::Operation> operation);
    // The same, also entering the operation as a kernel.
    [[nodiscard]] std::expected<void, RegistryError> register_kernel(
        std::shared_ptr<const core::OperationKernel> kernel);

    // The operation registered under exactly this identifier and version.
    [[nodiscard]] const core::Operation* find(const core::OperationIdentity& identity) const noexcept override;
    [[nodiscard]] const core::OperationKernel* find_kernel(const core::OperationIdentity& identity) const noexcept;

    [[nodiscard]] const Operations& operations() const noexcept { return operations_; }
    [[nodiscard]] const Kernels& kernels() const noexcept { return kernels_; }

private:
    // Steps shared by both registrations; returns the identity to register under.
    [[nodiscard]] std::expected<core::OperationIdentity, RegistryError> admit(const core::Operation& operation) const;

    Operations operations_;
    Kernels kernels_;
};

}  // namespace quilvenor::runtime
