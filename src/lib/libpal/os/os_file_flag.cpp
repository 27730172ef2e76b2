/*
 * Translates open flags between the Windows-style, C-style, host, textual and library forms, and
 * keeps a table that maps small integer descriptors to os_file objects. os_vfd_init opens the
 * three standard objects and must succeed before other descriptors can be opened; os_vfd_exit
 * closes everything again. The standard objects are held in g_vfd beside the table, so closing or
 * replacing descriptors 0-2 never frees them before the exit. A callback, when set, learns which
 * object now stands behind descriptors 0-2.
 */
#include "libpal/os/os_file_flag.h"

#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "libpal/env/log2_entry.h"
#include "libpal/memory/memory.h"
#include "libpal/os/os_file2.h"

namespace {

// One pair of matching bits. os_native2oflag reads the native rows backwards, from "to" to "from".
struct flag_row {
    int from;
    int to;
};

// Library C-style bits and the host's flags; the access bits go separately.
constexpr flag_row k_native_rows[] = {
    {OS_O_CREAT, O_CREAT},         {OS_O_APPEND, O_APPEND},       {OS_O_TRUNC, O_TRUNC},
    {OS_O_DIRECT, O_DIRECT},       {OS_O_EXCL, O_EXCL},           {OS_O_NOFOLLOW, O_NOFOLLOW},
    {OS_O_NONBLOCK, O_NONBLOCK},   {OS_O_SYNC, O_SYNC},           {OS_O_DIRECTORY, O_DIRECTORY},
    {OS_O_CLOEXEC, O_CLOEXEC},     {OS_O_LARGEFILE, O_LARGEFILE},
};

// C-style bits that have a library open flag.
constexpr flag_row k_pf_rows[] = {
    {OS_O_CREAT, OS_FILE_CREATE}, {OS_O_APPEND, OS_FILE_APPEND}, {OS_O_TRUNC, OS_FILE_TRUNC},
    {OS_O_DIRECT, OS_FILE_DIRECT}, {OS_O_SYNC, OS_FILE_SYNC},
};

// Library flags of the C-style access values 0..3.
constexpr int k_pf_access[] = {OS_FILE_RDONLY, OS_FILE_WRONLY, OS_FILE_RDWR, 0};

// Library flags added by each create disposition 0..5.
constexpr int k_disposition_pf[] = {0, OS_FILE_CREATE, OS_FILE_CREATE | OS_FILE_TRUNC, 0, OS_FILE_CREATE,
                                    OS_FILE_TRUNC};

constexpr int k_access_any = -1;  // the word adds bits, keeps the access

struct sflag_row {
    const char *word;
    int access;  // k_access_any, or the access bits the word sets
    int bits;
};

constexpr sflag_row k_sflag_rows[] = {
    {"rw", OS_FILE_RDWR, 0},
    {"readonly", OS_FILE_RDONLY, 0},
    {"direct", k_access_any, OS_FILE_DIRECT},
    {"sync", k_access_any, OS_FILE_SYNC},
    {"vss", k_access_any, OS_FILE_VSS},
};

constexpr int k_pf_access_mask = OS_FILE_RDONLY | OS_FILE_WRONLY | OS_FILE_RDWR;

// The descriptor table and the standard objects with what they had at start.
struct vfd_state {
    slot_table table;
    // Kept apart from the table because a slot 0-2 may hold another object, or none, after a close
    // or a dup2.
    os_file *std[3];
    // The handles at start, which os_vfd_set_std_procs puts back.
    intptr_t std_handle[3];
    os_file_read_fn std_read;
    os_file_writ_fn std_writ[3];  // [1] stdout, [2] stderr
    os_vfd_std_rebind_fn rebind;
};

vfd_state g_vfd;

constexpr const char *k_std_paths[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
constexpr uint32_t k_std_flags[3] = {OS_FILE_RDONLY, OS_FILE_WRONLY, OS_FILE_WRONLY};

// Compares objects and not descriptors, so a standard object moved to descriptor 7 is still
// recognised and not closed there.
bool vfd_is_std(const os_file *f)
{
    return f && (f == g_vfd.std[0] || f == g_vfd.std[1] || f == g_vfd.std[2]);
}

void vfd_rebind(int fd, os_file *f)
{
    if (fd >= 0 && fd < 3 && g_vfd.rebind)
        g_vfd.rebind(fd, f);
}

// Before f leaves fd: a descriptor 0-2 gets its standard object back.
void vfd_leave(int fd, const os_file *f)
{
    // Nothing is called when the standard object itself leaves its own descriptor, as the
    // callback's view does not change.
    if (fd >= 0 && fd < 3 && f != g_vfd.std[fd])
        vfd_rebind(fd, g_vfd.std[fd]);
}

// A table that is not set up gives EBADF too, just like an unused descriptor.
os_file *vfd_lookup(int fd)
{
    os_file *f = os_vfd_get(fd);
    if (!f)
        errno = EBADF;
    return f;
}

}  // namespace

// Execute access counts as read. Read and write with disposition 2 give 0x4 | 0x8 | 0x20 = 0x2C; a
// disposition above 5 adds nothing, and no access bit leaves the access part 0.
int os_aflag2pf(uint32_t access, uint32_t disposition)
{
    int pf = 0;
    if (access & (OS_ACCESS_READ | OS_ACCESS_EXECUTE))
        pf = (access & OS_ACCESS_WRITE) ? OS_FILE_RDWR : OS_FILE_RDONLY;
    else if (access & OS_ACCESS_WRITE)
        pf = OS_FILE_WRONLY;
    if (disposition < std::size(k_disposition_pf))
        pf |= k_disposition_pf[disposition];
    return pf;
}

int os_oflag2pf(int oflag)
{
    // The access part is a number and not a set of bits, hence the table lookup. Flags without a
    // row in k_pf_rows, such as OS_O_EXCL, are dropped.
    int pf = k_pf_access[oflag & OS_O_ACCMODE] | OS_FILE_OFLAG;
    for (const flag_row &r : k_pf_rows)
        if (oflag & r.from)
            pf |= r.to;
    return pf;
}

int os_oflag2native(int oflag)
{
    int acc = oflag & OS_O_ACCMODE;
    int native = acc == OS_O_WRONLY ? O_WRONLY : acc == OS_O_RDWR ? O_RDWR : O_RDONLY;
    for (const flag_row &r : k_native_rows)
        if (oflag & r.from)
            native |= r.to;
    return native;
}

int os_native2oflag(int native)
{
    int acc = native & O_ACCMODE;
    int oflag = acc == O_WRONLY ? OS_O_WRONLY : acc == O_RDWR ? OS_O_RDWR : OS_O_RDONLY;
    // The host may define O_LARGEFILE as 0, which would match any input, so zero rows are skipped.
    // Comparing against the full mask matters for O_SYNC, which on Linux includes the O_DSYNC bit:
    // O_DSYNC alone must not read as O_SYNC.
    for (const flag_row &r : k_native_rows)
        if (r.to != 0 && (native & r.to) == r.to)
            oflag |= r.from;
    return oflag;
}

// Words are separated by comma, dot or minus and compared without case. "rw,direct" gives 0x4 |
// 0x40 = 0x44; in "rw,readonly" the later access word replaces the earlier one and leaves 0x1.
// Unknown words are logged and skipped.
int os_sflag2pf(const char *text)
{
    int pf = 0;
    if (!text)
        return 0;
    for (const char *p = text; *p;) {
        size_t n = strcspn(p, ",.-");
        // An empty word, as between two separators in a row, passes without a log line.
        bool known = n == 0;
        for (const sflag_row &r : k_sflag_rows) {
            // The lengths must agree first, otherwise "syncx" would match "sync" on its first four
            // letters.
            if (n == 0 || strlen(r.word) != n || strncasecmp(p, r.word, n) != 0)
                continue;
            if (r.access != k_access_any)
                pf = (pf & ~k_pf_access_mask) | r.access;
            pf |= r.bits;
            known = true;
            break;
        }
        if (!known)
            LOG2(LOG2_DBG, "pal", "flags=[%.*s] not support\n", static_cast<int>(n), p);
        p += n;
        if (*p)
            p++;
    }
    return pf;
}

int os_vfd_init(void)
{
    if (g_vfd.table.items)
        return 0;
    // The objects stay local until all three are open and the table is ready, so a failed start
    // leaves no pointers to closed objects in g_vfd.
    os_file *std[3] = {};
    for (int i = 0; i < 3; i++) {
        std[i] = os_file_open(k_std_paths[i], k_std_flags[i]);
        if (!std[i]) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "open %s error: ", k_std_paths[i]);
            for (int j = 0; j < i; j++)
                os_file_close(std[j]);
            return -1;
        }
    }
    g_vfd.table.lock = 1;
    if (slot_table_init(&g_vfd.table) != 0) {
        for (os_file *f : std)
            os_file_close(f);
        return -1;
    }
    // The objects must enter in this order: vfd_leave and os_vfd_std use the descriptor as index
    // into std.
    for (int i = 0; i < 3; i++) {
        g_vfd.std[i] = std[i];
        g_vfd.std_handle[i] = std[i]->handle;
        slot_table_add2(&g_vfd.table, std[i]);
    }
    // Operation tables are shared per kind and os_file_set_std_fd_proc can replace these
    // procedures, so the ones in place at start are remembered.
    g_vfd.std_read = std[0]->ops->read;
    g_vfd.std_writ[1] = std[1]->ops->writ;
    g_vfd.std_writ[2] = std[2]->ops->writ;
    return 0;
}

