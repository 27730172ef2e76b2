/*
 * Converts between Lua values and binary strings as a format string directs. struct_pack,
 * struct_unpack and struct_size share one loop: next_item calls lstruct_next, which reads an
 * option, updates byte order and alignment in the header, and returns the item's size and the
 * padding before it. That padding depends on pos, so a caller must advance pos by padding and size
 * before asking for the next item. The header starts afresh in each call, so '<', '>' and '!' act
 * only on what follows them in the same format.
 */
#include "liblue2/struct/lstruct.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t k_max_int_size = 16;
constexpr size_t k_max_count = INT_MAX;

// The alignment '!' gives without a number: that of the widest plain value.
struct align_probe {
    char c;
    union {
        double d;
        void *p;
        lua_Number n;
        long long l;
    } u;
};
// After a single char the compiler pads up to the union's alignment, so the offset of u equals
// that alignment, such as 8.
constexpr size_t k_native_align = offsetof(align_probe, u);

// The 16-bit value 1 has its low byte first in memory on a little-endian host, so the first byte
// is 1 there and 0 otherwise.
bool host_little()
{
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number after an option letter, or dflt when none follows; -1 past max.
long long read_count(const char **fmt, size_t dflt, size_t max)
{
    if (!is_digit(**fmt)) return (long long)dflt;
    long long n = 0;
    while (is_digit(**fmt)) {
        n = n * 10 + (*(*fmt)++ - '0');
        // Checking after each digit stops n long before it could overflow. With a limit of 16,
        // "17" gives 1, then 17, then -1. A written 0 is returned as 0 and not replaced by the
        // default.
        if ((unsigned long long)n > max) return -1;
    }
    return n;
}

// Sizes follow the host's C types, so 'l' takes 8 bytes on 64-bit Linux and 4 on Windows. 0 marks
// an unknown letter; lstruct_next handles 'i', 'I', 'c' and 's' before it gets here.
size_t item_size(char letter)
{
    switch (letter) {
    case 'x':
    case 'b':
    case 'B':
        return 1;
    case 'h':
    case 'H':
        return sizeof(short);
    case 'l':
    case 'L':
        return sizeof(long);
    case 'T':
        return sizeof(size_t);
    case 'f':
        return sizeof(float);
    case 'd':
        return sizeof(double);
    default:
        return 0;
    }
}

// strchr also finds the terminating zero, so the letter must not be 0; the callers' loops end
// before that.
bool is_int_letter(char c) { return strchr("bBhHlLTiI", c) != nullptr; }
bool is_signed_letter(char c) { return c == 'b' || c == 'h' || c == 'l' || c == 'i'; }

// Integers -------------------------------------------------------------------

void put_int(luaL_Buffer *b, lua_Integer value, size_t size, bool little, bool is_signed)
{
    auto v = static_cast<uint64_t>(value);
    unsigned char fill = is_signed && value < 0 ? 0xff : 0;
    char *out = luaL_prepbuffsize(b, size);
    for (size_t i = 0; i < size; i++) {
        // Only the low bytes are kept, without a range check: 300 is 0x12c and packs as 0x2c with
        // 'b'. Past the eighth byte a shift would be undefined, so the fill byte extends the value
        // instead.
        unsigned char byte = i < 8 ? static_cast<unsigned char>(v >> (8 * i)) : fill;
        out[little ? i : size - 1 - i] = static_cast<char>(byte);
    }
    luaL_addsize(b, size);
}

// -1 when the bytes past the eighth are not the extension of the value.
int get_int(const unsigned char *in, size_t size, bool little, bool is_signed, lua_Integer *value)
{
    uint64_t v = 0;
    size_t low = size < 8 ? size : 8;
    for (size_t i = 0; i < low; i++) v |= uint64_t(in[little ? i : size - 1 - i]) << (8 * i);
    if (size < 8 && is_signed) {
        uint64_t sign = uint64_t(1) << (8 * size - 1);
        // Sign extension without branches: for the single byte 0xfe, sign is 0x80, the xor gives
        // 0x7e, and subtracting 0x80 gives -2. size is at least 1 here, so the shift above is
        // valid.
        v = (v ^ sign) - sign;
    }
    // A signed negative value must be continued by 0xff and others by 0. With "I9" a ninth byte of
    // 1 is thus rejected, while eight 0xff bytes and a 0 give -1, the value put_int would have
    // written so.
    unsigned char fill = is_signed && (v >> 63) ? 0xff : 0;
    for (size_t i = 8; i < size; i++)
        if (in[little ? i : size - 1 - i] != fill) return -1;
    *value = static_cast<lua_Integer>(v);
    return 0;
}

template <class T>
void put_float(luaL_Buffer *b, T value, bool little)
{
    unsigned char bytes[sizeof(T)];
    // Going through a byte array lets the order be reversed when it differs from the host's,
    // without reading the float through another type.
    memcpy(bytes, &value, sizeof bytes);
    char *out = luaL_prepbuffsize(b, sizeof bytes);
    bool swap = little != host_little();
    for (size_t i = 0; i < sizeof bytes; i++) out[i] = static_cast<char>(bytes[swap ? sizeof bytes - 1 - i : i]);
    luaL_addsize(b, sizeof bytes);
}

template <class T>
lua_Number get_float(const unsigned char *in, bool little)
{
    unsigned char bytes[sizeof(T)];
    bool swap = little != host_little();
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = in[swap ? sizeof bytes - 1 - i : i];
    T value;
    memcpy(&value, bytes, sizeof value);
    return static_cast<lua_Number>(value);
}

// The next item of the format, past the options that only change h: false
// at the end of the format, a Lua error for a bad option.
bool next_item(lua_State *L, const char **fmt, lstruct_header *h, size_t pos, lstruct_opt *opt)
{
    char err[LSTRUCT_ERR_SIZE];
    do {
        // luaL_error does not return, so the loop goes on only after a valid option. A space, '<',
        // '>' and '!' come back as ' ' and are passed over.
        if (lstruct_next(fmt, h, pos, opt, err) != 0) luaL_error(L, "%s", err);
    } while (opt->letter == ' ');
    return opt->letter != 0;
}

void add_zeros(luaL_Buffer *b, size_t n)
{
    for (size_t i = 0; i < n; i++) luaL_addchar(b, '\0');
}

int struct_pack(lua_State *L)
{
    const char *fmt = luaL_checkstring(L, 1);
    lstruct_header h;
    lstruct_header_init(&h);
    int last = lua_gettop(L);  // the buffer may take a slot above the values
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int arg = 2;
    size_t pos = 0;
    for (lstruct_opt opt; next_item(L, &fmt, &h, pos, &opt);) {
        // The count taken before luaL_buffinit decides, because the buffer's own slot could
        // otherwise pass for a value.
        if (opt.letter != 'x' && arg > last)
            luaL_argerror(L, arg, strchr("cs", opt.letter) ? "string expected, got no value"
                                                           : "number expected, got no value");
        add_zeros(&b, opt.align);
        pos += opt.align;
        size_t size = opt.size;
        if (opt.letter == 'x') {
            luaL_addchar(&b, '\0');
        } else if (is_int_letter(opt.letter)) {
            put_int(&b, luaL_checkinteger(L, arg++), size, h.little, is_signed_letter(opt.letter));
        } else if (opt.letter == 'f') {
            put_float<float>(&b, static_cast<float>(luaL_checknumber(L, arg++)), h.little);
        } else if (opt.letter == 'd') {
            put_float<double>(&b, static_cast<double>(luaL_checknumber(L, arg++)), h.little);
        } else if (opt.letter == 'c') {
            size_t len;
            const char *s = luaL_checklstring(L, arg, &len);
            // 'c0' writes the whole string but not its length, so the reader needs a number packed
            // before it. With a count, "hello" under 'c3' becomes "hel", and a shorter string is
            // an error.
            if (size == 0) size = len;
            luaL_argcheck(L, len >= size, arg, "string too short");
            luaL_addlstring(&b, s, size);
            arg++;
        } else {  // 's'
            size_t len;
            const char *s = luaL_checklstring(L, arg, &len);
            // A zero inside the string would end it early on unpacking. The len + 1 bytes below
            // include the terminator that Lua keeps after its strings.
            luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
            luaL_addlstring(&b, s, len + 1);
            size = len + 1;
            arg++;
        }
        pos += size;
    }
    luaL_pushresult(&b);
    return 1;
}

int struct_unpack(lua_State *L)
{
    const char *fmt = luaL_checkstring(L, 1);
    size_t len;
    const auto *data = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 2, &len));
    lua_Integer start = luaL_optinteger(L, 3, 1);
    // A start of len + 1 is allowed and means that nothing is left to read, so a caller can pass
    // back the position returned after the last item.
    luaL_argcheck(L, start >= 1 && static_cast<lua_Unsigned>(start) <= len + 1, 3, "initial position out of string");
    size_t pos = static_cast<size_t>(start) - 1;
    lstruct_header h;
    lstruct_header_init(&h);
    int results = 0;
    for (lstruct_opt opt; next_item(L, &fmt, &h, pos, &opt);) {
        size_t size = opt.size;
        // pos never exceeds len, so the subtraction cannot wrap, as comparing pos plus a large
        // size with len could.
        if (opt.align > len - pos) luaL_error(L, "data string too short");
        pos += opt.align;
        if (opt.letter == 'c' && size == 0) {
            // Without an earlier result the top of the stack would be one of the arguments. The
            // size is consumed: "bc0" on a byte 3 followed by "abc" returns "abc" and the position
            // 5, not the 3.
            if (results == 0 || !lua_isinteger(L, -1) || lua_tointeger(L, -1) < 0)
                luaL_error(L, "format option 'c0' needs a size unpacked before it");
            size = static_cast<size_t>(lua_tointeger(L, -1));
            lua_pop(L, 1);
            results--;
        }
        if (opt.letter == 's') {
            const void *end = memchr(data + pos, '\0', len - pos);
            if (!end) luaL_error(L, "unfinished string in data");
            // The size counts the terminator so that pos moves past it, while the push below
            // leaves it out.
            size = static_cast<size_t>(static_cast<const unsigned char *>(end) - (data + pos)) + 1;
        }
        if (size > len - pos) luaL_error(L, "data string too short");
        // One slot is for this value and the other for the final position pushed after the loop.
        luaL_checkstack(L, 2, "too many results");
        if (is_int_letter(opt.letter)) {
            lua_Integer v;
            if (get_int(data + pos, size, h.little, is_signed_letter(opt.letter), &v) != 0)
                luaL_error(L, "%d-byte integer does not fit into a Lua integer", static_cast<int>(size));
            lua_pushinteger(L, v);
        } else if (opt.letter == 'f') {
            lua_pushnumber(L, get_float<float>(data + pos, h.little));
        } else if (opt.letter == 'd') {
            lua_pushnumber(L, get_float<double>(data + pos, h.little));
        } else if (opt.letter == 'c') {
            lua_pushlstring(L, reinterpret_cast<const char *>(data + pos), size);
        } else if (opt.letter == 's') {
            lua_pushlstring(L, reinterpret_cast<const char *>(data + pos), size - 1);
        }
        if (opt.letter != 'x') results++;
        pos += size;
    }
    // The 1-based position after the last item read, ready to be the third argument of the next
    // call.
    lua_pushinteger(L, static_cast<lua_Integer>(pos) + 1);
    return results + 1;
}

