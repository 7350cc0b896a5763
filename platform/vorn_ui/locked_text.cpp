/*
 * Implements LockedText: every call holds the mutex for its whole body, and only a real change of
 * the stored text raises the version that a bound text input compares.
 */
#include "vorn_ui/locked_text.hpp"

namespace vorn_ui {

std::shared_ptr<LockedText> LockedText::create(std::string_view initial)
{
    return std::make_shared<LockedText>(initial);
}

void LockedText::with_text(const std::function<void(std::string_view)>& use) const
{
    std::lock_guard guard(lock_);
    use(bytes_.view());
}

SecretBytes LockedText::copy() const
{
    std::lock_guard guard(lock_);
    return SecretBytes(bytes_.view());
}

void LockedText::set(std::string_view text)
{
    std::lock_guard guard(lock_);
    // Equal text is a no-op, so writing back the same text keeps the version unchanged.
    if (bytes_.view() == text) {
        return;
    }
    // Clearing first wipes the old bytes before the new ones are stored.
    bytes_.clear();
    bytes_.assign(text);
    ++version_;
}

void LockedText::clear()
{
    std::lock_guard guard(lock_);
    if (!bytes_.empty()) {
        bytes_.clear();
        ++version_;
    }
}

bool LockedText::empty() const
{
    std::lock_guard guard(lock_);
    return bytes_.empty();
}

std::size_t LockedText::size() const
{
    std::lock_guard guard(lock_);
    return bytes_.size();
}

std::uint64_t LockedText::version() const
{
    std::lock_guard guard(lock_);
    return version_;
}

}  // namespace vorn_ui