void os_vfd_exit(void)
{
    if (!g_vfd.table.items)
        return;
    for (uint32_t i = 0; i < g_vfd.table.used_max; i++) {
        void *p = nullptr;
        // Standard objects are only taken out of their slots here, wherever they sit; the loop
        // below closes each once, even one that is in no slot.
        if (slot_table_del(&g_vfd.table, static_cast<int>(i), &p) == 0 && p && !vfd_is_std(static_cast<os_file *>(p)))
            os_file_close(static_cast<os_file *>(p));
    }
    for (int i = 0; i < 3; i++) {
        os_file_close(g_vfd.std[i]);
        g_vfd.std[i] = nullptr;
    }
    slot_table_exit(&g_vfd.table);
    // Null items is the mark of "not set up" that the other calls test, and lets os_vfd_init run
    // again.
    g_vfd.table.items = nullptr;
}

os_file *os_vfd_get(int fd)
{
    if (fd < 0 || !g_vfd.table.items)
        return nullptr;
    return static_cast<os_file *>(slot_table_get(&g_vfd.table, fd));
}

os_file *os_vfd_std(int fd)
{
    return fd >= 0 && fd < 3 ? g_vfd.std[fd] : nullptr;
}

void os_vfd_set_std_rebind(os_vfd_std_rebind_fn fn)
{
    g_vfd.rebind = fn;
}

