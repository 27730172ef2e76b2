// Table-driven cyclic redundancy checks. Every function takes the running
// value and returns the new one, so a CRC over several pieces is built by
// passing each result into the next call.
//   hash_crc8  CRC-8, polynomial 0x07, MSB first (CRC-8/SMBUS from 0)
//   crc16      16-bit check over the byte-swapped 0x8005 table: CRC-16/UMTS
//              of the byte-swapped running value, byte-swapped at the end
//   crc32      the common reflected CRC-32; chaining gives the whole CRC
//   crc64      reflected CRC-64 (CRC-64/REDIS from 0)
// All are reentrant except crc32_hex, whose static buffer is shared.
#pragma once

#include <cstddef>
#include <cstdint>

uint8_t hash_crc8(const void *data, uint32_t len, uint8_t crc);
uint16_t crc16(const void *data, uint32_t len, uint16_t crc);
// Start with 0.
uint32_t crc32(const void *data, size_t len, uint32_t crc);
uint64_t crc64(const void *data, size_t len, uint64_t crc);

// The CRC-32 from 0 as lower-case hex without leading zeros, in a static
// buffer that the next call overwrites.
const char *crc32_hex(const void *data, size_t len);
// 0 with the CRC-32 of the whole file in *out; -1 on failure (out is left
// alone when the file cannot be opened).
int crc32_file(const char *path, uint32_t *out);
