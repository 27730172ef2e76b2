/*
 * Serves reads from a private copy of some bytes and gathers writes in a growing buffer. The
 * reader moves pos towards size and keeps pos <= size, which the subtraction in str_reader_read
 * relies on. Blocks change hands by pointer, without copying, in str_reader_set and
 * str_writer_detach.
 */
#include "libpal/string/str_io.h"

#include <climits>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

constexpr size_t k_writer_first_cap = 4096;

}  // namespace

str_reader *str_reader_new(const void *bytes, size_t count)
{
    PL_CHECK("pal", bytes != nullptr || count == 0, "data!=NULL", nullptr);
    str_reader *r = (str_reader *)os_zalloc(sizeof(str_reader));
    if (!r)
        return nullptr;
    // The extra byte holds a NUL behind the data and is not counted in size.
    r->data = (char *)os_malloc(count + 1);
    if (!r->data) {
        os_free(r);
        return nullptr;
    }
    if (count)
        memcpy(r->data, bytes, count);
    r->data[count] = 0;
    r->size = count;
    return r;
}

int str_reader_free(str_reader *r)
{
    if (r) {
        os_free(r->data);
        os_free(r);
    }
    return 0;
}

int str_reader_read(str_reader *r, void *out, size_t count)
{
    size_t left = r->size - r->pos;
    size_t n = count < left ? count : left;
    // The result is an int, so a larger request is served in parts over several calls.
    if (n > INT_MAX)
        n = INT_MAX;
    if (n) {
        memcpy(out, r->data + r->pos, n);
        r->pos += n;
    }
    return (int)n;
}

void str_reader_set(str_reader *r, byte_buf *block)
{
    os_free(r->data);
    r->data = block->data;
    r->size = block->data ? block->len : 0;
    r->pos = 0;
    // The reader now owns the data; without the reset two owners would free it.
    byte_buf_reset(block);
}

str_writer *str_writer_new(void)
{
    str_writer *w = (str_writer *)os_zalloc(sizeof(str_writer));
    if (!w)
        return nullptr;
    if (byte_buf_init(w, k_writer_first_cap) != 0) {
        os_free(w);
        return nullptr;
    }
    return w;
}

int str_writer_free(str_writer *w)
{
    if (w) {
        byte_buf_exit(w);
        os_free(w);
    }
    return 0;
}

int str_writer_write(str_writer *w, const void *bytes, size_t count)
{
    if (count > INT_MAX || byte_buf_add(w, bytes, count) != 0)
        return -1;
    return (int)count;
}

int str_writer_detach(str_writer *w, char **text)
{
    // An unused writer still holds its first block, which is freed here because no text is handed
    // out.
    if (w->len == 0) {
        byte_buf_exit(w);
        *text = nullptr;
    } else {
        *text = w->data;
        byte_buf_reset(w);
    }
    return 0;
}

int str_writer_clear(str_writer *w) { return byte_buf_clear(w); }
