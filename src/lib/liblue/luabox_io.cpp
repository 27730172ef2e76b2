/*
 * Implements Lua's io table and file methods over kxfile streams. luabox_open_io builds the table,
 * the shared metatable and three standard handles, two of which also go into the registry as
 * default input and output. A call recovers its io_stream from the userdata or the registry,
 * resolves the stream through file_of, and hands it to read_formats, write_values or a single
 * stream call. closef carries the state of a handle: null means closed, otherwise it is the
 * routine aux_close runs. Failures are reported from errno, so it is cleared before the stream
 * call.
 */
#include "liblue/luabox_io.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "libpal/comm/posix/verror2.h"
#include "libpal/env/malloc.h"
#include "libpal/vfile/kxopen.h"
#include "liblue/luabox_lib.h"

namespace {

// Registry keys of the default files; the text after the prefix names them
// in messages.
constexpr char k_input[] = "_IO_input";
constexpr char k_output[] = "_IO_output";
constexpr size_t k_key_prefix = 4;  // "_IO_"

constexpr int k_lines_max_args = 250;
constexpr int k_number_max = 200;             // characters of a numeral read by "n"
constexpr size_t k_line_keep = size_t(1) << 16;  // a larger line buffer is freed after its line
constexpr size_t k_default_vbuf = 512;

struct io_stream {
    kxfile *f;             // none while the handle is being made
    lua_CFunction closef;  // none once closed
    int std;               // 0-2: the standard stream it stands for, else -1
    // The buffer belongs to the handle rather than to one read, so it is reused from line to line
    // and f_gc can still free it if pushing a line raises.
    char *line;            // buffer of the line formats (os_free)
    size_t line_cap;
};

io_stream *to_stream(lua_State *L) { return static_cast<io_stream *>(luaL_checkudata(L, 1, LUA_FILEHANDLE)); }

bool is_closed(const io_stream *p) { return p->closef == nullptr; }

// The handle's stream; standard handles follow the stream layer's objects.
kxfile *stream_of(const io_stream *p)
{
    // Looked up on each call, so a standard handle picks up a replaced stream object at its next
    // use.
    kxfile *const streams[] = {kx_stdin, kx_stdout, kx_stderr};
    return p->std >= 0 ? streams[p->std] : p->f;
}

// The stream of an open handle.
kxfile *file_of(lua_State *L, io_stream *p)
{
    kxfile *f = stream_of(p);
    if (is_closed(p) || !f) luaL_error(L, "attempt to use a closed file");
    return f;
}

kxfile *to_file(lua_State *L) { return file_of(L, to_stream(L)); }

void free_line(io_stream *p)
{
    os_free(p->line);
    p->line = nullptr;
    p->line_cap = 0;
}

// A handle with no stream yet; closing it does nothing until closef is set.
io_stream *new_handle(lua_State *L)
{
    auto *p = static_cast<io_stream *>(lua_newuserdatauv(L, sizeof(io_stream), 0));
    *p = io_stream{nullptr, nullptr, -1, nullptr, 0};
    // Attached after the fields are set, because from here on __gc can run on the handle and reads
    // them.
    luaL_setmetatable(L, LUA_FILEHANDLE);
    return p;
}

int close_file(lua_State *L)
{
    io_stream *p = to_stream(L);
    errno = 0;
    int rc = kxfile_close(p->f);
    p->f = nullptr;
    return luabox_fileresult(L, rc == 0, nullptr);
}

int close_command(lua_State *L)
{
    io_stream *p = to_stream(L);
    int code = kxfile_pclose(p->f);
    p->f = nullptr;
    return luabox_exitresult(L, code);
}

int close_std(lua_State *L)
{
    io_stream *p = to_stream(L);
    p->closef = close_std;  // stays open
    luaL_pushfail(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
}

io_stream *new_file_handle(lua_State *L)
{
    io_stream *p = new_handle(L);
    p->closef = close_file;
    return p;
}

// "r", "w" or "a", an optional '+', then only 'b's.
bool mode_valid(const char *mode)
{
    // The empty mode is tested first because strchr would find the terminating zero of "rwa" and
    // accept it. "r+b" passes, "rb+" does not.
    if (!*mode || !strchr("rwa", *mode)) return false;
    mode++;
    if (*mode == '+') mode++;
    return strspn(mode, "b") == strlen(mode);
}

// The stream mode of a valid Lua mode: the same access, always binary.
void stream_mode(const char *mode, char out[4])
{
    size_t n = 0;
    out[n++] = mode[0];
    if (strchr(mode, '+')) out[n++] = '+';
    out[n++] = 'b';
    out[n] = '\0';
}

kxfile *open_stream(const char *name, const char *mode)
{
    char m[4];
    stream_mode(mode, m);
    errno = 0;
    return kxfile_open(name, m);
}

void open_or_raise(lua_State *L, const char *name, const char *mode)
{
    io_stream *p = new_file_handle(L);
    p->f = open_stream(name, mode);
    if (!p->f) luaL_error(L, "cannot open file '%s' (%s)", name, os_error_str(errno));
}

int aux_close(lua_State *L)
{
    io_stream *p = to_stream(L);
    lua_CFunction cf = p->closef;
    // Marked closed before cf runs, so the handle stays closed even if the close reports failure;
    // close_std alone undoes this. cf expects the handle at index 1, where to_stream reads it.
    p->closef = nullptr;
    free_line(p);
    return cf(L);
}

// The default input or output, pushed.
io_stream *default_file(lua_State *L, const char *key)
{
    // The handle is left on the stack: that keeps it referenced during the call, and write_values
    // relies on finding it on top.
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    auto *p = static_cast<io_stream *>(lua_touserdata(L, -1));
    if (is_closed(p)) luaL_error(L, "default %s file is closed", key + k_key_prefix);
    return p;
}

// Reading ----------------------------------------------------------------

struct numeral {
    kxfile *f;
    int c;  // the character ahead
    int n;
    char buf[k_number_max + 1];
};

// Takes the character ahead into the numeral and reads the next; false when
// the numeral is too long (it is then invalid).
bool num_take(numeral *num)
{
    // Emptying buf makes the final conversion fail. n stays at 200, so later takes are refused as
    // well, and the terminating zero still fits in the last element of buf.
    if (num->n >= k_number_max) {
        num->buf[0] = '\0';
        return false;
    }
    num->buf[num->n++] = char(num->c);
    num->c = kxfile_getc(num->f);
    return true;
}

bool num_accept(numeral *num, const char *set)
{
    return (num->c == set[0] || num->c == set[1]) && num_take(num);
}

int num_digits(numeral *num, bool hex)
{
    int count = 0;
    while ((hex ? isxdigit(num->c) : isdigit(num->c)) && num_take(num)) count++;
    return count;
}

// The longest prefix that can start a numeral, then lua_stringtonumber.
bool read_number(lua_State *L, kxfile *f)
{
    numeral num{};
    num.f = f;
    char point[3] = {lua_getlocaledecpoint(), '.', '\0'};
    do
        num.c = kxfile_getc(f);
    while (isspace(num.c));
    // For "0x1F," the zero and the x are taken, hex is set, two digits raise count to 2, the comma
    // is put back and 31 is pushed.
    num_accept(&num, "-+");
    bool hex = false;
    int count = 0;
    if (num_accept(&num, "00")) {
        if (num_accept(&num, "xX"))
            hex = true;
        else
            count = 1;
    }
    count += num_digits(&num, hex);
    if (num_accept(&num, point)) count += num_digits(&num, hex);
    // The exponent mark is p for hexadecimal because e is a digit there; the exponent's own digits
    // are decimal in both cases.
    if (count > 0 && num_accept(&num, hex ? "pP" : "eE")) {
        num_accept(&num, "-+");
        num_digits(&num, false);
    }
    // Just the character ahead goes back. What was taken stays consumed even if the conversion
    // fails: "3e;" yields fail and leaves ";".
    kxfile_ungetc(num.c, f);
    num.buf[num.n] = '\0';
    if (lua_stringtonumber(L, num.buf)) return true;
    lua_pushnil(L);
    return false;
}

bool test_eof(lua_State *L, kxfile *f)
{
    int c = kxfile_getc(f);
    kxfile_ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

bool read_line(lua_State *L, io_stream *p, kxfile *f, bool chop)
{
    ssize_t n = kxfile_getline(&p->line, &p->line_cap, f);
    if (n <= 0) {
        lua_pushliteral(L, "");
        return false;
    }
    size_t len = size_t(n);
    // n is at least 1 here, so the last byte exists: "ab\n" has length 3 and is pushed as 2 bytes,
    // while a last line without a newline is kept whole.
    if (chop && p->line[len - 1] == '\n') len--;
    lua_pushlstring(L, p->line, len);
    if (p->line_cap > k_line_keep) free_line(p);
    return true;
}

// The rest of the stream; each read fills what the buffer already holds
// again, so the reads grow with it.
void read_all(lua_State *L, kxfile *f)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        size_t want = luaL_bufflen(&b) > LUAL_BUFFERSIZE ? luaL_bufflen(&b) : LUAL_BUFFERSIZE;
        char *dst = luaL_prepbuffsize(&b, want);
        size_t got = kxfile_read(dst, 1, want, f);
        luaL_addsize(&b, got);
        if (got < want) break;
    }
    luaL_pushresult(&b);
}

bool read_chars(lua_State *L, kxfile *f, size_t n)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The whole count is reserved at once, so a large n costs its memory even when the stream is
    // short.
    char *dst = luaL_prepbuffsize(&b, n);
    size_t got = kxfile_read(dst, 1, n, f);
    luaL_addsize(&b, got);
    luaL_pushresult(&b);
    return got > 0;
}

