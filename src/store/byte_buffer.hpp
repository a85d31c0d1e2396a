#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilvenor::store {

// The owned bytes of one product: either an adopted vector or a fresh
// zero-filled block. Blocks of at least `mapped_threshold` bytes are mapped
// on their own and advised into transparent huge pages: a kernel writes its
// output front to back once, and taking a 48 MB buffer in 2 MiB pages
// instead of 4 KiB ones spares it some 11,000 page faults. Move-only.
class ByteBuffer {
public:
    static constexpr std::size_t mapped_threshold = std::size_t{4} << 20;

    ByteBuffer() noexcept = default;
    explicit ByteBuffer(std::vector<std::uint8_t> bytes) noexcept;
    // Throws std::bad_alloc when the memory cannot be had.
    [[nodiscard]] static ByteBuffer zeroed(std::size_t size);

    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // Whether the bytes live in a mapping of their own.
    [[nodiscard]] bool is_mapped() const noexcept { return mapping_ != nullptr; }

private:
    void release() noexcept;

    std::vector<std::uint8_t> vector_;
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quilvenor::store
