// Stream cipher hook: an optional, process-wide set of three procedures
// through which a stream is enciphered on its way to the driver and
// deciphered on its way back, keyed per stream. The layer only calls the
// hook; whoever installs it owns the cipher and its contexts. The hook is
// installed on the main thread before streams use it.
//
// Writes encipher a copy of the data at its stream position; the caller's
// buffer is never changed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct kxfile;

using kxcrypt_open_fn = void *(*)(const char *alg, const char *key);
using kxcrypt_close_fn = void (*)(void *ctx);
// dir: 1 encipher, 0 decipher; pos: stream position of data's first byte.
using kxcrypt_crypt_fn = void (*)(void *ctx, int dir, void *data, size_t len, int64_t pos);

int kxfile_set_crypt_func(kxcrypt_open_fn open, kxcrypt_close_fn close, kxcrypt_crypt_fn crypt);
int kxfile_set_crypt(kxfile *f, const char *alg, const char *key);
int kxfile_crypt_from_url(kxfile *f, const char *url);
int kxfile_crypt_close(kxfile *f);
int kxfile_crypt_apply(kxfile *f, int dir, void *data, size_t len, int64_t pos);

// Transfers between a stream and its driver; the driver's result, -1 when
// the driver lacks the slot or positioning before the transfer fails.
ssize_t kxfile_drv_write(kxfile *f, const void *data, size_t len);
ssize_t kxfile_drv_read(kxfile *f, void *buf, size_t len);
