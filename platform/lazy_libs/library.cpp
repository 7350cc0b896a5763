/*
 * Opens the library once under std::call_once, so racing first look-ups share one dlopen, then
 * resolves each name with dlsym.
 */
#include "lazy_libs/library.hpp"

#include "vorn_log/log.hpp"

#include <dlfcn.h>

namespace lazy_libs {

void* Library::find_symbol(const char* name)
{
    std::call_once(loaded_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            VORN_ERROR("lazy_libs", "cannot load {}: {}", soname_, dlerror());
        }
    });
    if (handle_ == nullptr) {
        return nullptr;
    }
    // Searching this handle rather than the whole process finds the library's own function, not
    // the program's forwarder of the same name.
    void* found = dlsym(handle_, name);
    if (found == nullptr) {
        VORN_ERROR("lazy_libs", "{} has no function {}", soname_, name);
    }
    return found;
}

}  // namespace lazy_libs
