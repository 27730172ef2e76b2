// HTTP forms (curl_formadd) and MIME posts (curl_mime) of the URL binding.
//
// form(): add_content(name, content [, type] [, headers]),
//   add_buffer(name, filename, content [, type] [, headers]),
//   add_file(name, path [, type] [, filename] [, headers]),
//   add_stream(name [, filename] [, type] [, headers], size, reader [, ctx]),
//   get([writer [, ctx]]), free()
// easy:mime(): addpart([fields]) -> part, free(); part: data(bytes [, type
//   [, name [, headers]]]), filedata(path [, type [, name [, filename [,
//   headers]]]]), name(), filename(), type(), encoder(), headers(),
//   subparts(mime [, type [, name [, headers]]])
//
// What a form points at (buffers, header lists, stream readers) is kept in
// its uservalue table, so it lives as long as the form.
#include <cstdlib>
#include <cstring>

#include "liblue2/lcurl/lcurl_imp.h"
#include "liblue2/lue2_class.h"

namespace {

// Builds multipart form data for libcurl behind three kinds of Lua userdata: forms over a
// curl_httppost chain, MIME objects over a curl_mime handle, and the parts of the latter. Form
// methods gather options in a form_part and add_part hands them to curl_formadd in one call, while
// memory that libcurl merely points at is anchored in the form's user value. MIME objects hand out
// parts whose setters act on libcurl at once, and each use first checks that no MIME object up the
// parent chain was freed. Forms and MIME objects both begin with an attachment record, so closing
// one goes through the shared count. lcurl_form_open has to register the metatables before objects
// are made.
struct lcurl_form {
    // Has to stay the first member: form_free casts the attachment pointer straight back to the
    // form.
    lcurl_attach att;  // first
    curl_httppost *post;
    curl_httppost *last;
    bool safe;
    // Needed beside post, because post is also null for a form that has no parts yet.
    bool freed;
};

void form_free(lcurl_attach *a)
{
    auto *f = reinterpret_cast<lcurl_form *>(a);
    curl_formfree(f->post);
    f->post = f->last = nullptr;
    f->freed = true;
}

lcurl_form *check_form_open(lua_State *L, int i)
{
    auto *f = static_cast<lcurl_form *>(luaL_checkudata(L, i, LCURL_FORM_MT));
    // dead covers a form closed while an easy handle still holds it: the chain still exists, but
    // Lua may no longer use it.
    if (f->freed || f->att.dead) luaL_argerror(L, i, "attempt to use freed curl form");
    return f;
}

// Keeps the value on the top in the form's table (popped).
void keep(lua_State *L, int form)
{
    lua_getiuservalue(L, form, 1);
    lua_insert(L, -2);
    // Appends at length + 1, so with two values kept the next goes to slot 3. Nothing is taken out
    // again, which ties each value's life to the table's.
    lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
    lua_pop(L, 1);
}

// A header list owned by a box in the form's table.
struct slist_box {
    curl_slist *list;
};

int box_gc(lua_State *L)
{
    auto *b = static_cast<slist_box *>(lua_touserdata(L, 1));
    curl_slist_free_all(b->list);
    b->list = nullptr;
    return 0;
}

// curl_formadd stores the pointer of a CURLFORM_CONTENTHEADER list without copying or owning it,
// so the list is boxed in a userdata whose finalizer frees it.
curl_slist *kept_slist(lua_State *L, int form, int i)
{
    curl_slist *list = lcurl_slist_of(L, i);
    auto *b = static_cast<slist_box *>(lua_newuserdatauv(L, sizeof(slist_box), 0));
    b->list = list;
    // Creates the metatable on the first call and finds it on later ones; either way it is left on
    // the stack for lua_setmetatable.
    if (luaL_newmetatable(L, ":lcurl:slist")) {
        lua_pushcfunction(L, box_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    keep(L, form);
    return list;
}

// The record holds registry references, which the collector does not drop along with the userdata,
// so they need a finalizer.
int reader_gc(lua_State *L)
{
    auto *r = static_cast<lcurl_reader *>(lua_touserdata(L, 1));
    lcurl_reader_clear(L, r);
    lcurl_cb_clear(L, &r->cb);
    return 0;
}

// One part: the name and up to eight more options.
struct form_part {
    // item and item_len do not check this bound. The fullest callers, add_buffer and add_stream,
    // put in five entries, and the end mark from add_part makes six.
    curl_forms items[9];
    int n;
};

void item(form_part *p, CURLformoption opt, const void *value)
{
    p->items[p->n].option = opt;
    p->items[p->n].value = static_cast<const char *>(value);
    p->n++;
}

// curl_forms has only a pointer member for values, so a length travels as a cast integer and
// libcurl reads it back as a number.
void item_len(form_part *p, CURLformoption opt, size_t len)
{
    p->items[p->n].option = opt;
    p->items[p->n].value = reinterpret_cast<const char *>(len);
    p->n++;
}

// Shared last step of the add methods. It reads the part's name from argument 2, so callers must
// leave that index alone, and on success returns the form itself so that calls can be chained.
int add_part(lua_State *L, lcurl_form *f, form_part *p)
{
    size_t nlen;
    const char *name = luaL_checklstring(L, 2, &nlen);
    // The array needs its own end mark; the CURLFORM_END in the call below ends the argument list
    // instead.
    item(p, CURLFORM_END, nullptr);
    // The explicit length allows zero bytes in the name. It is passed through variable arguments,
    // where libcurl reads a long, hence the cast.
    CURLFORMcode rc = curl_formadd(&f->post, &f->last, CURLFORM_COPYNAME, name, CURLFORM_NAMELENGTH,
                                   static_cast<long>(nlen), CURLFORM_ARRAY, p->items, CURLFORM_END);
    if (rc != CURL_FORMADD_OK) return lcurl_fail(L, f->safe, LCURL_ERROR_FORM, rc);
    lua_settop(L, 1);
    return 1;
}

// The optional type text and header list from i on: returns the index
// after them.
int type_and_headers(lua_State *L, int form, int i, form_part *p)
{
    // An omitted type takes no slot: with i = 4 and a table at 4, the table is the header list and
    // 5 is returned. The strings stay on the stack until curl_formadd has run.
    if (lua_type(L, i) == LUA_TSTRING) item(p, CURLFORM_CONTENTTYPE, lua_tostring(L, i++));
    if (lua_type(L, i) == LUA_TTABLE) item(p, CURLFORM_CONTENTHEADER, kept_slist(L, form, i++));
    return i;
}

int form_add_content(lua_State *L)
{
    lcurl_form *f = check_form_open(L, 1);
    form_part p = {};
    size_t len;
    const char *content = luaL_checklstring(L, 3, &len);
    // libcurl copies these contents, so unlike in form_add_buffer nothing has to be kept in the
    // form's table.
    item(&p, CURLFORM_COPYCONTENTS, content);
    item_len(&p, CURLFORM_CONTENTSLENGTH, len);
    type_and_headers(L, 1, 4, &p);
    return add_part(L, f, &p);
}

int form_add_buffer(lua_State *L)
{
    lcurl_form *f = check_form_open(L, 1);
    form_part p = {};
    item(&p, CURLFORM_BUFFER, luaL_checkstring(L, 3));
    size_t len;
    const char *content = luaL_checklstring(L, 4, &len);
    // Comes after luaL_checklstring, which turns a number into a string in place, so the value
    // kept is the very string content points into.
    lua_pushvalue(L, 4);
    keep(L, 1);  // libcurl points at the bytes
    item(&p, CURLFORM_BUFFERPTR, content);
    item_len(&p, CURLFORM_BUFFERLENGTH, len);
    type_and_headers(L, 1, 5, &p);
    return add_part(L, f, &p);
}

int form_add_file(lua_State *L)
{
    lcurl_form *f = check_form_open(L, 1);
    form_part p = {};
    item(&p, CURLFORM_FILE, luaL_checkstring(L, 3));
    int i = 4;
    // The first string is the type and the second the filename, so a filename can only be given
    // together with a type.
    if (lua_type(L, i) == LUA_TSTRING) item(&p, CURLFORM_CONTENTTYPE, lua_tostring(L, i++));
    if (lua_type(L, i) == LUA_TSTRING) item(&p, CURLFORM_FILENAME, lua_tostring(L, i++));
    if (lua_type(L, i) == LUA_TTABLE) item(&p, CURLFORM_CONTENTHEADER, kept_slist(L, 1, i++));
    return add_part(L, f, &p);
}

int form_add_stream(lua_State *L)
{
    lcurl_form *f = check_form_open(L, 1);
    form_part p = {};
    int i = 3;
    // The filename needs a second string after it; a single string falls through to the next line
    // and is the type.
    if (lua_type(L, i) == LUA_TSTRING && lua_type(L, i + 1) == LUA_TSTRING)
        item(&p, CURLFORM_FILENAME, lua_tostring(L, i++));
    if (lua_type(L, i) == LUA_TSTRING) item(&p, CURLFORM_CONTENTTYPE, lua_tostring(L, i++));
    if (lua_type(L, i) == LUA_TTABLE) item(&p, CURLFORM_CONTENTHEADER, kept_slist(L, 1, i++));
    lua_Integer size = luaL_checkinteger(L, i++);
    // i has already moved past the size, so i - 1 names the right argument in the error.
    luaL_argcheck(L, size >= 0, i - 1, "negative size");
    // libcurl gets the address of this userdata, so it must outlive the form's use of it. Its
    // references are set to LUA_NOREF before the metatable goes on, so the finalizer finds valid
    // fields even if a later step raises an error.
    auto *r = static_cast<lcurl_reader *>(lua_newuserdatauv(L, sizeof(lcurl_reader), 0));
    *r = {{LUA_NOREF, LUA_NOREF}, LUA_NOREF, 0};
    if (luaL_newmetatable(L, ":lcurl:reader")) {
        lua_pushcfunction(L, reader_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    int r_idx = lua_gettop(L);
    lcurl_cb_set(L, &r->cb, i, "read");
    lua_pushvalue(L, r_idx);
    keep(L, 1);
    // The pointer given here is what libcurl passes to the read callback as its user data, the
    // lcurl_reader that lcurl_read_cb expects.
    item(&p, CURLFORM_STREAM, r);
    item_len(&p, CURLFORM_CONTENTSLENGTH, static_cast<size_t>(size));
    return add_part(L, f, &p);
}

// get(): the serialized form; get(writer [, ctx]): handed to the writer in
// pieces.
struct get_state {
    lcurl_cb *cb;  // none: gather
    char *buf;
    size_t len, cap;
    const char *piece;
    size_t piece_len;
    bool failed;
};

int run_get_writer(lua_State *L)
{
    auto *st = static_cast<get_state *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, st->cb);
    lua_pushlstring(L, st->piece, st->piece_len);
    lua_call(L, n, LUA_MULTRET);
    // Index 1 is still the state pointer, so the writer's results start at 2. No result counts as
    // success; a first result of nil or false stops the output.
    st->failed = lua_gettop(L) >= 2 && !lua_toboolean(L, 2);
    return 0;
}

size_t get_append(void *arg, const char *data, size_t len)
{
    auto *st = static_cast<get_state *>(arg);
    if (st->cb) {
        st->piece = data;
        st->piece_len = len;
        // Any count other than len makes curl_formget stop. A Lua error and a refusal both end
        // here as 0; form_get tells them apart through lcurl_leave.
        return lcurl_protected(run_get_writer, st) && !st->failed ? len : 0;
    }
    if (st->len + len > st->cap) {
        // Doubles what is needed now: a first piece of 100 bytes gives a capacity of 200, and 150
        // more give 500.
        size_t cap = (st->len + len) * 2;
        auto *more = static_cast<char *>(realloc(st->buf, cap));
        // A failed realloc leaves the old buffer valid in st, and form_get frees it.
        if (!more) return 0;
        st->buf = more;
        st->cap = cap;
    }
    memcpy(st->buf + st->len, data, len);
    st->len += len;
    return len;
}

int form_get(lua_State *L)
{
    lcurl_form *f = check_form_open(L, 1);
    lcurl_cb cb = {LUA_NOREF, LUA_NOREF};
    bool to_writer = !lua_isnoneornil(L, 2);
    if (to_writer) lcurl_cb_set(L, &cb, 2, "write");
    get_state st = {to_writer ? &cb : nullptr, nullptr, 0, 0, nullptr, 0, false};
    lcurl_call call;
    lcurl_enter(L, &call);
    int rc = curl_formget(f->post, &st, get_append);
    int failed = lcurl_leave(L, &call);
    // Done before the error checks, since lua_error does not return and the callback's references
    // would stay in the registry.
    lcurl_cb_clear(L, &cb);
    // Checked before rc, because an error in the writer also makes curl_formget fail, and the
    // caller should get the original error.
    if (failed) {
        free(st.buf);
        return lua_error(L);
    }
    if (rc != 0) {
        free(st.buf);
        // A writer's refusal is reported with this code too, as rc itself is not passed on.
        return lcurl_fail(L, f->safe, LCURL_ERROR_FORM, CURL_FORMADD_MEMORY);
    }
    if (to_writer) {
        lua_settop(L, 1);
        return 1;
    }
    // An empty form produces no pieces, so buf may still be null.
    lua_pushlstring(L, st.buf ? st.buf : "", st.len);
    free(st.buf);
    return 1;
}

// Serves free, __close and __gc, so it can run more than once on one form. form_free leaves null
// pointers behind, which curl_formfree accepts.
int form_close(lua_State *L)
{
    auto *f = static_cast<lcurl_form *>(luaL_testudata(L, 1, LCURL_FORM_MT));
    if (f && !f->att.dead) lcurl_attach_close(&f->att);
    return 0;
}

constexpr luaL_Reg k_form_methods[] = {
    {"add_content", form_add_content},
    {"add_buffer", form_add_buffer},
    {"add_file", form_add_file},
    {"add_stream", form_add_stream},
    {"get", form_get},
    {"free", form_close},
    {"__gc", form_close},
    {"__close", form_close},
    {nullptr, nullptr},
};

// MIME ----------------------------------------------------------------------

struct lcurl_mime {
    lcurl_attach att;  // first
    curl_mime *h;      // none once freed
    lcurl_mime *parent;  // the MIME object whose part owns this one, or none
    bool safe;
};

struct lcurl_part {
    // Owned by the libcurl MIME handle and freed with it, never by the part object.
    curl_mimepart *p;
    lcurl_mime *mime;
};

// Freeing an outer MIME handle frees the nested ones in libcurl, but their own h stays set. Only
// the walk upwards shows that: if A holds B and A is freed, B fails at A's null h.
bool mime_alive(const lcurl_mime *m)
{
    for (; m; m = m->parent)
        if (!m->h || m->att.dead) return false;
    return true;
}

void mime_free(lcurl_attach *a)
{
    auto *m = reinterpret_cast<lcurl_mime *>(a);
    if (!m->parent) curl_mime_free(m->h);  // a part's subparts go with it
    m->h = nullptr;
}

lcurl_mime *check_mime_open(lua_State *L, int i)
{
    auto *m = static_cast<lcurl_mime *>(luaL_checkudata(L, i, LCURL_MIME_MT));
    if (!mime_alive(m)) luaL_argerror(L, i, "attempt to use freed curl mime");
    return m;
}

lcurl_part *check_part(lua_State *L, int i)
{
    auto *p = static_cast<lcurl_part *>(luaL_checkudata(L, i, LCURL_PART_MT));
    if (!mime_alive(p->mime)) luaL_argerror(L, i, "attempt to use a part of a freed curl mime");
    return p;
}

int part_result(lua_State *L, lcurl_part *p, CURLcode rc)
{
    if (rc != CURLE_OK) return lcurl_fail(L, p->mime->safe, LCURL_ERROR_EASY, rc);
    lua_settop(L, 1);
    return 1;
}

// The optional type, name, filename and headers after a part's content,
// the ones named in fields ("tnfh").
CURLcode part_extras(lua_State *L, lcurl_part *p, int i, const char *fields)
{
    CURLcode rc = CURLE_OK;
    // i advances with each field, so a nil skips a field but keeps its slot: with "tnfh" from 3,
    // headers are always argument 6. The first failure ends the loop, and what was set before it
    // stays.
    for (const char *f = fields; *f && rc == CURLE_OK; f++, i++) {
        if (lua_isnoneornil(L, i)) continue;
        if (*f == 'h') {
            // The 1 passes ownership of the list to the part, so no box is needed as for forms.
            rc = curl_mime_headers(p->p, lcurl_slist_of(L, i), 1);
            continue;
        }
        const char *s = luaL_checkstring(L, i);
        rc = *f == 't' ? curl_mime_type(p->p, s) : *f == 'n' ? curl_mime_name(p->p, s) : curl_mime_filename(p->p, s);
    }
    return rc;
}

int part_data(lua_State *L)
{
    lcurl_part *p = check_part(L, 1);
    size_t len;
    const char *data = luaL_checklstring(L, 2, &len);
    // curl_mime_data copies the bytes, so the Lua string need not be kept.
    CURLcode rc = curl_mime_data(p->p, data, len);
    if (rc == CURLE_OK) rc = part_extras(L, p, 3, "tnh");
    return part_result(L, p, rc);
}

int part_filedata(lua_State *L)
{
    lcurl_part *p = check_part(L, 1);
    CURLcode rc = curl_mime_filedata(p->p, luaL_checkstring(L, 2));
    // Runs after curl_mime_filedata, which sets a filename from the path itself; one given here
    // then replaces it.
    if (rc == CURLE_OK) rc = part_extras(L, p, 3, "tnfh");
    return part_result(L, p, rc);
}

int part_text(lua_State *L, CURLcode (*fn)(curl_mimepart *, const char *))
{
    lcurl_part *p = check_part(L, 1);
    // nil or no argument becomes a null pointer, with which these libcurl setters remove the
    // earlier value.
    return part_result(L, p, fn(p->p, luaL_optstring(L, 2, nullptr)));
}

int part_name(lua_State *L) { return part_text(L, curl_mime_name); }
int part_filename(lua_State *L) { return part_text(L, curl_mime_filename); }
int part_type(lua_State *L) { return part_text(L, curl_mime_type); }
int part_encoder(lua_State *L) { return part_text(L, curl_mime_encoder); }

int part_headers(lua_State *L)
{
    lcurl_part *p = check_part(L, 1);
    curl_slist *list = lua_isnoneornil(L, 2) ? nullptr : lcurl_slist_of(L, 2);
    return part_result(L, p, curl_mime_headers(p->p, list, 1));
}

// subparts(mime ...): the MIME object becomes the part's; it stays usable
// while the part's own MIME object lives.
int part_subparts(lua_State *L)
{
    lcurl_part *p = check_part(L, 1);
    lcurl_mime *sub = check_mime_open(L, 2);
    // A handle can have one owner only: neither another part nor an easy handle may already be
    // using it.
    luaL_argcheck(L, !sub->parent && sub->att.count == 0, 2, "mime is in use already");
    luaL_argcheck(L, sub != p->mime, 2, "mime cannot be its own part");
    CURLcode rc = curl_mime_subparts(p->p, sub->h);
    if (rc == CURLE_OK) {
        // libcurl now owns the handle. This has to be recorded before part_extras, which can raise
        // an error: without a parent, mime_free would free the handle a second time.
        sub->parent = p->mime;
        // sub->parent is a plain pointer that mime_alive follows, so the userdata it points to
        // must not be collected before sub.
        lua_getiuservalue(L, 1, 1);  // the part's MIME object
        lua_setiuservalue(L, 2, 1);  // lives as long as the subparts
        rc = part_extras(L, p, 3, "tnh");
    }
    return part_result(L, p, rc);
}

// There is no free or __gc, since a part goes with its MIME handle.
constexpr luaL_Reg k_part_methods[] = {
    {"data", part_data},
    {"filedata", part_filedata},
    {"name", part_name},
    {"filename", part_filename},
    {"type", part_type},
    {"encoder", part_encoder},
    {"headers", part_headers},
    {"subparts", part_subparts},
    {nullptr, nullptr},
};

// addpart([fields]): fields data, filedata, name, filename, type, encoder,
// headers, set in that order.
int mime_addpart(lua_State *L)
{
    lcurl_mime *m = check_mime_open(L, 1);
    curl_mimepart *mp = curl_mime_addpart(m->h);
    if (!mp) return lcurl_fail(L, m->safe, LCURL_ERROR_EASY, CURLE_OUT_OF_MEMORY);
    auto *p = static_cast<lcurl_part *>(lua_newuserdatauv(L, sizeof(lcurl_part), 1));
    p->p = mp;
    p->mime = m;
    luaL_setmetatable(L, LCURL_PART_MT);
    // The reference keeps the MIME object from being collected while the part is reachable, so
    // p->mime stays valid; part_subparts also reads it from here.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    if (lua_type(L, 2) != LUA_TTABLE) return 1;
    int part = lua_gettop(L);
    // The order matters: filedata sets a filename of its own, so filename has to come later to
    // win.
    constexpr const char *fields[] = {"data", "filedata", "name", "filename", "type", "encoder", "headers"};
    for (const char *field : fields) {
        if (lua_getfield(L, 2, field) == LUA_TNIL) {
            lua_pop(L, 1);
            continue;
        }
        lua_getfield(L, part, field);  // the method
        lua_pushvalue(L, part);
        // The stack holds value, method, part; rotating the lowest to the top gives the order
        // lua_call needs.
        lua_rotate(L, -3, -1);  // method, part, value
        // Two results are asked for: success gives the part and a nil filler, failure in safe mode
        // gives nil and the error. Otherwise the error is raised through this call.
        lua_call(L, 2, 2);
        if (lua_isnil(L, -2)) return 2;  // safe mode: nil and the error
        lua_pop(L, 2);
    }
    lua_settop(L, part);
    return 1;
}

// Closing a nested MIME object only clears its own h; the content stays in the outer post, which
// frees it later.
int mime_close(lua_State *L)
{
    auto *m = static_cast<lcurl_mime *>(luaL_testudata(L, 1, LCURL_MIME_MT));
    if (m && m->h && !m->att.dead) lcurl_attach_close(&m->att);
    return 0;
}

constexpr luaL_Reg k_mime_methods[] = {
    {"addpart", mime_addpart},
    {"free", mime_close},
    {"__gc", mime_close},
    {"__close", mime_close},
    {nullptr, nullptr},
};

}  // namespace

int lcurl_form_new(lua_State *L)
{
    auto *f = static_cast<lcurl_form *>(lua_newuserdatauv(L, sizeof(lcurl_form), 1));
    *f = {{0, false, form_free}, nullptr, nullptr, lcurl_safe_of(L), false};
    luaL_setmetatable(L, LCURL_FORM_MT);
    // keep appends to this table, so it must be in place before any add method runs.
    lua_newtable(L);
    lua_setiuservalue(L, -2, 1);
    return 1;
}

// Gives the head of the chain as it is now, null for a form without parts, and through a the
// attachment with which the caller can hold the form.
curl_httppost *lcurl_check_form(lua_State *L, int i, lcurl_attach **a)
{
    lcurl_form *f = check_form_open(L, i);
    *a = &f->att;
    return f->post;
}

int lcurl_new_mime(lua_State *L, int i)
{
    lcurl_easy *e = lcurl_check_easy(L, i);
    curl_mime *h = curl_mime_init(lcurl_easy_handle(e));
    if (!h) return lcurl_fail(L, lcurl_easy_safe(e), LCURL_ERROR_EASY, CURLE_OUT_OF_MEMORY);
    // The one user value stays empty until part_subparts stores the outer MIME object in it.
    auto *m = static_cast<lcurl_mime *>(lua_newuserdatauv(L, sizeof(lcurl_mime), 1));
    *m = {{0, false, mime_free}, h, nullptr, lcurl_easy_safe(e)};
    luaL_setmetatable(L, LCURL_MIME_MT);
    return 1;
}

curl_mime *lcurl_check_mime(lua_State *L, int i, lcurl_attach **a)
{
    lcurl_mime *m = check_mime_open(L, i);
    *a = &m->att;
    return m->h;
}

void lcurl_form_open(lua_State *L)
{
    lue2_new_class(L, LCURL_FORM_MT, k_form_methods);
    lue2_new_class(L, LCURL_MIME_MT, k_mime_methods);
    lue2_new_class(L, LCURL_PART_MT, k_part_methods);
}
