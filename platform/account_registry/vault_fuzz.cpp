// The credential vault's file and the entries sealed in it come from disk, where anything may stand: whatever the
// bytes, opening ends with the entries or a sentence, and entries read are written back so that they read again as
// the same entries, sealed and opened with the same key.
#include "account_registry/vault_format.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

using account_registry::SecretBytes;
using account_registry::vault_format::Entries;
namespace vault_format = account_registry::vault_format;

const SecretBytes& fixed_key()
{
    static const SecretBytes key = [] {
        SecretBytes bytes(vault_format::key_size);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        return bytes;
    }();
    return key;
}

bool same(const Entries& a, const Entries& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
        if (left->first != right->first || left->second.view() != right->second.view()) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SecretBytes& key = fixed_key();

    // The bytes as a vault file.
    if (vault_format::looks_like_vault(bytes) && vault_format::format_of(bytes) == vault_format::format_version) {
        (void)vault_format::sealed_with(bytes, key);
        (void)vault_format::unseal(bytes, key);
    }

    // The bytes as the entries inside the sealed block.
    auto entries = vault_format::decode_entries(std::span(data, size));
    if (!entries) {
        return 0;
    }
    const SecretBytes plain = vault_format::encode_entries(*entries);
    auto again = vault_format::decode_entries(plain.bytes());
    if (!again || !same(*again, *entries)) {
        std::abort();
    }
    std::string file = vault_format::seal(*entries, key);
    if (!vault_format::looks_like_vault(file) || !vault_format::sealed_with(file, key)) {
        std::abort();
    }
    auto opened = vault_format::unseal(file, key);
    if (!opened || !same(*opened, *entries)) {
        std::abort();
    }
    // One changed byte of the sealed block is never taken for the entries.
    file.back() = static_cast<char>(file.back() ^ 0x01);
    if (vault_format::unseal(file, key)) {
        std::abort();
    }
    return 0;
}
