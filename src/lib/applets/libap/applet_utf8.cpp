/*
 * Decodes, encodes and measures UTF-8, and turns arbitrary text into something a terminal can
 * show. The display functions walk a NUL-ended text with utf8_decode and hand each code point to
 * char_width: count_columns adds the widths up, while text_to_printable also swaps what has no
 * width for U+FFFD and encodes the result into a new block. char_width settles what it can by
 * plain comparisons and otherwise searches constant tables of ranges.
 */
#include "applets/libap/applet_utf8.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "applets/libap/applet_xfuncs.h"

namespace {

constexpr int32_t k_replacement = 0xFFFD;
constexpr int32_t k_highest = 0x2FFFF;

struct range16 {
    uint16_t first, last;
};

// Zero-width ranges of the first plane.
constexpr range16 k_zero_wide[] = {
    {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x0610, 0x0615}, {0x064B, 0x065E}, {0x06D6, 0x06E4}, {0x0730, 0x074A},
    {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0941, 0x0948}, {0x0AC1, 0x0AC5}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB4, 0x0EB9}, {0x0EC8, 0x0ECD}, {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F90, 0x0F97}, {0x0F99, 0x0FBC},
    {0x1160, 0x11FF}, {0x17B7, 0x17BD}, {0x17C9, 0x17D3}, {0x1B36, 0x1B3A}, {0x1B6B, 0x1B73}, {0x1DC0, 0x1DCA},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x206A, 0x206F}, {0x20D0, 0x20EF}, {0x302A, 0x302F}, {0xA806, 0xA806},
    {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE23}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
};
// Pins the row count. The rows must also stay ascending and disjoint, because in_ranges looks at a
// single candidate row.
static_assert(std::size(k_zero_wide) == 37);

// Short zero-width ranges: first code point << 2 | length - 1 (1 to 4).
constexpr uint16_t S(unsigned first, unsigned last) { return uint16_t(first << 2 | (last - first)); }
// A first code point must stay below 0x4000 to survive the shift in 16 bits. S(0x0483, 0x0486) is
// 0x120C | 3 = 0x120F, which reads back as 0x0483 plus 3.
constexpr uint16_t S(unsigned one) { return uint16_t(one << 2); }
constexpr uint16_t k_zero_short[] = {
    S(0x0483, 0x0486), S(0x0488, 0x0489), S(0x05BF), S(0x05C1, 0x05C2), S(0x05C4, 0x05C5), S(0x05C7),
    S(0x0600, 0x0603), S(0x0670), S(0x06E7, 0x06E8), S(0x06EA, 0x06ED), S(0x070F), S(0x0711),
    S(0x0901, 0x0902), S(0x093C), S(0x094D), S(0x0951, 0x0954), S(0x0962, 0x0963), S(0x0981),
    S(0x09BC), S(0x09C1, 0x09C4), S(0x09CD), S(0x09E2, 0x09E3), S(0x0A01, 0x0A02), S(0x0A3C),
    S(0x0A41, 0x0A42), S(0x0A47, 0x0A48), S(0x0A4B, 0x0A4D), S(0x0A70, 0x0A71), S(0x0A81, 0x0A82), S(0x0ABC),
    S(0x0AC7, 0x0AC8), S(0x0ACD), S(0x0AE2, 0x0AE3), S(0x0B01), S(0x0B3C), S(0x0B3F),
    S(0x0B41, 0x0B43), S(0x0B4D), S(0x0B56), S(0x0B82), S(0x0BC0), S(0x0BCD),
    S(0x0C3E, 0x0C40), S(0x0C46, 0x0C48), S(0x0C4A, 0x0C4D), S(0x0C55, 0x0C56), S(0x0CBC), S(0x0CBF),
    S(0x0CC6), S(0x0CCC, 0x0CCD), S(0x0CE2, 0x0CE3), S(0x0D41, 0x0D43), S(0x0D4D), S(0x0DCA),
    S(0x0DD2, 0x0DD4), S(0x0DD6), S(0x0E31), S(0x0EB1), S(0x0EBB, 0x0EBC), S(0x0F18, 0x0F19),
    S(0x0F35), S(0x0F37), S(0x0F39), S(0x0F86, 0x0F87), S(0x0FC6), S(0x102D, 0x1030),
    S(0x1032), S(0x1036, 0x1037), S(0x1039), S(0x1058, 0x1059), S(0x135F), S(0x1712, 0x1714),
    S(0x1732, 0x1734), S(0x1752, 0x1753), S(0x1772, 0x1773), S(0x17B4, 0x17B5), S(0x17C6), S(0x17DD),
    S(0x180B, 0x180D), S(0x18A9), S(0x1920, 0x1922), S(0x1927, 0x1928), S(0x1932), S(0x1939, 0x193B),
    S(0x1A17, 0x1A18), S(0x1B00, 0x1B03), S(0x1B34), S(0x1B3C), S(0x1B42), S(0x1DFE, 0x1DFF),
    S(0x2060, 0x2063), S(0x3099, 0x309A),
};
static_assert(std::size(k_zero_short) == 92);

