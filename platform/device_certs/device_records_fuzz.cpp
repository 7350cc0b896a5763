// A device certificate or a revocation comes from a file another device's tools wrote: whatever its text, strict
// reading ends with the record or a sentence, checking its signature ends with an answer, and a record read is
// written back so that it reads again as the same record (as an object, and as the array of its member values).
#include "device_certs/device_certs.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

namespace {

// The record written as the array of its member values in order, which reads as the same record.
nlohmann::ordered_json as_array(const nlohmann::ordered_json& object)
{
    auto values = nlohmann::ordered_json::array();
    for (const auto& [key, value] : object.items()) {
        values.push_back(value);
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = device_certs::parse_json_strictly(text);
    if (!json) {
        return 0;
    }
    if (const auto cert = device_certs::decode_cert(*json)) {
        (void)device_certs::verify_device_cert(*cert);
        (void)device_certs::fingerprint(cert->device_public_key);
        const auto written = device_certs::encode_cert(*cert);
        const auto again = device_certs::decode_cert(written);
        require(again && *again == *cert);
        const auto from_values = device_certs::decode_cert(as_array(written));
        require(from_values && *from_values == *cert);
        const auto file = device_certs::decode_cert_file(device_certs::encode_cert_file(*cert));
        require(!file || *file == *cert);
    }
    if (const auto entry = device_certs::decode_revocation(*json)) {
        (void)device_certs::verify_revocation_entry(*entry);
        require(device_certs::reason_from_name(device_certs::reason_name(entry->reason)) == entry->reason);
        const auto written = device_certs::encode_revocation(*entry);
        const auto again = device_certs::decode_revocation(written);
        require(again && *again == *entry);
        const auto from_values = device_certs::decode_revocation(as_array(written));
        require(from_values && *from_values == *entry);
    }
    return 0;
}
