/*
 * Provides the owned bytes of a product, either in an adopted or resized vector or, on Linux for
 * sizes of at least `mapped_threshold`, in an anonymous mapping aligned to a 2 MiB boundary.
 * `release` frees whichever storage is held and resets every field. The move operations pass that
 * storage on and leave the source empty, so its destructor frees nothing.
 */
#include "store/byte_buffer.hpp"

#include <limits>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quilvenor::store {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

ByteBuffer::ByteBuffer(std::vector<std::uint8_t> bytes) noexcept
    : vector_(std::move(bytes)), data_(vector_.data()), size_(vector_.size()) {}

ByteBuffer ByteBuffer::zeroed(std::size_t size) {
    ByteBuffer buffer;
#if defined(__linux__)
    if (size >= mapped_threshold) {
        // Over-map by one huge page so that the block can start on a huge
        // page boundary, then hand back the unaligned head and the tail.
        const std::size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
        // The first test catches the rounding addition wrapping past the top of `size_t`; the
        // second keeps `length` below it.
        if (rounded < size || rounded > std::numeric_limits<std::size_t>::max() - huge_page) throw std::bad_alloc();
        const std::size_t length = rounded + huge_page;
        void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        auto* start = static_cast<std::uint8_t*>(raw);
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        // This is the distance to the next boundary, or 0 when mmap already returned an aligned
        // address. For example, with 5 MiB requested, `rounded` is 6 MiB and 8 MiB are mapped; a
        // start 0.5 MiB past a boundary gives `head` = 1.5 MiB and a 0.5 MiB tail.
        const std::size_t head = (huge_page - address % huge_page) % huge_page;
        if (head != 0) munmap(start, head);
        // Whatever follows the aligned block is returned; when `head` is 0 this is the whole extra
        // huge page.
        if (huge_page - head != 0) munmap(start + head + rounded, huge_page - head);
        // Advice only: without transparent huge pages the block is still
        // plain zero-filled memory.
        (void)madvise(start + head, rounded, MADV_HUGEPAGE);
        buffer.mapping_ = start + head;
        buffer.mapping_size_ = rounded;
        buffer.data_ = start + head;
        // The logical size stays the one requested, while `mapping_size_` keeps the rounded length
        // that munmap needs.
        buffer.size_ = size;
        return buffer;
    }
#endif
    // resize value-initialises, so this path is zero-filled too, and it is the only path on
    // platforms other than Linux.
    buffer.vector_.resize(size);
    buffer.data_ = buffer.vector_.data();
    buffer.size_ = size;
    return buffer;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : vector_(std::move(other.vector_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        vector_ = std::move(other.vector_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

// Assigning an empty vector also frees its storage, so after this the buffer holds nothing,
// whichever kind it was.
void ByteBuffer::release() noexcept {
#if defined(__linux__)
    if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
#endif
    mapping_ = nullptr;
    mapping_size_ = 0;
    vector_ = {};
    data_ = nullptr;
    size_ = 0;
}

}  // namespace quilvenor::store
