// libcurl's functions, forwarded to the library loaded on first use.
#include "lcurl_dl.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#ifndef KX_CURL_SONAME
// This has to be a string literal, because load() joins it with the neighbouring literals to build
// its messages. The build may define another name.
#define KX_CURL_SONAME "libcurl.so.4"
#endif

namespace {

// (result, name, parameters, arguments) of each plain function
#define LCURL_FUNCS(X)                                                                                        \
    X(CURLcode, curl_global_init, (long flags), (flags))                                                      \
    X(void, curl_global_cleanup, (void), ())                                                                  \
    X(char *, curl_version, (void), ())                                                                       \
    X(curl_version_info_data *, curl_version_info, (CURLversion v), (v))                                      \
    X(void, curl_free, (void *p), (p))                                                                        \
    X(struct curl_slist *, curl_slist_append, (struct curl_slist * l, const char *s), (l, s))                 \
    X(void, curl_slist_free_all, (struct curl_slist * l), (l))                                                \
    X(CURL *, curl_easy_init, (void), ())                                                                     \
    X(CURLcode, curl_easy_perform, (CURL * h), (h))                                                           \
    X(void, curl_easy_cleanup, (CURL * h), (h))                                                               \
    X(void, curl_easy_reset, (CURL * h), (h))                                                                 \
    X(CURLcode, curl_easy_pause, (CURL * h, int mask), (h, mask))                                             \
    X(char *, curl_easy_escape, (CURL * h, const char *s, int n), (h, s, n))                                  \
    X(char *, curl_easy_unescape, (CURL * h, const char *s, int n, int *out), (h, s, n, out))                 \
    X(const char *, curl_easy_strerror, (CURLcode c), (c))                                                    \
    X(const struct curl_easyoption *, curl_easy_option_by_name, (const char *name), (name))                   \
    X(const struct curl_easyoption *, curl_easy_option_by_id, (CURLoption id), (id))                          \
    X(const struct curl_easyoption *, curl_easy_option_next, (const struct curl_easyoption *prev), (prev))    \
    X(CURLM *, curl_multi_init, (void), ())                                                                   \
    X(CURLMcode, curl_multi_cleanup, (CURLM * m), (m))                                                        \
    X(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL *h), (m, h))                                         \
    X(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL *h), (m, h))                                      \
    X(CURLMcode, curl_multi_perform, (CURLM * m, int *running), (m, running))                                 \
    X(CURLMcode, curl_multi_wait, (CURLM * m, struct curl_waitfd fds[], unsigned int nfds, int ms, int *ret), \
      (m, fds, nfds, ms, ret))                                                                                \
    X(CURLMsg *, curl_multi_info_read, (CURLM * m, int *queued), (m, queued))                                 \
    X(CURLMcode, curl_multi_socket_action, (CURLM * m, curl_socket_t s, int mask, int *running),              \
      (m, s, mask, running))                                                                                  \
    X(CURLMcode, curl_multi_timeout, (CURLM * m, long *ms), (m, ms))                                          \
    X(const char *, curl_multi_strerror, (CURLMcode c), (c))                                                  \
    X(CURLSH *, curl_share_init, (void), ())                                                                  \
    X(CURLSHcode, curl_share_cleanup, (CURLSH * s), (s))                                                      \
    X(const char *, curl_share_strerror, (CURLSHcode c), (c))                                                 \
    X(const char *, curl_url_strerror, (CURLUcode c), (c))                                                    \
    X(int, curl_formget, (struct curl_httppost * f, void *arg, curl_formget_callback cb), (f, arg, cb))       \
    X(void, curl_formfree, (struct curl_httppost * f), (f))                                                   \
    X(curl_mime *, curl_mime_init, (CURL * h), (h))                                                           \
    X(void, curl_mime_free, (curl_mime * m), (m))                                                             \
    X(curl_mimepart *, curl_mime_addpart, (curl_mime * m), (m))                                               \
    X(CURLcode, curl_mime_name, (curl_mimepart * p, const char *s), (p, s))                                   \
    X(CURLcode, curl_mime_filename, (curl_mimepart * p, const char *s), (p, s))                               \
    X(CURLcode, curl_mime_type, (curl_mimepart * p, const char *s), (p, s))                                   \
    X(CURLcode, curl_mime_encoder, (curl_mimepart * p, const char *s), (p, s))                                \
    X(CURLcode, curl_mime_data, (curl_mimepart * p, const char *s, size_t n), (p, s, n))                      \
    X(CURLcode, curl_mime_filedata, (curl_mimepart * p, const char *s), (p, s))                               \
    X(CURLcode, curl_mime_subparts, (curl_mimepart * p, curl_mime *sub), (p, sub))                            \
    X(CURLcode, curl_mime_headers, (curl_mimepart * p, struct curl_slist *l, int own), (p, l, own))

