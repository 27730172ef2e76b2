/*
 * Runs short Lua chunks against the module table and its base64 and digest functions, and compares
 * the results with published vectors or with the base64 and openssl commands, which must be
 * installed. Each test has its own Lua state; eval gives a chunk's result as a string, and run
 * gives its error text, empty on success. Case tables hold pieces of Lua source that are pasted
 * behind a function name. Binary input goes in as the global DATA, and the same bytes are written
 * to a temporary file for the commands.
 */
#include "liblue2/lmbedtls/lmbedtls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "lmbedtls_test_util.h"
#include "support/temp_dir.h"

namespace {

// The standard output of a shell command line (the tools the results are
// checked against).
std::string command_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        // The failure doesn't end the caller's test; the empty result then fails its comparison as
        // well.
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    char buf[4096];
    size_t n;
    // The output is read to its end before pclose, which waits for the command: one that still had
    // output to write could not finish normally. Appending by count keeps zero bytes.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives the command's exit status, so a tool that isn't there or fails is reported by
    // its command line and not only as a wrong digest.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

std::string random_bytes(size_t n, unsigned seed)
{
    // The standard fixes the sequence of mt19937 for a given seed, so a failure comes back with
    // the same data on every run. One draw gives one byte, its lowest eight bits.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(gen() & 0xff);
    return s;
}

TEST(LmbedtlsModule, OpenerFillsTableAndPackageLoaded)
{
    LuaState lua;
    // The version is compared exactly, so it has to be changed here together with the module's.
    EXPECT_EQ(lua.eval("return mbedtls._NAME .. ' ' .. mbedtls._VERSION"), "mbedtls 0.2.2");
    // Comparing with == checks that package.loaded holds the very same tables, not copies with
    // equal content.
    EXPECT_EQ(lua.eval("local l = package.loaded return tostring(l['mbedtls.base64'] == mbedtls.base64 and "
                       "l['mbedtls.md'] == mbedtls.md and l['mbedtls.ssl'] == mbedtls.ssl)"),
              "true");
    // rawget passes by any metamethod of the global table and shows that no global with the dotted
    // name was left behind.
    EXPECT_EQ(lua.eval("return tostring(rawget(_G, 'mbedtls.md'))"), "nil");
}

// RFC 4648, section 10.
TEST(LmbedtlsBase64, Rfc4648VectorsBothWays)
{
    struct Case {
        const char *plain, *encoded;
    };
    // The lengths from 0 to 6 go twice through the three padding cases. One byte left over gives
    // two characters and "==": f is 01100110, split into 011001 = 25 = Z and, filled with zeros,
    // 100000 = 32 = g.
    const Case cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    LuaState lua;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(lua.eval(std::string("return mbedtls.base64.encode('") + c.plain + "')"), c.encoded);
        EXPECT_EQ(lua.eval(std::string("return mbedtls.base64.decode('") + c.encoded + "')"), c.plain);
    }
}

TEST(LmbedtlsBase64, StartAndLengthChooseThePart)
{
    struct Case {
        const char *call, *want;
    };
    // Positions start at 1, and a start one past the end is still valid and gives nothing: 4 for
    // the three bytes of 'abc'. For decode they count encoded characters, so 1 and 4 take 'YWJj'
    // and leave the rest unread.
    const Case cases[] = {
        {"encode('abc')", "YWJj"},
        {"encode('abc', 2, 1)", "Yg=="},
        {"encode('abc', 2)", "YmM="},
        {"encode('abc', 4)", ""},
        {"encode('abc', 1, 0)", ""},
        {"decode('xxYWJj', 3)", "abc"},
        {"decode('YWJjYmM=', 1, 4)", "abc"},
    };
    LuaState lua;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(lua.eval(std::string("return mbedtls.base64.") + c.call), c.want);
    }
}

TEST(LmbedtlsBase64, BadArgumentsRaise)
{
    struct Case {
        const char *call, *error;
    };
    // The start may run from 1 to the length plus one, so 5 is refused for 'abc' and 2 for an
    // empty string. The count may run from 0 to what is left after the start; more is an error and
    // isn't shortened, and negative values don't count from the end.
    const Case cases[] = {
        {"encode('abc', 5)", "bad argument #2 to 'encode' (value out of range)"},
        {"encode('abc', 0)", "bad argument #2 to 'encode' (value out of range)"},
        {"encode('abc', 1, 4)", "bad argument #3 to 'encode' (value out of range)"},
        {"encode('abc', 2, -1)", "bad argument #3 to 'encode' (value out of range)"},
        {"encode('', 2)", "bad argument #2 to 'encode' (value out of range)"},
        {"decode('YW!j')", "bad argument #1 to 'decode' (invalid value)"},
        {"decode('YWJj', 1, 9)", "bad argument #3 to 'decode' (value out of range)"},
        {"encode({})", "bad argument #1 to 'encode' (string expected, got table)"},
    };
    LuaState lua;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(lua.run(std::string("mbedtls.base64.") + c.call), std::string("test:1: ") + c.error);
    }
}

