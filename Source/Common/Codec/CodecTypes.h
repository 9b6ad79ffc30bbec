// Types shared by the general-protocol codec's encoders and decoders.
#pragma once

#include <cstdint>
#include <vector>

// A frame or a raw body, owned by the caller.
using Bytes = std::vector<uint8_t>;