// the variadic ones, called with their single value (or a form array)
#define LCURL_VARARG_FUNCS(X)                                          \
    X(CURLcode, curl_easy_setopt, (CURL *, CURLoption, ...))          \
    X(CURLcode, curl_easy_getinfo, (CURL *, CURLINFO, ...))           \
    X(CURLMcode, curl_multi_setopt, (CURLM *, CURLMoption, ...))      \
    X(CURLSHcode, curl_share_setopt, (CURLSH *, CURLSHoption, ...))   \
    X(CURLFORMcode, curl_formadd, (struct curl_httppost **, struct curl_httppost **, ...))

// Holds one function pointer per listed function, in list order and with nothing in between.
// load() fills it as a plain array of pointers, so a member of another kind or size must not be
// added here.
struct lcurl_dl_table {
// The parentheses around the name make the member a pointer. They also keep curl.h's function-like
// macros of the same names, such as curl_easy_setopt, from expanding, since a closing parenthesis
// follows the name instead of an opening one.
#define LCURL_SLOT(ret, name, params, args) ret(*name) params;
#define LCURL_VSLOT(ret, name, params) ret(*name) params;
    LCURL_FUNCS(LCURL_SLOT)
    LCURL_VARARG_FUNCS(LCURL_VSLOT)
};

// The slots are null until load() has found the whole set. The forwarders below call through them
// without a check, so a call before lcurl_dl_open has returned 0 jumps through a null pointer.
lcurl_dl_table g_curl;
std::once_flag g_once;
// Null is the mark of success. load() overwrites this text on each of its paths.
const char *g_why = "libcurl is not loaded";

// The trailing dots take the parameters and arguments of a plain function as well as the single
// parameter list of a variadic one, so one macro serves both lists.
#define LCURL_NAME(ret, name, ...) #name,
// Built from the same two lists in the same order as the table's members, so that k_names[i] names
// slot i: slot 0 is curl_global_init, slot 1 is curl_global_cleanup. A function added to a list
// gets its member and its name together.
constexpr const char *k_names[] = {LCURL_FUNCS(LCURL_NAME) LCURL_VARARG_FUNCS(LCURL_NAME)};
// Checks that the count of names times the pointer size equals the table's size, which the walk
// over the table in load() depends on. It doesn't check the order.
static_assert(sizeof k_names / sizeof k_names[0] * sizeof(void *) == sizeof(lcurl_dl_table));

// Fills the table completely or leaves it empty, with g_why telling which. It runs inside
// call_once, so it needs no lock of its own, and other threads see its writes once their own
// call_once returns.
void load()
{
    // RTLD_NOW resolves the library's undefined symbols here, so that a broken installation shows
    // up as a load failure and not in the middle of a transfer. RTLD_LOCAL keeps its symbols out
    // of the lookup of objects loaded later; dlsym on the handle still finds them.
    void *lib = dlopen(KX_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        g_why = "cannot load " KX_CURL_SONAME;
        return;
    }
    // Storing dlsym's results this way relies on function pointers having the size of data
    // pointers, as POSIX systems with dlsym provide.
    void **slot = reinterpret_cast<void **>(&g_curl);
    for (const char *name : k_names) {
        // The slot pointer moves on with each name, in step with k_names. One missing function
        // refuses the whole library, so callers need not ask which functions are there.
        if (!(*slot++ = dlsym(lib, name))) {
            g_why = KX_CURL_SONAME " lacks a function the URL module calls";
            // Drops the slots filled before the gap, so no half-filled table is left behind.
            g_curl = {};
            return;
        }
    }
    g_why = nullptr;
}

// An option's value by the type range its number falls in, as libcurl
// reads it: long, pointer (data or function), curl_off_t, pointer (blob).
template <typename R, typename H, typename O>
R forward_option(R (*fn)(H, O, ...), H h, O opt, va_list ap)
{
    // Integer division gives the type range: CURLOPT_TIMEOUT is 13 and gives 0, a long;
    // CURLOPT_URL is 10002 and gives 1, a pointer; CURLOPT_WRITEFUNCTION is 20011 and gives 2,
    // also a pointer; CURLOPT_POSTFIELDSIZE_LARGE is 30120 and gives 3, a curl_off_t. The value
    // must be fetched with the type the caller passed, since va_arg with another type is
    // undefined.
    int kind = static_cast<int>(opt) / 10000;
    if (kind == 0) return fn(h, opt, va_arg(ap, long));
    if (kind == 3) return fn(h, opt, va_arg(ap, curl_off_t));
    return fn(h, opt, va_arg(ap, void *));
}

}  // namespace

// Threads that arrive during the first call wait for it to finish. A failure is remembered too:
// load() returns normally, so call_once doesn't run it again and later calls report the same
// reason. The argument why may be null; on success *why becomes null.
int lcurl_dl_open(const char **why)
{
    std::call_once(g_once, load);
    if (why) *why = g_why;
    return g_why ? -1 : 0;
}