// The formats from index first on (none: one line); a failed format gives
// fail and ends the list.
int read_formats(lua_State *L, io_stream *p, kxfile *f, int first)
{
    int nargs = lua_gettop(L) - 1;
    // Forgets an earlier end or error, so that the check after the loop concerns this call's
    // reads.
    kxfile_clearerr(f);
    errno = 0;
    int n;
    bool ok = true;
    if (nargs == 0) {
        ok = read_line(L, p, f, true);
        n = first + 1;
    } else {
        luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
        // n advances past a failing format too: for f:read("n", "l") with no numeral ahead it goes
        // from 2 to 3, the loop stops, and n - first returns one value, the fail.
        for (n = first; nargs-- && ok; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                auto count = size_t(luaL_checkinteger(L, n));
                ok = count == 0 ? test_eof(L, f) : read_chars(L, f, count);
                continue;
            }
            const char *fmt = luaL_checkstring(L, n);
            if (*fmt == '*') fmt++;  // the old form "*l"
            switch (*fmt) {
            case 'n':
                ok = read_number(L, f);
                break;
            case 'l':
                ok = read_line(L, p, f, true);
                break;
            case 'L':
                ok = read_line(L, p, f, false);
                break;
            case 'a':
                read_all(L, f);
                break;
            default:
                return luaL_argerror(L, n, "invalid format");
            }
        }
    }
    if (kxfile_error(f)) return luabox_fileresult(L, 0, nullptr);
    if (!ok) {
        lua_pop(L, 1);
        luaL_pushfail(L);
    }
    return n - first;
}

