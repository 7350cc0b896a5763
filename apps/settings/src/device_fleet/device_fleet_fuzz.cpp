// The fleet file and the device's certificate file come from disk, where the enrolment tools (or anything else) may
// have left anything: whatever the bytes, reading ends with the fleet or a sentence, every signature check ends with
// an answer, and what was read is written back so that it reads again as the same records.
#include "device_fleet/device_fleet.hpp"

#include "device_certs/device_certs.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as a fleet file.
    if (auto fleet = settings::device_fleet::decode_fleet(bytes)) {
        for (const auto& cert : fleet->certificates) {
            (void)device_certs::verify_device_cert(cert);
            (void)device_certs::fingerprint(cert.device_public_key);
        }
        for (const auto& entry : fleet->revocations) {
            (void)device_certs::verify_revocation_entry(entry);
        }
        auto again = settings::device_fleet::decode_fleet(settings::device_fleet::encode_fleet(*fleet));
        if (!again || *again != *fleet) {
            std::abort();
        }
    }

    // The bytes as the device's own certificate file (its canonical bytes and signature).
    if (auto cert = device_certs::decode_cert_file(bytes)) {
        if (device_certs::encode_cert_file(*cert) != bytes) {
            std::abort();
        }
    }
    return 0;
}
