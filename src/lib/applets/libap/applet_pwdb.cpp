/*
 * Reads the user and group files directly, line by line, and turns a matching line into a struct
 * passwd or struct group. A lookup opens the file afresh, next_line splits the line in place, and
 * convert builds the record. Each database keeps one record, which the next successful conversion
 * in it frees, so results must be used or copied before then. passwd_next walks the user file
 * through a stream of its own but shares that record with the lookups. The state sits in the pool,
 * and a hook closes its streams when the pool goes.
 */
#include "applets/libap/applet_pwdb.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_num.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/env/log2_entry.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr int k_users = 0;
constexpr int k_groups = 1;
constexpr int k_group_room = 8;

struct pwdb_desc {
    const char *path;
    const char *kinds;  // S text, not empty; s text; I decimal number; m members
    int fields;
};

// Indexed by k_users and k_groups. The position in kinds is the field number, so the id is field 2
// in both files.
constexpr pwdb_desc k_db[2] = {
    {"/etc/passwd", "SsIIsss", 7},
    {"/etc/group", "SsIm", 4},
};

struct pwdb_state {
    kxfile *stream[2];  // passwd_next and friends, in file order
    void *record[2];    // the record returned last, its texts behind it
};

pwdb_state *g_state;
const char *g_path[2];

const char *db_path(int db) { return g_path[db] ? g_path[db] : k_db[db].path; }

// Runs as the pool hook. The streams have to be closed here, as freeing the state alone would
// leave them open.
void pwdb_free(void)
{
    if (!g_state)
        return;
    for (int db = 0; db < 2; db++) {
        if (g_state->stream[db])
            kxfile_close(g_state->stream[db]);
        ap_free(g_state->record[db]);
    }
    ap_free(g_state);
    g_state = nullptr;
}

pwdb_state *state(void)
{
    if (!g_state) {
        g_state = static_cast<pwdb_state *>(xzalloc(sizeof(pwdb_state)));
        libap_pool_on_free(pwdb_free);
    }
    return g_state;
}

