/*
 * Binds text and byte workers to Lua as the functions listed in luabox_str_funcs. In-place workers
 * edit a copy that copy_text lays in a luaL_Buffer, and push_copy or luaL_pushresultsize turns it
 * into the result. Allocating workers hand their block to a luabox_guard already on the stack, and
 * luabox_push_guarded makes the Lua string from it. The templates run_engine, push_digest,
 * encode_data and decode_text take the worker itself or its digest size as a parameter, so one
 * body serves several table rows.
 */
#include "liblue/luabox_str.h"

#include <cstdint>
#include <cstring>

#include "applets/editors/awk.h"
#include "applets/editors/sed.h"
#include "libconf/ini/ini.h"
#include "libcrypt/cipher.h"
#include "libpal/env/log2_entry.h"
#include "libpal/hash/md5.h"
#include "libpal/hash/sm3.h"
#include "libpal/regex/regex_ex.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_search.h"
#include "libpal/string/str_tools.h"
#include "liblue/luabox_lib.h"

namespace {

// The text at idx up to its first NUL, copied into a buffer of the state
// for an in-place worker; luaL_pushresultsize(b, strlen(copy)) pushes it.
char *copy_text(lua_State *L, int idx, luaL_Buffer *b)
{
    const char *text = luaL_checkstring(L, idx);
    size_t n = strlen(text);
    // The extra byte carries the terminator: "abc" takes 4 bytes here and 3 when pushed. A large
    // buffer may keep a value on the Lua stack, so callers leave the stack balanced until the
    // result is pushed.
    char *copy = luaL_buffinitsize(L, b, n + 1);
    memcpy(copy, text, n + 1);
    return copy;
}

// The result is cut from the start of the buffer and copy gives just its length, so a worker has
// to leave its text at the front.
void push_copy(luaL_Buffer *b, const char *copy) { luaL_pushresultsize(b, strlen(copy)); }

// A worker's new text (none: nothing is returned).
int push_new_text(lua_State *L, luabox_guard *g)
{
    // The 0 also tells run_engine that nothing was pushed, so that it can answer nil.
    if (!g->block) return 0;
    luabox_push_guarded(L, g, strlen(static_cast<const char *>(g->block)));
    return 1;
}

int push_bool(lua_State *L, bool b)
{
    lua_pushboolean(L, b);
    return 1;
}

// A set of bytes for splitting; NUL never belongs to it.
struct byte_set {
    bool in[256];
    explicit byte_set(const char *chars) : in{}
    {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        for (; *chars; chars++) in[static_cast<unsigned char>(*chars)] = true;
    }
    // Returns end when no byte of the set is left, which the splitting loops take as the mark of
    // the last piece.
    const char *find(const char *p, const char *end) const
    {
        while (p < end && !in[static_cast<unsigned char>(*p)]) p++;
        return p;
    }
};

// Configuration text ------------------------------------------------------

int str_conf_dec(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    ini_decode_fn hook = ini_get_decode_hook();
    // Without a hook the answer is "", not the undecoded text.
    if (!hook || !text[0]) {
        lua_pushliteral(L, "");
        return 1;
    }
    luaL_Buffer b;
    char *copy = copy_text(L, 1, &b);
    size_t n = strlen(copy);
    hook(copy, n);
    // The hook works on n bytes and may shorten the text with a NUL; strnlen stops at n when it
    // leaves none.
    luaL_pushresultsize(&b, strnlen(copy, n));
    return 1;
}

int str_remove_utf8bom(lua_State *L)
{
    size_t len;
    const char *text = luaL_checklstring(L, 1, &len);
    // One mark is removed at most. Otherwise the argument itself is the result: settop drops extra
    // arguments so that it lies on top, and a number has already become a string in place.
    if (len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        lua_pushlstring(L, text + 3, len - 3);
    else
        lua_settop(L, 1);
    return 1;
}

// Text engines ------------------------------------------------------------

// The engine's output for the text and its program (argument 2), or nil.
template <class Api, char *(*run)(const char *, const char *, Api *)>
int run_engine(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    const char *program = luaL_checkstring(L, 2);
    // The guard comes before the run, so the new block has an owner from the moment it exists,
    // even if making the Lua string raises.
    luabox_guard *out = luabox_push_guard(L);
    Api req{};
    out->block = run(text, program, &req);
    if (!push_new_text(L, out)) lua_pushnil(L);
    return 1;
}

// One line's fields: every separator cuts (n <= 0), or at most n fields
// with the rest of the line in the last; trimmed unless n is 0.
void push_fields(lua_State *L, const char *line, const char *end, const byte_set &sep, lua_Integer n)
{
    lua_newtable(L);
    lua_Integer count = 0;
    for (const char *field = line;;) {
        // With n = 2 and a comma as separator, "a,b,c" gives "a" first; count is then 1, so the
        // second field is the last and takes "b,c".
        bool last = n > 0 && count + 1 >= n;
        const char *stop = last ? end : sep.find(field, end);
        const char *b = field, *e = stop;
        // A negative n therefore cuts at every separator like 0, but trims the fields.
        if (n != 0) {
            while (b < e && str_is_space(static_cast<unsigned char>(*b))) b++;
            while (e > b && str_is_space(static_cast<unsigned char>(e[-1]))) e--;
        }
        lua_pushlstring(L, b, size_t(e - b));
        lua_rawseti(L, -2, ++count);
        // The test follows the store, so an empty line gives one empty field and "a," gives "a"
        // and "".
        if (stop == end) break;
        field = stop + 1;
    }
}

int str_csv2table(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    byte_set sep(luaL_optstring(L, 2, "\t"));
    lua_Integer n = luaL_optinteger(L, 3, 0);
    // Each byte of the string separates by itself: with "\r\n" given here, "a\r\nb" makes three
    // rows, the middle one holding one empty field.
    byte_set linesep(luaL_optstring(L, 4, "\n"));
    const char *end = text + strlen(text);
    lua_newtable(L);
    lua_Integer row = 0;
    for (const char *line = text;;) {
        const char *stop = linesep.find(line, end);
        push_fields(L, line, stop, sep, n);
        lua_rawseti(L, -2, ++row);
        // Text that ends in a line separator gets a final row with one empty field: "a\n" makes
        // two rows.
        if (stop == end) break;
        line = stop + 1;
    }
    return 1;
}

// Digests and coders ------------------------------------------------------

template <size_t N>
int push_digest(lua_State *L, void (*digest)(const void *, size_t, uint8_t *))
{
    size_t len;
    const char *data = luaL_checklstring(L, 1, &len);
    uint8_t sum[N];
    // Two digits a byte and the terminator: 33 bytes for the 16 of MD5, 65 for the 32 of SM3.
    char hex[2 * N + 1];
    digest(data, len, sum);
    mem_to_hex(sum, N, hex, sizeof hex);
    lua_pushstring(L, hex);
    return 1;
}

int str_md5(lua_State *L) { return push_digest<16>(L, md5_digest); }

int str_sm3(lua_State *L) { return push_digest<32>(L, sm3_digest); }

// Any name outside the registry returns nothing; output the cipher does
// not give (empty data, a refused length or padding) is "".
int run_cipher(lua_State *L, bool encode)
{
    const char *name = luaL_checkstring(L, 1);
    const char *hex_key = luaL_checkstring(L, 2);
    size_t len;
    const char *data = luaL_checklstring(L, 3, &len);
    // Argument checks and the guard come before the cipher context, because they can raise and a
    // Lua error would jump past cipher_free.
    luabox_guard *out = luabox_push_guard(L);
    cipher_ctx *ctx = cipher_init_by_name(name);
    if (!ctx) return 0;
    uint8_t key[32] = {};
    str_hex_decode(hex_key, 0, key, sizeof key);  // a bad key leaves zeros or what came before the fault
    cipher_set_key(ctx, key);
    // A plain memset of a dying local may be optimized away; explicit_bzero is not.
    explicit_bzero(key, sizeof key);
    uint32_t olen = 0;
    // The longest length let through plus 16 still fits the 32 bits of olen (4294967279 + 16 =
    // 4294967295). Longer data skips the worker and leaves olen at 0.
    if (len <= UINT32_MAX - 16)
        out->block = encode ? encipher_alloc(ctx, data, len, &olen) : decipher_alloc(ctx, data, len, &olen);
    // Freed before the push, which can raise when memory runs out.
    cipher_free(ctx);
    luabox_push_guarded(L, out, olen);
    return 1;
}

int str_cipher_encode(lua_State *L) { return run_cipher(L, true); }

int str_cipher_decode(lua_State *L) { return run_cipher(L, false); }

// The whole string's bytes to a new text; nothing when the coder fails.
template <char *(*encode)(const void *, size_t)>
int encode_data(lua_State *L)
{
    size_t len;
    const char *data = luaL_checklstring(L, 1, &len);
    luabox_guard *out = luabox_push_guard(L);
    out->block = encode(data, len);
    return push_new_text(L, out);
}

// A text to bytes; nothing when it does not decode.
template <void *(*decode)(const char *, size_t *)>
int decode_text(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    luabox_guard *out = luabox_push_guard(L);
    size_t len = 0;
    out->block = decode(text, &len);
    if (!out->block) return 0;
    // Decoded bytes may contain zeros, so the length comes from the decoder and not from strlen.
    luabox_push_guarded(L, out, len);
    return 1;
}

int str_url_args_encode(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    luabox_guard *out = luabox_push_guard(L);
    out->block = str_escape_url_args_alloc(text);
    return push_new_text(L, out);
}

// Tests -------------------------------------------------------------------

// The prefix's whole length against the text up to its NUL.
int str_bwith(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    size_t plen;
    const char *prefix = luaL_checklstring(L, 2, &plen);
    // The length test keeps memcmp inside the text. An empty prefix matches, while a prefix
    // containing a NUL cannot, since the bytes compared from the text hold none.
    return push_bool(L, plen <= strlen(text) && memcmp(text, prefix, plen) == 0);
}

int str_ewith(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    return push_bool(L, str_ends(text, luaL_checkstring(L, 2)));
}

int str_find(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    // A plain substring search without patterns; an empty needle is found in any text.
    return push_bool(L, strstr(text, luaL_checkstring(L, 2)) != nullptr);
}

int str_match(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    return push_bool(L, regmatch(text, luaL_checkstring(L, 2)));
}

int str_glob(lua_State *L)
{
    const char *text = luaL_checkstring(L, 1);
    return push_bool(L, pl_glob_match_list_case(text, luaL_checkstring(L, 2)));
}

// Editing -----------------------------------------------------------------

int str_delchars(lua_State *L)
{
    // Checked first so that a bad text is reported before a bad set.
    luaL_checkstring(L, 1);
    const char *set = luaL_checkstring(L, 2);
    luaL_Buffer b;
    char *copy = copy_text(L, 1, &b);
    push_copy(&b, str_del_each_chr(copy, set));
    return 1;
}

int str_trim_l(lua_State *L)
{
    luaL_Buffer b;
    char *copy = copy_text(L, 1, &b);
    push_copy(&b, str_trim(copy));
    return 1;
}

// Ascending as signed bytes: 0x80..0xFF, then 0x00..0x7F.
int str_sort(lua_State *L)
{
    size_t len;
    const auto *data = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 1, &len));
    size_t counts[256] = {};
    // A counting sort: one pass tallies the byte values, zeros included, and the loop below writes
    // each value as often as it occurred.
    for (size_t i = 0; i < len; i++) counts[data[i]]++;
    luaL_Buffer b;
    char *out = luaL_buffinitsize(L, &b, len);
    for (int k = 0; k < 256; k++) {
        // k = 0 gives 128 and k = 127 gives 255; k = 128 wraps to 0 and k = 255 gives 127.
        int byte = (k + 128) & 0xff;
        memset(out, byte, counts[byte]);
        out += counts[byte];
    }
    // The tallies add up to len, so the loop has filled exactly the bytes reserved; out has moved
    // on, so the size comes from len.
    luaL_pushresultsize(&b, len);
    return 1;
}

}  // namespace

// A const object has internal linkage in C++ unless declared extern, and other units need to link
// to this table.
extern const luaL_Reg luabox_str_funcs[] = {
    {"conf_dec", str_conf_dec},
    {"remove_utf8bom", str_remove_utf8bom},
    {"sed", run_engine<sed_api, sed_text>},
    {"awk", run_engine<awk_api, awk_text>},
    {"csv2table", str_csv2table},
    {"md5", str_md5},
    {"sm3", str_sm3},
    {"cipher_encode", str_cipher_encode},
    {"cipher_decode", str_cipher_decode},
    {"base64_encode", encode_data<str_base64_encode_alloc>},
    {"base64_decode", decode_text<str_base64_decode_alloc>},
    {"url_args_encode", str_url_args_encode},
    {"hex_encode", encode_data<str_hex_encode_alloc>},
    {"hex_decode", decode_text<str_hex_decode_alloc>},
    {"bwith", str_bwith},
    {"ewith", str_ewith},
    {"find", str_find},
    {"match", str_match},
    {"glob", str_glob},
    {"delchars", str_delchars},
    {"trim", str_trim_l},
    {"sort", str_sort},
    {nullptr, nullptr},
};
