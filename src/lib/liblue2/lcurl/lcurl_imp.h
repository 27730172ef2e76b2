// Records and helpers shared by the files of the URL binding (private to
// this folder).
//
// Objects an easy handle uses (a share, a form, a MIME post) carry an
// attachment count: while an easy handle holds one, the object is not
// freed, even when it is collected first (as at the end of a state); the
// last easy handle to let go frees it then.
#pragma once

#include <curl/curl.h>
#include <lua.hpp>

#define LCURL_EASY_MT ":lcurl:easy"
#define LCURL_MULTI_MT ":lcurl:multi"
#define LCURL_SHARE_MT ":lcurl:share"
#define LCURL_FORM_MT ":lcurl:form"
#define LCURL_MIME_MT ":lcurl:mime"
#define LCURL_PART_MT ":lcurl:mimepart"
#define LCURL_ERROR_MT ":lcurl:error"

// Error categories, as error objects name them.
#define LCURL_ERROR_EASY "CURL-EASY"
#define LCURL_ERROR_MULTI "CURL-MULTI"
#define LCURL_ERROR_SHARE "CURL-SHARE"
#define LCURL_ERROR_FORM "CURL-FORM"
#define LCURL_ERROR_URL "CURL-URL"

struct lcurl_const {
    const char *name;
    lua_Integer value;
};
struct lcurl_code {
    int code;
    const char *name;
};
extern const lcurl_const lcurl_constants[];
extern const lcurl_code lcurl_easy_codes[];
extern const lcurl_code lcurl_multi_codes[];
extern const lcurl_code lcurl_share_codes[];
extern const lcurl_code lcurl_form_codes[];
extern const lcurl_code lcurl_url_codes[];

// Pushes an error object.
void lcurl_push_error(lua_State *L, const char *category, int code);
// The failure result of a call: raises the error object (safe false), or
// returns nil and it.
int lcurl_fail(lua_State *L, bool safe, const char *category, int code);
// Whether the module on the top of the stack's upvalue is the safe one: the
// openers keep it as upvalue 1 of their functions.
bool lcurl_safe_of(lua_State *L);

// A Lua callback: function and context as registry references
// (LUA_NOREF when unset; with a context the function gets it first).
struct lcurl_cb {
    int fn;
    int ctx;
};
// Sets cb from the arguments at i: a function (and a context at i + 1),
// an object whose method named method is called with the object, or nil
// (unset). A Lua error for anything else.
void lcurl_cb_set(lua_State *L, lcurl_cb *cb, int i, const char *method);
void lcurl_cb_clear(lua_State *L, lcurl_cb *cb);
// Pushes the function and its context; the count of values pushed (1 or 2).
int lcurl_cb_push(lua_State *L, const lcurl_cb *cb);

// The state callbacks run on: the one of the call into libcurl now running.
// Around every such call: lcurl_enter, then lcurl_leave, which gives 1 with
// the first callback error pushed when one was caught, else 0 (raise it
// with lua_error).
struct lcurl_call {
    lua_State *saved_L;
    int saved_error;
};
void lcurl_enter(lua_State *L, lcurl_call *call);
int lcurl_leave(lua_State *L, lcurl_call *call);
lua_State *lcurl_state(void);
// Runs fn(ud) in protected mode on the callback state: LUA_OK with the
// stack as before, or not (the error is kept for lcurl_leave; false).
bool lcurl_protected(lua_CFunction fn, void *ud);

// Attachment counting (see the header comment).
struct lcurl_attach {
    int count;
    bool dead;  // collected or closed while attached
    void (*free)(lcurl_attach *a);
};
void lcurl_attach_hold(lcurl_attach *a);
void lcurl_attach_release(lcurl_attach *a);
// Called by an object's close and __gc: frees it now, or when the last
// easy handle lets go.
void lcurl_attach_close(lcurl_attach *a);

// The handles of other objects, for setopt and the multi interface.
struct lcurl_easy;
lcurl_easy *lcurl_check_easy(lua_State *L, int i);
CURL *lcurl_easy_handle(lcurl_easy *e);
struct lcurl_multi;
void lcurl_easy_set_multi(lcurl_easy *e, lcurl_multi *m);
lcurl_multi *lcurl_easy_multi(lcurl_easy *e);
// Takes the easy handle out of its multi object (curl_multi_remove_handle).
void lcurl_multi_remove(lua_State *L, lcurl_multi *m, lcurl_easy *e);
// The safe mode of an easy object.
bool lcurl_easy_safe(lcurl_easy *e);
CURLSH *lcurl_check_share(lua_State *L, int i, lcurl_attach **a);
curl_httppost *lcurl_check_form(lua_State *L, int i, lcurl_attach **a);
curl_mime *lcurl_check_mime(lua_State *L, int i, lcurl_attach **a);
// Makes a MIME object for the easy handle at index i.
int lcurl_new_mime(lua_State *L, int i);
// A text list from a Lua array of strings (none for an empty array); a
// Lua error for other values.
curl_slist *lcurl_slist_of(lua_State *L, int i);
// The read callback for uploads and form streams: ud is a lcurl_reader.
struct lcurl_reader {
    lcurl_cb cb;
    int pending;  // registry reference of what the function gave beyond the buffer
    size_t offset;
};
size_t lcurl_read_cb(char *buf, size_t size, size_t n, void *ud);
void lcurl_reader_clear(lua_State *L, lcurl_reader *r);

void lcurl_easy_open(lua_State *L);
void lcurl_multi_open(lua_State *L);
void lcurl_form_open(lua_State *L);
int lcurl_easy_new(lua_State *L);
int lcurl_multi_new(lua_State *L);
int lcurl_share_new(lua_State *L);
int lcurl_form_new(lua_State *L);

// Sets options from the table at i through setter(L, object index, key at
// -2, value at -1); the object is at index obj.
void lcurl_setopt_table(lua_State *L, int obj, int i, int (*setter)(lua_State *L, int obj));