// Upvalues: the handle, the count of formats, whether to close at the end,
// the formats.
int lines_next(lua_State *L)
{
    auto *p = static_cast<io_stream *>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = int(lua_tointeger(L, lua_upvalueindex(2)));
    if (is_closed(p)) return luaL_error(L, "file is already closed");
    kxfile *f = file_of(L, p);
    // Drops what the generic for passes beyond the first value, so that the formats land at index
    // 2 onward, where read_formats is told to look.
    lua_settop(L, 1);
    luaL_checkstack(L, n, "too many arguments");
    for (int i = 1; i <= n; i++) lua_pushvalue(L, lua_upvalueindex(3 + i));
    n = read_formats(L, p, f, 2);
    // The first result decides. A plain end gives a single fail, since a failing format stops the
    // list; a fail with more values is the triple of luabox_fileresult, whose message sits at -n +
    // 1, that is -2 for n = 3.
    if (lua_toboolean(L, -n)) return n;
    if (n > 1) return luaL_error(L, "%s", lua_tostring(L, -n + 1));
    if (lua_toboolean(L, lua_upvalueindex(3))) {
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        aux_close(L);
    }
    return 0;
}

// The iterator over the handle at index 1 with the formats after it.
void push_lines(lua_State *L, bool close_at_end)
{
    int n = lua_gettop(L) - 1;
    // The three fixed upvalues bring the total to at most 253, under Lua's limit of 255. The
    // handle is argument 1, so the first format too many is argument 252.
    luaL_argcheck(L, n <= k_lines_max_args, k_lines_max_args + 2, "too many arguments");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, n);
    lua_pushboolean(L, close_at_end);
    // Moves the handle, count and flag in front of the formats, the order in which lines_next
    // indexes its upvalues.
    lua_rotate(L, 2, 3);
    lua_pushcclosure(L, lines_next, 3 + n);
}

