#pragma once
// A secret held in memory (an API key, the key store's own key): secret_memory's locked block, wiped when it is
// destroyed or assigned over. Move-only; it is never printed.

#include "secret_memory/secret_buffer.hpp"

namespace vorn_model_gateway {

using SecretText = secret_memory::SecretBuffer;

}  // namespace vorn_model_gateway
