// Easy objects of the URL binding: options by name, constant or table,
// the transfer and its callbacks, information, escaping.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "libpal/vfile/kxfile_comm.h"
#include "liblue2/lcurl/lcurl_imp.h"

namespace {

// Indexes into lcurl_easy::cbs. The read callback has no place here, because it needs the
// lcurl_reader that carries the rest of a string between calls.
enum { CB_WRITE, CB_HEADER, CB_PROGRESS, CB_SEEK, CB_DEBUG, CB_MATCH, CB_CHUNK_BGN, CB_CHUNK_END, CB_COUNT };
// Objects an easy handle holds by option: share, form, MIME post.
enum { ATT_SHARE, ATT_FORM, ATT_MIME, ATT_COUNT };
// The number of different list options one easy object can have set at the same time. Setting one
// more gives CURLE_OUT_OF_MEMORY.
constexpr int k_max_lists = 16;

// A slot is in use while its list is not null; the option number of a free slot means nothing.
struct slist_slot {
    CURLoption opt;
    curl_slist *list;
};

}  // namespace

// This struct is the userdata itself. Its address, or that of its reader, is what libcurl hands
// back to the callbacks, so the object has to outlive the handle. The Lua objects set as options
// are kept alive by the table in its first user value.
struct lcurl_easy {
    CURL *h;  // none once closed
    // Copied from the creating module; it decides whether a libcurl failure is returned or raised.
    bool safe;
    lcurl_multi *multi;  // the multi object it is added to, or none
    // An entry whose fn is LUA_NOREF has no function set.
    lcurl_cb cbs[CB_COUNT];
    // Given to libcurl by its own address, since lcurl_read_cb expects a reader and not an easy
    // object.
    lcurl_reader reader;
    slist_slot lists[k_max_lists];
    // Holds on the C side of attached objects, taken in set_object and given back by
    // release_attached.
    lcurl_attach *attached[ATT_COUNT];
};

