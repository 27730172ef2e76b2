/*
 * Reads ini text into a dictionary, answers queries on it and writes it back, and offers this to
 * the configuration layer as a driver table. An entry sits in a numbered slot: a section under its
 * own name with a null value, a key as section, TAB, key. An index maps names to slots, so slots
 * and index must change together. Comments and blank lines stay with the entry that follows them,
 * or become the tail, and are written out again on a save. ini_set and the driver's setter refuse
 * names and values that would not read back unchanged.
 */
#include "libconf/ini/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file5.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Holds one logical line with its newline and terminator, so at most 1023 characters; the writable
// checks use the same limit, so that a line they accept can be loaded again.
constexpr size_t k_line_size = 1024;
constexpr size_t k_key_max = 1024;  // characters of a key the lookups use
constexpr char k_patterns[] = "*.ini|*.kxi|*.inf|*.cfg|*.dat";
constexpr char k_blanks[] = " \t\n\v\f\r";

int default_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stderr, fmt, ap);
    va_end(ap);
    return n;
}

// Both hooks are process-wide. Setting a null error callback puts default_error back, so g_error
// can be called without a test; g_decode may be null, and then *.dat files do not load.
ini_error_fn g_error = default_error;
ini_decode_fn g_decode = nullptr;

int find_slot(const dictionary *d, const char *key)
{
    // The index holds slot + 1, so slot 0 is stored as 1 and differs from the null of a missing
    // key, which gives 0 - 1 = -1.
    if (!d || !key) return -1;
    return int(reinterpret_cast<intptr_t>(dict_get(d->index, key, nullptr))) - 1;
}

// Files the slot's key under its name; 0 or -1.
int index_add(dictionary *d, int slot)
{
    return dict_set(d->index, d->key[slot], reinterpret_cast<void *>(intptr_t(slot) + 1));
}

// The section name of a stored key is followed by a TAB.
bool in_section(const char *key, const char *sec, size_t sec_len)
{
    // With sec "net", the key "net" TAB "mtu" matches, but "network" TAB "mtu" does not, as a 'w'
    // stands where the TAB must be. An empty sec matches keys that begin with the TAB.
    return strncmp(key, sec, sec_len) == 0 && key[sec_len] == '\t';
}

bool is_section_entry(const char *key) { return strchr(key, '\t') == nullptr; }

char *dup_or_none(const char *s) { return s ? os_strdup(s) : nullptr; }

bool has_crlf(const char *s) { return s && strpbrk(s, "\r\n") != nullptr; }

// A value written bare comes back changed when the parser would strip,
// cut or unquote it, or take its last backslash as a continuation.
bool needs_quotes(const char *v)
{
    size_t n = strlen(v);
    // Must come first: for an empty text v[0] is the terminator, which strchr would find in
    // k_blanks, and v[n - 1] would lie before the text.
    if (n == 0) return false;
    return strchr(k_blanks, v[0]) || strchr(k_blanks, v[n - 1]) || strpbrk(v, ";#") || v[0] == '"' ||
           v[0] == '\'' || v[n - 1] == '\\';
}

bool value_writable(const char *v)
{
    // The parser knows no escape for a quote, so a value that needs quotes and holds both kinds
    // has no written form. The value a"b;c is still fine, since it goes out in single quotes.
    return !v || !needs_quotes(v) || !strchr(v, '"') || !strchr(v, '\'');
}

bool has_edge_blank(const char *s, size_t n) { return n && (strchr(k_blanks, s[0]) || strchr(k_blanks, s[n - 1])); }

// A section name that the writer's "[%s]" line gives back unchanged.
bool section_writable(const char *sec, size_t n)
{
    // The brackets and the newline add 3 characters, so a name may have up to 1020. A ']' is
    // refused because parse_line ends the name at the first one.
    return !memchr(sec, '\t', n) && !memchr(sec, ']', n) && !memchr(sec, '\r', n) && !memchr(sec, '\n', n) &&
           !has_edge_blank(sec, n) && n + 3 < k_line_size;
}

// A key name and value that the writer's "%s=%s" line gives back unchanged,
// within the parser's line size.
bool key_writable(const char *name, const char *val)
{
    size_t n = strlen(name);
    // A name starting with '#', ';' or '[' could be read as a comment or a section, and one with
    // '=' would be split too early. The '=', two possible quotes and the newline take 4
    // characters, which leaves 1019 for name and value together.
    return n && !strpbrk(name, "=\r\n") && !strchr("#;[", name[0]) && !has_edge_blank(name, n) &&
           !has_crlf(val) && value_writable(val) && n + 1 + (val ? strlen(val) : 0) + 3 < k_line_size;
}

