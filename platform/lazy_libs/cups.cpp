// libcups's functions the program calls, each forwarding to libcups loaded on first use. Without libcups no
// connection to the print scheduler can be made: httpConnect2 answers null and the last error says why.
#include "lazy_libs/library.hpp"

#include <cups/cups.h>
#include <cups/ipp.h>

namespace {

// A function-local static, so the library object is built once, on the first forwarding call, even
// if calls race. Every function below shares it, so a failed load stays failed for the whole
// process.
lazy_libs::Library& cups_library()
{
    static lazy_libs::Library library("libcups.so.2");
    return library;
}

}  // namespace

extern "C" {

// Connection and the scheduler's defaults.

void cupsSetPasswordCB2(cups_password_cb2_t callback, void* user_data)
{
    // The macro makes `real` a static of this function, so the look-up runs on its first call
    // only. When libcups or the symbol is absent, `real` stays null and the call does nothing.
    VORN_LAZY_REAL(cups_library(), cupsSetPasswordCB2);
    if (real != nullptr) {
        real(callback, user_data);
    }
}

const char* cupsServer()
{
    VORN_LAZY_REAL(cups_library(), cupsServer);
    // An empty string rather than null, so a caller may print or copy the answer without checking
    // it.
    return real != nullptr ? real() : "";
}

const char* cupsUser()
{
    VORN_LAZY_REAL(cups_library(), cupsUser);
    return real != nullptr ? real() : "";
}

int ippPort()
{
    VORN_LAZY_REAL(cups_library(), ippPort);
    // Falls back to IPP_PORT, the header's standard IPP port, so an address built from it still
    // has a port.
    return real != nullptr ? real() : IPP_PORT;
}

http_encryption_t cupsEncryption()
{
    VORN_LAZY_REAL(cups_library(), cupsEncryption);
    // Without libcups, encryption is used only when it is requested.
    return real != nullptr ? real() : HTTP_ENCRYPTION_IF_REQUESTED;
}

http_t* httpConnect2(const char* host, int port, http_addrlist_t* addresses, int family, http_encryption_t encryption,
                     int blocking, int msec, int* cancel)
{
    VORN_LAZY_REAL(cups_library(), httpConnect2);
    // A null connection is the failure callers already check for; cupsLastError and
    // cupsLastErrorString below then explain it.
    return real != nullptr ? real(host, port, addresses, family, encryption, blocking, msec, cancel) : nullptr;
}

void httpSetTimeout(http_t* http, double timeout, http_timeout_cb_t callback, void* user_data)
{
    VORN_LAZY_REAL(cups_library(), httpSetTimeout);
    if (real != nullptr) {
        real(http, timeout, callback, user_data);
    }
}

void httpClose(http_t* http)
{
    VORN_LAZY_REAL(cups_library(), httpClose);
    if (real != nullptr) {
        real(http);
    }
}

ipp_t* cupsDoRequest(http_t* http, ipp_t* request, const char* resource)
{
    VORN_LAZY_REAL(cups_library(), cupsDoRequest);
    // Null marks the failed request, and the last error below tells why.
    return real != nullptr ? real(http, request, resource) : nullptr;
}

ipp_status_t cupsLastError()
{
    VORN_LAZY_REAL(cups_library(), cupsLastError);
    // Without libcups the last error reads as an internal one, and the string below names the
    // missing library.
    return real != nullptr ? real() : IPP_STATUS_ERROR_INTERNAL;
}

const char* cupsLastErrorString()
{
    VORN_LAZY_REAL(cups_library(), cupsLastErrorString);
    return real != nullptr ? real() : "libcups could not be loaded";
}

const char* ippErrorString(ipp_status_t error)
{
    VORN_LAZY_REAL(cups_library(), ippErrorString);
    return real != nullptr ? real(error) : "unknown";
}

// Addresses.

http_uri_status_t httpAssembleURI(http_uri_coding_t encoding, char* uri, int uri_size, const char* scheme,
                                  const char* username, const char* host, int port, const char* resource)
{
    VORN_LAZY_REAL(cups_library(), httpAssembleURI);
    // Clears the caller's buffer when there is room for the terminator, so a caller that prints it
    // after the failure status sees an empty URI rather than old bytes. A null buffer or a size of
    // zero or less leaves it untouched.
    if (real == nullptr) {
        if (uri != nullptr && uri_size > 0) {
            *uri = '\0';
        }
        return HTTP_URI_STATUS_BAD_ARGUMENTS;
    }
    return real(encoding, uri, uri_size, scheme, username, host, port, resource);
}

http_uri_status_t httpSeparateURI(http_uri_coding_t decoding, const char* uri, char* scheme, int scheme_size,
                                  char* username, int username_size, char* host, int host_size, int* port,
                                  char* resource, int resource_size)
{
    VORN_LAZY_REAL(cups_library(), httpSeparateURI);
    // Fails as bad arguments without writing to any output buffer or the port, so callers must go
    // by the status alone.
    return real != nullptr ? real(decoding, uri, scheme, scheme_size, username, username_size, host, host_size, port,
                                  resource, resource_size)
                           : HTTP_URI_STATUS_BAD_ARGUMENTS;
}

// Requests and their attributes.

ipp_t* ippNewRequest(ipp_op_t op)
{
    VORN_LAZY_REAL(cups_library(), ippNewRequest);
    // Without libcups every call below answers null too, so a request built without checking each
    // step reaches cupsDoRequest, which then answers null.
    return real != nullptr ? real(op) : nullptr;
}

void ippDelete(ipp_t* ipp)
{
    VORN_LAZY_REAL(cups_library(), ippDelete);
    // Deleting a request that was never made does nothing here.
    if (real != nullptr) {
        real(ipp);
    }
}

ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value)
{
    VORN_LAZY_REAL(cups_library(), ippAddBoolean);
    return real != nullptr ? real(ipp, group, name, value) : nullptr;
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int value)
{
    VORN_LAZY_REAL(cups_library(), ippAddInteger);
    return real != nullptr ? real(ipp, group, value_tag, name, value) : nullptr;
}

