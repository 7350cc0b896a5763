/*
 * Checks a hotspot configuration's name, password and band before use, and builds the WIFI: text a
 * QR code encodes, escaping the name and password with a backslash before each reserved character.
 */
#include "system_ops/hotspot.hpp"

#include "system_ops/tool.hpp"

#include <algorithm>
#include <cctype>

namespace system_ops::network {

namespace {

void append_escaped(secret_memory::SecretBuffer& out, std::string_view text)
{
    for (const char c : text) {
        // These characters delimit fields in the QR text, so a name like a;b is written as a\;b
        // and cannot end the S: field early.
        if (c == '\\' || c == ';' || c == ',' || c == ':' || c == '"') {
            out.append('\\');
        }
        out.append(c);
    }
}

}  // namespace

Status HotspotConfiguration::validate() const
{
    if (ssid.empty() || ssid.size() > 32) {
        return std::unexpected(std::string("The hotspot name must be 1 to 32 bytes long."));
    }
    if (detail::has_control_character(ssid)) {
        return std::unexpected(std::string("The hotspot name must not contain control characters."));
    }
    const std::string_view pw = password.view();
    // A 64-character hexadecimal string counts as a raw key and is exempt from the 8 to 63 length
    // rule; any other password must fit that range.
    const bool hex64 = pw.size() == 64 && std::ranges::all_of(pw, [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
    const bool printable_ascii = std::ranges::all_of(pw, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f;
    });
    if (!hex64 && (pw.size() < 8 || pw.size() > 63)) {
        return std::unexpected(std::string("The hotspot password must be 8 to 63 characters long."));
    }
    if (!printable_ascii) {
        return std::unexpected(
            std::string("The hotspot password may only use letters, digits, spaces and ASCII punctuation."));
    }
    if (band > band::ghz_5) {
        return std::unexpected(std::string("The hotspot band must be automatic, 2.4 GHz or 5 GHz."));
    }
    return {};
}

SecretText HotspotConfiguration::qr_payload() const
{
    // Built in locked memory: the payload holds the password.
    auto out = secret_memory::SecretBuffer::with_capacity(24 + 2 * (ssid.size() + password.view().size()));
    out.append("WIFI:T:WPA;S:");
    append_escaped(out, ssid);
    out.append(";P:");
    append_escaped(out, password.view());
    out.append(";;");
    return SecretText(std::move(out));
}

}  // namespace system_ops::network
