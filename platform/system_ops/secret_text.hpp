#pragma once
// Short secrets handed between the settings and the system layer (a passphrase, a sealed Wi-Fi password): held in
// secret_memory's locked block, wiped when it is destroyed, assigned over, moved from or wiped. Unlike the buffer it
// holds, a SecretText can be copied (the settings it travels in are), each copy in a block of its own.

#include "secret_memory/secret_buffer.hpp"

#include <string_view>
#include <utility>

namespace system_ops {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    explicit SecretText(secret_memory::SecretBuffer&& text) noexcept : text_(std::move(text)) {}
    SecretText(const SecretText& other) : text_(other.text_.clone()) {}
    SecretText(SecretText&& other) noexcept = default;
    SecretText& operator=(const SecretText& other)
    {
        if (this != &other) {
            text_ = other.text_.clone();
        }
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept = default;
    ~SecretText() = default;

    [[nodiscard]] std::string_view view() const { return text_.view(); }
    [[nodiscard]] bool empty() const { return text_.empty(); }
    void wipe() { text_.wipe(); }

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_.equals(b.view()); }

private:
    secret_memory::SecretBuffer text_;
};

}  // namespace system_ops
