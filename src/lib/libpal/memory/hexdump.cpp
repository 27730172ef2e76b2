/*
 * Formats bytes as text, either as dump lines with offset, hex and characters or as C array
 * source. hexdump_line writes one line into the caller's buffer and returns where the next begins;
 * hexdump_text repeats it until it returns 0 and collects the lines in a str_buf. Both text
 * builders release the buffer on failure and otherwise detach its text for the caller to free.
 */
#include "libpal/memory/hexdump.h"

#include <cstdarg>
#include <cstdint>

#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr size_t k_line_bytes = 16;
constexpr size_t k_text_column = 60;
constexpr size_t k_text_line_size = 256;
constexpr size_t k_array_row = 16;

// A line being written piece by piece with the strict formatter. After a
// piece that does not fit (already logged) the rest are skipped.
struct line_out {
    char *buf;
    size_t size;
    size_t pos;
    bool ok;
};

void put(line_out *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void put(line_out *o, const char *fmt, ...)
{
    if (!o->ok)
        return;
    va_list ap;
    va_start(ap, fmt);
    // The formatter gets only the space left. A result that is negative or reaches that space
    // counts as not fitting, and pos then stays where it was.
    int r = str_vsprintf_s(o->buf + o->pos, o->size - o->pos, fmt, ap);
    va_end(ap);
    if (r < 0 || (size_t)r >= o->size - o->pos)
        o->ok = false;
    else
        o->pos += (size_t)r;
}

char printable(uint8_t b) { return b >= 0x20 && b <= 0x7e ? (char)b : '.'; }

}  // namespace

size_t hexdump_line(const void *data, size_t len, size_t offset, char *out, size_t size)
{
    if (offset >= len)
        return 0;
    const uint8_t *bytes = (const uint8_t *)data + offset;
    size_t n = len - offset < k_line_bytes ? len - offset : k_line_bytes;

    // The first piece also checks out and size.
    int first = str_sprintf_s(out, size, "%08X ", (unsigned)offset);
    line_out o = {out, size, 0, first >= 0 && (size_t)first < size};
    if (o.ok)
        o.pos = (size_t)first;
    char text[k_line_bytes + 1];
    for (size_t i = 0; i < n; i++) {
        put(&o, " %02x", bytes[i]);
        // A line of exactly eight bytes gets no extra blank, as no second group follows.
        if (i == 7 && n > 8)
            put(&o, " ");
        text[i] = printable(bytes[i]);
    }
    text[n] = 0;
    // A full line is 9 + 16 * 3 + 1 = 58 characters here, so two blanks follow. The test also
    // keeps the unsigned subtraction from wrapping.
    if (o.pos < k_text_column)
        put(&o, "%*s", (int)(k_text_column - o.pos), "");
    put(&o, "|%s|\n", text);
    // Returned even if the line did not fit, so a caller's loop still advances. For len 20 the
    // results are 16, 20 and then 0.
    return offset + n;
}

char *hexdump_text(const void *data, size_t len)
{
    // Null also reports a failed allocation, so callers can't tell the two apart by the result.
    if (len == 0)
        return nullptr;
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    char line[k_text_line_size];
    for (size_t off = 0; (off = hexdump_line(data, len, off, line, sizeof line)) != 0;)
        if (str_buf_adds(sb, line) != 0) {
            str_buf_free(sb);
            return nullptr;
        }
    return str_buf_detach(sb);
}

char *hexdump_c_array(const void *data, size_t len, const char *name)
{
    static constexpr char k_row_break[] = "\n    ";
    if (len == 0)
        return nullptr;
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    const uint8_t *bytes = (const uint8_t *)data;
    bool ok = str_buf_printf(sb, "uint8_t %s[%d] = {\n    ", name, (int)len) >= 0;
    for (size_t i = 0; ok && i < len; i++) {
        char item[8];
        // Six characters and a NUL, which fit the eight bytes of item.
        int n = str_sprintf_s(item, sizeof item, "0x%02x, ", bytes[i]);
        ok = str_buf_add(sb, item, (size_t)n) == 0;
        // A break also follows a last value that fills its row. The trim below therefore removes 2
        // + 5 characters for len 16, but 2 for len 17.
        if (ok && (i + 1) % k_array_row == 0)
            ok = str_buf_adds(sb, k_row_break) == 0;
    }
    if (!ok) {
        str_buf_free(sb);
        return nullptr;
    }
    // Drop the separator after the last value, and the row break with it.
    str_buf_cut(sb, len % k_array_row == 0 ? 2 + sizeof k_row_break - 1 : 2);
    if (str_buf_adds(sb, "\n};\n") != 0) {
        str_buf_free(sb);
        return nullptr;
    }
    return str_buf_detach(sb);
}