// Zero-width ranges from 0x10000 on, without the 0x10000 bit.
constexpr range16 k_zero_plane1[] = {
    {0x0A01, 0x0A03}, {0x0A05, 0x0A06}, {0x0A0C, 0x0A0F}, {0x0A38, 0x0A3A}, {0x0A3F, 0x0A3F},
    {0xD167, 0xD169}, {0xD173, 0xD182}, {0xD185, 0xD18B}, {0xD1AA, 0xD1AD}, {0xD242, 0xD244},
};
static_assert(std::size(k_zero_plane1) == 10);

template <size_t N>
bool in_ranges(const range16 (&table)[N], uint32_t c)
{
    if (c < table[0].first || c > table[N - 1].last)
        return false;
    // Finds the first row starting after c, so only the row before it can hold c. For 0x0600 in
    // k_zero_wide that is 0x0591-0x05BD, which ends too early.
    const range16 *r = std::upper_bound(table, table + N, c, [](uint32_t v, const range16 &x) { return v < x.first; });
    return r != table && c <= r[-1].last;
}

bool in_short_ranges(uint32_t c)
{
    constexpr uint32_t first = k_zero_short[0] >> 2;
    constexpr uint32_t last = (k_zero_short[std::size(k_zero_short) - 1] >> 2) + (k_zero_short[std::size(k_zero_short) - 1] & 3);
    if (c < first || c > last)
        return false;
    const uint16_t *r = std::upper_bound(std::begin(k_zero_short), std::end(k_zero_short), c,
                                         [](uint32_t v, uint16_t x) { return v < uint32_t(x >> 2); });
    return r != std::begin(k_zero_short) && c <= uint32_t(r[-1] >> 2) + (r[-1] & 3);
}

// Double-width ranges (the 2E80-A4CF range has a hole at 303F).
constexpr struct {
    uint32_t first, last;
} k_wide[] = {
    {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3040, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFF},
};

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_print_ascii(char c) { return c >= 0x20 && c < 0x7F; }

// Columns of text until limit is reached: an invalid or unprintable
// character ends the count, or with bad_counts takes the one column of its
// replacement.
int count_columns(const char *text, int limit, bool bad_counts)
{
    int width = 0;
    // A double-width character may carry width one past limit, so callers must not expect an exact
    // stop.
    while (*text && width < limit) {
        if (is_print_ascii(*text)) {
            width++;
            text++;
            continue;
        }
        int32_t cp;
        text = utf8_decode(&cp, text);
        int w = cp < 0 ? -1 : char_width(cp);
        if (w < 0 && !bad_counts)
            break;
        width += w < 0 ? 1 : w;
    }
    return width;
}

}  // namespace