// Writing ----------------------------------------------------------------

// The values from index arg on; the handle is on top and is the result.
int write_values(lua_State *L, kxfile *f, int arg)
{
    // The handle on top is not counted: f:write("a", "b") has the top at 4 and arg at 2, which
    // gives 2 values.
    int nargs = lua_gettop(L) - arg;
    bool ok = true;
    errno = 0;
    for (; nargs--; arg++) {
        // The type is tested exactly, so a numeric string goes out as its own text. The integer 3
        // and the float 3.0 both come out as 3.
        if (lua_type(L, arg) == LUA_TNUMBER) {
            int len = lua_isinteger(L, arg) ? kxfile_printf(f, "%lld", static_cast<long long>(lua_tointeger(L, arg)))
                                            : kxfile_printf(f, "%.14g", double(lua_tonumber(L, arg)));
            ok = ok && len > 0;
        } else {
            size_t len;
            const char *s = luaL_checklstring(L, arg, &len);
            ok = ok && kxfile_write(s, 1, len, f) == len;
        }
    }
    if (ok) return 1;
    return luabox_fileresult(L, 0, nullptr);
}

// Methods ------------------------------------------------------------------

int f_close(lua_State *L)
{
    // Called for its check: a closed handle has to raise here, since aux_close would otherwise
    // call a null closef.
    to_file(L);
    return aux_close(L);
}

int f_flush(lua_State *L)
{
    kxfile *f = to_file(L);
    errno = 0;
    return luabox_fileresult(L, kxfile_flush(f) == 0, nullptr);
}

int f_lines(lua_State *L)
{
    to_file(L);
    push_lines(L, false);
    return 1;
}

int f_read(lua_State *L)
{
    io_stream *p = to_stream(L);
    return read_formats(L, p, file_of(L, p), 2);
}

int f_seek(lua_State *L)
{
    static const int k_whence[] = {0, 1, 2};
    static const char *const k_names[] = {"set", "cur", "end", nullptr};
    kxfile *f = to_file(L);
    // k_names and k_whence run in the same order, as op indexes both. Without arguments the offset
    // is 0 from the current place, so the call just reports the position.
    int op = luaL_checkoption(L, 2, "cur", k_names);
    lua_Integer off = luaL_optinteger(L, 3, 0);
    errno = 0;
    if (kxfile_seeko(f, off, k_whence[op]) != 0) return luabox_fileresult(L, 0, nullptr);
    lua_pushinteger(L, lua_Integer(kxfile_tello(f)));
    return 1;
}

