/*
 * Rewrites, splits, joins, compares and resolves path texts. The editing functions work in place
 * on the caller's buffer and return it, while the forms taking a separate buffer copy first and
 * then call the in-place ones. Both '/' and '\' count as separators when a path is taken apart,
 * and conversions turn them into one kind before squeezing runs. Joins go through path_build2, and
 * path_normalize builds on the join and on path_to_unix to resolve "." and ".." by text alone;
 * path_real asks the file system instead. Apart from the static result of path_dir_cstr, no state
 * is kept between calls.
 */
#include "libpal/string/str_path.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/hash/guid.h"
#include "libpal/os/os_chdir.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"

namespace {

// Used on single bytes, so a path is split the same way whichever separator it was written with.
inline bool is_sep(char c) { return c == '/' || c == '\\'; }

// Runs of c become one c.
template <typename Ch>
void squeeze_runs(Ch *path, Ch c)
{
    // The write position never passes the read position, so the work can be done in place.
    // Comparing with the last character written, not the last one read, keeps the first c of each
    // run.
    Ch *w = path;
    for (const Ch *r = path; *r; r++) {
        if (*r == c && w > path && w[-1] == c)
            continue;
        *w++ = *r;
    }
    *w = 0;
}

template <typename Ch>
void replace_chr(Ch *path, Ch from, Ch to)
{
    for (Ch *p = path; *p; p++)
        if (*p == from)
            *p = to;
}

const char *last_sep(const char *path)
{
    const char *found = nullptr;
    for (const char *p = path; *p; p++)
        if (is_sep(*p))
            found = p;
    return found;
}

}  // namespace

char *path_to_unix(char *path)
{
    if (!path)
        return path;
    replace_chr(path, '\\', '/');
    if (path[0] && strspn(path, "/") == strlen(path)) {
        path[1] = 0;
        return path;
    }
    static constexpr char k_file[] = "file://";
    if (strncmp(path, k_file, sizeof(k_file) - 1) == 0)
        memmove(path, path + sizeof(k_file) - 1, strlen(path + sizeof(k_file) - 1) + 1);
    squeeze_runs(path, '/');
    return path;
}

char *path_to_unix_buf(const char *path, char *buf, size_t size)
{
    // With buf equal to path the copy is skipped and the text is converted where it stands.
    if (buf != path && str_safecopy(buf, size, path ? path : "") != 0)
        return buf;
    return path_to_unix(buf);
}

// Gives drive paths a form without a colon: "c:\x\" becomes "c:/x", then "/c_/x", and "/c:/x"
// becomes "/c_/x". The first case can lengthen the text by one byte, so the buffer needs a spare
// one.
char *path_to_posix(char *path)
{
    if (!path)
        return path;
    replace_chr(path, '\\', '/');
    squeeze_runs(path, '/');
    size_t len = strlen(path);
    // A lone "/" keeps its slash, since removing it would turn the root into an empty path.
    if (len > 1 && path[len - 1] == '/')
        path[len - 1] = 0;
    if (pl_glob_match("/?:*", path, 1, 0))
        path[2] = '_';
    else if (pl_glob_match("?:*", path, 1, 0))
        path_drive_prefix(path);
    return path;
}

char *path_to_posix_buf(const char *path, char *buf, size_t size)
{
    // The drive form grows by one byte, so the work is done at full size.
    char work[PL_MAX_PATH];
    if (str_safecopy(work, sizeof(work), path ? path : "") != 0) {
        if (size)
            buf[0] = 0;
        return buf;
    }
    path_to_posix(work);
    str_safecopy(buf, size, work);
    return buf;
}

// Puts '_' in the second place and '/' in front, so "c:/x" becomes "/c_/x". It does not check for
// a colon; the caller decides that there is a drive. The buffer must have room for one more
// character.
char *path_drive_prefix(char *path)
{
    if (!path)
        return path;
    if (path[0] && path[1])
        path[1] = '_';
    // Formatted aside because the result begins one byte further on than its source, and the two
    // would overlap.
    char work[PL_MAX_PATH];
    str_sprintf_s(work, sizeof(work), "/%s", path);
    memcpy(path, work, strlen(work) + 1);
    return path;
}

char *path_squeeze_sep(char *path, int sep)
{
    if (!path)
        return path;
    char c = (char)sep;
    replace_chr(path, c == '\\' ? '/' : '\\', c);
    squeeze_runs(path, c);
    return path;
}