// Fills the continuation bytes from the last one back, six bits each, and puts the rest into the
// lead byte. U+20AC has n = 3: 0xAC, then 0x82, then 0xE0 | 2 = 0xE2. No NUL is added.
int utf8_encode(char *buf, int32_t cp)
{
    if (cp < 0)
        return 0;
    uint32_t c = uint32_t(cp);
    if (c < 0x80) {
        buf[0] = char(c);
        return 1;
    }
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
    static constexpr unsigned char k_lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = n - 1; i > 0; i--) {
        buf[i] = char(0x80 | (c & 0x3F));
        c >>= 6;
    }
    buf[0] = char(k_lead[n] | c);
    return n;
}

int utf8_encode_one(char *buf, int32_t cp) { return utf8_encode(buf, cp); }

const char *utf8_decode(int32_t *cp, const char *text)
{
    auto c = static_cast<unsigned char>(*text++);
    if (c < 0x80) {
        *cp = c;
        return text;
    }
    // The two common lengths first.
    auto c1 = static_cast<unsigned char>(text[0]);
    // Lead bytes 0xC0 and 0xC1 can only spell values below 0x80, so they are left to the general
    // path, which yields -1.
    if (c >= 0xC2 && c < 0xE0 && is_cont(c1)) {
        *cp = int32_t((c & 0x1F) << 6 | (c1 & 0x3F));
        return text + 1;
    }
    // text[1] is read only once c1 proved to be a continuation byte, so a NUL at text[0] is never
    // passed.
    if (c >= 0xE0 && c < 0xF0 && is_cont(c1) && is_cont(static_cast<unsigned char>(text[1]))) {
        uint32_t v = (c & 0x0Fu) << 12 | (c1 & 0x3Fu) << 6 | (static_cast<unsigned char>(text[1]) & 0x3Fu);
        *cp = v < 0x80 ? -1 : int32_t(v);
        return text + 2;
    }
    int more;
    uint32_t v;
    // A stray continuation byte, 0xFE or 0xFF uses up one byte, so callers that go on after -1
    // still advance.
    if (c < 0xC0 || c >= 0xFE) {
        *cp = -1;
        return text;
    }
    // The longest form carries 1 + 5 * 6 = 31 bits, so v fits a non-negative int32_t and cannot
    // look like -1.
    if (c < 0xE0)
        more = 1, v = c & 0x1F;
    else if (c < 0xF0)
        more = 2, v = c & 0x0F;
    else if (c < 0xF8)
        more = 3, v = c & 0x07;
    else if (c < 0xFC)
        more = 4, v = c & 0x03;
    else
        more = 5, v = c & 0x01;
    for (; more > 0; more--, text++) {
        // NUL is no continuation byte either, so a truncated sequence stops at the end of the
        // text. After 0xC3 0x41 the next call still decodes the A.
        if (!is_cont(static_cast<unsigned char>(*text))) {
            *cp = -1;
            return text;
        }
        v = v << 6 | (static_cast<unsigned char>(*text) & 0x3F);
    }
    *cp = v < 0x80 ? -1 : int32_t(v);
    return text;
}

// A null vector only counts. Text past limit is not examined, so a bad sequence there goes
// unreported; on -1 the vector may already be partly filled.
int utf8_to_wide(int32_t *vector, const char *text, int limit)
{
    int n = 0;
    while (*text && n < limit) {
        int32_t cp;
        text = utf8_decode(&cp, text);
        if (cp < 0)
            return -1;
        if (vector)
            vector[n] = cp;
        n++;
    }
    if (vector && n < limit)
        vector[n] = 0;
    return n;
}

int wide_to_utf8(char *buf, const int32_t *cps, int limit)
{
    int total = 0;
    for (; *cps; cps++) {
        char one[6];
        int n = utf8_encode(one, *cps);
        // Tests the whole character before copying, so no partial sequence is written. With limit
        // 4, two U+20AC give 3 bytes and a NUL. A negative code point encodes to 0 bytes and is
        // skipped.
        if (total + n > limit)
            break;
        memcpy(buf + total, one, size_t(n));
        total += n;
    }
    if (total < limit)
        buf[total] = '\0';
    return total;
}

int utf8_char_count(const char *text)
{
    int n = utf8_to_wide(nullptr, text, INT32_MAX);
    return n < 0 ? int(strlen(text)) : n;
}

