#pragma once
// The buffer for credentials on their way to the wire (an IMAP LOGIN line, an HTTP Authorization header):
// secret_memory's locked block, wiped and released when it goes. Move-only.
//
//   auto line = vorn_net::SecureBuffer::with_capacity(6 + secret.size());
//   line.append("PASS ").append(secret).append("\n");
//   write(line.view());

#include "secret_memory/secret_buffer.hpp"

namespace vorn_net {

using SecureBuffer = secret_memory::SecretBuffer;

}  // namespace vorn_net