int f_setvbuf(lua_State *L)
{
    static const int k_modes[] = {KX_IONBF, KX_IOFBF, KX_IOLBF};
    static const char *const k_names[] = {"no", "full", "line", nullptr};
    kxfile *f = to_file(L);
    int op = luaL_checkoption(L, 2, nullptr, k_names);
    lua_Integer size = luaL_optinteger(L, 3, lua_Integer(k_default_vbuf));
    errno = 0;
    return luabox_fileresult(L, kxfile_setvbuf(f, nullptr, k_modes[op], size_t(size)) == 0, nullptr);
}

int f_write(lua_State *L)
{
    kxfile *f = to_file(L);
    lua_pushvalue(L, 1);
    return write_values(L, f, 2);
}

int f_gc(lua_State *L)
{
    io_stream *p = to_stream(L);
    // closef alone is not enough: a handle whose open failed has closef set but no stream. A
    // standard handle goes through close_std and stays open.
    if (!is_closed(p) && (p->f || p->std >= 0)) aux_close(L);
    free_line(p);
    return 0;
}

int f_tostring(lua_State *L)
{
    io_stream *p = to_stream(L);
    if (is_closed(p))
        lua_pushliteral(L, "file (closed)");
    else
        lua_pushfstring(L, "file (%p)", static_cast<void *>(stream_of(p)));
    return 1;
}

// The io table ---------------------------------------------------------------

int io_close(lua_State *L)
{
    // The default output becomes index 1, the place f_close reads. An explicit nil is not replaced
    // and fails the type check.
    if (lua_isnone(L, 1)) lua_getfield(L, LUA_REGISTRYINDEX, k_output);
    return f_close(L);
}

int io_flush(lua_State *L)
{
    io_stream *p = default_file(L, k_output);
    errno = 0;
    return luabox_fileresult(L, kxfile_flush(file_of(L, p)) == 0, nullptr);
}

