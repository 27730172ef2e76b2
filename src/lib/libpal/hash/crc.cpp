/*
 * Computes CRCs of 8, 16, 32 and 64 bits a byte at a time, each from a 256-entry table built at
 * compile time. The low (or only) byte of the running value, XORed with the next input byte, picks
 * the entry. crc32_file has hash_file_read call crc32_feed, which carries the value from block to
 * block, while crc32_hex renders into one buffer shared by its callers.
 */
#include "libpal/hash/crc.h"

#include <array>
#include <cstdio>

#include "libpal/env/pl_check.h"
#include "libpal/hash/hash_file.h"

namespace {

constexpr std::array<uint8_t, 256> make_crc8_table()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i;
        // Bits shifted above bit 7 stay in c, but they never come back down and the cast to a byte
        // drops them.
        for (int k = 0; k < 8; k++)
            c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
        t[i] = (uint8_t)c;
    }
    return t;
}

// MSB-first table of 0x8005 with the two bytes of each entry exchanged.
constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; k++)
            c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        c &= 0xffff;
        // Entry 1 comes out as 0x8005 and is stored as 0x0580. With the bytes exchanged, crc16 can
        // index by the low byte and shift right although the polynomial runs MSB first.
        t[i] = (uint16_t)((c >> 8) | (c << 8));
    }
    return t;
}

template <typename T>
constexpr std::array<T, 256> make_reflected_table(T poly)
{
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        T c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? ((c >> 1) ^ poly) : (c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr auto k_crc8 = make_crc8_table();
constexpr auto k_crc16 = make_crc16_table();
constexpr auto k_crc32 = make_reflected_table<uint32_t>(0xEDB88320u);
constexpr auto k_crc64 = make_reflected_table<uint64_t>(0x95AC9329AC4BC9B5ull);

static_assert(k_crc16[1] == 0x0580 && k_crc16[2] == 0x0F80 && k_crc16[3] == 0x0A00);

char g_crc32_hex[9];

void crc32_feed(void *arg, const uint8_t *data, size_t n)
{
    auto *crc = (uint32_t *)arg;
    *crc = crc32(data, n, *crc);
}

}  // namespace

uint8_t hash_crc8(const void *data, uint32_t len, uint8_t crc)
{
    PL_CHECK("pal", data != nullptr, "data", 0);
    const auto *p = (const uint8_t *)data;
    for (uint32_t n = 0; n < len; n++)
        crc = k_crc8[crc ^ p[n]];
    return crc;
}

uint16_t crc16(const void *data, uint32_t len, uint16_t crc)
{
    const auto *p = (const uint8_t *)data;
    for (uint32_t n = 0; n < len; n++)
        crc = (uint16_t)(k_crc16[(crc ^ p[n]) & 0xff] ^ (crc >> 8));
    return crc;
}

uint32_t crc32(const void *data, size_t len, uint32_t crc)
{
    const auto *p = (const uint8_t *)data;
    // Inverted on entry and again on return, so the two cancel between chained calls and the
    // pieces give the same value as the whole.
    crc = ~crc;
    for (size_t n = 0; n < len; n++)
        crc = k_crc32[(crc ^ p[n]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

uint64_t crc64(const void *data, size_t len, uint64_t crc)
{
    const auto *p = (const uint8_t *)data;
    for (size_t n = 0; n < len; n++)
        crc = k_crc64[(crc ^ p[n]) & 0xff] ^ (crc >> 8);
    return crc;
}

const char *crc32_hex(const void *data, size_t len)
{
    snprintf(g_crc32_hex, sizeof g_crc32_hex, "%x", crc32(data, len, 0));
    return g_crc32_hex;
}

int crc32_file(const char *path, uint32_t *out)
{
    uint32_t crc = 0;
    int rc = hash_file_read(path, crc32_feed, &crc);
    if (rc == -1)
        return -1;
    *out = crc;
    // After a failed read *out holds the CRC of the blocks fed before it, though the result is -1.
    return rc == 0 ? 0 : -1;
}
