/*
 * Exercises OperationSet's two registration paths. A kernel registered with register_kernel can be
 * found both as an operation and as a kernel, while a plain operation can be found only as an
 * operation. Lookups match both identifier and version exactly. A repeated identity, or a
 * descriptor that fails validation, is refused and leaves both collections as they were.
 */
#include <gtest/gtest.h>

#include "runtime/registry.hpp"
#include "test_operations.hpp"

namespace quilvenor::runtime {
namespace {

using testing::OperationConfig;
using testing::TestKernel;
using testing::TestOperation;

// Precondition: make must accept the identifier, since the result is dereferenced without a check.
core::OperationIdentity identity(const char* id, std::uint32_t version = 1) {
    return *core::OperationIdentity::make(id, version);
}

TEST(OperationSet, KernelsShareTheOperationObject) {
    OperationSet set;
    auto source = std::make_shared<const TestOperation>(OperationConfig{"test.source"});
    auto kernel = std::make_shared<const TestKernel>(OperationConfig{"test.copy", 1, {{"source"}}});
    ASSERT_TRUE(set.register_operation(source));
    ASSERT_TRUE(set.register_kernel(kernel));

    EXPECT_EQ(set.operations().size(), 2u);
    ASSERT_EQ(set.kernels().size(), 1u);
    EXPECT_EQ(set.find(identity("test.source")), source.get());
    EXPECT_EQ(set.find_kernel(identity("test.source")), nullptr);
    EXPECT_EQ(set.find(identity("test.copy")), kernel.get());
    EXPECT_EQ(set.find_kernel(identity("test.copy")), kernel.get());
    // Ours plus one reference in each map.
    EXPECT_EQ(kernel.use_count(), 3);
    // Any difference misses: another version, or 'test.cop', which is only a prefix of a
    // registered identifier.
    EXPECT_EQ(set.find(identity("test.copy", 2)), nullptr);
    EXPECT_EQ(set.find(identity("test.cop")), nullptr);
}

TEST(OperationSet, RefusesARepeatedIdentityAndInvalidDescriptors) {
    OperationSet set;
    ASSERT_TRUE(set.register_kernel(std::make_shared<const TestKernel>(OperationConfig{"test.copy", 1, {{"source"}}})));

    // Same identity as an operation only, or as a kernel: refused, nothing changes.
    auto again = set.register_operation(std::make_shared<const TestOperation>(OperationConfig{"test.copy"}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "operation is already registered");
    // Refused on the kernel path too, with the same code as on the operation path.
    auto again_kernel = set.register_kernel(std::make_shared<const TestKernel>(OperationConfig{"test.copy"}));
    ASSERT_FALSE(again_kernel);
    EXPECT_EQ(again_kernel.error().code, RegistryErrorCode::already_registered);
    EXPECT_EQ(set.operations().size(), 1u);
    EXPECT_EQ(set.kernels().size(), 1u);

    // Another version of the same identifier is another identity.
    EXPECT_TRUE(set.register_kernel(std::make_shared<const TestKernel>(OperationConfig{"test.copy", 2})));

    // The descriptor is validated before the identity is looked at.
    auto broken = std::make_shared<TestKernel>(OperationConfig{"test.copy"});
    // A summary made only of whitespace counts as empty when the descriptor is validated.
    broken->descriptor_.authoring.summary = " ";
    auto refused = set.register_kernel(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, RegistryErrorCode::descriptor);
    EXPECT_EQ(refused.error().text(), "operation summary and details must not be empty");
    // Both counts of two come from the version-2 kernel; the refused kernel added nothing to
    // either collection.
    EXPECT_EQ(set.operations().size(), 2u);
    EXPECT_EQ(set.kernels().size(), 2u);
}

}  // namespace
}  // namespace quilvenor::runtime