// io.input and io.output: a name opens a file, a handle is taken as it is.
int default_io(lua_State *L, const char *key, const char *mode)
{
    if (!lua_isnoneornil(L, 1)) {
        if (const char *name = lua_tostring(L, 1)) {
            // A failed open raises before the registry is touched, so the previous default stays
            // in force.
            open_or_raise(L, name, mode);
        } else {
            to_file(L);
            lua_pushvalue(L, 1);
        }
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    return 1;
}

int io_input(lua_State *L) { return default_io(L, k_input, "r"); }

int io_output(lua_State *L) { return default_io(L, k_output, "w"); }

int io_lines(lua_State *L)
{
    if (lua_isnone(L, 1)) lua_pushnil(L);
    bool named = !lua_isnil(L, 1);
    if (named) {
        open_or_raise(L, luaL_checkstring(L, 1), "r");
        lua_replace(L, 1);
    } else {
        lua_getfield(L, LUA_REGISTRYINDEX, k_input);
        lua_replace(L, 1);
        to_file(L);
    }
    // A file opened here is closed by the iterator at its end; the default input is left open.
    push_lines(L, named);
    if (!named) return 1;
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushvalue(L, 1);  // to be closed with a generic for
    return 4;
}

int io_open(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    const char *mode = luaL_optstring(L, 2, "r");
    io_stream *p = new_file_handle(L);
    // Raises before anything is opened, so a bad mode cannot create or truncate a file.
    luaL_argexpected(L, mode_valid(mode), 2, "invalid mode");
    p->f = open_stream(name, mode);
    return p->f ? 1 : luabox_fileresult(L, 0, name);
}

int io_popen(lua_State *L)
{
    const char *cmd = luaL_checkstring(L, 1);
    const char *mode = luaL_optstring(L, 2, "r");
    io_stream *p = new_handle(L);
    bool reading = mode[0] == 'r';
    luaL_argcheck(L, (reading || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    kxfile_flush(nullptr);
    // A command behind a write handle gets nothing to read, not the
    // program's own input.
    const char *run = reading ? cmd : lua_pushfstring(L, "exec </dev/null; %s", cmd);
    errno = 0;
    p->f = kxfile_popen(run, reading ? "rb" : "wb");
    // Removes the built command, which had to stay on the stack during the call, and leaves the
    // handle on top as the result.
    if (!reading) lua_pop(L, 1);
    p->closef = close_command;
    return p->f ? 1 : luabox_fileresult(L, 0, cmd);
}

int io_read(lua_State *L)
{
    io_stream *p = default_file(L, k_input);  // stays above the formats
    return read_formats(L, p, file_of(L, p), 1);
}

int io_tmpfile(lua_State *L)
{
    io_stream *p = new_file_handle(L);
    errno = 0;
    p->f = kxfile_tmpfile();
    return p->f ? 1 : luabox_fileresult(L, 0, nullptr);
}

int io_type(lua_State *L)
{
    luaL_checkany(L, 1);
    auto *p = static_cast<io_stream *>(luaL_testudata(L, 1, LUA_FILEHANDLE));
    if (!p)
        luaL_pushfail(L);
    else if (is_closed(p))
        lua_pushliteral(L, "closed file");
    else
        lua_pushliteral(L, "file");
    return 1;
}

int io_write(lua_State *L)
{
    io_stream *p = default_file(L, k_output);
    return write_values(L, file_of(L, p), 1);
}

constexpr luaL_Reg k_io_funcs[] = {
    {"close", io_close}, {"flush", io_flush},     {"input", io_input}, {"lines", io_lines},
    {"open", io_open},   {"output", io_output},   {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type},   {"write", io_write}, {nullptr, nullptr},
};

constexpr luaL_Reg k_methods[] = {
    {"close", f_close}, {"flush", f_flush},     {"lines", f_lines}, {"read", f_read},
    {"seek", f_seek},   {"setvbuf", f_setvbuf}, {"write", f_write}, {nullptr, nullptr},
};

// luaL_setfuncs stores false for the null function, and luabox_open_io then puts the method table
// there. __close shares f_gc, so leaving the scope of a to-be-closed variable closes the file.
constexpr luaL_Reg k_meta[] = {
    {"__index", nullptr}, {"__gc", f_gc}, {"__close", f_gc}, {"__tostring", f_tostring}, {nullptr, nullptr},
};

// Expects the io table on top. The registry and the table get the same userdata, so at first
// io.input() and io.stdin are equal.
void new_std_handle(lua_State *L, int which, const char *key, const char *field)
{
    io_stream *p = new_handle(L);
    p->std = which;
    p->closef = close_std;
    if (key) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_setfield(L, -2, field);
}

}  // namespace

int luabox_open_io(lua_State *L)
{
    luaL_newlib(L, k_io_funcs);
    // The metatable has to exist before the standard handles are made, because new_handle looks it
    // up by name.
    luaL_newmetatable(L, LUA_FILEHANDLE);
    luaL_setfuncs(L, k_meta, 0);
    luaL_newlib(L, k_methods);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    new_std_handle(L, 0, k_input, "stdin");
    new_std_handle(L, 1, k_output, "stdout");
    new_std_handle(L, 2, nullptr, "stderr");
    return 1;
}

// Null stands for a closed handle; a value of another type raises. The handle keeps ownership, so
// the caller must not use the stream after the handle is closed or collected.
kxfile *luabox_io_stream(lua_State *L, int idx)
{
    auto *p = static_cast<io_stream *>(luaL_checkudata(L, idx, LUA_FILEHANDLE));
    return is_closed(p) ? nullptr : stream_of(p);
}
