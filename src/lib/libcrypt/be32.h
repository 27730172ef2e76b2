// Big-endian 32-bit words at byte addresses, as the block ciphers' standards
// read and write their blocks and keys, whatever the host's byte order.
#pragma once

#include <cstdint>

inline uint32_t be32_load(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void be32_store(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