extern "C" {

// Defines a function under libcurl's own name, with the parentheses again holding off a macro of
// that name. For the void functions the return statement passes on a void expression, which C++
// allows.
#define LCURL_FORWARD(ret, name, params, args) \
    ret(name) params { return g_curl.name args; }
LCURL_FUNCS(LCURL_FORWARD)

#define LCURL_SETOPT(ret, name, handle, option)                  \
    ret(name)(handle * h, option opt, ...)                        \
    {                                                             \
        va_list ap;                                               \
        va_start(ap, opt);                                        \
        ret rc = forward_option(g_curl.name, h, opt, ap);         \
        va_end(ap);                                               \
        return rc;                                                \
    }
LCURL_SETOPT(CURLcode, curl_easy_setopt, CURL, CURLoption)
LCURL_SETOPT(CURLMcode, curl_multi_setopt, CURLM, CURLMoption)

CURLcode(curl_easy_getinfo)(CURL *h, CURLINFO info, ...)
{
    va_list ap;
    va_start(ap, info);
    // An information's argument is the address its result goes to, whatever the result's type, so
    // one pointer fetch covers the kinds of information.
    CURLcode rc = g_curl.curl_easy_getinfo(h, info, va_arg(ap, void *));
    va_end(ap);
    return rc;
}

// Share options are numbered from 1 without type ranges, so forward_option would take the lock
// callbacks and their data for longs. The two options that name a kind of shared data are
// therefore picked out by name, and the rest take a pointer.
CURLSHcode(curl_share_setopt)(CURLSH *s, CURLSHoption opt, ...)
{
    va_list ap;
    va_start(ap, opt);
    CURLSHcode rc = opt == CURLSHOPT_SHARE || opt == CURLSHOPT_UNSHARE
                        ? g_curl.curl_share_setopt(s, opt, va_arg(ap, long))
                        : g_curl.curl_share_setopt(s, opt, va_arg(ap, void *));
    va_end(ap);
    return rc;
}

// The (option, value) pairs up to CURLFORM_END, with the items of a
// CURLFORM_ARRAY spliced in, go over as one array.
CURLFORMcode(curl_formadd)(struct curl_httppost **post, struct curl_httppost **last, ...)
{
    // Holds up to 63 entries, because the last place is kept for the closing CURLFORM_END. The
    // entries copy pointers and not the texts behind them, so the caller's strings must last until
    // the call below returns.
    struct curl_forms flat[64];
    size_t n = 0;
    va_list ap;
    va_start(ap, last);
    for (;;) {
        // Option codes arrive as int through the variable arguments. The loop relies on the caller
        // closing the list with CURLFORM_END, which has no value after it.
        auto opt = static_cast<CURLformoption>(va_arg(ap, int));
        if (opt == CURLFORM_END) break;
        // The array's own option takes up no entry: its pointer is consumed and its items are
        // copied in its place, up to the array's own CURLFORM_END.
        if (opt == CURLFORM_ARRAY) {
            for (const curl_forms *f = va_arg(ap, const curl_forms *); f->option != CURLFORM_END; f++) {
                // With n at 62 the entry is still stored and n becomes 63; at 63 the test holds
                // and the call is given up, so flat[63] stays free for the terminator.
                if (n + 1 >= sizeof flat / sizeof flat[0]) goto too_many;
                flat[n++] = *f;
            }
            continue;
        }
        if (n + 1 >= sizeof flat / sizeof flat[0]) goto too_many;
        flat[n].option = opt;
        // Lengths come as long, and CURLFORM_CONTENTLEN as curl_off_t. A curl_forms entry has just
        // a text pointer for its value, so the number travels inside the pointer and libcurl casts
        // it back.
        if (opt == CURLFORM_NAMELENGTH || opt == CURLFORM_CONTENTSLENGTH || opt == CURLFORM_BUFFERLENGTH)
            flat[n].value = reinterpret_cast<const char *>(va_arg(ap, long));
        else if (opt == CURLFORM_CONTENTLEN)
            flat[n].value = reinterpret_cast<const char *>(static_cast<intptr_t>(va_arg(ap, curl_off_t)));
        else
            flat[n].value = va_arg(ap, const char *);
        n++;
    }
    va_end(ap);
    // n is at most 63 here, so the terminator fits.
    flat[n].option = CURLFORM_END;
    flat[n].value = nullptr;
    // C has no way to hand a va_list on to a variadic function, which is why the arguments were
    // gathered into one array first.
    return g_curl.curl_formadd(post, last, CURLFORM_ARRAY, flat, CURLFORM_END);
// Reached before libcurl has been called, so *post and *last are as the caller left them.
too_many:
    va_end(ap);
    return CURL_FORMADD_INCOMPLETE;
}

}  // extern "C"