char *path_squeeze_slash(char *path) { return path_squeeze_sep(path, '/'); }

wchar_t *path_wide_to_backslash(wchar_t *path)
{
    if (!path)
        return path;
    replace_chr(path, L'/', L'\\');
    // A leading pair is squeezed as well, so "//host/a" comes out with a single backslash in
    // front.
    squeeze_runs(path, L'\\');
    return path;
}

// PL_MAX_PATH is passed as the output size, so the path must stand in a buffer of at least that
// many bytes.
char *path_quote_dq(char *path) { return path ? str_quote_dq(path, path, PL_MAX_PATH) : path; }

char *path_quote_dq_buf(const char *path, char *out, size_t size) { return str_quote_dq(path, out, size); }

// Returns a pointer into path, not a copy. "a/b" gives "b", and "a/" gives the empty text at its
// end.
const char *path_name(const char *path)
{
    if (!path)
        return path;
    const char *sep = last_sep(path);
    return sep ? sep + 1 : path;
}

// Cuts at the last separator and drops it too: "a/b" becomes "a", "/a" becomes empty, and "a"
// without a separator stays as it is. path_dir differs in both respects.
char *path_strip_name(char *path)
{
    if (!path)
        return path;
    char *sep = const_cast<char *>(last_sep(path));
    if (sep)
        *sep = 0;
    return path;
}

// Keeps the last separator, so "/a" becomes "/" and a name can be appended directly; a path
// without one becomes empty.
char *path_dir(char *path)
{
    if (!path)
        return path;
    char *sep = const_cast<char *>(last_sep(path));
    if (sep)
        sep[1] = 0;
    else
        path[0] = 0;
    return path;
}

// The result lies in one static buffer: the next call overwrites it, and threads calling this at
// once would share it.
const char *path_dir_cstr(const char *path)
{
    static char s_dir[PL_MAX_PATH];
    str_safecopy(s_dir, sizeof(s_dir), path ? path : "");
    return path_dir(s_dir);
}

char *path_strip_ext(char *path)
{
    if (!path)
        return path;
    // Searching only the last component leaves the dot in "a.d/file" alone. "x.tar.gz" loses just
    // ".gz", and ".rc" becomes empty.
    char *dot = strrchr(path_name(path), '.');
    if (dot)
        *dot = 0;
    return path;
}

char *path_del_sep_tail(char *path)
{
    if (!path)
        return path;
    size_t len = strlen(path);
    // Removes one '/' at most and does not look for a backslash, so paths are best converted
    // beforehand.
    if (len > 1 && path[len - 1] == '/')
        path[len - 1] = 0;
    return path;
}

int path_sep_count(const char *path)
{
    char work[PL_MAX_PATH];
    // A path too long for the work buffer gives 0, the same as one without separators.
    if (!path || str_safecopy(work, sizeof(work), path) != 0)
        return 0;
    int count = 0;
    for (const char *p = work; *p; p++)
        count += is_sep(*p);
    return count;
}

int path_has_sep_tail(const char *path)
{
    if (!path || !path[0])
        return 0;
    return is_sep(path[strlen(path) - 1]);
}

int path_has_sep_head(const char *path) { return path && is_sep(path[0]); }

// An empty path gives 1, a null one 0.
int path_has_no_sep(const char *path) { return path && !last_sep(path); }

int path_is_absolute(const char *path)
{
    PL_CHECK("pal", path != nullptr, "path", 0);
    if (is_sep(path[0]))
        return 1;
    // A drive letter and colon are enough, so "c:x" counts as absolute although no separator
    // follows.
    if (isalpha((unsigned char)path[0]) && path[1] == ':')
        return 1;
    return strstr(path, "://") != nullptr || strstr(path, ":\\\\") != nullptr;
}

int path_is_root(const char *path)
{
    static constexpr const char *k_roots[] = {"\\", "\\\\", "\\\\\\", "\\\\.\\", "\\\\?\\"};
    if (!path)
        return 0;
    for (const char *root : k_roots) {
        size_t i = 0;
        // A '/' in the path may stand for any backslash of the pattern, so "/" and "//?/" match.
        // Both texts must end together; "/a" and "c:/" are not roots.
        while (root[i] && (path[i] == root[i] || (path[i] == '/' && root[i] == '\\')))
            i++;
        if (!root[i] && !path[i])
            return 1;
    }
    return 0;
}

