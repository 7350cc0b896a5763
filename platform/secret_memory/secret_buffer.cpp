/*
 * Keeps secret bytes in sodium_malloc blocks one byte longer than the capacity, so a NUL always
 * follows the content. Edits go through replace, which grows the block through reserve and zeroes
 * the bytes that shrinking frees; append is replace at the end. clear zeroes the block but keeps
 * it, while wipe releases it. A null data_ with zero size and capacity is the empty state every
 * buffer starts in.
 */
#include "secret_memory/secret_buffer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace secret_memory {

namespace {

// sodium_malloc needs the library's page size, which sodium_init() sets.
bool sodium_ready()
{
    // The function-local static runs sodium_init on the first call only; a failure is remembered,
    // so every later block request returns null.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A zeroed block of `capacity` bytes and the NUL after them; null when none can be had.
std::uint8_t* locked_block(std::size_t capacity)
{
    if (!sodium_ready()) {
        return nullptr;
    }
    // Zeroing the whole block makes the NUL slot and the unused capacity zero from the start.
    auto* block = static_cast<std::uint8_t*>(sodium_malloc(capacity + 1));
    if (block != nullptr) {
        sodium_memzero(block, capacity + 1);
    }
    return block;
}

}  // namespace

SecretBuffer::SecretBuffer(std::size_t size)
{
    reserve(size);
    size_ = size;
}

SecretBuffer::SecretBuffer(std::string_view text) { append(text); }

SecretBuffer::SecretBuffer(std::span<const std::uint8_t> bytes)
    : SecretBuffer(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
{}

SecretBuffer SecretBuffer::with_capacity(std::size_t capacity)
{
    SecretBuffer buffer;
    buffer.reserve(capacity);
    return buffer;
}

std::optional<SecretBuffer> SecretBuffer::try_zeroed(std::size_t size)
{
    SecretBuffer buffer;
    if (size > 0) {
        buffer.data_ = locked_block(size);
        if (buffer.data_ == nullptr) {
            return std::nullopt;
        }
        buffer.size_ = size;
        buffer.capacity_ = size;
    }
    return buffer;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept
{
    if (this != &other) {
        wipe();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void SecretBuffer::wipe()
{
    if (data_ != nullptr) {
        sodium_free(data_);  // zeroes the whole block, unlocks it and releases it
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void SecretBuffer::reserve(std::size_t capacity)
{
    // Nothing is allocated when the block is already big enough, or when zero bytes are asked of
    // an empty buffer.
    if (capacity <= capacity_ && (data_ != nullptr || capacity == 0)) {
        return;
    }
    // Growth at least doubles, so a 4-byte block asked for 5 becomes 8 and repeated appends copy
    // rarely; a first block takes the exact capacity.
    const std::size_t grown = data_ == nullptr ? capacity : std::max(capacity, capacity_ * 2);
    auto* block = locked_block(grown);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (size_ > 0) {
        std::memcpy(block, data_, size_);
    }
    const std::size_t size = size_;
    // wipe sets size_ to zero, so the size is saved first and restored on the new block.
    wipe();
    data_ = block;
    size_ = size;
    capacity_ = grown;
}

void SecretBuffer::replace(std::size_t pos, std::size_t count, std::string_view text)
{
    // For a 5-byte text, replace(99, 0, t) inserts at 5, and replace(4, 1000, t) removes only the
    // last byte.
    pos = std::min(pos, size_);
    count = std::min(count, size_ - pos);
    const std::size_t new_size = size_ - count + text.size();
    if (new_size == 0) {
        clear();
        return;
    }
    reserve(new_size);
    // The tail moves before the text is copied in; memmove handles the overlap whether the text is
    // longer or shorter than the part it replaces.
    const std::size_t tail = size_ - pos - count;
    if (tail > 0) {
        std::memmove(data_ + pos + text.size(), data_ + pos + count, tail);
    }
    if (!text.empty()) {
        std::memcpy(data_ + pos, text.data(), text.size());
    }
    if (new_size < size_) {
        // When 10 bytes become 5, bytes 5 to 9 are zeroed.
        sodium_memzero(data_ + new_size, size_ - new_size);
    }
    size_ = new_size;
    data_[size_] = '\0';
}

SecretBuffer& SecretBuffer::append(std::string_view text)
{
    if (!text.empty()) {
        replace(size_, 0, text);
    }
    return *this;
}

void SecretBuffer::resize(std::size_t size)
{
    if (size > capacity_) {
        std::abort();
    }
    if (size < size_) {
        sodium_memzero(data_ + size, size_ - size);
    }
    size_ = size;
    if (data_ != nullptr) {
        data_[size_] = '\0';
    }
}

void SecretBuffer::clear()
{
    if (data_ != nullptr) {
        sodium_memzero(data_, capacity_ + 1);
    }
    size_ = 0;
}

bool SecretBuffer::equals(std::string_view other) const
{
    if (other.size() != size_) {
        return false;
    }
    // The empty case never touches data_, which may be null; sodium_memcmp is constant-time only
    // over the equal lengths.
    return other.empty() || sodium_memcmp(data_, other.data(), other.size()) == 0;
}

}  // namespace secret_memory
