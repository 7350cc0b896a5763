/*
 * Holds secret bytes in sodium_malloc memory that is zeroed when allocated and released through
 * sodium_free. A move hands the block over and leaves the source empty, and a move assignment
 * releases its own block before taking the other's. SecretString stores the bytes of a text and
 * compares them against another text with sodium_memcmp after a length check.
 */
#include "account_registry/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <utility>

namespace account_registry {

SecretBytes::SecretBytes(std::size_t size) : size_(size)
{
    // A size of zero allocates nothing, so an empty value needs no sodium_init.
    if (size == 0) {
        return;
    }
    // sodium_malloc needs the library's page size, which sodium_init() sets (once; later calls return at once).
    if (sodium_init() < 0) {
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(sodium_malloc(size));
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
    sodium_memzero(data_, size);
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size())
{
    std::ranges::copy(bytes, data_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this guard a self-move would free the block in wipe and then take back the null it
    // left.
    if (this != &other) {
        wipe();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe()
{
    if (data_ != nullptr) {
        sodium_free(data_);  // zeroes the block before it is released
        data_ = nullptr;
    }
    size_ = 0;
}

SecretString::SecretString(std::string_view text)
    : bytes_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
{}

bool SecretString::equals(std::string_view other) const
{
    if (other.size() != size()) {
        return false;
    }
    // A length mismatch returns early, so only the lengths are compared outside constant time; two
    // empty texts are equal without calling sodium_memcmp.
    return other.empty() || sodium_memcmp(bytes_.data(), other.data(), other.size()) == 0;
}

}  // namespace account_registry