// Compares text after path_to_unix: "a\b" equals "a//b", but "a/./b" and "a/b" differ, as do "a"
// and "a/". Null or overlong paths are never equal, not even to themselves.
int path_equal(const char *a, const char *b)
{
    char wa[PL_MAX_PATH], wb[PL_MAX_PATH];
    if (!a || !b || str_safecopy(wa, sizeof(wa), a) != 0 || str_safecopy(wb, sizeof(wb), b) != 0)
        return 0;
    return strcmp(path_to_unix(wa), path_to_unix(wb)) == 0;
}

// The name is cut off before conversion, so "a/x" and "a//y" both reduce to "a/" and match. Two
// bare names have empty directories and match as well.
int path_dir_equal(const char *a, const char *b)
{
    char wa[PL_MAX_PATH], wb[PL_MAX_PATH];
    if (!a || !b || str_safecopy(wa, sizeof(wa), a) != 0 || str_safecopy(wb, sizeof(wb), b) != 0)
        return 0;
    return strcmp(path_to_unix(path_dir(wa)), path_to_unix(path_dir(wb))) == 0;
}

// Joins with a separator between the parts: "a" and "/b" give "a/b". An empty path also gets the
// separator, so "" and "b" give "/b". opath may be path itself, but file must not lie in opath,
// which is written before file is read; path_cat covers that case.
char *path_build2(char *opath, size_t size, const char *path, const char *file)
{
    PL_ASSERT("pal", opath != nullptr, "opath!=NULL");
    PL_ASSERT("pal", path != nullptr, "path!=NULL");
    PL_ASSERT("pal", file != nullptr, "file!=NULL");
    if (opath != path && str_safecopy(opath, size, path) != 0)
        return opath;
    if (!path_has_sep_tail(opath) && str_safecat(opath, size, "/") != 0)
        return opath;
    // Just one leading separator is dropped, so "a" and "//b" give "a//b".
    if (is_sep(file[0]))
        file++;
    str_safecat(opath, size, file);
    return opath;
}

char *path_build(char *opath, const char *path, const char *file)
{
    return path_build2(opath, PL_MAX_PATH, path, file);
}

char *path_cat(char *path, const char *name)
{
    // Built aside, so a name inside the path's own buffer stays intact.
    char work[PL_MAX_PATH];
    path_build2(work, sizeof(work), path, name);
    // No size is passed in, so path must be in a buffer that can take a result of up to
    // PL_MAX_PATH bytes.
    memcpy(path, work, strlen(work) + 1);
    return path;
}

char *path_add_sep_not_exist_tail(char *path)
{
    if (!path)
        return path;
    // The bounded length keeps the scan within PL_MAX_PATH bytes; if no terminator is found there,
    // the tail test is skipped and the size test below refuses the path.
    size_t len = strnlen(path, PL_MAX_PATH);
    if (len == 0) {
        strcpy(path, "/");
        return path;
    }
    if (len < PL_MAX_PATH && is_sep(path[len - 1]))
        return path;
    // Two bytes are needed past the text, one for '/' and one for the terminator.
    if (len + 2 > PL_MAX_PATH) {
        PL_ASSERT_LOG("pal", "len+2<=PL_MAX_PATH");
        return path;
    }
    path[len] = '/';
    path[len + 1] = 0;
    return path;
}

// Joins like path_build2, but a separator at the start of the unescaped name is kept. opath must
// hold PL_MAX_PATH bytes, and every early end of the name's work leaves it empty.
char *path_build_unescape_name(char *opath, const char *path, const char *escape_name)
{
    if (!opath)
        return opath;
    if (!path || !escape_name) {
        opath[0] = 0;
        return opath;
    }
    if (str_safecopy(opath, PL_MAX_PATH, path) != 0)
        return opath;
    if (!path_has_sep_tail(opath) && str_safecat(opath, PL_MAX_PATH, "/") != 0)
        return opath;
    char name[PL_MAX_PATH];
    size_t name_len = 0;
    str_unescape_cstr_buf(escape_name, name, sizeof(name), &name_len);
    // The length counts the NUL; an escaped name that gave nothing did not fit.
    bool failed = escape_name[0] && name_len <= 1;
    // From here the length is without the terminator, so "abc" goes from 4 to 3.
    name_len = name_len ? name_len - 1 : 0;
    size_t len = strlen(opath);
    if (failed || len + name_len + 1 > PL_MAX_PATH) {
        LOG2(LOG2_ERR, "pal", "path=[%s] escape_name=[%s] error: too long!!", path, escape_name);
        pl_dump_stack();
        opath[0] = 0;
        return opath;
    }
    memcpy(opath + len, name, name_len);
    opath[len + name_len] = 0;
    return opath;
}