namespace {

// Gives null for a value of another type instead of raising, which the finalizer and tostring
// count on.
lcurl_easy *toeasy(lua_State *L, int i) { return static_cast<lcurl_easy *>(luaL_testudata(L, i, LCURL_EASY_MT)); }

// Callbacks ------------------------------------------------------------------

// What a writer's results say: 0 or no result or true-ish carry on, the
// length does too, CURL_WRITEFUNC_PAUSE pauses, anything else stops.
size_t writer_result(lua_State *L, int first, size_t len)
{
    // No result at all takes the data, while an explicit nil reaches the last line, counts as
    // false and stops.
    if (lua_gettop(L) < first) return len;
    // For a block of 16 bytes, 16 carries on and 15 gives 0, which libcurl sees as a short write
    // and answers by ending the transfer.
    if (lua_type(L, first) == LUA_TNUMBER) {
        lua_Integer n = lua_tointeger(L, first);
        if (static_cast<size_t>(n) == len) return len;
        return n == CURL_WRITEFUNC_PAUSE ? CURL_WRITEFUNC_PAUSE : 0;
    }
    return lua_toboolean(L, first) ? len : 0;
}

// Carries the arguments into the protected Lua function and its verdict back out. The other *_call
// structs do the same for their callbacks.
struct data_call {
    const lcurl_cb *cb;
    const char *data;
    size_t len;
    size_t result;
};

// Runs under lcurl_protected with the call's address at index 1. That address stays below the
// callback, so the callback's results begin at index 2.
int run_writer(lua_State *L)
{
    auto *call = static_cast<data_call *>(lua_touserdata(L, 1));
    // n counts what was pushed, the function included. One more value follows, so n is also the
    // number of arguments for lua_call.
    int n = lcurl_cb_push(L, call->cb);
    lua_pushlstring(L, call->data, call->len);
    lua_call(L, n, LUA_MULTRET);
    call->result = writer_result(L, 2, call->len);
    return 0;
}

// A Lua error counts as 0 bytes taken, so libcurl stops and the error can be raised after it has
// returned.
size_t call_writer(const lcurl_cb *cb, const char *data, size_t len)
{
    data_call call = {cb, data, len, 0};
    return lcurl_protected(run_writer, &call) ? call.result : 0;
}

size_t write_cb(char *p, size_t size, size_t n, void *ud)
{
    auto *e = static_cast<lcurl_easy *>(ud);
    size_t len = size * n;
    // The return value goes to libcurl as the number of bytes taken, so anything short of len ends
    // the transfer.
    if (e->cbs[CB_WRITE].fn == LUA_NOREF) return kxfile_write(p, 1, len, kx_stdout);
    return call_writer(&e->cbs[CB_WRITE], p, len);
}

// Needs no fallback for an unset function, because set_callback takes this callback out of libcurl
// when the function is cleared.
size_t header_cb(char *p, size_t size, size_t n, void *ud)
{
    return call_writer(&static_cast<lcurl_easy *>(ud)->cbs[CB_HEADER], p, size * n);
}

// The four counts stand in the order the script receives them: download total, download so far,
// upload total, upload so far.
struct progress_call {
    const lcurl_cb *cb;
    curl_off_t v[4];
    bool stop;
};

int run_progress(lua_State *L)
{
    auto *call = static_cast<progress_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    for (curl_off_t v : call->v) lua_pushinteger(L, static_cast<lua_Integer>(v));
    // Four values follow the n pushed ones and the function itself is not an argument, which makes
    // n + 3.
    lua_call(L, n + 3, LUA_MULTRET);
    // No result carries on. A number stops the transfer when it is 0 and carries on otherwise, the
    // reverse of libcurl's own rule, where a nonzero return aborts; nil and false stop as well.
    if (lua_gettop(L) < 2)
        call->stop = false;
    else if (lua_type(L, 2) == LUA_TNUMBER)
        call->stop = lua_tonumber(L, 2) == 0;
    else
        call->stop = !lua_toboolean(L, 2);
    return 0;
}

int xferinfo_cb(void *ud, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    progress_call call = {&static_cast<lcurl_easy *>(ud)->cbs[CB_PROGRESS], {dltotal, dlnow, ultotal, ulnow}, true};
    // A Lua error and a stop both return 1, which libcurl answers with CURLE_ABORTED_BY_CALLBACK.
    return lcurl_protected(run_progress, &call) && !call.stop ? 0 : 1;
}

// Seek, match and chunk callbacks: a true value, false, or nil (and an
// error) name their three outcomes; no result counts as true.
enum outcome { YES, NO, FAIL };

// The order of the tests matters: a missing result must be seen before nil, since the first means
// YES and the second FAIL.
outcome outcome_of(lua_State *L, int first)
{
    if (lua_gettop(L) < first) return YES;
    if (lua_isnil(L, first)) return FAIL;
    return lua_toboolean(L, first) ? YES : NO;
}

struct seek_call {
    const lcurl_cb *cb;
    curl_off_t offset;
    int origin;
    outcome result;
};

int run_seek(lua_State *L)
{
    auto *call = static_cast<seek_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    // The script gets the origin as a word and then the offset. Two values follow the pushed ones,
    // hence n + 1 arguments below.
    lua_pushstring(L, call->origin == SEEK_SET ? "set" : call->origin == SEEK_CUR ? "cur" : "end");
    lua_pushinteger(L, static_cast<lua_Integer>(call->offset));
    lua_call(L, n + 1, LUA_MULTRET);
    call->result = outcome_of(L, 2);
    return 0;
}

// NO and FAIL differ for libcurl: after CANTSEEK it may still reach the position by other means,
// such as reading forward, while FAIL ends the transfer.
int seek_cb(void *ud, curl_off_t offset, int origin)
{
    seek_call call = {&static_cast<lcurl_easy *>(ud)->cbs[CB_SEEK], offset, origin, FAIL};
    if (!lcurl_protected(run_seek, &call)) return CURL_SEEKFUNC_FAIL;
    return call.result == YES ? CURL_SEEKFUNC_OK : call.result == NO ? CURL_SEEKFUNC_CANTSEEK : CURL_SEEKFUNC_FAIL;
}

struct debug_call {
    const lcurl_cb *cb;
    curl_infotype type;
    const char *data;
    size_t len;
};

// Its errors and results are dropped.
int run_debug(lua_State *L)
{
    auto *call = static_cast<debug_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    lua_pushinteger(L, call->type);
    lua_pushlstring(L, call->data, call->len);
    // The inner pcall swallows the error here. Left to lcurl_protected, it would be kept and
    // raised once the transfer is over, and a faulty trace function would then fail a good
    // transfer.
    lua_pcall(L, n + 1, 0, 0);
    return 0;
}

// Returns 0 whatever happens, as libcurl requires of a debug function. The data has no closing
// zero, so its size goes along.
int debug_cb(CURL *, curl_infotype type, char *data, size_t size, void *ud)
{
    debug_call call = {&static_cast<lcurl_easy *>(ud)->cbs[CB_DEBUG], type, data, size};
    lcurl_protected(run_debug, &call);
    return 0;
}

struct match_call {
    const lcurl_cb *cb;
    const char *pattern;
    const char *string;
    outcome result;
};

int run_match(lua_State *L)
{
    auto *call = static_cast<match_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    lua_pushstring(L, call->pattern);
    lua_pushstring(L, call->string);
    lua_call(L, n + 1, LUA_MULTRET);
    call->result = outcome_of(L, 2);
    return 0;
}

// The result starts as FAIL, and a Lua error is reported as FAIL too, so a broken matcher doesn't
// pass for "no match".
int fnmatch_cb(void *ud, const char *pattern, const char *string)
{
    match_call call = {&static_cast<lcurl_easy *>(ud)->cbs[CB_MATCH], pattern, string, FAIL};
    if (!lcurl_protected(run_match, &call)) return CURL_FNMATCHFUNC_FAIL;
    return call.result == YES ? CURL_FNMATCHFUNC_MATCH
                              : call.result == NO ? CURL_FNMATCHFUNC_NOMATCH : CURL_FNMATCHFUNC_FAIL;
}

// Shared by the callbacks for the begin and the end of a chunk; info tells the two apart.
struct chunk_call {
    const lcurl_cb *cb;
    const curl_fileinfo *info;  // none for the end of a chunk
    int remains;
    outcome result;
};

// Stores into the table on top of the stack and leaves it there, as set_str does.
void set_int(lua_State *L, const char *key, lua_Integer v)
{
    lua_pushinteger(L, v);
    lua_setfield(L, -2, key);
}

void set_str(lua_State *L, const char *key, const char *v)
{
    // A text libcurl didn't supply leaves its key out, so the script reads nil.
    if (!v) return;
    lua_pushstring(L, v);
    lua_setfield(L, -2, key);
}

// Leaves one new table on the stack. The numbers are libcurl's parsed values, and the nested
// "strings" table holds the texts they were parsed from.
void push_fileinfo(lua_State *L, const curl_fileinfo *fi)
{
    lua_newtable(L);
    set_str(L, "filename", fi->filename);
    set_int(L, "filetype", fi->filetype);
    set_int(L, "time", static_cast<lua_Integer>(fi->time));
    set_int(L, "perm", fi->perm);
    set_int(L, "uid", fi->uid);
    set_int(L, "gid", fi->gid);
    set_int(L, "size", static_cast<lua_Integer>(fi->size));
    set_int(L, "hardlinks", fi->hardlinks);
    set_int(L, "flags", fi->flags);
    lua_newtable(L);
    set_str(L, "time", fi->strings.time);
    set_str(L, "perm", fi->strings.perm);
    set_str(L, "user", fi->strings.user);
    set_str(L, "group", fi->strings.group);
    set_str(L, "target", fi->strings.target);
    lua_setfield(L, -2, "strings");
}

int run_chunk(lua_State *L)
{
    auto *call = static_cast<chunk_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    if (call->info) {
        push_fileinfo(L, call->info);
        lua_pushinteger(L, call->remains);
        n += 2;
    }
    lua_call(L, n, LUA_MULTRET);
    call->result = outcome_of(L, 2);
    return 0;
}

long chunk_bgn_cb(const void *info, void *ud, int remains)
{
    chunk_call call = {&static_cast<lcurl_easy *>(ud)->cbs[CB_CHUNK_BGN], static_cast<const curl_fileinfo *>(info),
                       remains, FAIL};
    if (!lcurl_protected(run_chunk, &call)) return CURL_CHUNK_BGN_FUNC_FAIL;
    return call.result == YES ? CURL_CHUNK_BGN_FUNC_OK
                              : call.result == NO ? CURL_CHUNK_BGN_FUNC_SKIP : CURL_CHUNK_BGN_FUNC_FAIL;
}

// The end of a chunk has no skip code in libcurl, so NO is reported as a failure here, unlike at
// the begin.
long chunk_end_cb(void *ud)
{
    chunk_call call = {&static_cast<lcurl_easy *>(ud)->cbs[CB_CHUNK_END], nullptr, 0, FAIL};
    if (!lcurl_protected(run_chunk, &call)) return CURL_CHUNK_END_FUNC_FAIL;
    return call.result == YES ? CURL_CHUNK_END_FUNC_OK : CURL_CHUNK_END_FUNC_FAIL;
}

// The callback options: the slot, the method name of object callbacks, the
// function and its data option. Unset, the function option gets what is in
// its row's "off" column (libcurl's default, or the binding's own).
struct cb_row {
    CURLoption fn_opt;
    int slot;  // -1: the reader
    const char *method;
    // Kept as a data pointer, since it goes to libcurl through the pointer argument of setopt.
    void *func;
    CURLoption data_opt;
};

// The old and the new progress option share one slot, so setting either replaces the other. Both
// rows name xferinfo_cb, whose curl_off_t counts don't fit the old option's double signature;
// set_callback therefore sets the new option for both.
const cb_row k_cbs[] = {
    {CURLOPT_WRITEFUNCTION, CB_WRITE, "write", reinterpret_cast<void *>(write_cb), CURLOPT_WRITEDATA},
    {CURLOPT_HEADERFUNCTION, CB_HEADER, "header", reinterpret_cast<void *>(header_cb), CURLOPT_HEADERDATA},
    {CURLOPT_READFUNCTION, -1, "read", reinterpret_cast<void *>(lcurl_read_cb), CURLOPT_READDATA},
    {CURLOPT_XFERINFOFUNCTION, CB_PROGRESS, "progress", reinterpret_cast<void *>(xferinfo_cb),
     CURLOPT_XFERINFODATA},
    {CURLOPT_PROGRESSFUNCTION, CB_PROGRESS, "progress", reinterpret_cast<void *>(xferinfo_cb),
     CURLOPT_XFERINFODATA},
    {CURLOPT_SEEKFUNCTION, CB_SEEK, "seek", reinterpret_cast<void *>(seek_cb), CURLOPT_SEEKDATA},
    {CURLOPT_DEBUGFUNCTION, CB_DEBUG, "debug", reinterpret_cast<void *>(debug_cb), CURLOPT_DEBUGDATA},
    {CURLOPT_FNMATCH_FUNCTION, CB_MATCH, "match", reinterpret_cast<void *>(fnmatch_cb), CURLOPT_FNMATCH_DATA},
    {CURLOPT_CHUNK_BGN_FUNCTION, CB_CHUNK_BGN, "chunk_bgn", reinterpret_cast<void *>(chunk_bgn_cb),
     CURLOPT_CHUNK_DATA},
    {CURLOPT_CHUNK_END_FUNCTION, CB_CHUNK_END, "chunk_end", reinterpret_cast<void *>(chunk_end_cb),
     CURLOPT_CHUNK_DATA},
};

// Gives null for a function option the binding has no callback for, which set_option reports as an
// unknown option.
const cb_row *cb_row_of(CURLoption opt)
{
    for (const cb_row &row : k_cbs)
        if (row.fn_opt == opt) return &row;
    return nullptr;
}

// The callbacks that are always in place: the writer (to kx_stdout while
// no function is set) and the reader (from kx_stdin), which form streams
// read through too.
void install_defaults(lcurl_easy *e)
{
    // Has to run after curl_easy_init and again after curl_easy_reset, which puts libcurl's own
    // defaults back. set_callback leaves these two functions alone and relies on them being in
    // place.
    curl_easy_setopt(e->h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(e->h, CURLOPT_WRITEDATA, e);
    curl_easy_setopt(e->h, CURLOPT_READFUNCTION, lcurl_read_cb);
    curl_easy_setopt(e->h, CURLOPT_READDATA, &e->reader);
}

CURLcode set_callback(lua_State *L, lcurl_easy *e, const cb_row *row, int i)
{
    lcurl_cb *cb = row->slot < 0 ? &e->reader.cb : &e->cbs[row->slot];
    // Bytes left over from the former function's last string must not be sent as the new
    // function's data.
    if (row->slot < 0) lcurl_reader_clear(L, &e->reader);
    lcurl_cb_set(L, cb, i, row->method);
    bool on = cb->fn != LUA_NOREF;
    // These two stay installed and look at the Lua reference on each call, so changing the
    // reference is enough. Passing null on here would bring back libcurl's own stdio functions.
    if (row->fn_opt == CURLOPT_WRITEFUNCTION || row->fn_opt == CURLOPT_READFUNCTION) return CURLE_OK;
    CURLcode rc = curl_easy_setopt(e->h, row->fn_opt == CURLOPT_PROGRESSFUNCTION ? CURLOPT_XFERINFOFUNCTION : row->fn_opt,
                                   on ? row->func : nullptr);
    if (rc == CURLE_OK) rc = curl_easy_setopt(e->h, row->data_opt, on ? static_cast<void *>(e) : nullptr);
    // libcurl doesn't call a progress function while CURLOPT_NOPROGRESS is 1, which is its
    // default.
    if (rc == CURLE_OK && row->slot == CB_PROGRESS) rc = curl_easy_setopt(e->h, CURLOPT_NOPROGRESS, on ? 0L : 1L);
    return rc;
}

// Options ---------------------------------------------------------------------

slist_slot *list_slot(lcurl_easy *e, CURLoption opt)
{
    slist_slot *free_slot = nullptr;
    for (slist_slot &s : e->lists) {
        if (s.list && s.opt == opt) return &s;
        if (!s.list && !free_slot) free_slot = &s;
    }
    if (free_slot) free_slot->opt = opt;
    return free_slot;
}

CURLcode set_list(lua_State *L, lcurl_easy *e, CURLoption opt, int i)
{
    curl_slist *list = lua_isnoneornil(L, i) ? nullptr : lcurl_slist_of(L, i);
    slist_slot *slot = list_slot(e, opt);
    if (!slot) {
        curl_slist_free_all(list);
        return CURLE_OUT_OF_MEMORY;
    }
    // libcurl keeps the pointer and doesn't copy the list, so the list has to live as long as the
    // option is set.
    CURLcode rc = curl_easy_setopt(e->h, opt, list);
    // On a refusal the new list is freed, and the old one stays both in its slot and in libcurl.
    if (rc != CURLE_OK) {
        curl_slist_free_all(list);
        return rc;
    }
    // Freed after libcurl has taken the new pointer, so the handle doesn't point at freed memory
    // in between.
    curl_slist_free_all(slot->list);
    slot->list = list;
    return rc;
}

// Keeps the object at i as long as the option holds it (uservalue table,
// by option number); nil drops it.
void keep_object(lua_State *L, int obj, CURLoption opt, int i)
{
    // obj and i must be absolute indexes, because the table pushed here shifts the negative ones.
    lua_getiuservalue(L, obj, 1);
    lua_pushvalue(L, i);
    lua_rawseti(L, -2, opt);
    lua_pop(L, 1);
}

void release_attached(lcurl_easy *e, int slot)
{
    if (lcurl_attach *a = e->attached[slot]) {
        // The field is cleared before the release, so the object no longer shows an attachment it
        // is giving up.
        e->attached[slot] = nullptr;
        lcurl_attach_release(a);
    }
}

CURLcode set_object(lua_State *L, lcurl_easy *e, int obj, CURLoption opt, int i)
{
    bool none = lua_isnoneornil(L, i);
    // Whatever is neither share nor form falls to the MIME slot here. An option of another kind
    // with a value is refused below, before the slot is touched.
    int slot = opt == CURLOPT_SHARE ? ATT_SHARE : opt == CURLOPT_HTTPPOST ? ATT_FORM : ATT_MIME;
    lcurl_attach *a = nullptr;
    CURLcode rc;
    // These two take another easy object's handle. It is kept by Lua reference alone and has no
    // attach slot. A closed easy object passes a null handle, the same as nil.
    if (opt == CURLOPT_STREAM_DEPENDS || opt == CURLOPT_STREAM_DEPENDS_E) {
        rc = curl_easy_setopt(e->h, opt, none ? nullptr : lcurl_easy_handle(lcurl_check_easy(L, i)));
        if (rc == CURLE_OK) keep_object(L, obj, opt, i);
        return rc;
    }
    void *p = nullptr;
    if (!none) {
        if (opt == CURLOPT_SHARE)
            p = lcurl_check_share(L, i, &a);
        else if (opt == CURLOPT_HTTPPOST)
            p = lcurl_check_form(L, i, &a);
        else if (opt == CURLOPT_MIMEPOST)
            p = lcurl_check_mime(L, i, &a);
        else
            return CURLE_UNKNOWN_OPTION;
    }
    rc = curl_easy_setopt(e->h, opt, p);
    if (rc != CURLE_OK) return rc;
    // The new hold comes before the old one is released. Setting the same object again would
    // otherwise let go of it while libcurl has just been given its pointer.
    if (a) lcurl_attach_hold(a);
    release_attached(e, slot);
    e->attached[slot] = a;
    keep_object(L, obj, opt, i);
    return rc;
}

// Sets option opt of the easy object at obj from the value at i (and a
// callback's context at i + 1).
CURLcode set_option(lua_State *L, int obj, lcurl_easy *e, CURLoption opt, int i)
{
    // Asks the loaded library which type the option takes, so options need no list of their own in
    // the binding.
    const curl_easyoption *o = curl_easy_option_by_id(opt);
    if (!o) return CURLE_UNKNOWN_OPTION;
    // Both options go through the copying one, because the Lua string may be collected after this
    // call while libcurl would still point at it.
    if (opt == CURLOPT_POSTFIELDS || opt == CURLOPT_COPYPOSTFIELDS) {
        size_t len;
        const char *data = luaL_checklstring(L, i, &len);
        lua_Integer n = luaL_optinteger(L, i + 1, static_cast<lua_Integer>(len));
        // The length may shorten the data but not run past it: "hello" with 3 posts "hel", with 6
        // it raises. In the table form nothing lies at i + 1, so the full length is used.
        luaL_argcheck(L, n >= 0 && static_cast<size_t>(n) <= len, i + 1, "length out of range");
        // The size goes first, because CURLOPT_COPYPOSTFIELDS copies as many bytes as are set at
        // that moment. Without it libcurl would stop at the first zero byte.
        CURLcode rc = curl_easy_setopt(e->h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
        return rc == CURLE_OK ? curl_easy_setopt(e->h, CURLOPT_COPYPOSTFIELDS, data) : rc;
    }
    switch (o->type) {
    case CURLOT_LONG:
    case CURLOT_VALUES: {
        // Booleans become 1 and 0, so switches can be written as true and false.
        long v = lua_isboolean(L, i) ? lua_toboolean(L, i) : static_cast<long>(luaL_checkinteger(L, i));
        return curl_easy_setopt(e->h, opt, v);
    }
    case CURLOT_OFF_T:
        return curl_easy_setopt(e->h, opt, static_cast<curl_off_t>(luaL_checkinteger(L, i)));
    case CURLOT_STRING:
        // libcurl copies string options itself, so the Lua string need not be kept; null clears
        // the option.
        return curl_easy_setopt(e->h, opt, lua_isnoneornil(L, i) ? nullptr : luaL_checkstring(L, i));
    case CURLOT_SLIST:
        return set_list(L, e, opt, i);
    case CURLOT_BLOB: {
        if (lua_isnoneornil(L, i)) return curl_easy_setopt(e->h, opt, nullptr);
        curl_blob blob;
        blob.data = const_cast<char *>(luaL_checklstring(L, i, &blob.len));
        // Makes libcurl take a copy, since the bytes belong to a Lua string that may be collected.
        blob.flags = CURL_BLOB_COPY;
        return curl_easy_setopt(e->h, opt, &blob);
    }
    case CURLOT_FUNCTION: {
        const cb_row *row = cb_row_of(opt);
        return row ? set_callback(L, e, row, i) : CURLE_UNKNOWN_OPTION;
    }
    case CURLOT_OBJECT:
        return set_object(L, e, obj, opt, i);
    default:  // data pointers of libcurl's callbacks are the binding's own
        return CURLE_UNKNOWN_OPTION;
    }
}

// A closed object is still a valid Lua value without a handle, so the methods that hand the handle
// to libcurl come through here first.
lcurl_easy *check_open(lua_State *L, int i)
{
    lcurl_easy *e = lcurl_check_easy(L, i);
    if (!e->h) luaL_argerror(L, i, "attempt to use closed curl easy object");
    return e;
}

// The option a key names: a number, or a name with or without "OPT_";
// -1 for a name libcurl does not know.
int option_of(lua_State *L, int i)
{
    // The number is not looked up here; set_option refuses one that libcurl doesn't list.
    if (lua_type(L, i) == LUA_TNUMBER) return static_cast<int>(luaL_checkinteger(L, i));
    const char *name = luaL_checkstring(L, i);
    // "OPT_URL" and "URL" both give 10002. libcurl compares the names without regard to case.
    if (strncmp(name, "OPT_", 4) == 0) name += 4;
    const curl_easyoption *o = curl_easy_option_by_name(name);
    return o ? static_cast<int>(o->id) : -1;
}

// setopt for one key and value: the key at -2, the value at -1.
int set_from_table(lua_State *L, int obj)
{
    lcurl_easy *e = toeasy(L, obj);
    int opt = option_of(L, -2);
    // The top of the stack is passed as an absolute index, because -1 would mean something else
    // once set_option pushes values.
    CURLcode rc = opt < 0 ? CURLE_UNKNOWN_OPTION : set_option(L, obj, e, static_cast<CURLoption>(opt), lua_gettop(L));
    // Raises even for a safe object, since that is how the walk over the table is broken off;
    // easy_setopt turns the error into a return value.
    if (rc != CURLE_OK) lcurl_fail(L, false, LCURL_ERROR_EASY, rc);
    return 0;
}

int setopt_result(lua_State *L, lcurl_easy *e, CURLcode rc)
{
    if (rc != CURLE_OK) return lcurl_fail(L, e->safe, LCURL_ERROR_EASY, rc);
    // Leaves the object itself as the result, so calls can be chained.
    lua_settop(L, 1);
    return 1;
}

// setopt(option, value [, context]) or setopt{name = value, [OPT_X] = value}
int easy_setopt(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    if (lua_type(L, 2) == LUA_TTABLE) {
        if (e->safe) {
            // the table form stops at the first refusal; safe mode returns it
            lua_pushcfunction(L, [](lua_State *L2) -> int {
                // The indexes 1 and 2 are those of this inner function, to which the object and
                // the table are passed again.
                lcurl_setopt_table(L2, 1, 2, set_from_table);
                return 0;
            });
            lua_pushvalue(L, 1);
            lua_pushvalue(L, 2);
            if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
                // Just libcurl's error objects become a result. Others, such as an argument error
                // for a value of the wrong type, are raised again in safe mode too.
                if (!luaL_testudata(L, -1, LCURL_ERROR_MT)) return lua_error(L);
                lua_pushnil(L);
                // Puts the nil below the error object, giving nil, error. Options set before the
                // refusal stay set.
                lua_insert(L, -2);
                return 2;
            }
        } else {
            lcurl_setopt_table(L, 1, 2, set_from_table);
        }
        lua_settop(L, 1);
        return 1;
    }
    int opt = option_of(L, 2);
    return setopt_result(L, e, opt < 0 ? CURLE_UNKNOWN_OPTION : set_option(L, 1, e, static_cast<CURLoption>(opt), 3));
}

// setopt_NAME(value [, context]): the option is upvalue 1.
int easy_setopt_named(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    // The number was stored by easy_index when it made this closure.
    auto opt = static_cast<CURLoption>(lua_tointeger(L, lua_upvalueindex(1)));
    return setopt_result(L, e, set_option(L, 1, e, opt, 2));
}

// unsetopt(option): texts, lists, objects and callbacks back to none.
// Numbers have no value that means "unset": set their default instead.
int easy_unsetopt(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    int opt = option_of(L, 2);
    const curl_easyoption *o = opt < 0 ? nullptr : curl_easy_option_by_id(static_cast<CURLoption>(opt));
    if (!o) return setopt_result(L, e, CURLE_UNKNOWN_OPTION);
    if (o->type == CURLOT_LONG || o->type == CURLOT_VALUES || o->type == CURLOT_OFF_T)
        return luaL_argerror(L, 2, "a number option cannot be unset: set its default value");
    // Cuts the stack to two values so that the nil lands at index 3 with nothing after it, where
    // set_option looks for the value and a callback's context.
    lua_settop(L, 2);
    lua_pushnil(L);
    return setopt_result(L, e, set_option(L, 1, e, o->id, 3));
}

void free_lists(lcurl_easy *e)
{
    for (slist_slot &s : e->lists) {
        curl_slist_free_all(s.list);
        s.list = nullptr;
    }
}

// Must run after the handle has been reset or cleaned up, because until then libcurl may still
// point at the lists and attached objects freed here.
void drop_state(lua_State *L, lcurl_easy *e)
{
    for (lcurl_cb &cb : e->cbs) lcurl_cb_clear(L, &cb);
    lcurl_reader_clear(L, &e->reader);
    lcurl_cb_clear(L, &e->reader.cb);
    free_lists(e);
    for (int slot = 0; slot < ATT_COUNT; slot++) release_attached(e, slot);
}

int easy_reset(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    curl_easy_reset(e->h);
    drop_state(L, e);
    // A fresh table drops the Lua references to the objects the options held.
    lua_newtable(L);
    lua_setiuservalue(L, 1, 1);
    install_defaults(e);
    lua_settop(L, 1);
    return 1;
}

// Serves as close, __gc and __close, so it can run more than once on an object; the null handle
// makes later runs do nothing.
int easy_close(lua_State *L)
{
    lcurl_easy *e = toeasy(L, 1);
    if (!e || !e->h) return 0;
    // libcurl wants a handle taken out of its multi handle before it is cleaned up.
    if (e->multi) lcurl_multi_remove(L, e->multi, e);
    // The handle goes before the lists and attached objects it points to.
    curl_easy_cleanup(e->h);
    e->h = nullptr;
    drop_state(L, e);
    return 0;
}

int easy_perform(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    lcurl_call call;
    // Brackets the transfer so that the callbacks find this Lua state through lcurl_state.
    lcurl_enter(L, &call);
    CURLcode rc = curl_easy_perform(e->h);
    // A callback's Lua error is looked at before rc, since rc would tell just the consequence,
    // such as CURLE_WRITE_ERROR, and not the cause.
    if (lcurl_leave(L, &call)) return lua_error(L);
    if (rc != CURLE_OK) return lcurl_fail(L, e->safe, LCURL_ERROR_EASY, rc);
    lua_settop(L, 1);
    return 1;
}

// The information a name gives ("effective_url", "INFO_EFFECTIVE_URL"),
// or 0.
CURLINFO info_by_name(const char *name)
{
    if (strncmp(name, "INFO_", 5) == 0) name += 5;
    for (const lcurl_const *c = lcurl_constants; c->name; c++) {
        // Information numbers carry their result type in the mask's bits, from 0x100000 for a
        // string. Constants without such bits, like the debug kind CURLINFO_TEXT, can't be asked
        // for and are passed over.
        if (strncmp(c->name, "INFO_", 5) != 0 || !(c->value & CURLINFO_TYPEMASK)) continue;
        if (strcasecmp(c->name + 5, name) == 0) return static_cast<CURLINFO>(c->value);
    }
    return CURLINFO_NONE;
}

// A null list gives an empty table, so scripts can walk the result without a test.
void push_slist(lua_State *L, const curl_slist *list)
{
    lua_newtable(L);
    lua_Integer i = 1;
    for (; list; list = list->next) {
        lua_pushstring(L, list->data);
        lua_rawseti(L, -2, i++);
    }
}

int getinfo_imp(lua_State *L, lcurl_easy *e, CURLINFO info)
{
    // Stands for the cases that break out without having asked libcurl.
    CURLcode rc = CURLE_UNKNOWN_OPTION;
    // CURLINFO_RESPONSE_CODE is 0x200002: the mask leaves 0x200000, CURLINFO_LONG, so a long
    // receives it. A variable of another type would let libcurl write with the wrong size.
    switch (info & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING: {
        // The text belongs to the handle; Lua takes its own copy, so it isn't freed here.
        char *s = nullptr;
        if ((rc = curl_easy_getinfo(e->h, info, &s)) != CURLE_OK) break;
        if (s)
            lua_pushstring(L, s);
        else
            lua_pushnil(L);
        return 1;
    }
    case CURLINFO_LONG: {
        long v = 0;
        if ((rc = curl_easy_getinfo(e->h, info, &v)) != CURLE_OK) break;
        lua_pushinteger(L, v);
        return 1;
    }
    case CURLINFO_DOUBLE: {
        double v = 0;
        if ((rc = curl_easy_getinfo(e->h, info, &v)) != CURLE_OK) break;
        lua_pushnumber(L, v);
        return 1;
    }
    case CURLINFO_OFF_T: {
        curl_off_t v = 0;
        if ((rc = curl_easy_getinfo(e->h, info, &v)) != CURLE_OK) break;
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        return 1;
    }
    case CURLINFO_SOCKET: {
        // Without a usable connection the script gets CURL_SOCKET_BAD, which is -1 on Linux.
        curl_socket_t v = CURL_SOCKET_BAD;
        if ((rc = curl_easy_getinfo(e->h, info, &v)) != CURLE_OK) break;
        lua_pushinteger(L, v);
        return 1;
    }
    case CURLINFO_SLIST:
        // The certificate data stays libcurl's property and is not freed. It becomes a table of
        // tables, one per certificate, counted from 1.
        if (info == CURLINFO_CERTINFO) {
            curl_certinfo *ci = nullptr;
            if ((rc = curl_easy_getinfo(e->h, info, &ci)) != CURLE_OK) break;
            lua_newtable(L);
            for (int i = 0; ci && i < ci->num_of_certs; i++) {
                push_slist(L, ci->certinfo[i]);
                lua_rawseti(L, -2, i + 1);
            }
            return 1;
        }
        if (info == CURLINFO_SSL_ENGINES || info == CURLINFO_COOKIELIST) {
            curl_slist *list = nullptr;
            if ((rc = curl_easy_getinfo(e->h, info, &list)) != CURLE_OK) break;
            push_slist(L, list);
            // Unlike the certificate data, these lists are handed over to the caller, who has to
            // free them.
            curl_slist_free_all(list);
            return 1;
        }
        break;  // the TLS session pointers are not for scripts
    default:
        break;
    }
    return lcurl_fail(L, e->safe, LCURL_ERROR_EASY, rc);
}

int easy_getinfo(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    // An unknown name gives 0, which has no type bits and so ends in getinfo_imp as an unknown
    // option.
    CURLINFO info = lua_type(L, 2) == LUA_TSTRING ? info_by_name(lua_tostring(L, 2))
                                                  : static_cast<CURLINFO>(luaL_checkinteger(L, 2));
    return getinfo_imp(L, e, info);
}

int easy_getinfo_named(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    return getinfo_imp(L, e, static_cast<CURLINFO>(lua_tointeger(L, lua_upvalueindex(1))));
}

int easy_escape(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    size_t len;
    const char *s = luaL_checklstring(L, 2, &len);
    char *out = curl_easy_escape(e->h, s, static_cast<int>(len));
    if (!out) return lcurl_fail(L, e->safe, LCURL_ERROR_EASY, CURLE_OUT_OF_MEMORY);
    // Zero bytes in the input come out as %00, so the escaped text has no zero inside and its
    // length need not be passed.
    lua_pushstring(L, out);
    curl_free(out);
    return 1;
}

int easy_unescape(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    size_t len;
    const char *s = luaL_checklstring(L, 2, &len);
    int outlen = 0;
    char *out = curl_easy_unescape(e->h, s, static_cast<int>(len), &outlen);
    if (!out) return lcurl_fail(L, e->safe, LCURL_ERROR_EASY, CURLE_OUT_OF_MEMORY);
    // "%00" decodes to a zero byte, so the length from libcurl must be used and not the first
    // zero.
    lua_pushlstring(L, out, static_cast<size_t>(outlen));
    curl_free(out);
    return 1;
}

int easy_pause(lua_State *L)
{
    lcurl_easy *e = check_open(L, 1);
    int mask = static_cast<int>(luaL_checkinteger(L, 2));
    lcurl_call call;
    // Needs the same bracket as a transfer, because unpausing can run the write callback before
    // curl_easy_pause returns.
    lcurl_enter(L, &call);
    CURLcode rc = curl_easy_pause(e->h, mask);  // may deliver held data at once
    if (lcurl_leave(L, &call)) return lua_error(L);
    return setopt_result(L, e, rc);
}

int easy_mime(lua_State *L)
{
    check_open(L, 1);
    return lcurl_new_mime(L, 1);
}

int easy_tostring(lua_State *L)
{
    lcurl_easy *e = toeasy(L, 1);
    if (e && e->h)
        lua_pushfstring(L, "Lua-cURL easy (%p)", static_cast<void *>(e));
    else
        lua_pushliteral(L, "Lua-cURL easy (closed)");
    return 1;
}

constexpr luaL_Reg k_easy_methods[] = {
    {"setopt", easy_setopt},
    {"unsetopt", easy_unsetopt},
    {"perform", easy_perform},
    {"getinfo", easy_getinfo},
    {"escape", easy_escape},
    {"unescape", easy_unescape},
    {"pause", easy_pause},
    {"reset", easy_reset},
    {"mime", easy_mime},
    {"close", easy_close},
    {nullptr, nullptr},
};

// __index: the methods, then setopt_NAME and getinfo_NAME made on first use
// for every option and information libcurl knows (kept in the methods).
int easy_index(lua_State *L)
{
    lua_pushvalue(L, 2);
    // The raw lookup pushed its result, so the return hands back either the method found or the
    // nil for a key that isn't text.
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL || lua_type(L, 2) != LUA_TSTRING) return 1;
    const char *key = lua_tostring(L, 2);
    if (strncmp(key, "setopt_", 7) == 0) {
        // "setopt_url" looks up "url" and makes a closure with 10002 as its upvalue. An unknown
        // name returns the nil still on top of the stack.
        const curl_easyoption *o = curl_easy_option_by_name(key + 7);
        if (!o) return 1;
        lua_pushinteger(L, o->id);
        lua_pushcclosure(L, easy_setopt_named, 1);
    } else if (strncmp(key, "getinfo_", 8) == 0) {
        CURLINFO info = info_by_name(key + 8);
        if (info == CURLINFO_NONE) return 1;
        lua_pushinteger(L, info);
        lua_pushcclosure(L, easy_getinfo_named, 1);
    } else {
        return 1;
    }
    // Stores the closure under the full key as written, so the next use is found by the raw lookup
    // above. Another spelling, such as "setopt_URL", gets an entry of its own.
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, lua_upvalueindex(1));
    return 1;
}