// An entry (a section, or section TAB key) that reads back as it was set.
bool entry_writable(const char *key, const char *val)
{
    // Only the first TAB parts section from key. Without one the entry is a section, which must
    // not have a value.
    const char *tab = strchr(key, '\t');
    if (!tab) return !val && section_writable(key, strlen(key));
    return section_writable(key, size_t(tab - key)) && key_writable(tab + 1, val);
}

void write_value(kxfile *out, const char *name, const char *v, const char *eq)
{
    if (!v) v = "";
    // Bare when possible, else in double quotes, else in single quotes, so a;b is written as "a;b"
    // and a"b;c as 'a"b;c'. A value with both kinds of quote must have been refused before, by
    // value_writable.
    if (!needs_quotes(v))
        kxfile_printf(out, "%s%s%s\n", name, eq, v);
    else if (!strchr(v, '"'))
        kxfile_printf(out, "%s%s\"%s\"\n", name, eq, v);
    else
        kxfile_printf(out, "%s%s'%s'\n", name, eq, v);
}

// Goes through all slots, so the keys of a section are written together even when other entries
// lie between them. Adding len + 1 skips the section name and its TAB.
void write_keys(const dictionary *d, const char *sec, kxfile *out)
{
    size_t len = strlen(sec);
    for (int i = 0; i < d->size; i++) {
        if (!d->key[i] || !in_section(d->key[i], sec, len)) continue;
        if (d->comment[i]) kxfile_printf(out, "%s", d->comment[i]);
        write_value(out, d->key[i] + len + 1, d->val[i], "=");
    }
}

void write_section(const dictionary *d, int slot, int index, kxfile *out)
{
    // A stored comment brings its own newlines. Without one, a blank line sets the section apart
    // from the one before it, except for index 0, which has none before it.
    if (d->comment[slot])
        kxfile_printf(out, "%s", d->comment[slot]);
    else if (index != 0)
        kxfile_printf(out, "\n");
    kxfile_printf(out, "[%s]\n", d->key[slot]);
    write_keys(d, d->key[slot], out);
}

// Text of s between its first quote and the next one (or the end); none
// when s opens no non-empty quoted text.
bool quoted_value(const char *s, char *val)
{
    char q = s[0];
    // Empty quotes are turned down here and left to parse_line, which makes them an empty value. A
    // missing closing quote is accepted and takes the rest of the text.
    if ((q != '"' && q != '\'') || s[1] == q || s[1] == '\0') return false;
    const char *end = strchr(s + 1, q);
    size_t n = end ? size_t(end - s - 1) : strlen(s + 1);
    memcpy(val, s + 1, n);
    val[n] = '\0';
    return true;
}

enum class line_kind { blank, comment, section, value, error };

// Sorts one line and fills sec for a section, or key and val for a value. For other kinds the
// buffers stay as they were, which lets the caller keep the current section in sec from line to
// line. The buffers need k_line_size bytes each; raw is not changed, as the work is done on a
// stripped copy.
line_kind parse_line(const char *raw, char *sec, char *key, char *val)
{
    char s[k_line_size];
    str_safecopy2(s, sizeof s, raw);
    size_t len = ini_strip(s);
    if (len == 0) return line_kind::blank;
    if (s[0] == '#' || s[0] == ';') return line_kind::comment;
    if (s[0] == '[' && s[len - 1] == ']') {
        // The name ends at the first ']', so "[a]b]" gives section "a".
        size_t n = strcspn(s + 1, "]");
        memcpy(sec, s + 1, n);
        sec[n] = '\0';
        ini_strip(sec);
        return line_kind::section;
    }
    char *eq = strchr(s, '=');
    // A line without '=' or with nothing before it is an error; the strip above has already
    // removed leading blanks, so "  = 1" is one too.
    if (!eq || eq == s) return line_kind::error;
    memcpy(key, s, size_t(eq - s));
    key[eq - s] = '\0';
    ini_strip(key);
    const char *rest = eq + 1;
    rest += strspn(rest, " \t\n\v\f\r");
    // Quotes are tried before the comment cut, so "a;b" ; note gives a;b, while the bare a ;b is
    // cut at the ';' and stripped to a.
    if (quoted_value(rest, val)) return line_kind::value;
    size_t n = strcspn(rest, ";#");
    memcpy(val, rest, n);
    val[n] = '\0';
    ini_strip(val);
    // Only the two quote characters are left of an empty quoted value at this point.
    if (strcmp(val, "\"\"") == 0 || strcmp(val, "''") == 0) val[0] = '\0';
    return line_kind::value;
}

// True when nothing is left to read.
bool at_end(kxfile *in)
{
    // The end is only known after a read, so one character is taken and pushed back.
    int c = kxfile_getc(in);
    if (c == EOF) return true;
    kxfile_ungetc(c, in);
    return false;
}

ini_conf *conf_of(void *h) { return static_cast<ini_conf *>(h); }

}  // namespace

// ---- dictionary ----