// Resolves by text, without looking at links or at whether anything exists. "/a/./b/../c" gives
// "/a/c" and "x/y/.." gives "x/" when joined to no more than an empty-free base. out must hold
// PL_MAX_PATH bytes and must not be path or base, because it is emptied before they are read.
char *path_normalize(const char *path, const char *base, char *out)
{
    if (!out)
        return out;
    out[0] = 0;
    if (!path)
        return out;

    char work[PL_MAX_PATH];
    if (path_is_absolute(path)) {
        str_safecopy(work, sizeof(work), path);
    } else if (base) {
        path_build(work, base, path);
    } else {
        char cwd[PL_MAX_PATH];
        if (!os_getcwd(cwd, sizeof(cwd))) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "path=[%s] getcwd failed", path);
            return out;
        }
        path_build(work, cwd, path);
    }
    // A path that did not fit is already logged; it must not resolve to ".".
    if (!work[0])
        return out;
    // From here on '/' is the one separator the component loop has to know.
    path_to_unix(work);

    size_t o = 0;
    const char *p = work;
    if (isalpha((unsigned char)p[0]) && p[1] == ':') {
        out[o++] = *p++;
        out[o++] = *p++;
    }
    const size_t drive_len = o;
    bool rooted = false;
    if (*p == '/') {
        out[o++] = *p++;
        rooted = true;
    }

    // Start of each component written; a component takes at least one
    // character and a '/', so the stack cannot fill before the output does.
    constexpr size_t k_stack_max = PL_MAX_PATH - 1;
    static_assert(PL_MAX_PATH <= UINT16_MAX);
    uint16_t starts[k_stack_max];
    size_t depth = 0;
    // A run of ".." at the bottom of an unrooted path can outgrow the input
    // by a byte; every write is bounded.
    auto put = [&](const char *bytes, size_t n) {
        if (o + n >= PL_MAX_PATH)
            return false;
        memcpy(out + o, bytes, n);
        o += n;
        return true;
    };

    while (*p) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        size_t n = strcspn(p, "/");
        const char *comp = p;
        p += n;
        bool sep_follows = *p == '/';
        if (n == 1 && comp[0] == '.')
            continue;
        if (n == 2 && comp[0] == '.' && comp[1] == '.') {
            if (depth > 0) {
                // Going back to the start of the last component drops it with its '/': in
                // "/a/b/../c", "b/" began at offset 3, so "c" is written there. With nothing left
                // to drop, a rooted path ignores ".." and an unrooted one keeps it, so "a/../../b"
                // becomes "../b".
                o = starts[--depth];
            } else if (!rooted && !put("../", 3)) {
                LOG2(LOG2_ERR, "pal", "path=[%s] error: too long!!", path);
                out[0] = 0;
                return out;
            }
            continue;
        }
        if (depth == k_stack_max)
            break;
        // The offset is noted before the component is written, so that a later ".." can cut back
        // to it.
        starts[depth++] = (uint16_t)o;
        if (!put(comp, n) || (sep_follows && !put("/", 1))) {
            LOG2(LOG2_ERR, "pal", "path=[%s] error: too long!!", path);
            out[0] = 0;
            return out;
        }
    }
    // Nothing was written after the drive, if there was one, so "a/.." becomes "./" instead of an
    // empty text, which stands for failure.
    if (o == drive_len) {
        out[o++] = '.';
        out[o++] = '/';
    }
    out[o] = 0;
    return out;
}

// realpath follows links and needs the path to exist; on failure it returns null. Refusing a null
// out matters because realpath would then allocate a result that the caller has to free.
char *path_real(const char *path, char *out)
{
    static_assert(PATH_MAX <= PL_MAX_PATH);
    if (!path || !out)
        return nullptr;
    return realpath(path, out);
}


char *path_guid_name(const char *, char *out)
{
    // out must hold PL_MAX_PATH bytes, the size passed on here.
    return guid_new_str(out, PL_MAX_PATH);
}
