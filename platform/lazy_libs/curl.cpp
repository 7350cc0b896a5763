// libcurl's functions the program calls, each forwarding to libcurl loaded on first use. Without libcurl a transfer
// cannot start: the functions that make handles answer null and the others fail with CURLE_FAILED_INIT.
#include "lazy_libs/library.hpp"

#include <curl/curl.h>

#include <cstdarg>

namespace {

lazy_libs::Library& curl_library()
{
    static lazy_libs::Library library("libcurl.so.4");
    return library;
}

constexpr const char* not_loaded = "libcurl could not be loaded";

}  // namespace

extern "C" {

CURLcode curl_global_init_mem(long flags, curl_malloc_callback m, curl_free_callback f, curl_realloc_callback r,
                              curl_strdup_callback s, curl_calloc_callback c)
{
    VORN_LAZY_REAL(curl_library(), curl_global_init_mem);
    return real != nullptr ? real(flags, m, f, r, s, c) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    VORN_LAZY_REAL(curl_library(), curl_easy_init);
    return real != nullptr ? real() : nullptr;
}

// The two functions with variable arguments take them after an enumeration, as libcurl's header declares them; its
// values need all of an int, so the promotion of arguments leaves it as it is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

// The value's type follows from the option's number, as libcurl reads it: a long, a curl_off_t, or else a pointer
// (data, a string, a list, a callback or a blob).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    VORN_LAZY_REAL(curl_library(), curl_easy_setopt);
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::va_list values;
    va_start(values, option);
    CURLcode code = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {  // NOLINT(bugprone-branch-clone): curl_off_t is a long on 64-bit only
        code = real(handle, option, va_arg(values, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        code = real(handle, option, va_arg(values, curl_off_t));
    } else {
        code = real(handle, option, va_arg(values, void*));
    }
    va_end(values);
    return code;
}

// Every piece of information is answered into the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    VORN_LAZY_REAL(curl_library(), curl_easy_getinfo);
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::va_list values;
    va_start(values, info);
    void* answer = va_arg(values, void*);
    va_end(values);
    return real(handle, info, answer);
}

#pragma GCC diagnostic pop

CURLcode curl_easy_perform(CURL* handle)
{
    VORN_LAZY_REAL(curl_library(), curl_easy_perform);
    return real != nullptr ? real(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle)
{
    VORN_LAZY_REAL(curl_library(), curl_easy_cleanup);
    if (real != nullptr) {
        real(handle);
    }
}

const char* curl_easy_strerror(CURLcode code)
{
    VORN_LAZY_REAL(curl_library(), curl_easy_strerror);
    return real != nullptr ? real(code) : not_loaded;
}

curl_slist* curl_slist_append(curl_slist* list, const char* data)
{
    VORN_LAZY_REAL(curl_library(), curl_slist_append);
    return real != nullptr ? real(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    VORN_LAZY_REAL(curl_library(), curl_slist_free_all);
    if (real != nullptr) {
        real(list);
    }
}

void curl_free(void* block)
{
    VORN_LAZY_REAL(curl_library(), curl_free);
    if (real != nullptr) {
        real(block);
    }
}

CURLU* curl_url()
{
    VORN_LAZY_REAL(curl_library(), curl_url);
    return real != nullptr ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle)
{
    VORN_LAZY_REAL(curl_library(), curl_url_cleanup);
    if (real != nullptr) {
        real(handle);
    }
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags)
{
    VORN_LAZY_REAL(curl_library(), curl_url_set);
    return real != nullptr ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags)
{
    VORN_LAZY_REAL(curl_library(), curl_url_get);
    return real != nullptr ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code)
{
    VORN_LAZY_REAL(curl_library(), curl_url_strerror);
    return real != nullptr ? real(code) : not_loaded;
}

}  // extern "C"
