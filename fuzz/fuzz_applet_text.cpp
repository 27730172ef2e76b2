// The applets' text routines over any text: printable conversion (valid
// UTF-8 of the asked width), UTF-8 round trips, escapes, hex and the
// number parsers with their suffixes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_applet.h"

namespace {

// Takes the settings from the first input byte and the text from the rest, then runs the
// conversions and their checks together in one applet run. The three number parsers that may die
// each get a run of their own, so a rejected number does not keep the next parser from being
// tried. Several calls have no result to compare and are there to be exercised. The suffix table
// is passed without a length and closes with a zero multiplier.
const ap_suffix_mult k_sfx[] = {{"c", 1}, {"w", 2}, {"", 512}, {"b", 512}, {"k", 1024}, {"g", 1073741824}, {"", 0}};

// Compares the reported counts with the text itself: bytes against strlen(), columns against the
// sum of the decoded widths. With fill the width must equal the limit, not just stay within it.
void check_printable(const char *out, const printable_counts &c, uint32_t limit, bool fill)
{
    if (strlen(out) != c.bytes || c.columns > limit || (fill && c.columns != limit))
        abort();
    uint32_t cols = 0;
    for (const char *p = out; *p;) {
        int32_t cp;
        p = utf8_decode(&cp, p);
        int w = char_width(cp);
        // Tested before the sum, since a width of -1 cast to uint32_t would wrap.
        if (cp < 0 || w < 0)
            abort();
        cols += uint32_t(w);
    }
    if (cols != c.columns)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Bits 0 to 5 give a limit of 0 to 63 and bit 6 the filling: 0x45 is limit 5, filled.
    uint32_t limit = data[0] & 0x3F;
    bool fill = data[0] & 0x40;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // Makes text.size() equal the C string's length, which the buffer sizes below rely on.
    text = text.substr(0, text.find('\0'));
    fuzz_as_applet([&] {
        printable_counts c{};
        check_printable(text_to_printable(&c, text.c_str(), limit, fill), c, limit, fill);
        check_printable(text_printable(&c, text.c_str()), c, UTF8_NO_LIMIT, false);
        // Uses the columns of the unlimited conversion just above; the next call overwrites c.
        if (text_display_width(text.c_str()) != int(c.columns))
            abort();
        printable_text2(&c, text.c_str());
        text_pad_width(int(limit), text.c_str());

        std::vector<int32_t> wide(text.size() + 1);
        int n = utf8_to_wide(wide.data(), text.c_str(), int(wide.size()));
        if (n >= 0) {
            // Longer forms of a code point decode too; the code points
            // come back the same.
            std::vector<char> back(text.size() * 2 + 8);
            int bytes = wide_to_utf8(back.data(), wide.data(), int(back.size()));
            std::vector<int32_t> again(text.size() + 1);
            // Encoding again may shorten the text but not lengthen it: the bytes C1 81 decode to
            // 0x41, which goes back as one byte.
            if (bytes > int(text.size()) || utf8_to_wide(again.data(), back.data(), int(again.size())) != n ||
                memcmp(again.data(), wide.data(), size_t(n) * sizeof(int32_t)) != 0)
                abort();
        }
        utf8_char_count(text.c_str());

        std::vector<char> out(text.size() + 1);
        char *end = text_copy_unescape(out.data(), text.c_str());
        // The end may be the last slot, kept for the terminator, but not beyond it.
        if (end > out.data() + text.size())
            abort();
        std::vector<char> bytes(text.size() / 2 + 2);
        hex_to_bytes(bytes.data(), text.c_str(), bytes.size());
        text_to_uint(text.c_str(), nullptr, 0);
        text_to_llong(text.c_str(), nullptr, 10);
    });
    fuzz_as_applet([&] { xnum_uint_sfx(text.c_str(), k_sfx); });
    fuzz_as_applet([&] { xnum_llong_range_sfx(text.c_str(), -5000, 5000000, k_sfx); });
    fuzz_as_applet([&] { xnum_base_int(text.c_str(), 16); });
    return 0;
}