TEST(LmbedtlsBase64, MatchesTheBase64CommandOnBinaryData)
{
    TempDir dir;
    // 3001 is 3 * 1000 + 1, so the data ends with a single byte and the padding is tested too.
    std::string data = random_bytes(3001, 7);
    std::string path = dir.write("data.bin", data);
    // -w0 turns off line breaks, including the one at the end, so the output can be compared as it
    // is.
    std::string want = command_output("base64 -w0 " + path);
    LuaState lua;
    // The length is passed along because the data can hold zero bytes, where lua_pushstring would
    // stop.
    lua_pushlstring(lua.get(), data.data(), data.size());
    lua_setglobal(lua.get(), "DATA");
    EXPECT_EQ(lua.eval("return mbedtls.base64.encode(DATA)"), want);
    EXPECT_EQ(lua.eval("return tostring(mbedtls.base64.decode(mbedtls.base64.encode(DATA)) == DATA)"), "true");
}

TEST(LmbedtlsMd, DigestsMatchOpensslDgst)
{
    struct Case {
        const char *name, *openssl;
        size_t size;
    };
    // SHA is a second name for SHA1, so both rows expect the same digest. The sizes are in bytes.
    const Case cases[] = {
        {"MD5", "md5", 16},       {"RIPEMD160", "ripemd160", 20}, {"SHA1", "sha1", 20},
        {"SHA", "sha1", 20},      {"SHA224", "sha224", 28},       {"SHA256", "sha256", 32},
        {"SHA384", "sha384", 48}, {"SHA512", "sha512", 64},
    };
    TempDir dir;
    std::string data = random_bytes(10000, 11);
    std::string path = dir.write("data.bin", data);
    LuaState lua;
    lua_pushlstring(lua.get(), data.data(), data.size());
    lua_setglobal(lua.get(), "DATA");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // -r puts the hex digest first on the line and the file name after it, so the first 2 *
        // size characters are the digest, 32 of them for MD5.
        std::string hash = command_output(std::string("openssl dgst -") + c.openssl + " -r " + path);
        std::string hmac = command_output(std::string("openssl dgst -") + c.openssl + " -hmac 'k3y' -r " + path);
        std::string want = hash.substr(0, 2 * c.size), want_mac = hmac.substr(0, 2 * c.size);
        std::string n = c.name;
        EXPECT_EQ(lua.eval("return mbedtls.md.hash('" + n + "', DATA)"), want);
        EXPECT_EQ(lua.eval("return mbedtls.md.hmac('" + n + "', 'k3y', DATA)"), want_mac);
        // raw: the same digest as bytes
        EXPECT_EQ(lua.eval("local r = mbedtls.md.hash('" + n + "', DATA, true) "
                           "return #r .. ' ' .. r:gsub('.', function(c) return ('%02x'):format(c:byte()) end)"),
                  std::to_string(c.size) + " " + want);
    }
}

// RFC 4231, test cases 1-4, 6 and 7 (5 truncates its output).
TEST(LmbedtlsMd, HmacSha256Rfc4231Vectors)
{
    struct Case {
        const char *key, *data, *mac;
    };
    // Keys and data are Lua expressions, and the doubled backslash leaves the escapes for Lua to
    // read. The third key is built as the bytes 1 to 25. The keys of 131 bytes are longer than the
    // 64-byte block of SHA-256, so HMAC hashes them first.
    const Case cases[] = {
        {"('\\x0b'):rep(20)", "'Hi There'", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"'Jefe'", "'what do ya want for nothing?'",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"('\\xaa'):rep(20)", "('\\xdd'):rep(50)", "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"(function() local t = {} for i = 1, 25 do t[i] = string.char(i) end return table.concat(t) end)()",
         "('\\xcd'):rep(50)", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"('\\xaa'):rep(131)", "'Test Using Larger Than Block-Size Key - Hash Key First'",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"('\\xaa'):rep(131)",
         "'This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.'",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    LuaState lua;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        EXPECT_EQ(lua.eval(std::string("return mbedtls.md.hmac('SHA256', ") + c.key + ", " + c.data + ")"), c.mac);
    }
}

TEST(LmbedtlsMd, UnknownNamesAndBadArgumentsRaise)
{
    struct Case {
        const char *call, *error;
    };
    // Names must match exactly, so lower-case 'sha256' is refused like an unknown digest. An
    // argument left out and an explicit nil are both errors but are worded differently.
    const Case cases[] = {
        {"hash('sha256', 'x')", "bad argument #1 to 'hash' (invalid value)"},
        {"hash('MD2', 'x')", "bad argument #1 to 'hash' (invalid value)"},
        {"hash('MD4', 'x')", "bad argument #1 to 'hash' (invalid value)"},
        {"hmac('SHA3', 'k', 'x')", "bad argument #1 to 'hmac' (invalid value)"},
        {"hash('SHA256')", "bad argument #2 to 'hash' (string expected, got no value)"},
        {"hmac('MD5', nil, 'x')", "bad argument #2 to 'hmac' (string expected, got nil)"},
    };
    LuaState lua;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(lua.run(std::string("mbedtls.md.") + c.call), std::string("test:1: ") + c.error);
    }
    // Without the raw flag the 16 bytes of MD5 come back as 32 hex digits.
    EXPECT_EQ(lua.eval("return #mbedtls.md.hmac('MD5', 'k', 'x')"), "32");
    // Empty data is valid input and has a digest of its own, unlike the argument left out above.
    EXPECT_EQ(lua.eval("return mbedtls.md.hash('SHA256', '')"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
