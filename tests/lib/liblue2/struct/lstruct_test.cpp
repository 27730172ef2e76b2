// The struct module in a plain state: round trips of every letter in both
// byte orders, alignment, strings, positions, and the errors of bad
// formats and short data.
#include <gtest/gtest.h>

#include "lib/liblue2/lue2_test_util.h"
#include "liblue2/struct/lstruct.h"

namespace {

std::string run(const std::string &chunk) { return run_plain(chunk, {{"struct", luaopen_struct}}); }

struct Case {
    const char *what;
    const char *chunk;  // asserts what it checks
};

const Case k_round_trips[] = {
    {"big and little integers",
     "assert(struct.pack('>i4', 1) == '\\0\\0\\0\\1') assert(struct.pack('<i4', 1) == '\\1\\0\\0\\0')"
     "assert(struct.pack('>H', 0x1234) == '\\x12\\x34') assert(struct.pack('<I3', 0x123456) == '\\x56\\x34\\x12')"},
    {"signed letters sign-extend",
     "assert(struct.unpack('b', '\\xff') == -1) assert(struct.unpack('B', '\\xff') == 255)"
     "assert(struct.unpack('<h', '\\xfe\\xff') == -2) assert(struct.unpack('<i3', '\\xff\\xff\\x7f') == 0x7fffff)"},
    {"every letter comes back",
     "local f = '<bBhHlLTiIi2I5fdsc3' local s = struct.pack(f, -5, 200, -300, 60000, -7, 8, 9, -10, 11, -12, 2^39,"
     " 0.25, -1.5, 'zt', 'abc')"
     "assert(#s == struct.size('<bBhHlLTiIi2I5fd') + 3 + 3)"
     "local t = {struct.unpack(f, s)}"
     "local want = {-5, 200, -300, 60000, -7, 8, 9, -10, 11, -12, 2^39, 0.25, -1.5, 'zt', 'abc', #s + 1}"
     "for i, v in ipairs(want) do assert(t[i] == v, i .. ': ' .. tostring(t[i])) end"},
    {"64-bit extremes and wider integers",
     "assert(struct.unpack('<i8', struct.pack('<i8', math.mininteger)) == math.mininteger)"
     "assert(struct.pack('<I8', -1) == string.rep('\\xff', 8))"
     "assert(struct.pack('<i16', -2) == '\\xfe' .. string.rep('\\xff', 15))"
     "assert(struct.unpack('>i16', struct.pack('>i16', -2)) == -2)"
     "assert(struct.unpack('<I10', struct.pack('<I10', 77)) == 77)"},
    {"alignment pads numbers to their size up to the limit",
     "assert(struct.pack('<!4 b i4', 1, 2) == '\\1\\0\\0\\0\\2\\0\\0\\0')"
     "assert(struct.pack('<!2 b i4', 1, 2) == '\\1\\0\\2\\0\\0\\0')"
     "assert(struct.size('!8 b d') == 16) assert(struct.size('b d') == 9) assert(struct.size('!4 bxh') == 4)"
     "assert(struct.size('! b d') == 16)"},
    {"strings: zero-terminated, fixed and counted",
     "assert(struct.pack('s', 'ab') == 'ab\\0') assert(struct.unpack('s', 'ab\\0cd') == 'ab')"
     "assert(struct.pack('c3', 'abcdef') == 'abc') assert(struct.pack('c', 'xyz') == 'x')"
     "assert(struct.pack('c0', 'abc') == 'abc')"
     "local s, nxt = struct.unpack('B c0', '\\3abcz') assert(s == 'abc' and nxt == 5)"
     "assert(select('#', struct.unpack('B c0', '\\3abc')) == 2)"},
    {"positions and padding",
     "local v, nxt = struct.unpack('b', 'abc', 2) assert(v == 98 and nxt == 3)"
     "assert(struct.unpack('xb', '\\0\\7') == 7) assert(struct.pack('bxb', 1, 2) == '\\1\\0\\2')"
     "assert(struct.unpack('', 'abc', 4) == 4)"},
    {"floats in both orders",
     "assert(struct.pack('>f', 1) == '\\x3f\\x80\\0\\0') assert(struct.pack('<d', 2) == '\\0\\0\\0\\0\\0\\0\\0\\x40')"
     "assert(struct.unpack('>d', struct.pack('>d', math.pi)) == math.pi)"},
};

TEST(Lstruct, RoundTrips)
{
    for (const Case &c : k_round_trips) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.chunk), "");
    }
}