dictionary *dict_new(int size)
{
    if (size < DICT_MIN_SIZE) size = DICT_MIN_SIZE;
    auto *d = static_cast<dictionary *>(os_zalloc(sizeof(dictionary)));
    if (!d) return nullptr;
    // The size is set before the arrays exist; dictionary_del walks that many slots and therefore
    // tests each array for null when an allocation here has failed.
    d->size = size;
    d->val = static_cast<char **>(os_calloc(size_t(size), sizeof(char *)));
    d->key = static_cast<char **>(os_calloc(size_t(size), sizeof(char *)));
    d->comment = static_cast<char **>(os_calloc(size_t(size), sizeof(char *)));
    d->index = dict_init(0);
    if (!d->val || !d->key || !d->comment || !d->index) {
        dictionary_del(d);
        return nullptr;
    }
    return d;
}

void dictionary_del(dictionary *d)
{
    if (!d) return;
    for (int i = 0; i < d->size; i++) {
        if (d->key) os_free(d->key[i]);
        if (d->val) os_free(d->val[i]);
        if (d->comment) os_free(d->comment[i]);
    }
    os_free(d->val);
    os_free(d->key);
    os_free(d->comment);
    os_free(d->tail);
    if (d->index) dict_exit(d->index);
    os_free(d);
}