int struct_size(lua_State *L)
{
    const char *fmt = luaL_checkstring(L, 1);
    lstruct_header h;
    lstruct_header_init(&h);
    size_t pos = 0;
    for (lstruct_opt opt; next_item(L, &fmt, &h, pos, &opt);) {
        if (opt.letter == 's' || (opt.letter == 'c' && opt.size == 0))
            luaL_error(L, "format option '%s' has no fixed size", opt.letter == 's' ? "s" : "c0");
        // pos stays at or below SIZE_MAX / 2, so the subtraction cannot wrap and the addition
        // below cannot overflow.
        if (opt.align + opt.size > SIZE_MAX / 2 - pos) luaL_error(L, "format result too large");
        pos += opt.align + opt.size;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(pos));
    return 1;
}

constexpr luaL_Reg k_funcs[] = {
    {"pack", struct_pack},
    {"unpack", struct_unpack},
    {"size", struct_size},
    {nullptr, nullptr},
};

}  // namespace

void lstruct_header_init(lstruct_header *h)
{
    h->little = host_little();
    h->align = 1;
}

// Reads one option and moves fmt past it. Returns 0 with letter 0 at the end, ' ' for an option
// without data, or the item's letter, size and padding; returns -1 with a message in err for a bad
// option.
int lstruct_next(const char **fmt, lstruct_header *h, size_t pos, lstruct_opt *opt, char err[LSTRUCT_ERR_SIZE])
{
    opt->letter = **fmt;
    opt->size = 0;
    opt->align = 0;
    if (opt->letter == 0) return 0;
    (*fmt)++;
    switch (opt->letter) {
    case ' ':
        return 0;
    case '<':
    case '>':
        h->little = opt->letter == '<';
        opt->letter = ' ';
        return 0;
    case '!': {
        long long a = read_count(fmt, k_native_align, k_max_int_size);
        // The first test catches both '!0' and the -1 of a number past the limit. A power of 2
        // shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8.
        if (a <= 0 || (a & (a - 1)) != 0) {
            snprintf(err, LSTRUCT_ERR_SIZE, "alignment in format is not a power of 2 up to %zu", k_max_int_size);
            return -1;
        }
        h->align = static_cast<size_t>(a);
        opt->letter = ' ';
        return 0;
    }
    case 'i':
    case 'I': {
        long long n = read_count(fmt, sizeof(int), k_max_int_size);
        if (n < 1) {
            snprintf(err, LSTRUCT_ERR_SIZE, "integral size in format is out of limits [1,%zu]", k_max_int_size);
            return -1;
        }
        opt->size = static_cast<size_t>(n);
        break;
    }
    case 'c': {
        long long n = read_count(fmt, 1, k_max_count);
        if (n < 0) {
            snprintf(err, LSTRUCT_ERR_SIZE, "count in format is larger than %zu", k_max_count);
            return -1;
        }
        opt->size = static_cast<size_t>(n);
        // Returns before the alignment step, so strings are never padded, whatever '!' says.
        return 0;
    }
    case 's':
        return 0;
    default:
        opt->size = item_size(opt->letter);
        if (opt->size == 0) {
            unsigned char c = static_cast<unsigned char>(opt->letter);
            if (c >= 0x20 && c < 0x7f)
                snprintf(err, LSTRUCT_ERR_SIZE, "invalid format option '%c'", c);
            else
                snprintf(err, LSTRUCT_ERR_SIZE, "invalid format option '\\%u'", c);
            return -1;
        }
        break;
    }
    // Numbers start at a multiple of their size, or of the alignment when
    // that is smaller.
    size_t a = opt->size < h->align ? opt->size : h->align;
    if (a > 1 && opt->letter != 'x') {
        // Sizes such as 3 pass while the alignment limit is 1 or 2, since the smaller number
        // counts; 'i3' under '!4' fails.
        if ((a & (a - 1)) != 0) {
            snprintf(err, LSTRUCT_ERR_SIZE, "format asks for an alignment of %zu, not a power of 2", a);
            return -1;
        }
        // The distance from pos to the next multiple of a, 0 when already on one. For "!4bi4", the
        // integer has a = 4 and pos = 1, so (4 - 1) & 3 gives 3 bytes of padding and a total of 8.
        opt->align = (a - (pos & (a - 1))) & (a - 1);
    }
    return 0;
}

int luaopen_struct(lua_State *L)
{
    luaL_newlib(L, k_funcs);
    return 1;
}
