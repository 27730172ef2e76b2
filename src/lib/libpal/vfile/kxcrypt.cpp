/*
 * Passes stream data through an installed cipher on its way to and from the driver.
 * kxfile_set_crypt stores a cipher context in the stream, and that context is what switches
 * kxfile_drv_write and kxfile_drv_read from plain transfers to enciphered ones. Both then need a
 * driver that can seek, because the cipher is told the position of the data.
 */
#include "libpal/vfile/kxcrypt.h"

#include <cstring>
#include <memory>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/url.h"
#include "libpal/string/url_query.h"
#include "libpal/vfile/kxfile_comm.h"

namespace {

struct crypt_hook {
    kxcrypt_open_fn open;
    kxcrypt_close_fn close;
    kxcrypt_crypt_fn crypt;
};

crypt_hook g_hook = {nullptr, nullptr, nullptr};

}  // namespace

int kxfile_set_crypt_func(kxcrypt_open_fn _o, kxcrypt_close_fn _c, kxcrypt_crypt_fn _d)
{
    PL_ASSERT("pal", _o != nullptr, "_o!=NULL");
    PL_ASSERT("pal", _c != nullptr, "_c!=NULL");
    PL_ASSERT("pal", _d != nullptr, "_d!=NULL");
    // A stream keeps its context but not the procedures, so contexts opened under one set would be
    // passed to the next.
    g_hook = {_o, _c, _d};
    return 0;
}

int kxfile_set_crypt(kxfile *f, const char *alg, const char *key)
{
    if (!g_hook.open) return -1;
    void *ctx = g_hook.open(alg, key);
    if (!ctx) return -1;
    f->crypt_ctx = ctx;
    return 0;
}

int kxfile_crypt_from_url(kxfile *f, const char *url)
{
    if (!g_hook.open) return 0;
    // query values only from names with a scheme; a plain name is a path
    if (!url || !strstr(url, "://")) return 0;
    std::unique_ptr<char, os_free_deleter> alg(static_cast<char *>(os_malloc(URL_PART_SIZE)));
    std::unique_ptr<char, os_free_deleter> key(static_cast<char *>(os_malloc(URL_PART_SIZE)));
    if (!alg || !key) return -1;
    url_get_query_val(url, "alg", "", alg.get(), URL_PART_SIZE);
    url_get_query_val(url, "key", "", key.get(), URL_PART_SIZE);
    // Without a key the stream stays plain and this counts as success, even if alg is given.
    if (key.get()[0] == '\0') return 0;
    return kxfile_set_crypt(f, alg.get(), key.get());
}

int kxfile_crypt_close(kxfile *f)
{
    if (!g_hook.close || !f->crypt_ctx) return -1;
    g_hook.close(f->crypt_ctx);
    // Cleared so that a second close returns -1 and later transfers are plain.
    f->crypt_ctx = nullptr;
    return 0;
}

int kxfile_crypt_apply(kxfile *f, int dir, void *data, size_t len, int64_t pos)
{
    if (!f->crypt_ctx || !g_hook.crypt) return -1;
    if (len) g_hook.crypt(f->crypt_ctx, dir, data, len, pos);
    return 0;
}

ssize_t kxfile_drv_write(kxfile *f, const void *data, size_t len)
{
    if (!f->drv->write) return -1;
    if (!f->crypt_ctx || len == 0) return f->drv->write(f->handle, data, len);
    if (!f->drv->seek) return -1;
    // Appended data lands at the end wherever the position is, so the end is what the cipher
    // needs: with 100 bytes stored and position 20, pos is 100.
    int64_t pos = f->drv->seek(f->handle, 0, (f->flags & KXF_APPEND) ? 2 : 1);
    if (pos < 0) return -1;
    // encipher a copy: the caller's bytes stay as they are, and a retried
    // rest is enciphered once, at its own position
    std::unique_ptr<void, os_free_deleter> copy(os_memdup(data, len));
    if (!copy) return -1;
    kxfile_crypt_apply(f, 1, copy.get(), len, pos);
    return f->drv->write(f->handle, copy.get(), len);
}

ssize_t kxfile_drv_read(kxfile *f, void *buf, size_t len)
{
    if (!f->drv->read) return -1;
    if (!f->crypt_ctx) return f->drv->read(f->handle, buf, len);
    if (!f->drv->seek) return -1;
    // Asked before the read moves it: 50 bytes read from position 100 are deciphered with pos 100,
    // not 150.
    int64_t pos = f->drv->seek(f->handle, 0, 1);
    if (pos < 0) return -1;
    ssize_t r = f->drv->read(f->handle, buf, len);
    // Only the r bytes delivered are deciphered; a short read leaves the rest of buf alone.
    if (r > 0) kxfile_crypt_apply(f, 0, buf, size_t(r), pos);
    return r;
}