uint32_t dict_hash(const char *key)
{
    if (!key) return 0;
    uint32_t h = 0;
    for (const char *p = key; *p; p++) {
        // Each byte is widened as signed, so 0xE9 adds 0xFFFFFFE9 also on platforms where plain
        // char is unsigned, and the hash is the same there.
        h += uint32_t(int(static_cast<signed char>(*p)));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

const char *dictionary_get(const dictionary *d, const char *key, const char *def)
{
    int i = find_slot(d, key);
    // def stands only for a missing name. A section entry is found and gives its null value, even
    // when def is not null.
    return i < 0 ? def : d->val[i];
}

const char *dictionary_get_comment(const dictionary *d, const char *key)
{
    int i = find_slot(d, key);
    return i < 0 ? nullptr : d->comment[i];
}

namespace {

// Returns a zeroed array of twice the size that begins with the old elements. The old array is
// left to the caller, who can still fall back on it.
template <typename T>
T *grown(T *old, int size)
{
    auto *p = static_cast<T *>(os_calloc(size_t(size) * 2, sizeof(T)));
    if (p) memcpy(p, old, size_t(size) * sizeof(T));
    return p;
}

// Doubles the three arrays together or not at all: they are swapped in only when all allocations
// worked. Entries keep their slot numbers, so the index stays valid without a rebuild.
int dict_grow(dictionary *d)
{
    char **val = grown(d->val, d->size);
    char **key = grown(d->key, d->size);
    char **comment = grown(d->comment, d->size);
    if (!val || !key || !comment) {
        os_free(val);
        os_free(key);
        os_free(comment);
        return -1;
    }
    os_free(d->val);
    os_free(d->key);
    os_free(d->comment);
    d->val = val;
    d->key = key;
    d->comment = comment;
    d->size *= 2;
    return 0;
}

}  // namespace

// Sets the value of an existing entry or adds a new one. For an existing name only the value
// changes: the comment stored first stays and the one passed in is ignored. The texts are copied,
// and on failure the entries are as before.
int dict_set_entry(dictionary *d, const char *key, const char *val, const char *comment)
{
    if (!d || !key) return -1;
    int i = find_slot(d, key);
    if (i >= 0) {
        // Copied before the old value is freed, so val may be the stored text itself.
        char *copy = dup_or_none(val);
        if (val && !copy) return -1;
        os_free(d->val[i]);
        d->val[i] = copy;
        return 0;
    }
    if (d->n == d->size && dict_grow(d) < 0) return -1;
    // The search starts at n to put new entries behind the old ones. With slots 0 to 4 filled and
    // 2 removed, n is 4, slot 4 is taken and the entry goes to 5; at the end of the arrays it
    // wraps round to an earlier hole. It ends because the growth above leaves at least one free
    // slot.
    int slot = d->n;
    while (d->key[slot]) slot = (slot + 1) % d->size;
    char *k = os_strdup(key);
    char *v = dup_or_none(val);
    char *c = dup_or_none(comment);
    if (!k || (val && !v) || (comment && !c)) {
        os_free(k);
        os_free(v);
        os_free(c);
        return -1;
    }
    // index_add files the slot under d->key[slot], so the name must be in place first and is taken
    // out again on failure.
    d->key[slot] = k;
    if (index_add(d, slot) < 0) {
        dict_del(d->index, k);
        d->key[slot] = nullptr;
        os_free(k);
        os_free(v);
        os_free(c);
        return -1;
    }
    d->val[slot] = v;
    d->comment[slot] = c;
    d->n++;
    return 0;
}

int dictionary_set(dictionary *d, const char *key, const char *val) { return dict_set_entry(d, key, val, nullptr); }

void dictionary_set_tail(dictionary *d, const char *text)
{
    if (!d) return;
    os_free(d->tail);
    d->tail = dup_or_none(text);
}

namespace {

// Leaves a hole and moves no other entry, so slot numbers in the index stay right and callers can
// free slots while walking them. The index entry goes first, because its removal needs the key
// text.
void free_slot(dictionary *d, int i)
{
    dict_del(d->index, d->key[i]);
    os_free(d->key[i]);
    os_free(d->val[i]);
    os_free(d->comment[i]);
    d->key[i] = d->val[i] = d->comment[i] = nullptr;
    d->n--;
}

}  // namespace

int dictionary_unset(dictionary *d, const char *key)
{
    int i = find_slot(d, key);
    if (i < 0) return -1;
    free_slot(d, i);
    return 0;
}

// Takes out the section entry and its keys; the keys also go when the section has no entry of its
// own. The result is -2 when nothing matched.
int dictionary_unset_section(dictionary *d, const char *sec)
{
    if (!d || !sec) return -2;
    size_t len = strlen(sec);
    int removed = 0;
    for (int i = 0; i < d->size; i++) {
        if (!d->key[i]) continue;
        if (strcmp(d->key[i], sec) == 0 || in_section(d->key[i], sec, len)) {
            free_slot(d, i);
            removed++;
        }
    }
    return removed ? 0 : -2;
}

// Renames the section entry and each of its keys in place, so slots, values, comments and order
// stay. The result is -1 when the new name is taken, 0 when at least one entry was renamed and -2
// when none was.
int dictionary_secrename(dictionary *d, const char *old_name, const char *new_name)
{
    if (!d || !old_name || !new_name) return -2;
    if (find_slot(d, new_name) >= 0) {
        LOG2(LOG2_ERR, "conf", "nsec=%s exist error\n", new_name);
        return -1;
    }
    size_t len = strlen(old_name);
    int renamed = 0;
    for (int i = 0; i < d->size; i++) {
        char *k = d->key[i];
        if (!k || (strcmp(k, old_name) != 0 && !in_section(k, old_name, len))) continue;
        char buf[4096];
        // k + len is what follows the old section name: renaming "lan" to "wan" turns "lan" TAB
        // "mtu" into "wan" TAB "mtu", and the section entry, with nothing after the name, into
        // "wan".
        str_sprintf_s2(buf, sizeof buf, "%s%s", new_name, k + len);
        char *nk = os_strdup(buf);
        if (!nk) continue;
        // A key of that name outside any section gives way to the renamed one.
        int other = find_slot(d, nk);
        if (other >= 0) free_slot(d, other);
        // The new name is filed before the old one is dropped from the index, so on failure it is
        // enough to put k back, whose index entry is still there.
        d->key[i] = nk;
        if (index_add(d, i) < 0) {
            dict_del(d->index, nk);
            d->key[i] = k;
            os_free(nk);
            continue;
        }
        dict_del(d->index, k);
        os_free(k);
        renamed++;
    }
    return renamed ? 0 : -2;
}

void dictionary_dump(const dictionary *d, kxfile *out)
{
    if (!d || !out) return;
    if (d->n == 0) {
        kxfile_printf(out, "empty dictionary\n");
        return;
    }
    for (int i = 0; i < d->size; i++)
        if (d->key[i]) kxfile_printf(out, "%20s\t[%s]\n", d->key[i], d->val[i] ? d->val[i] : "UNDEF");
}

// ---- loading ----

void ini_set_error_callback(ini_error_fn fn) { g_error = fn ? fn : default_error; }

void ini_set_decode_hook(ini_decode_fn fn) { g_decode = fn; }

ini_decode_fn ini_get_decode_hook(void) { return g_decode; }

// Reads line by line and gathers comments and blank lines in a buffer that the next entry takes
// over. sec keeps the current section between lines; before the first section it is empty, so such
// keys are stored as TAB, key. Lines with a syntax error are logged and passed over, while a line
// that is too long fails the whole load with null.
dictionary *ini_parse_all(kxfile *in)
{
    if (!in) return nullptr;
    dictionary *d = dict_new(DICT_MIN_SIZE);
    str_buf *comments = str_buf_new();
    if (!d || !comments) {
        dictionary_del(d);
        str_buf_free(comments);
        return nullptr;
    }
    kxfile_skip_bom(in);
    char line[k_line_size] = "";
    char sec[k_line_size] = "";
    char key[k_line_size], val[k_line_size], entry[2 * k_line_size + 2];
    size_t last = 0;
    int lineno = 0;
    bool skip_section = false;
    while (kxfile_gets(line + last, int(k_line_size - last), in)) {
        lineno++;
        size_t len = strlen(line);
        if (len <= 1) {
            str_buf_adds(comments, "\n");
            line[0] = '\0';
            last = 0;
            continue;
        }
        // No newline although more input follows means the buffer is full. Lines joined by a
        // backslash share one buffer, so the limit holds for their sum.
        if (line[len - 1] != '\n' && !at_end(in)) {
            LOG2(LOG2_ERR, "conf", "input line too long in (%d): \n", lineno);
            dictionary_del(d);
            str_buf_free(comments);
            return nullptr;
        }
        while (len > 0 && strchr(k_blanks, line[len - 1])) line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\\') {
            LOG2(LOG2_DBG, "conf", "null_line_3\n");
            last = len - 1;
            continue;
        }
        int rc = 0;
        switch (parse_line(line, sec, key, val)) {
        case line_kind::blank:
            str_buf_adds(comments, "\n");
            break;
        case line_kind::comment:
            str_buf_adds(comments, line);
            str_buf_adds(comments, "\n");
            break;
        case line_kind::section:
            // A TAB is what parts a section from its key in an entry's name:
            // such a section, and its keys, are left out.
            skip_section = strchr(sec, '\t') != nullptr;
            if (skip_section) {
                LOG2(LOG2_DBG, "conf", "syntax error in (%d):\n-> %s\n", lineno, line);
                break;
            }
            // A section that appears twice keeps one entry, and the keys of both parts are
            // collected under it.
            rc = dict_set_entry(d, sec, nullptr, comments->len ? comments->data : nullptr);
            str_buf_clear(comments);
            break;
        case line_kind::value:
            if (skip_section) break;
            // entry has room for a full section, the TAB, a full key and the terminator, so
            // nothing is cut. For a key given twice in a section, the last value wins.
            snprintf(entry, sizeof entry, "%s\t%s", sec, key);
            rc = dict_set_entry(d, entry, val, comments->len ? comments->data : nullptr);
            str_buf_clear(comments);
            break;
        case line_kind::error:
            LOG2(LOG2_DBG, "conf", "syntax error in (%d):\n-> %s\n", lineno, line);
            break;
        }
        line[0] = '\0';
        last = 0;
        if (rc < 0) {
            LOG2(LOG2_ERR, "conf", "memory allocation failure\n");
            break;
        }
    }
    // What was gathered after the last entry belongs to none, so it is kept as the tail and
    // written at the end of the file.
    dictionary_set_tail(d, comments->len ? comments->data : nullptr);
    str_buf_free(comments);
    return d;
}

dictionary *ini_load_str(const char *text)
{
    if (!text) return nullptr;
    if (strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    kxfile *in = kxfile_memopen(text);
    if (!in) {
        g_error("ini: cannot open [str]\n");
        return nullptr;
    }
    dictionary *d = ini_parse_all(in);
    kxfile_close(in);
    return d;
}

dictionary *ini_load_file(const char *path)
{
    if (!path) return nullptr;
    // A *.dat file is decoded in memory before parsing, and without a decode hook the result is
    // null.
    if (pl_glob_match_list_nocase(path, "*.dat")) {
        size_t size = 0;
        char *buf = os_file_load_bin(path, &size);
        dictionary *d = nullptr;
        if (buf && size > 1 && g_decode) {
            g_decode(buf, size);
            // The terminator takes the place of the last decoded byte, which is therefore not part
            // of the text; this is why size must be above 1.
            buf[size - 1] = '\0';
            d = ini_load_str(buf);
        }
        os_free(buf);
        return d;
    }
    kxfile *in = kxfile_open(path, "r");
    if (!in) {
        g_error("ini: cannot open %s\n", path);
        return nullptr;
    }
    dictionary *d = ini_parse_all(in);
    kxfile_close(in);
    return d;
}

void ini_free(dictionary *d) { dictionary_del(d); }

// ---- queries ----

int ini_get_nsec(const dictionary *d)
{
    if (!d) return -1;
    int n = 0;
    for (int i = 0; i < d->size; i++)
        if (d->key[i] && is_section_entry(d->key[i])) n++;
    return n;
}

// Counts in slot order, from 0. n goes down only on section entries, because the tests before it
// fail for other slots. The name returned belongs to the dictionary.
const char *ini_get_secname(const dictionary *d, int n)
{
    if (!d || n < 0) return nullptr;
    for (int i = 0; i < d->size; i++)
        if (d->key[i] && is_section_entry(d->key[i]) && n-- == 0) return d->key[i];
    return nullptr;
}

int ini_get_sec_nkeys(const dictionary *d, const char *sec)
{
    if (find_slot(d, sec) < 0) return 0;
    size_t len = strlen(sec);
    int n = 0;
    for (int i = 0; i < d->size; i++)
        if (d->key[i] && in_section(d->key[i], sec, len)) n++;
    return n;
}

// keys needs room for as many pointers as ini_get_sec_nkeys returns for the section. They point
// into the stored names behind the TAB, so they end with their entries, and a rename of the
// section ends them as well.
const char **ini_get_sec_keys(const dictionary *d, const char *sec, const char **keys)
{
    if (!keys || find_slot(d, sec) < 0) return nullptr;
    size_t len = strlen(sec);
    int n = 0;
    for (int i = 0; i < d->size; i++)
        if (d->key[i] && in_section(d->key[i], sec, len)) keys[n++] = d->key[i] + len + 1;
    return keys;
}

const char *ini_get_str(const dictionary *d, const char *key, const char *def)
{
    if (!d || !key) return def;
    // Names are cut to k_key_max characters here and in the same way in ini_find_entry, ini_set
    // and ini_unset, so these agree on which entry a long name means.
    char k[k_key_max + 1];
    str_safecopy2(k, sizeof k, key);
    return dictionary_get(d, k, def);
}

long ini_get_long(const dictionary *d, const char *key, long def)
{
    const char *v = ini_get_str(d, key, nullptr);
    if (!v || !*v) return def;
    // Base 0 takes the base from the prefix: "0x10" gives 16 and "010" gives 8. Text without a
    // number gives 0, not def.
    return strtol(v, nullptr, 0);
}

int ini_get_int(const dictionary *d, const char *key, int def) { return int(ini_get_long(d, key, def)); }

double ini_get_double(const dictionary *d, const char *key, double def)
{
    const char *v = ini_get_str(d, key, nullptr);
    if (!v) return def;
    // Uses the C locale, so "1.5" is read with a point whatever locale the process has set.
    return strtod_l(v, nullptr, str_c_locale());
}

int ini_get_bool(const dictionary *d, const char *key, int def)
{
    const char *v = ini_get_str(d, key, nullptr);
    // The empty value must be caught here, since strchr also finds the terminator and would report
    // it as true. Below, only the first character counts: "yes", "True" and "1" give 1, "off"
    // gives neither and so def.
    if (!v || !*v) return def;
    if (strchr("yYtT1", v[0])) return 1;
    if (strchr("nNfF0", v[0])) return 0;
    return def;
}

int ini_find_entry(const dictionary *d, const char *key)
{
    if (!key) return 0;
    char k[k_key_max + 1];
    str_safecopy2(k, sizeof k, key);
    return find_slot(d, k) >= 0;
}

int ini_set(dictionary *d, const char *key, const char *val)
{
    // Checked on the full name before it is cut below; a null val is accepted only for a name
    // without a TAB, which is a section.
    if (!d || !key || !entry_writable(key, val)) return -1;
    char k[k_key_max + 1];
    str_safecopy2(k, sizeof k, key);
    return dictionary_set(d, k, val);
}

int ini_unset(dictionary *d, const char *key)
{
    if (!key) return -1;
    char k[k_key_max + 1];
    str_safecopy2(k, sizeof k, key);
    return dictionary_unset(d, k);
}

int ini_unset_section(dictionary *d, const char *sec) { return dictionary_unset_section(d, sec); }

int ini_rename_section(dictionary *d, const char *old_name, const char *new_name)
{
    if (!old_name || !new_name) return -2;
    char o[k_key_max + 1], n[k_key_max + 1];
    str_safecopy2(o, sizeof o, old_name);
    str_safecopy2(n, sizeof n, new_name);
    return dictionary_secrename(d, o, n);
}

// ---- writing ----

void ini_dump(const dictionary *d, kxfile *out)
{
    if (!d || !out) return;
    for (int i = 0; i < d->size; i++) {
        if (!d->key[i]) continue;
        if (d->val[i])
            kxfile_printf(out, "[%s]=[%s]\n", d->key[i], d->val[i]);
        else
            kxfile_printf(out, "[%s]=UNDEF\n", d->key[i]);
    }
}

void ini_dump_section(const dictionary *d, const char *sec, int index, kxfile *out)
{
    int slot = find_slot(d, sec);
    if (slot < 0 || !out) return;
    write_section(d, slot, index, out);
}

// Writes the dictionary as ini text that ini_parse_all can read back. Sections come out in slot
// order, each followed by its keys, wherever those lie in the arrays.
void ini_dump_file(const dictionary *d, kxfile *out)
{
    if (!d || !out) return;
    // Without any section the keys are written as a flat list, with blanks around the '='; the
    // parser strips them again.
    if (ini_get_nsec(d) == 0) {
        for (int i = 0; i < d->size; i++) {
            if (!d->key[i]) continue;
            if (d->comment[i]) kxfile_printf(out, "%s", d->comment[i]);
            const char *tab = strchr(d->key[i], '\t');
            write_value(out, tab ? tab + 1 : d->key[i], d->val[i], " = ");
        }
        if (d->tail) kxfile_printf(out, "%s", d->tail);
        return;
    }
    // Keys before the first section come first, so they read back there.
    write_keys(d, "", out);
    int index = 0;
    for (int i = 0; i < d->size; i++)
        if (d->key[i] && *d->key[i] && is_section_entry(d->key[i])) write_section(d, i, index++, out);
    // Without a tail a blank line ends the file. The next load reads it as the tail "\n", so
    // repeated saves do not add more lines.
    kxfile_printf(out, "%s", d->tail ? d->tail : "\n");
}

// ---- small text tools ----

size_t ini_strip(char *s)
{
    if (!s) return 0;
    char *start = s + strspn(s, k_blanks);
    size_t len = strlen(start);
    while (len > 0 && strchr(k_blanks, start[len - 1])) len--;
    // Source and target overlap when leading blanks are removed, which memmove allows and memcpy
    // does not.
    memmove(s, start, len);
    s[len] = '\0';
    return len;
}

char *ini_strlcpy(const char *src, char *dst, size_t size)
{
    if (!src || !dst || size == 0) return nullptr;
    // At most size - 1 characters are taken: "abcdef" with size 4 gives "abc". strnlen also keeps
    // the read within that length when src is longer.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

// ---- the driver ----

int ini_conf_match(const char *path) { return pl_glob_match_list_nocase(path, k_patterns) ? 0 : 1; }

// Opens the file once only to see whether it is there, or to make an empty one when create is set,
// and then has ini_load_file read it from the start. The handle owns the dictionary and a copy of
// the path, which ini_conf_save needs later.
void *ini_conf_load(const char *path, int create)
{
    if (!path) return nullptr;
    kxfile *probe = kxfile_open(path, "r");
    // "w+" would empty an existing file, so it is tried only after opening for reading has failed.
    if (!probe && create) probe = kxfile_open(path, "w+");
    if (!probe) return nullptr;
    kxfile_close(probe);
    dictionary *d = ini_load_file(path);
    if (!d) return nullptr;
    auto *h = static_cast<ini_conf *>(os_zalloc(sizeof(ini_conf)));
    char *copy = os_strdup(path);
    if (!h || !copy) {
        os_free(h);
        os_free(copy);
        ini_free(d);
        return nullptr;
    }
    h->path = copy;
    h->dict = d;
    return h;
}

void *ini_conf_load_str(const char *text, int)
{
    dictionary *d = ini_load_str(text);
    if (!d) return nullptr;
    auto *h = static_cast<ini_conf *>(os_zalloc(sizeof(ini_conf)));
    if (!h) {
        ini_free(d);
        return nullptr;
    }
    // path stays null for a text, and ini_conf_save then returns -1.
    h->dict = d;
    return h;
}

void ini_conf_free(void *h)
{
    if (!h) return;
    os_free(conf_of(h)->path);
    ini_free(conf_of(h)->dict);
    os_free(h);
}

const char *ini_conf_get_str(void *h, const char *sec, const char *key, const char *def)
{
    if (!h || !sec || !key) return def;
    char k[8192];
    str_sprintf_s2(k, sizeof k, "%s\t%s", sec, key);
    return ini_get_str(conf_of(h)->dict, k, def);
}

int ini_conf_set_str(void *h, const char *sec, const char *key, const char *val)
{
    // A null value is refused, as it is the mark of a section entry.
    if (!h || !sec || !key || !val) return -1;
    dictionary *d = conf_of(h)->dict;
    // Tested before the section is added, so that a refused key does not leave a new, empty
    // section behind.
    if (!section_writable(sec, strlen(sec)) || !key_writable(key, val)) return -1;
    // Keys of the empty section stand before the first section; it has no entry.
    if (*sec && find_slot(d, sec) < 0 && dict_set_entry(d, sec, nullptr, nullptr) < 0) return -1;
    char k[8192];
    // The section entry had to come first: the key listing looks it up, and the writer finds a
    // named section's keys through it.
    str_sprintf_s2(k, sizeof k, "%s\t%s", sec, key);
    return ini_set(d, k, val);
}

str_vector *ini_conf_sections(void *h)
{
    if (!h) return nullptr;
    str_vector *v = str_vector_new(STR_VECTOR_OWN | STR_VECTOR_NO_EMPTY | STR_VECTOR_UNIQUE);
    if (!v) return nullptr;
    const dictionary *d = conf_of(h)->dict;
    for (int i = 0; i < d->size; i++) {
        if (d->key[i] && is_section_entry(d->key[i]) && str_vector_push_back(v, d->key[i]) < 0) {
            str_vector_free(v);
            return nullptr;
        }
    }
    return v;
}

str_vector *ini_conf_keys(void *h, const char *sec)
{
    if (!h || !sec) return nullptr;
    str_vector *v = str_vector_new(STR_VECTOR_OWN);
    if (!v) return nullptr;
    const dictionary *d = conf_of(h)->dict;
    // An unknown section gives an empty vector and not null, which lets conf_list_add start a list
    // in a section that does not exist yet.
    if (find_slot(d, sec) < 0) return v;
    size_t len = strlen(sec);
    for (int i = 0; i < d->size; i++) {
        if (d->key[i] && in_section(d->key[i], sec, len) && str_vector_push_back(v, d->key[i] + len + 1) < 0) {
            str_vector_free(v);
            return nullptr;
        }
    }
    return v;
}

int ini_conf_del_section(void *h, const char *sec) { return h ? ini_unset_section(conf_of(h)->dict, sec) : -1; }

int ini_conf_del_key(void *h, const char *sec, const char *key)
{
    if (!h || !sec || !key) return -1;
    char k[4096];
    str_sprintf_s2(k, sizeof k, "%s\t%s", sec, key);
    return ini_unset(conf_of(h)->dict, k);
}

int ini_conf_rename_section(void *h, const char *old_name, const char *new_name)
{
    return h ? ini_rename_section(conf_of(h)->dict, old_name, new_name) : -1;
}

int ini_conf_rename_key(void *, const char *, const char *, const char *)
{
    LOG2(LOG2_WARN, "conf", "noimpl\n");
    return 0;
}

int ini_conf_dump(void *h)
{
    if (!h) return 0;
    // kx_stdout is shared and only flushed; a stream opened here for the purpose is closed again
    // below.
    kxfile *out = kx_stdout ? kx_stdout : kxfile_fdopen2(STDOUT_FILENO, KXDRV_FD, 0, "w");
    if (!out) return 0;
    ini_dump_file(conf_of(h)->dict, out);
    kxfile_flush(out);
    if (out != kx_stdout) kxfile_close(out);
    return 0;
}

namespace {

// The mode a new file gets: the old file's, else 0666 less the umask.
mode_t target_mode(const char *path)
{
    pl_stat_info st;
    if (os_stat(path, &st) == 0) return mode_t(st.mode & 07777);
    // The umask can only be read by setting it, so it is put back at once. A umask of 022 gives
    // 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// Writes a temporary file beside the target and renames it over the target when it is complete, so
// a reader sees either the old or the new content. The result is 0, or -1 with errno set by the
// failed step once writing has begun.
int ini_conf_save(void *h)
{
    ini_conf *c = conf_of(h);
    if (!c || !c->path) return -1;
    // Through a symbolic link the file it names is replaced, not the link.
    char real[PL_MAX_PATH];
    const char *path = os_realpath_buf(c->path, real) && *real ? real : c->path;
    char tmp[PL_MAX_PATH];
    // A result as large as the buffer means the name was cut, and a cut name must not be used.
    // Being in the target's directory keeps the rename within one file system.
    if (str_sprintf_s(tmp, sizeof tmp, "%s.XXXXXX", path) >= int(sizeof tmp)) return -1;
    // Replaces the X characters in tmp, so from here on tmp is the name of the file really made.
    kxfile *out = kxfile_mkstemp(tmp);
    if (!out) {
        LOG2(0x107, "conf", "fopen [%s] err: ", c->path);
        return -1;
    }
    // Every step is checked; a failure keeps the old file and drops the new one.
    int fd = kxfile_fileno(out);
    // The rename brings the new file's mode with it, so the old mode is set here. The three bytes
    // are the UTF-8 byte order mark, which the loader skips.
    bool ok = fchmod(fd, target_mode(path)) == 0 && kxfile_write("\xEF\xBB\xBF", 1, 3, out) == 3;
    if (ok) ini_dump_file(c->dict, out);
    // The data must be on disk before the rename; otherwise a crash could leave the name pointing
    // to an incomplete file.
    ok = ok && !kxfile_error(out) && kxfile_flush(out) == 0 && fsync(fd) == 0;
    // Kept now, because closing and unlinking may change errno; it is restored before the log line
    // and the return.
    int err = ok ? 0 : errno;
    // Closed in both cases, but a close error counts only when no earlier step has failed, so the
    // first error is the one reported.
    if (kxfile_close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && os_rename_force(tmp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) return 0;
    os_unlink(tmp);
    errno = err;
    LOG2(LOG2_ERR | LOG2_ERRNO, "conf", "save [%s] err: ", c->path);
    return -1;
}

// Filled by position, so the order must follow the members of conf_ops. The leading 0 is the type
// id by which conf_load_str selects this driver.
const conf_ops ini_conf_ops = {
    0,
    ini_conf_match,
    ini_conf_load,
    ini_conf_load_str,
    ini_conf_free,
    ini_conf_get_str,
    ini_conf_set_str,
    ini_conf_sections,
    ini_conf_keys,
    ini_conf_del_section,
    ini_conf_del_key,
    ini_conf_rename_section,
    ini_conf_rename_key,
    ini_conf_dump,
    ini_conf_save,
};
