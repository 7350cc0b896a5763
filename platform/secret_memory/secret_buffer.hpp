#pragma once
// The one buffer every secret in memory is held in (a password, an API key, a signing key, a credential on its way
// to the wire): a block from sodium_malloc (locked out of swap with sodium_mlock, guard pages around it) that is
// wiped with sodium_memzero whenever it gives bytes up: when it grows into a new block, when it shrinks, is cleared,
// assigned over or moved from, and when it is destroyed (sodium_free). The bytes are always followed by a NUL, so
// c_str() can hand them to a C library. Move-only: copies are explicit (clone()), so that no stray copy outlives
// its use; never printed.
//
//   secret_memory::SecretBuffer line = secret_memory::SecretBuffer::with_capacity(6 + password.size());
//   line.append("PASS ").append(password.view()).append('\n');
//   write(line.view());
//
// A block costs locked pages and mappings the process has few of: hold secrets here, not the texts around them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace secret_memory {

class SecretBuffer {
public:
    SecretBuffer() = default;
    // `size` zero bytes.
    explicit SecretBuffer(std::size_t size);
    explicit SecretBuffer(std::string_view text);
    explicit SecretBuffer(std::span<const std::uint8_t> bytes);
    // Empty, with room for `capacity` bytes (appending more grows it).
    [[nodiscard]] static SecretBuffer with_capacity(std::size_t capacity);
    [[nodiscard]] static SecretBuffer copy_of(std::string_view text) { return SecretBuffer(text); }
    // `size` zero bytes, or none when no locked memory can be had (the constructors throw std::bad_alloc then).
    [[nodiscard]] static std::optional<SecretBuffer> try_zeroed(std::size_t size);

    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    [[nodiscard]] SecretBuffer clone() const { return SecretBuffer(view()); }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }

    [[nodiscard]] std::string_view view() const { return {chars(), size_}; }
    [[nodiscard]] const char* c_str() const { return data_ != nullptr ? chars() : ""; }
    [[nodiscard]] char* chars() { return reinterpret_cast<char*>(data_); }
    [[nodiscard]] const char* chars() const { return reinterpret_cast<const char*>(data_); }
    [[nodiscard]] std::uint8_t* data() { return data_; }
    [[nodiscard]] const std::uint8_t* data() const { return data_; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // Replaces the bytes [pos, pos + count) with `text` (pos and count clamped to the content).
    void replace(std::size_t pos, std::size_t count, std::string_view text);
    void assign(std::string_view text) { replace(0, size_, text); }
    SecretBuffer& append(std::string_view text);
    SecretBuffer& append(char c) { return append(std::string_view(&c, 1)); }
    // Sets the length after writing into data() directly: at most the capacity (more is a programming error and
    // aborts). What lies beyond the new length is wiped.
    void resize(std::size_t size);
    // Wipes the content; the block is kept for the next text.
    void clear();
    // Wipes the content and releases the block.
    void wipe();

    // Constant-time comparison of the contents with `other`.
    [[nodiscard]] bool equals(std::string_view other) const;

private:
    void reserve(std::size_t capacity);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes the block holds besides the NUL that follows them
};

}  // namespace secret_memory
