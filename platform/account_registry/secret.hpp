#pragma once
// Secret bytes and secret texts in memory, held in secret_memory's locked block that is wiped when the value is
// destroyed, assigned over or wiped. Copies are explicit (clone()), so that no stray copy outlives its use.

#include "secret_memory/secret_buffer.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

namespace account_registry {

// Secret bytes: the one locked, wiped buffer of secret_memory.
using SecretBytes = secret_memory::SecretBuffer;

// A secret text (a password or an app password): UTF-8 in wiped memory.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : bytes_(text) {}
    explicit SecretString(SecretBytes bytes) : bytes_(std::move(bytes)) {}

    [[nodiscard]] SecretString clone() const { return SecretString(bytes_.clone()); }
    void wipe() { bytes_.wipe(); }

    [[nodiscard]] std::string_view view() const { return bytes_.view(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] const SecretBytes& bytes() const { return bytes_; }

    // Constant-time comparison of the contents.
    [[nodiscard]] bool equals(std::string_view other) const { return bytes_.equals(other); }

private:
    SecretBytes bytes_;
};

}  // namespace account_registry