// A read stream on the database file, closed on exec; none when it cannot
// be opened.
kxfile *open_db(int db)
{
    int fd = open(db_path(db), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    kxfile *f = kxfile_fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits text at sep in place into NUL-ended fields one after another, the
// blanks around each removed; the number of fields and, in *end, the
// position after the last.
int split_fields(char *text, char sep, char **end)
{
    // out never passes in, as a field can only shrink, so one buffer serves both. " a : b " split
    // at ':' becomes "a" and "b", each with its NUL, and gives 2; an empty text gives one empty
    // field.
    char *out = text;
    const char *in = text;
    int n = 0;
    for (;;) {
        while (is_blank(*in))
            in++;
        const char *stop = strchr(in, sep);
        size_t len = stop ? size_t(stop - in) : strlen(in);
        while (len && is_blank(in[len - 1]))
            len--;
        memmove(out, in, len);
        out += len;
        *out++ = '\0';
        n++;
        if (!stop)
            break;
        in = stop + 1;
    }
    *end = out;
    return n;
}

const char *field_at(const char *fields, int index)
{
    // index must be below the number of fields, since nothing marks the end of the list.
    while (index-- > 0)
        fields += strlen(fields) + 1;
    return fields;
}

// A split line of the database (the text, its fields, their end).
struct db_line {
    char *text;
    char *end;
};

// The next line with the database's number of fields; empty lines and
// comments are skipped, others reported. False at the end.
bool next_line(kxfile *f, int db, db_line *line)
{
    for (;;) {
        char *text = read_line(f);
        if (!text)
            return false;
        if (text[0] == '\0' || text[0] == '#') {
            ap_free(text);
            continue;
        }
        char *end;
        if (split_fields(text, ':', &end) != k_db[db].fields) {
            ap_error_msg("%s: bad record", db_path(db));
            ap_free(text);
            continue;
        }
        *line = {text, end};
        return true;
    }
}

// errno is the only sign of success, because all ones is also a possible value; "12x" and "12,"
// both fail.
bool decimal(const char *text, unsigned *value)
{
    *value = text_to_uint(text, nullptr, 10);
    return errno == 0;
}

// The record of a split line in the database's record buffer, replacing the
// one returned before; none when a field does not convert.
void *convert(int db, const db_line &line)
{
    const char *kinds = k_db[db].kinds;
    const char *fields[7];
    unsigned numbers[7] = {};
    size_t members = 0;
    const char *f = line.text;
    for (int i = 0; kinds[i]; i++, f += strlen(f) + 1) {
        fields[i] = f;
        if (kinds[i] == 'S' && !*f)
            return nullptr;
        if (kinds[i] == 'I' && !decimal(f, &numbers[i]))
            return nullptr;
        if (kinds[i] == 'm')
            for (const char *c = f; (c = strchr(c, ',')); c++)
                members++;
    }
    // There is at most one name more than there are commas, and a null ends them, so members + 2
    // pointers are enough; "root,adm" has one comma and gets room for four, using three.
    size_t head = db == k_users ? sizeof(struct passwd) : sizeof(struct group) + (members + 3) * sizeof(char *);
    size_t texts = size_t(line.end - line.text);
    // Structure, member vector and texts share one block, so a single ap_free releases the record.
    char *buf = static_cast<char *>(xmalloc(head + texts));
    char *copy = buf + head;
    memcpy(copy, line.text, texts);
    auto text_of = [&](int i) { return copy + (fields[i] - line.text); };
    if (db == k_users) {
        auto *pw = reinterpret_cast<struct passwd *>(buf);
        pw->pw_name = text_of(0);
        pw->pw_passwd = text_of(1);
        pw->pw_uid = numbers[2];
        pw->pw_gid = numbers[3];
        pw->pw_gecos = text_of(4);
        pw->pw_dir = text_of(5);
        pw->pw_shell = text_of(6);
    } else {
        auto *gr = reinterpret_cast<struct group *>(buf);
        auto **vec = reinterpret_cast<char **>(buf + sizeof(struct group));
        gr->gr_name = text_of(0);
        gr->gr_passwd = text_of(1);
        gr->gr_gid = numbers[2];
        gr->gr_mem = vec;
        char *end;
        // The member list is the last field, so splitting it in place disturbs no other text.
        // Empty names, as in "a,,b" or an empty list, are left out of the vector.
        int n = split_fields(text_of(3), ',', &end);
        size_t k = 0;
        for (char *m = text_of(3); n-- > 0; m += strlen(m) + 1)
            if (*m)
                vec[k++] = m;
        vec[k] = nullptr;
    }
    pwdb_state *st = state();
    // The previous record is freed only once the new one is complete, so a key that points into it
    // stays readable during the search.
    ap_free(st->record[db]);
    st->record[db] = buf;
    return buf;
}

// The first line whose field equals key, as a record; none when there is
// none, when it does not convert or when the file cannot be opened.
void *lookup(int db, const char *key, int field)
{
    // A stream of its own leaves the position of passwd_next alone.
    kxfile *f = open_db(db);
    if (!f)
        return nullptr;
    db_line line{};
    bool found = false;
    while (!found && next_line(f, db, &line)) {
        found = strcmp(field_at(line.text, field), key) == 0;
        if (!found)
            ap_free(line.text);
    }
    kxfile_close(f);
    if (!found)
        return nullptr;
    void *record = convert(db, line);
    ap_free(line.text);
    return record;
}

void *lookup_id(int db, unsigned id)
{
    char key[16];
    snprintf(key, sizeof key, "%u", id);
    return lookup(db, key, 2);
}

void end_db(int db)
{
    if (g_state && g_state->stream[db]) {
        kxfile_close(g_state->stream[db]);
        g_state->stream[db] = nullptr;
    }
}

}  // namespace

void pwdb_set_paths(const char *passwd_path, const char *group_path)
{
    // An open stream would go on reading the old file. The path pointers are stored, not copied,
    // so the texts must outlive their use here.
    end_db(k_users);
    end_db(k_groups);
    g_path[k_users] = passwd_path;
    g_path[k_groups] = group_path;
}

struct passwd *passwd_by_name(const char *name) { return static_cast<struct passwd *>(lookup(k_users, name, 0)); }
struct passwd *passwd_by_uid(uid_t uid) { return static_cast<struct passwd *>(lookup_id(k_users, uid)); }
struct group *group_by_name(const char *name) { return static_cast<struct group *>(lookup(k_groups, name, 0)); }
struct group *group_by_gid(gid_t gid) { return static_cast<struct group *>(lookup_id(k_groups, gid)); }

struct passwd *xpasswd_by_name(const char *name)
{
    struct passwd *pw = passwd_by_name(name);
    if (!pw)
        ap_error_msg_and_die("unknown user %s", name);
    return pw;
}

struct group *xgroup_by_name(const char *name)
{
    struct group *gr = group_by_name(name);
    if (!gr)
        ap_error_msg_and_die("unknown group %s", name);
    return gr;
}

struct passwd *xpasswd_by_uid(uid_t uid)
{
    struct passwd *pw = passwd_by_uid(uid);
    if (!pw)
        ap_error_msg_and_die("unknown uid %u", unsigned(uid));
    return pw;
}

struct group *xgroup_by_gid(gid_t gid)
{
    struct group *gr = group_by_gid(gid);
    if (!gr)
        ap_error_msg_and_die("unknown gid %u", unsigned(gid));
    return gr;
}

char *uid_to_name(uid_t uid)
{
    struct passwd *pw = passwd_by_uid(uid);
    return pw ? pw->pw_name : nullptr;
}

char *gid_to_name(gid_t gid)
{
    struct group *gr = group_by_gid(gid);
    return gr ? gr->gr_name : nullptr;
}

char *xuid_to_name(uid_t uid) { return xpasswd_by_uid(uid)->pw_name; }
char *xgid_to_name(gid_t gid) { return xgroup_by_gid(gid)->gr_name; }

const char *uid_to_name_or_number(uid_t uid)
{
    const char *name = uid_to_name(uid);
    return name ? name : uint_to_text(uid);
}

const char *gid_to_name_or_number(gid_t gid)
{
    const char *name = gid_to_name(gid);
    return name ? name : uint_to_text(gid);
}

uid_t xname_to_uid(const char *name) { return xpasswd_by_name(name)->pw_uid; }
gid_t xname_to_gid(const char *name) { return xgroup_by_name(name)->gr_gid; }

// A number wins over a name: "1000" is taken as the id even if a user is called that, while "12ab"
// goes to lookup_fn.
unsigned number_or_lookup(const char *text, unsigned (*lookup_fn)(const char *))
{
    unsigned value;
    return decimal(text, &value) ? value : lookup_fn(text);
}

struct passwd *passwd_next(void)
{
    pwdb_state *st = state();
    // The stream opens on the first call and stays open at the end of the file, so starting over
    // takes passwd_rewind or passwd_end.
    if (!st->stream[k_users] && !(st->stream[k_users] = open_db(k_users)))
        return nullptr;
    db_line line{};
    while (next_line(st->stream[k_users], k_users, &line)) {
        void *record = convert(k_users, line);
        ap_free(line.text);
        if (record)
            return static_cast<struct passwd *>(record);
    }
    return nullptr;
}

void passwd_rewind(void)
{
    if (g_state && g_state->stream[k_users])
        kxfile_rewind(g_state->stream[k_users]);
}

void passwd_end(void) { end_db(k_users); }
void group_end(void) { end_db(k_groups); }

int passwd_by_name_r(const char *name, struct passwd *pwd, char *buf, size_t size, struct passwd **result)
{
    *result = nullptr;
    struct passwd *pw = passwd_by_name(name);
    // An unknown user is no error here: the return value is 0 and the result stays null.
    if (!pw)
        return 0;
    char *texts[] = {pw->pw_name, pw->pw_passwd, pw->pw_gecos, pw->pw_dir, pw->pw_shell};
    char **slots[] = {&pwd->pw_name, &pwd->pw_passwd, &pwd->pw_gecos, &pwd->pw_dir, &pwd->pw_shell};
    size_t used = 0;
    // The size is settled before anything is written. "root", "x", "root", "/root" and "/bin/sh"
    // need 5 + 2 + 5 + 6 + 8 = 26 bytes.
    for (char *t : texts)
        used += strlen(t) + 1;
    if (used > size)
        return ERANGE;
    used = 0;
    for (size_t i = 0; i < std::size(texts); i++) {
        size_t n = strlen(texts[i]) + 1;
        *slots[i] = static_cast<char *>(memcpy(buf + used, texts[i], n));
        used += n;
    }
    pwd->pw_uid = pw->pw_uid;
    pwd->pw_gid = pw->pw_gid;
    *result = pwd;
    return 0;
}

// The list begins with gid, even when the group file cannot be opened, so it is never empty. The
// caller frees it.
gid_t *group_list_of_user(const char *user, gid_t gid, int *count)
{
    int n = 0;
    gid_t *list = nullptr;
    auto add = [&](gid_t g) {
        // Grows by eight entries whenever the count reaches a multiple of eight, the first time at
        // zero.
        if (n % k_group_room == 0)
            list = static_cast<gid_t *>(xrealloc(list, (size_t(n) + k_group_room) * sizeof(gid_t)));
        list[n++] = g;
    };
    add(gid);
    if (kxfile *f = open_db(k_groups)) {
        db_line line{};
        while (next_line(f, k_groups, &line)) {
            unsigned g;
            // gid is already in the list, so its own line is skipped.
            if (decimal(field_at(line.text, 2), &g) && g != gid) {
                char *end;
                char *members = const_cast<char *>(field_at(line.text, 3));
                int m = split_fields(members, ',', &end);
                for (const char *p = members; m-- > 0; p += strlen(p) + 1) {
                    if (strcmp(p, user) == 0) {
                        add(g);
                        // One mention is enough; a name repeated in the line must not add the
                        // group twice.
                        break;
                    }
                }
            }
            ap_free(line.text);
        }
        kxfile_close(f);
    }
    *count = n;
    return list;
}

int init_user_groups(const char *user, gid_t gid)
{
    int n;
    gid_t *list = group_list_of_user(user, gid, &n);
    int rc = setgroups(size_t(n), list);
    int eno = errno;
    ap_free(list);
    errno = eno;
    return rc;
}

int user_group_list(const char *user, gid_t gid, gid_t *groups, int *count)
{
    int n;
    gid_t *list = group_list_of_user(user, gid, &n);
    // count carries the room in and the needed number out. It is set even when the answer is -1,
    // so the caller can enlarge the array and call again.
    int room = *count;
    *count = n;
    if (n > room) {
        ap_free(list);
        return -1;
    }
    memcpy(groups, list, size_t(n) * sizeof(gid_t));
    ap_free(list);
    return n;
}

void change_identity(const struct passwd *pw)
{
    // Groups and gid come before the uid, because a process that has given up root may no longer
    // change them. The errno is copied at once, as group_end may alter it.
    int rc = init_user_groups(pw->pw_name, pw->pw_gid);
    int eno = errno;
    group_end();
    if (rc != 0) {
        // Where setgroups does not exist, staying the same user is accepted and neither id is
        // touched.
        if (eno == ENOSYS && pw->pw_uid == getuid())
            return;
        LOG2(LOG2_ERR, "tag", "can't set groups");
        exit_fail_now();
    }
    xsetgid(pw->pw_gid);
    xsetuid(pw->pw_uid);
}

// Tries SHELL, then the user's entry, then "/bin/sh"; an empty text counts as absent. The result
// may point into the environment or the shared record, so it must not be freed.
const char *user_shell_path(void)
{
    const char *shell = getenv("SHELL");
    if (shell && *shell)
        return shell;
    struct passwd *pw = passwd_by_uid(getuid());
    if (pw && pw->pw_shell[0])
        return pw->pw_shell;
    return "/bin/sh";
}
