/*
 * Keeps two ordered maps keyed by operation identity: every registered operation, and the
 * computing ones again as kernels. Both registrations pass through `admit`, which validates the
 * descriptor and refuses an identity already present among the operations. Lookups return a raw
 * pointer that stays valid while the set holds its shared handle.
 */
#include "runtime/registry.hpp"

namespace quilvenor::runtime {

std::expected<core::OperationIdentity, RegistryError> OperationSet::admit(const core::Operation& operation) const {
    const auto& descriptor = operation.descriptor();
    if (auto valid = descriptor.validate(); !valid) {
        return std::unexpected(RegistryError{RegistryErrorCode::descriptor, valid.error()});
    }
    core::OperationIdentity identity = descriptor.identity;
    // The check is against the operation map only; since every kernel also lands there, a kernel
    // whose identity was taken by a plain operation is refused too.
    if (operations_.contains(identity)) return std::unexpected(RegistryError{RegistryErrorCode::already_registered});
    return identity;
}

std::expected<void, RegistryError> OperationSet::register_operation(std::shared_ptr<const core::Operation> operation) {
    auto identity = admit(*operation);
    if (!identity) return std::unexpected(identity.error());
    operations_.emplace(std::move(*identity), std::move(operation));
    return {};
}

std::expected<void, RegistryError> OperationSet::register_kernel(std::shared_ptr<const core::OperationKernel> kernel) {
    auto identity = admit(*kernel);
    if (!identity) return std::unexpected(identity.error());
    // This copies the handle before the move below, so both maps end up holding the same object;
    // reversing the two lines would store a null handle in the operation map.
    operations_.emplace(*identity, kernel);
    kernels_.emplace(std::move(*identity), std::move(kernel));
    return {};
}

const core::Operation* OperationSet::find(const core::OperationIdentity& identity) const noexcept {
    const auto it = operations_.find(identity);
    return it == operations_.end() ? nullptr : it->second.get();
}

const core::OperationKernel* OperationSet::find_kernel(const core::OperationIdentity& identity) const noexcept {
    const auto it = kernels_.find(identity);
    return it == kernels_.end() ? nullptr : it->second.get();
}

}  // namespace quilvenor::runtime