constexpr luaL_Reg k_easy_meta[] = {
    {"__gc", easy_close},
    {"__close", easy_close},
    {"__tostring", easy_tostring},
    {nullptr, nullptr},
};

// The read callback's work: what the function gives, in pieces of the
// buffer's size.
struct read_call {
    lcurl_reader *r;
    char *buf;
    size_t max;
    size_t result;
};

// A string of 10 bytes read through a buffer of 4 goes out as 4, 4 and 2. After the last piece the
// offset equals the length and the reference is dropped, which lets lcurl_read_cb call the
// function again. Needs a pending string.
size_t take_pending(lua_State *L, lcurl_reader *r, char *buf, size_t max)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, r->pending);
    size_t len;
    const char *s = lua_tolstring(L, -1, &len);
    size_t n = len - r->offset < max ? len - r->offset : max;
    memcpy(buf, s + r->offset, n);
    lua_pop(L, 1);
    r->offset += n;
    if (r->offset == len) {
        luaL_unref(L, LUA_REGISTRYINDEX, r->pending);
        r->pending = LUA_NOREF;
    }
    return n;
}

int run_reader(lua_State *L)
{
    auto *call = static_cast<read_call *>(lua_touserdata(L, 1));
    lcurl_reader *r = call->r;
    int n = lcurl_cb_push(L, &r->cb);
    lua_pushinteger(L, static_cast<lua_Integer>(call->max));
    lua_call(L, n, LUA_MULTRET);
    // No result is treated like a single nil: the end of the data.
    int t = lua_gettop(L) < 2 ? LUA_TNIL : lua_type(L, 2);
    if (t == LUA_TSTRING) {
        // References a copy of the stack value, because luaL_ref pops what it stores and index 2
        // is read again below.
        lua_pushvalue(L, 2);
        r->pending = luaL_ref(L, LUA_REGISTRYINDEX);
        r->offset = 0;
        call->result = lua_rawlen(L, 2) ? take_pending(L, r, call->buf, call->max) : 0;
        // An empty string ends the upload, as 0 bytes mean the end to libcurl. take_pending was
        // not called for it, so its reference is dropped here.
        if (call->result == 0) lcurl_reader_clear(L, r);
    } else if (t == LUA_TNIL) {
        call->result = lua_isnoneornil(L, 3) ? 0 : CURL_READFUNC_ABORT;  // nil, error: stop
    } else if (t == LUA_TNUMBER && lua_tointeger(L, 2) == CURL_READFUNC_PAUSE) {
        call->result = CURL_READFUNC_PAUSE;
    } else {
        call->result = CURL_READFUNC_ABORT;
    }
    return 0;
}

}  // namespace

