// The str table: each function on the cases that show its rules, the
// ciphers against the C registry, sed and awk over texts, and bad input
// (wrong types, NUL bytes, texts of 100 MB) that must give a Lua error or
// the function's failure result.
#include "liblue/luabox_str.h"

#include <string>

#include "libcrypt/cipher.h"
#include "libpal/env/malloc.h"
#include "lue_test_util.h"
#include "support/log_capture.h"

namespace {

// Exercises the str table, mostly through assertions inside Lua chunks run by expect_runs. The
// chunks are raw C++ strings, so escapes such as \0 are read by Lua and embedded NUL bytes reach
// the functions. The cipher test also brings the encrypted bytes back to C++ and compares them
// with the registry's own output for the same key and data. Failures come in three forms that the
// tests keep apart: a raised error, no result at all, and an empty string or false.
class LueStr : public LueTest {};

// Returns the chunk's string result. The check on err is not fatal, so after a Lua error the
// caller goes on with an empty string.
std::string lua_result(const std::string &chunk)
{
    std::string got;
    std::string err = run_lua(chunk, "", &got);
    EXPECT_EQ(err, "") << chunk;
    return got;
}

}  // namespace

TEST_F(LueStr, TableHoldsTheTwentyTwoFunctions)
{
    // The equal count together with the lookup of each name proves that the table holds these
    // names and no others.
    expect_runs(R"~(
local names = {"conf_dec", "remove_utf8bom", "sed", "awk", "csv2table", "md5", "sm3", "cipher_encode",
  "cipher_decode", "base64_encode", "base64_decode", "url_args_encode", "hex_encode", "hex_decode", "bwith",
  "ewith", "find", "match", "glob", "delchars", "trim", "sort"}
local n = 0
for _ in pairs(str) do n = n + 1 end
assert(n == #names, n)
for _, name in ipairs(names) do assert(type(str[name]) == "function", name) end
)~");
}

// Several functions signal bad input by returning no value, which select("#", ...) tells apart
// from a returned nil. The sort order treats bytes as signed: 0x80 counts as -128 and comes before
// 97 and 98, and 255 counts as -1 and comes before 0.
TEST_F(LueStr, TextFunctionsFollowTheirRules)
{
    // bwith sees the text "a\0bc" as just "a", while the prefix keeps its three bytes, so the
    // match fails. A BOM is removed only when complete: its first two bytes alone stay. In match,
    // ^ also holds after a newline, and glob takes alternatives separated by a bar. trim removes
    // \v and \f but leaves the byte 0xA0, which may be part of a UTF-8 character.
    expect_runs(R"~(
local function bytes(s) return table.concat({s:byte(1, -1)}, ",") end
assert(str.conf_dec("anything") == "" and str.conf_dec("") == "")
assert(str.remove_utf8bom("\xEF\xBB\xBF") == "" and str.remove_utf8bom("\xEF\xBB") == "\xEF\xBB")
assert(str.remove_utf8bom("\xEF\xBB\xBFa\0b") == "a\0b" and str.remove_utf8bom("ab") == "ab")
assert(str.md5("") == "d41d8cd98f00b204e9800998ecf8427e" and str.md5("a\0b") ~= str.md5("a"))
assert(str.sm3("abc") == "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0")
assert(#str.sm3("") == 64)
assert(str.base64_encode("a\0b") == "YQBi" and str.base64_encode("") == "")
assert(str.base64_decode("YQBi") == "a\0b" and select("#", str.base64_decode("*bad*")) == 0)
assert(str.url_args_encode("a b&c=d") == "a%20b%26c%3Dd")
assert(str.hex_encode("\0\255") == "00ff" and str.hex_encode("") == "")
assert(str.hex_decode("00FF") == "\0\255" and str.hex_decode("") == "")
assert(select("#", str.hex_decode("abc")) == 0 and select("#", str.hex_decode("0z")) == 0)
assert(str.bwith("abc", "ab") and str.bwith("abc", "") and not str.bwith("ab", "abc"))
assert(not str.bwith("a\0bc", "a\0b"), "the text ends at its NUL, the prefix does not")
assert(str.ewith("abc", "bc") and str.ewith("abc", "") and not str.ewith("abc", "ab"))
assert(str.find("abc", "") and str.find("abc", "bc") and not str.find("abc", "x"))
assert(str.match("abc", "b") and not str.match("abc", "^b") and str.match("x\nb", "^b"))
assert(str.glob("a.lua", "*.txt|*.lua") and not str.glob("a.LUA", "*.lua") and str.glob("ab", "a?|[x]"))
assert(str.delchars("hello world", "lo") == "he wrd" and str.delchars("abc", "") == "abc")
assert(str.trim(" \t\r\n x y \v\f") == "x y" and str.trim("\xA0x\xA0") == "\xA0x\xA0")
assert(bytes(str.sort("\x62\x80\x61")) == "128,97,98" and str.sort("") == "")
assert(bytes(str.sort("\0\255\127\1")) == "255,0,1,127")
assert(str.find(12345, 34) and str.hex_encode(7) == "37", "numbers count as their text")
)~");
}

TEST_F(LueStr, BadPatternLogsAndIsFalse)
{
    LogCapture log;
    // The nested counts multiply to 100 * 100 * 100, a million copies of x. Both patterns must
    // give false instead of raising, with the reason found only in the log.
    expect_runs(R"~(
assert(str.match("abc", "a(") == false)
assert(str.match("xxx", "((x{1,100}){1,100}){1,100}") == false, "too big to compile")
)~");
    EXPECT_TRUE(log.contains("regcomp")) << log.text();
    EXPECT_TRUE(log.contains("too big")) << log.text();
}

TEST_F(LueStr, CsvRowsAndFields)
{
    // rows writes each row as its fields joined by bars, then # and the field count, with a slash
    // between rows. A positive count limits the fields and the last one keeps the rest: "1,2,3,4"
    // with 3 gives "1|2|3,4". Blanks around fields survive without a count but go with 2 or -1.
    // The fourth argument is a set of line-end characters, so "\r\n" ends two lines and leaves a
    // row with one empty field between them. A final newline likewise adds such a row.
    expect_runs(R"~(
local function rows(t)
  local out = {}
  for i, row in ipairs(t) do out[i] = table.concat(row, "|") .. "#" .. #row end
  return table.concat(out, "/")
end
local cases = {
  {{"a\tb\nc"}, "a|b#2/c#1"},
  {{"a, b ,c", ",", 2}, "a|b ,c#2"},
  {{"a,b", ",", 1}, "a,b#1"},
  {{"", ","}, "#1"},
  {{"a\n"}, "a#1/#1"},
  {{"a,,b", ","}, "a||b#3"},
  {{" a ; b ", ";", -1}, "a|b#2"},
  {{" a ; b ", ";"}, " a | b #2"},
  {{"1,2,3,4", ",", 3}, "1|2|3,4#3"},
  {{"a;b\r\nc", ";", 0, "\r\n"}, "a|b#2/#1/c#1"},
  {{"x\0y,z", ","}, "x#1"},
}
for _, c in ipairs(cases) do
  local got = rows(str.csv2table(table.unpack(c[1])))
  assert(got == c[2], c[1][1] .. " gives " .. got)
end
)~");
}

TEST_F(LueStr, CiphersRoundTripAndAgreeWithTheRegistry)
{
    const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    // The length covers 16 bytes, 11 more, the NUL and the 8 after it. Since 36 is no multiple of
    // 16, a partial last block is tested too.
    const std::string data("sixteen bytes!!!plus a tail\0with NUL", 36);
    for (const char *name : {"aes_256_ecb", "aes_128_ecb", "sm4", "rc4"}) {
        SCOPED_TRACE(name);
        // The chunk spells the same 36 bytes with a Lua escape. Even rc4 must give whole 16-byte
        // blocks longer than the data, so at least 48 bytes here. Decoding uses the name in upper
        // case to show that case does not matter.
        std::string chunk = std::string("local k, d = '") + key + "', '" + "sixteen bytes!!!plus a tail\\0with NUL" +
                            "'\nlocal e = str.cipher_encode('" + name + "', k, d)\n" +
                            "assert(#e % 16 == 0 and #e > #d and e ~= d)\n"
                            "assert(str.cipher_decode(string.upper('" + name + "'), k, e) == d)\n"
                            "return e";
        std::string got = lua_result(chunk);

        uint8_t raw_key[32];
        // Turns each pair of hex digits into one byte, as the Lua side has to do with the same key
        // text.
        for (size_t i = 0; i < 32; i++) raw_key[i] = uint8_t(std::stoi(key.substr(2 * i, 2), nullptr, 16));
        cipher_ctx *ctx = cipher_init_by_name(name);
        ASSERT_NE(ctx, nullptr);
        cipher_set_key(ctx, raw_key);
        uint32_t len = 0;
        void *want = encipher_alloc(ctx, data.data(), data.size(), &len);
        // The context is released before the fatal check on want, so a failed encryption does not
        // leak it.
        cipher_free(ctx);
        ASSERT_NE(want, nullptr);
        // The ciphertext may hold NUL bytes, so the string is built with the returned length.
        EXPECT_EQ(got, std::string(static_cast<char *>(want), len));
        os_free(want);
    }
}

TEST_F(LueStr, CipherKeysAndFailures)
{
    // e is the reference for the keys that must count as zeros. A bad digit stops the reading but
    // keeps the bytes before it: "01zz" encrypts like "01", while "zz11" keeps nothing, not even
    // its valid 11. An unknown cipher gives no result, whereas data that is not whole blocks
    // decodes to an empty string.
    expect_runs(R"~(
local z32 = string.rep("0", 64)
assert(str.cipher_encode("aes_128_ecb", z32, "") == "", "empty data")
assert(select("#", str.cipher_encode("des", z32, "x")) == 0, "a name outside the registry")
assert(select("#", str.cipher_decode("blowfish", z32, "x")) == 0)
assert(str.cipher_decode("aes_256_ecb", z32, "short") == "", "not whole blocks")
assert(str.cipher_decode("aes_256_ecb", z32, string.rep("x", 16)) ~= nil)
local e = str.cipher_encode("sm4", z32, "data")
assert(str.cipher_encode("sm4", "abc", "data") == e, "an odd key is all zeros")
assert(str.cipher_encode("sm4", z32 .. "00", "data") == e, "a key of more than 64 digits is all zeros")
assert(str.cipher_encode("sm4", "zz11", "data") == e, "a bad first digit keeps nothing")
assert(str.cipher_encode("sm4", "01zz", "data") == str.cipher_encode("sm4", "01", "data"),
       "the bytes before a bad digit stay")
)~");
}

TEST_F(LueStr, SedAndAwkRunOverTexts)
{
    // The bad sed script holds a p that would print, so the empty result shows that the script is
    // rejected before a line is processed. awk differs for errors while running: the division by
    // zero comes after BEGIN has printed, and that output is kept. A program that does not parse
    // gives nothing.
    expect_runs(R"~(
assert(str.sed("aaa", "s/a/b/") == "baa")
assert(str.sed("one\ntwo\nthree\n", "2d") == "one\nthree\n")
assert(str.sed("x\n", "s/x/y/;p;s/(/") == "", "a bad script gives what was written before it: nothing")
assert(str.awk("a 1\nb 2\nc 3\n", "{ s += $2 } END { print s, NR }") == "6 3\n")
assert(str.awk("x\n", "BEGIN { print \"before\" } { print 1 / 0 }") == "before\n", "output up to a run error")
assert(str.awk("x\n", "{ print ") == "")
)~");
}

// Tables serve as the wrong type because Lua turns numbers into strings, so a number would be
// accepted. Each function has to name argument 1, the first bad one.
TEST_F(LueStr, BadArgumentsRaiseAndHugeTextsWork)
{
    // big is 26214400 lines of 4 bytes, 100 MB. csv2table and sed get the first 4 MB, which is
    // 1048576 lines. The table has one row more, for the empty text after the last newline, and
    // sed grows the text by one byte per line, as each line has one a. trim drops the added space
    // and the final newline, hence sub(1, -2).
    expect_runs(R"~(
local funcs = {"conf_dec", "remove_utf8bom", "sed", "awk", "csv2table", "md5", "sm3", "cipher_encode",
  "cipher_decode", "base64_encode", "base64_decode", "url_args_encode", "hex_encode", "hex_decode", "bwith",
  "ewith", "find", "match", "glob", "delchars", "trim", "sort"}
for _, name in ipairs(funcs) do
  assert(not pcall(str[name]), name .. " without arguments")
  local ok, msg = pcall(str[name], {}, {}, {})
  assert(not ok and msg:find("bad argument #1"), name .. ": " .. tostring(msg))
end
local ok, msg = pcall(str.cipher_encode, "rc4", "00", true)
assert(not ok and msg:find("bad argument #3"), msg)
assert(not pcall(str.csv2table, "a", ",", "many"), "a count that is no number")

local big = string.rep("ab,\n", 25 * 1024 * 1024)
assert(#str.hex_encode(big) == 2 * #big)
assert(#str.sort(big) == #big and str.sort(big):sub(1, 1) == "\n")
assert(str.trim(" " .. big) == big:sub(1, -2))
assert(#str.csv2table(big:sub(1, 4 * 1024 * 1024), ",") == 1024 * 1024 + 1)
assert(#str.base64_decode(str.base64_encode(big)) == #big)
assert(#str.cipher_decode("rc4", "00", str.cipher_encode("rc4", "00", big)) == #big)
assert(str.md5(big) == str.md5(big) and str.find(big .. "z", "z"))
assert(str.awk(big, "END { print NR }") == 25 * 1024 * 1024 .. "\n")
local part = big:sub(1, 4 * 1024 * 1024)
assert(#str.sed(part, "s/a/xy/") == #part + 1024 * 1024)
)~");
}
