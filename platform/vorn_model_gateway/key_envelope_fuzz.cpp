// The API key store's file comes from disk, where anything may stand: whatever its text, opening it ends with the
// keys or a sentence; a key list read is the one its bytes spell (written back byte for byte), and sealed and opened
// with the same key it reads as the same keys.
#include "vorn_model_gateway/key_envelope.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

namespace envelope = vorn_model_gateway::key_envelope;
using vorn_model_gateway::SecretText;

// The key of testdata/api-keys.key, so that the seed store (a copy of testdata/api-keys.enc) opens.
const SecretText& fixed_key()
{
    static constexpr unsigned char bytes[] = {0xac, 0x20, 0xb3, 0x71, 0x8f, 0x74, 0xdc, 0x6e, 0x0d, 0xb2, 0xa8,
                                              0x0b, 0x88, 0xc4, 0x21, 0xdc, 0x14, 0xe7, 0x60, 0x1e, 0x90, 0x37,
                                              0x60, 0xae, 0x83, 0x22, 0x40, 0xbf, 0x1b, 0xfa, 0x1a, 0x6a};
    static_assert(sizeof bytes == envelope::store_key_size);
    static const SecretText key =
        SecretText::copy_of(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    return key;
}

bool same(const std::vector<envelope::Entry>& a, const std::vector<envelope::Entry>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].provider_id != b[i].provider_id || a[i].key.view() != b[i].key.view()) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SecretText input = SecretText::copy_of(std::string_view(reinterpret_cast<const char*>(data), size));

    // The bytes as the store's file.
    (void)envelope::open(input, fixed_key());

    // The bytes as the key list inside the ciphertext.
    auto entries = envelope::decode_entries(input);
    if (!entries) {
        return 0;
    }
    if (envelope::encode_entries(*entries).view() != input.view()) {
        std::abort();
    }
    const std::string text = envelope::seal(*entries, fixed_key());
    auto opened = envelope::open(SecretText::copy_of(text), fixed_key());
    if (!opened || !same(*opened, *entries)) {
        std::abort();
    }
    return 0;
}
