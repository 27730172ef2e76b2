// The whole-file read loop behind the file checksums and digests: the file
// is read in 2 MiB blocks until a read gives no bytes, so pipes and FIFOs are
// taken whole, and each block is handed to the caller's feed.
//
// The block is allocated per call and freed before it returns; no state.
#pragma once

#include <cstddef>
#include <cstdint>

using hash_file_feed = void (*)(void *arg, const uint8_t *data, size_t n);

constexpr size_t HASH_FILE_BLOCK = 2 * 1024 * 1024;

// 0 when the whole file was fed; -1 when it cannot be opened or no block can
// be had (nothing fed); -2 when a read failed (the blocks before it were fed).
int hash_file_read(const char *path, hash_file_feed feed, void *arg);
