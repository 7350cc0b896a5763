#pragma once

#include <mutex>

namespace lazy_libs {

// A shared library loaded on the first look-up of one of its functions instead of when the program starts. A library
// or function that cannot be found is logged, and found as null: the caller then fails as the library would.
class Library {
public:
    explicit Library(const char* soname) noexcept : soname_(soname) {}

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename Function>
    Function* find(const char* name)
    {
        return reinterpret_cast<Function*>(find_symbol(name));  // NOLINT(*-reinterpret-cast): dlsym's answer
    }

private:
    void* find_symbol(const char* name);

    const char* soname_;
    std::once_flag loaded_;
    void* handle_ = nullptr;
};

}  // namespace lazy_libs

// In a forwarding function: `real`, the function `name` of `library` with the type its header declares, looked up on
// the first call (or null).
#define VORN_LAZY_REAL(library, name) static auto* const real = (library).find<decltype(::name)>(#name)