int wide_is_space(int32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }

int wide_is_alnum(int32_t cp)
{
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

int wide_is_punct(int32_t cp) { return cp > ' ' && cp < 0x7F && !wide_is_alnum(cp); }

int char_width(int32_t cp)
{
    if (cp == 0)
        return 0;
    if (cp < 0)
        return -1;
    uint32_t c = uint32_t(cp);
    // Clearing bit 7 lets one comparison catch both 0x00-0x1F and 0x80-0x9F.
    if ((c & ~0x80u) < 0x20 || c == 0x7F || c > uint32_t(k_highest))
        return -1;
    if (c < 0x300)
        return 1;
    // Between the zero-width ranges around them: CJK and Hangul.
    if ((c >= 0x3100 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3))
        return 2;
    // Must come before the double-width test below: 0x302A lies inside the k_wide range
    // 0x2E80-0x303E yet takes no column.
    if (c < 0x10000 && (in_ranges(k_zero_wide, c) || in_short_ranges(c)))
        return 0;
    if (c < 0x1100)
        return 1;
    if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return -1;
    if (c <= 0x115F)
        return 2;
    if (c >= 0x10000 && c < 0x20000 && in_ranges(k_zero_plane1, c - 0x10000))
        return 0;
    for (const auto &r : k_wide)
        if (c >= r.first && c <= r.last)
            return 2;
    return 1;
}

char *text_to_printable(printable_counts *counts, const char *text, uint32_t max_cols, int fill)
{
    size_t len = strlen(text);
    // One bad byte can become the three bytes of U+FFFD, the worst growth; a decoded character
    // never encodes longer than it was. Each filling blank adds one byte.
    size_t room = len * 3 + 1 + (fill && max_cols != UTF8_NO_LIMIT ? max_cols : 0);
    char *out = static_cast<char *>(xmalloc(room));
    size_t n = 0;
    uint32_t cols = 0, chars = 0;
    while (*text) {
        // At the column limit even ASCII takes the slower path, where its width of 1 exceeds the 0
        // columns left and ends the loop. Zero-width characters still pass: with max_cols 1, e
        // followed by U+0301 keeps its accent.
        if (is_print_ascii(*text) && cols < max_cols) {
            out[n++] = *text++;
            cols++;
            chars++;
            continue;
        }
        int32_t cp;
        text = utf8_decode(&cp, text);
        int w = cp < 0 ? -1 : char_width(cp);
        if (w < 0) {
            cp = k_replacement;
            w = 1;
        }
        // cols never exceeds max_cols, so the subtraction cannot wrap. A double-width character
        // with one column left is dropped whole, and fill makes that column a blank.
        if (uint32_t(w) > max_cols - cols)
            break;
        n += size_t(utf8_encode(out + n, cp));
        cols += uint32_t(w);
        chars++;
    }
    // Without a limit there is no width to reach, so fill is ignored.
    if (fill && max_cols != UTF8_NO_LIMIT) {
        size_t pad = max_cols - cols;
        memset(out + n, ' ', pad);
        n += pad;
        cols += uint32_t(pad);
        chars += uint32_t(pad);
    }
    out[n] = '\0';
    if (counts)
        *counts = {uint32_t(n), chars, cols};
    return out;
}

char *text_printable(printable_counts *counts, const char *text)
{
    return text_to_printable(counts, text, UTF8_NO_LIMIT, 0);
}

char *text_printable_max(printable_counts *counts, const char *text, uint32_t max_cols)
{
    return text_to_printable(counts, text, max_cols, 0);
}

char *text_printable_fixed(const char *text, uint32_t columns) { return text_to_printable(nullptr, text, columns, 1); }

// With 8 columns, abc gives 5. Two double-width characters against 3 columns count as 4, hence the
// comparison before subtracting.
int text_pad_width(int columns, const char *text)
{
    int width = count_columns(text, columns, false);
    return width < columns ? columns - width : 0;
}

int text_display_width(const char *text) { return count_columns(text, INT32_MAX, true); }