struct ErrCase {
    const char *chunk;
    const char *message;  // part of the error
};

const ErrCase k_errors[] = {
    {"struct.pack('q', 1)", "invalid format option 'q'"},
    {"struct.unpack('i4 Z', '\\0\\0\\0\\0')", "invalid format option 'Z'"},
    {"struct.size('\\1')", "invalid format option '\\1'"},
    {"struct.unpack('c10', 'abc')", "data string too short"},
    {"struct.unpack('i4', 'ab')", "data string too short"},
    {"struct.unpack('B c0', '\\9ab')", "data string too short"},
    {"struct.unpack('c0', 'abc')", "needs a size"},
    {"struct.unpack('s', 'abc')", "unfinished string"},
    {"struct.unpack('b', 'abc', 5)", "initial position out of string"},
    {"struct.unpack('b', 'abc', 0)", "initial position out of string"},
    {"struct.pack('c5', 'ab')", "string too short"},
    {"struct.pack('s', 'a\\0b')", "string contains zeros"},
    {"struct.pack('i', 'x')", "number expected"},
    {"struct.pack('i', 1.5)", "number has no integer representation"},
    {"struct.pack('i4')", "number expected, got no value"},
    {"struct.size('s')", "option 's' has no fixed size"},
    {"struct.size('c0')", "option 'c0' has no fixed size"},
    {"struct.size('!3 i')", "not a power of 2"},
    {"struct.size('!32')", "not a power of 2"},
    {"struct.size('!4 i3')", "alignment of 3"},
    {"struct.size('i17')", "out of limits"},
    {"struct.size('i0')", "out of limits"},
    {"struct.size('c99999999999')", "count in format"},
    {"struct.unpack('<i16', string.rep('\\1', 16))", "does not fit"},
    {"struct.unpack('>I9', '\\1' .. string.rep('\\0', 8))", "does not fit"},
};

TEST(Lstruct, BadFormatsAndShortDataRaiseErrors)
{
    for (const ErrCase &c : k_errors) {
        SCOPED_TRACE(c.chunk);
        std::string err = run(c.chunk);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(Lstruct, ParserReportsEachOptionWithItsPadding)
{
    lstruct_header h;
    lstruct_header_init(&h);
    const char *fmt = "<!4 b i2 c3 d";
    struct Want {
        char letter;
        size_t size, align;
    };
    // pos advances by align + size (c3: 3)
    const Want want[] = {{' ', 0, 0}, {' ', 0, 0}, {' ', 0, 0}, {'b', 1, 0}, {' ', 0, 0}, {'i', 2, 1},
                         {' ', 0, 0}, {'c', 3, 0}, {' ', 0, 0}, {'d', 8, 1}, {0, 0, 0}};
    size_t pos = 0;
    char err[LSTRUCT_ERR_SIZE];
    for (const Want &w : want) {
        lstruct_opt opt;
        ASSERT_EQ(lstruct_next(&fmt, &h, pos, &opt, err), 0) << err;
        EXPECT_EQ(opt.letter, w.letter);
        EXPECT_EQ(opt.size, w.size);
        EXPECT_EQ(opt.align, w.align);
        pos += opt.align + opt.size;
    }
    EXPECT_TRUE(h.little);
    EXPECT_EQ(h.align, 4u);
}

}  // namespace