int os_vfd_open(const char *path, int oflag, int mode)
{
    // Tested before the open, so that no file is created or truncated when there is no table to
    // put it in.
    if (!g_vfd.table.items) {
        errno = EBADF;
        return -1;
    }
    os_file *f = os_file_open3(path, oflag, mode);
    if (!f)
        return -1;
    int fd = -1;
    if (slot_table_add(&g_vfd.table, f, &fd) != 0) {
        os_file_close(f);
        // Set after the close, which could change errno.
        errno = EMFILE;
        return -1;
    }
    // Once a descriptor 0-2 has been closed, a new file may land there, and the callback has to
    // hear of it.
    vfd_rebind(fd, f);
    return fd;
}

int os_vfd_close(int fd)
{
    os_file *f = vfd_lookup(fd);
    if (!f)
        return -1;
    // The callback gets the standard object back before f is closed, so it is not left with a
    // freed one.
    vfd_leave(fd, f);
    slot_table_del2(&g_vfd.table, fd);
    // A standard object only loses its slot; it stays open and reachable through os_vfd_std.
    if (vfd_is_std(f))
        return 0;
    return os_file_close(f) ? 0 : -1;
}

ssize_t os_vfd_read(int fd, void *buf, size_t len)
{
    os_file *f = vfd_lookup(fd);
    if (!f)
        return -1;
    ssize_t n = os_file_read(f, buf, len);
    return n < 0 ? -1 : n;
}

ssize_t os_vfd_write(int fd, const void *buf, size_t len)
{
    os_file *f = vfd_lookup(fd);
    if (!f)
        return -1;
    ssize_t n = os_file_write(f, buf, len);
    return n < 0 ? -1 : n;
}

ssize_t os_vfd_pread(int fd, void *buf, size_t len, int64_t offset)
{
    os_file *f = vfd_lookup(fd);
    if (!f)
        return -1;
    ssize_t n = os_file_pread(f, buf, len, offset);
    return n < 0 ? -1 : n;
}

ssize_t os_vfd_pwrite(int fd, const void *buf, size_t len, int64_t offset)
{
    os_file *f = vfd_lookup(fd);
    if (!f)
        return -1;
    ssize_t n = os_file_pwrit(f, buf, len, offset);
    return n < 0 ? -1 : n;
}

int64_t os_vfd_seek(int fd, int64_t offset, int whence)
{
    os_file *f = vfd_lookup(fd);
    if (!f)
        return -1;
    int64_t pos = os_file_seek(f, offset, whence);
    return pos < 0 ? -1 : pos;
}

// Moves the object instead of sharing it: f ends at newfd alone and oldfd becomes free, so each
// object keeps a single slot and is closed once. Both descriptors must be open. For 5 to 1, the
// callback gets f for 1, slot 1 takes f, slot 5 is emptied, and a standard output object that was
// in slot 1 stays open.
int os_vfd_dup2(int oldfd, int newfd)
{
    os_file *f = vfd_lookup(oldfd);
    os_file *old_at_new = vfd_lookup(newfd);
    if (!f || !old_at_new)
        return -1;
    if (oldfd == newfd)
        return newfd;
    vfd_leave(oldfd, f);
    vfd_rebind(newfd, f);
    slot_table_set(&g_vfd.table, newfd, f);
    slot_table_del2(&g_vfd.table, oldfd);
    // The replaced object is closed last, when neither the table nor the callback refers to it. A
    // failed close is only logged, because the move is already done.
    if (!vfd_is_std(old_at_new) && !os_file_close(old_at_new))
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "fd=%d close error: ", newfd);
    return newfd;
}

int os_vfd_set_std_procs(void)
{
    int ok = 1;
    for (int i = 0; i < 3; i++) {
        // Before os_vfd_init or after os_vfd_exit there is no object; the result becomes 0 but the
        // remaining ones are still tried.
        if (!g_vfd.std[i]) {
            ok = 0;
            continue;
        }
        // Input gets back only its read procedure and the two outputs only their write procedure;
        // the one not given is left as it is.
        os_file_read_fn rd = i == 0 ? g_vfd.std_read : nullptr;
        os_file_writ_fn wr = i == 0 ? nullptr : g_vfd.std_writ[i];
        if (!os_file_set_std_fd_proc(g_vfd.std[i], g_vfd.std_handle[i], rd, wr))
            ok = 0;
    }
    return ok;
}