ipp_attribute_t* ippAddOctetString(ipp_t* ipp, ipp_tag_t group, const char* name, const void* data, int size)
{
    VORN_LAZY_REAL(cups_library(), ippAddOctetString);
    return real != nullptr ? real(ipp, group, name, data, size) : nullptr;
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, const char* language,
                              const char* value)
{
    VORN_LAZY_REAL(cups_library(), ippAddString);
    return real != nullptr ? real(ipp, group, value_tag, name, language, value) : nullptr;
}

ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int count,
                               const char* language, const char* const* values)
{
    VORN_LAZY_REAL(cups_library(), ippAddStrings);
    return real != nullptr ? real(ipp, group, value_tag, name, count, language, values) : nullptr;
}

ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t value_tag)
{
    VORN_LAZY_REAL(cups_library(), ippFindAttribute);
    return real != nullptr ? real(ipp, name, value_tag) : nullptr;
}

ipp_attribute_t* ippFindNextAttribute(ipp_t* ipp, const char* name, ipp_tag_t value_tag)
{
    VORN_LAZY_REAL(cups_library(), ippFindNextAttribute);
    return real != nullptr ? real(ipp, name, value_tag) : nullptr;
}

ipp_attribute_t* ippFirstAttribute(ipp_t* ipp)
{
    VORN_LAZY_REAL(cups_library(), ippFirstAttribute);
    // With a null first attribute, a loop that walks attributes with ippNextAttribute ends before
    // its first pass.
    return real != nullptr ? real(ipp) : nullptr;
}

ipp_attribute_t* ippNextAttribute(ipp_t* ipp)
{
    VORN_LAZY_REAL(cups_library(), ippNextAttribute);
    return real != nullptr ? real(ipp) : nullptr;
}

const char* ippGetName(ipp_attribute_t* attribute)
{
    VORN_LAZY_REAL(cups_library(), ippGetName);
    return real != nullptr ? real(attribute) : nullptr;
}

ipp_tag_t ippGetGroupTag(ipp_attribute_t* attribute)
{
    VORN_LAZY_REAL(cups_library(), ippGetGroupTag);
    return real != nullptr ? real(attribute) : IPP_TAG_ZERO;
}

ipp_tag_t ippGetValueTag(ipp_attribute_t* attribute)
{
    VORN_LAZY_REAL(cups_library(), ippGetValueTag);
    return real != nullptr ? real(attribute) : IPP_TAG_ZERO;
}

int ippGetCount(ipp_attribute_t* attribute)
{
    VORN_LAZY_REAL(cups_library(), ippGetCount);
    // A count of zero keeps loops over an attribute's values from reading any element.
    return real != nullptr ? real(attribute) : 0;
}

int ippGetBoolean(ipp_attribute_t* attribute, int element)
{
    VORN_LAZY_REAL(cups_library(), ippGetBoolean);
    return real != nullptr ? real(attribute, element) : 0;
}

int ippGetInteger(ipp_attribute_t* attribute, int element)
{
    VORN_LAZY_REAL(cups_library(), ippGetInteger);
    return real != nullptr ? real(attribute, element) : 0;
}

const char* ippGetString(ipp_attribute_t* attribute, int element, const char** language)
{
    VORN_LAZY_REAL(cups_library(), ippGetString);
    // Null, with `language` left unwritten, so a caller must not read it after a null answer.
    return real != nullptr ? real(attribute, element, language) : nullptr;
}

void* ippGetOctetString(ipp_attribute_t* attribute, int element, int* size)
{
    VORN_LAZY_REAL(cups_library(), ippGetOctetString);
    // Null, with `size` left as the caller set it.
    return real != nullptr ? real(attribute, element, size) : nullptr;
}

}  // extern "C"