size_t lcurl_read_cb(char *buf, size_t size, size_t n, void *ud)
{
    auto *r = static_cast<lcurl_reader *>(ud);
    size_t max = size * n;
    lua_State *L = lcurl_state();
    // Without a function the input comes from kx_stdin, which needs no Lua state, so this is
    // tested before the state is.
    if (r->cb.fn == LUA_NOREF) return kxfile_read(buf, 1, max, kx_stdin);
    // take_pending below works directly on the running state's stack, outside a protected call, so
    // the room has to be made sure of here.
    if (!L || !lua_checkstack(L, 2)) return CURL_READFUNC_ABORT;
    // The rest of the last string goes out first; the function is asked for more once that string
    // is used up.
    if (r->pending != LUA_NOREF) return take_pending(L, r, buf, max);
    read_call call = {r, buf, max, 0};
    return lcurl_protected(run_reader, &call) ? call.result : CURL_READFUNC_ABORT;
}

// Can be called with nothing pending, since luaL_unref ignores LUA_NOREF.
void lcurl_reader_clear(lua_State *L, lcurl_reader *r)
{
    luaL_unref(L, LUA_REGISTRYINDEX, r->pending);
    r->pending = LUA_NOREF;
    r->offset = 0;
}

int lcurl_easy_new(lua_State *L)
{
    bool safe = lcurl_safe_of(L);
    auto *e = static_cast<lcurl_easy *>(lua_newuserdatauv(L, sizeof(lcurl_easy), 1));
    memset(e, 0, sizeof *e);
    e->safe = safe;
    // The zeros from memset would not do here: 0 is not the mark for an unset reference, so the
    // fields need LUA_NOREF before anything looks at them.
    for (lcurl_cb &cb : e->cbs) cb = {LUA_NOREF, LUA_NOREF};
    e->reader = {{LUA_NOREF, LUA_NOREF}, LUA_NOREF, 0};
    // Comes after the fields are set, because from here on the collector may run easy_close on the
    // object. With the handle still null it returns at once.
    luaL_setmetatable(L, LCURL_EASY_MT);
    lua_newtable(L);
    lua_setiuservalue(L, -2, 1);
    e->h = curl_easy_init();
    if (!e->h) return lcurl_fail(L, safe, LCURL_ERROR_EASY, CURLE_FAILED_INIT);
    install_defaults(e);
    if (lua_type(L, 1) == LUA_TTABLE) {
        int obj = lua_gettop(L);
        if (safe) {
            // Goes through easy_setopt so that a refused option comes back as nil and the error
            // object. Two results are asked for: on success they are the object and a filler nil,
            // so the second from the top tells the cases apart.
            lua_pushcfunction(L, easy_setopt);
            lua_pushvalue(L, obj);
            lua_pushvalue(L, 1);
            lua_call(L, 2, 2);
            if (lua_isnil(L, -2)) return 2;
            // Drops both results and leaves the new object on top.
            lua_settop(L, obj);
        } else {
            lcurl_setopt_table(L, obj, 1, set_from_table);
        }
    }
    return 1;
}

void lcurl_easy_open(lua_State *L)
{
    // The metatable already exists when this Lua state has run this before; the one in the
    // registry then stays in use.
    if (!luaL_newmetatable(L, LCURL_EASY_MT)) {
        lua_pop(L, 1);
        return;
    }
    luaL_setfuncs(L, k_easy_meta, 0);
    luaL_newlib(L, k_easy_methods);
    // The method table is the closure's upvalue and not __index itself, so that easy_index can add
    // the named setters and getters to it.
    lua_pushcclosure(L, easy_index, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

lcurl_easy *lcurl_check_easy(lua_State *L, int i)
{
    return static_cast<lcurl_easy *>(luaL_checkudata(L, i, LCURL_EASY_MT));
}

// Null once the object is closed, so callers have to be ready for that.
CURL *lcurl_easy_handle(lcurl_easy *e) { return e->h; }
// Just records the link that easy_close follows; it doesn't add the handle to libcurl's multi
// handle.
void lcurl_easy_set_multi(lcurl_easy *e, lcurl_multi *m) { e->multi = m; }
lcurl_multi *lcurl_easy_multi(lcurl_easy *e) { return e->multi; }
bool lcurl_easy_safe(lcurl_easy *e) { return e->safe; }
