/*
 * Writes log lines to a text file that is cut back when it grows too large, or records to a pcap
 * file. log_file_open expands the name, places it under the set directory and chooses the kind by
 * the .pcap ending. Text lines come in through log_file_write, which reopens a vanished file,
 * retries a failed write once and shrinks the file at its limit. Pcap records come in through the
 * file hook instead, which holds the address of the log_file, so that must stay in place while the
 * file is open.
 */
#include "liblog/log_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "libbsv/bsv_channel.h"
#include "libbsv/bsv_log.h"
#include "liblog/log2_ctx.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/pl_check.h"
#include "libpal/env/tid_name.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/os_file3.h"
#include "libpal/string/str_array.h"
#include "libpal/string/str_expand.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/kxcrypt.h"

namespace {

constexpr int k_share = 32;
constexpr size_t k_prefix_size = 8192;

// Upper-case level names, crit (2) to verb (8).
constexpr const char *k_level_names[] = {"CRIT", "ERROR", "WARN", "NOTI", "INFO", "DEBUG", "VERB"};

// Levels start at 2, so WARN (4) is entry 2; a level outside 2 to 8 gives an empty name instead of
// an index past the table.
const char *level_name(int level)
{
    if (level < LOG2_CRIT || level > LOG2_VERB)
        return "";
    return k_level_names[level - LOG2_CRIT];
}

// The stream mode for the record's mode: reading is allowed so that the
// shrink can read the newest half back.
// Binary: the shrink reads back exactly the bytes that were written.
const char *open_mode(const log_file *lf) { return lf->mode[0] == 'a' ? "a+b" : "w+b"; }

bool ends_with(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// Prefix and text go out in one write; the size counts them.
int write_line(log_file *lf, const char *prefix, const char *text, size_t len)
{
    size_t plen = strlen(prefix);
    kxfile_write(prefix, 1, plen, lf->fp);
    if (len)
        kxfile_write(text, 1, len, lf->fp);
    kxfile_flush(lf->fp);
    // Asked once after the flush, so an error in either write counts; the size then stays
    // unchanged and log_file_write reopens the file.
    if (kxfile_error(lf->fp))
        return -1;
    lf->size += int64_t(plen + len);
    return 0;
}

// The size of the file behind the stream, from its end; 0 when unknown.
int64_t stream_size(kxfile *fp)
{
    // On success the stream is left at its end, where the next line belongs.
    if (kxfile_seek(fp, 0, SEEK_END) != 0)
        return 0;
    int64_t size = kxfile_tell(fp);
    return size > 0 ? size : 0;
}

// May leave fp null, so callers must test it. The stored key is applied again to the new stream.
void reopen(log_file *lf, const char *mode)
{
    if (lf->fp)
        kxfile_close(lf->fp);
    lf->fp = log_file_stream_open(lf, lf->name, mode);
    lf->size = lf->fp ? stream_size(lf->fp) : 0;
}

// Keeps the newest half of the maximum size, starting after the first
// newline in it. The file is truncated only once that half was read. The
// size is taken from the file first: another writer may have changed it.
int shrink(log_file *lf)
{
    int64_t size = lf->size = stream_size(lf->fp);
    if (size < lf->max_size)
        return 0;
    // With a limit of 4096 and a file of 4200 bytes, half is 2048 and reading starts at 2152. If
    // the first newline is at index 99, writing starts at 100 and 1948 bytes remain, so the file
    // begins with a whole line.
    int64_t half = lf->max_size / 2;
    std::unique_ptr<char, os_free_deleter> buf(static_cast<char *>(os_malloc((size_t)half)));
    if (!buf || kxfile_seek(lf->fp, size - half, SEEK_SET) != 0) {
        log_dbg_printf("log_file_write: shrink of %s failed\n", lf->name);
        return -1;
    }
    size_t got = kxfile_read(buf.get(), 1, (size_t)half, lf->fp);
    if (got != (size_t)half) {
        log_dbg_printf("log_file_write: read of %s failed\n", lf->name);
        kxfile_seek(lf->fp, 0, SEEK_END);
        return -1;
    }
    // Opening with w+b empties the file; from here on the buffer holds the kept lines until they
    // are written back.
    reopen(lf, "w+b");
    if (!lf->fp) {
        log_dbg_printf("fopen [%s] failed\n", lf->name);
        return -1;
    }
    const char *nl = static_cast<const char *>(memchr(buf.get(), '\n', got));
    size_t from = nl ? (size_t)(nl - buf.get()) + 1 : 1;
    kxfile_write(buf.get() + from, 1, got - from, lf->fp);
    kxfile_flush(lf->fp);
    lf->size = stream_size(lf->fp);
    return kxfile_error(lf->fp) ? -1 : 0;
}

void build_prefix(char *out, size_t size, int level, const char *tag)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char tname[256];
    os_thread_name_get(tname, sizeof tname);
    // Microseconds are the nanoseconds cut down: 451999 prints as .000451. The level is padded to
    // five characters so that the columns line up.
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%06d %-5s %d --- [%s] %s ", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (int)(ts.tv_nsec / 1000), level_name(level), os_getpid(),
             tname, tag ? tag : "");
}

// A pattern of only wildcards matches every name.
bool only_wildcards(const char *pattern) { return strspn(pattern, "?*") == strlen(pattern); }

}  // namespace

void log_file_init(log_file *lf)
{
    memset(lf, 0, sizeof *lf);
    lf->max_size = LOG_FILE_DEF_MAX_SIZE;
    lf->kind = LOG_FILE_KIND_TEXT;
    lf->mode[0] = 'w';
}

kxfile *log_file_stream_open(log_file *lf, const char *path, const char *mode)
{
    kxfile *fp = kxfile_open2(path, mode, k_share);
    if (fp && lf->key[0])
        kxfile_set_crypt(fp, "", lf->key);
    return fp;
}

int log_file_open(log_file *lf, const char *name)
{
    PL_ASSERT("log", name != nullptr, "name!=NULL");
    // The earlier file is closed before anything can fail, so after -1 no file is open and
    // log_file_write does nothing.
    log_file_close(lf);
    char expanded[PL_MAX_PATH];
    // The name is expanded twice: once to the real path and once to the pattern that
    // log_file_del_old matches against directory entries.
    if (!str_expand_vars_buf(name, expanded, sizeof expanded) ||
        !str_expand_vars_wild_buf(name, lf->pattern, sizeof lf->pattern)) {
        log_dbg_printf("log_file_open: expand [%s] failed\n", name);
        return -1;
    }
    char joined[PL_MAX_PATH];
    if (!path_is_absolute(expanded) && lf->dir[0])
        path_build2(joined, sizeof joined, lf->dir, expanded);
    else
        str_safecopy2(joined, sizeof joined, expanded);
    char path[PL_MAX_PATH];
    path_normalize(joined, nullptr, path);
    log_dbg_printf("log_file_path=[%s] buf=[%s]\n", path, expanded);

    if (ends_with(path, ".pcap")) {
        lf->kind = LOG_FILE_KIND_PCAP;
        int type = bsv_log_type_id();
        lf->pcap = lf->mode[0] == 'a' ? bsvf_pcap_append(path, type) : bsvf_pcap_create(path, type);
        if (!lf->pcap) {
            log_dbg_printf("bsvf_pcap_file %s err\n", path);
            return -1;
        }
        bsv_set_file_hook(log_file_pcap_write, lf);
        str_safecopy2(lf->name, sizeof lf->name, path);
        return 0;
    }
    lf->kind = LOG_FILE_KIND_TEXT;
    lf->fp = kxfile_open2(path, open_mode(lf), k_share);
    if (!lf->fp) {
        log_dbg_printf("fopen [%s] failed\n", path);
        return -1;
    }
    lf->size = stream_size(lf->fp);
    str_safecopy2(lf->name, sizeof lf->name, path);
    return 0;
}

// A relative directory is taken from the executable's directory, not the working directory.
// Failure to create it is only traced, and the path is stored all the same.
int log_file_set_dir(log_file *lf, const char *dir)
{
    char path[PL_MAX_PATH];
    if (path_is_absolute(dir)) {
        str_safecopy2(path, sizeof path, dir);
    } else {
        char exe_dir[PL_MAX_PATH];
        if (os_exe_get_dir(exe_dir, sizeof exe_dir) != 0)
            exe_dir[0] = '\0';
        path_build2(path, sizeof path, exe_dir, dir);
    }
    if (os_mkdirs(path) != 0)
        log_dbg_printf("os_mkdirs %s failed\n", path);
    str_safecopy2(lf->dir, sizeof lf->dir, path);
    return 0;
}

int log_file_set_max_size(log_file *lf, int size)
{
    lf->max_size = std::max(size, LOG_FILE_MIN_SIZE);
    return 0;
}

// Removes surplus files that match the pattern of the last open. Names are sorted as text, so the
// first are the oldest only if the name holds its time in sortable order. A count below 2, no
// directory or no pattern means nothing is removed.
int log_file_del_old(log_file *lf, int count)
{
    if (count < 2 || !lf->dir[0] || !lf->pattern[0])
        return 0;
    const char *base = path_name(lf->pattern);
    if (!*base || only_wildcards(base)) {
        log_dbg_printf("log_file_del_old: pattern [%s] matches every name\n", lf->pattern);
        return 0;
    }
    char dir[PL_MAX_PATH];
    // Searches where the open file really is, as its name may be absolute or hold a subdirectory
    // of its own.
    if (lf->name[0]) {
        str_safecopy2(dir, sizeof dir, lf->name);
        path_strip_name(dir);
    } else {
        str_safecopy2(dir, sizeof dir, lf->dir);
    }
    os_dir *d = os_opendir_all(dir);
    if (!d) {
        log_dbg_printf("log_file_del_old: opendir %s failed\n", dir);
        return 0;
    }
    str_array *names = str_array_new(16, STR_ARRAY_OWN);
    for (os_dirent *e; names && (e = os_readdir(d)) != nullptr;)
        if ((e->st.type & PL_TYPE_FILE) && !(e->st.type & PL_TYPE_LINK) && pl_glob_match(base, e->name, 0, 0))
            str_array_add(names, e->name);
    os_closedir(d);
    if (!names)
        return 0;
    str_array_sort(names);
    const char *opened = path_name(lf->name);
    // With 7 names and a count of 5, entries 0 and 1 go. Adding instead of subtracting keeps the
    // unsigned test right when there are fewer names than count. The open file is passed over, so
    // one more may remain.
    for (uint32_t i = 0; i + (uint32_t)count < names->count; i++) {
        if (lf->name[0] && strcmp(names->items[i], opened) == 0)
            continue;
        char path[PL_MAX_PATH];
        path_build2(path, sizeof path, dir, names->items[i]);
        if (pl_unlink(path) != 0)
            log_dbg_printf("log_file_del_old: remove %s failed\n", path);
    }
    str_array_free(names);
    return 0;
}

int log_file_set_key(log_file *lf, const char *key)
{
    // Stored first, because later reopens read it; without an open text stream the result is -1
    // but the key is kept.
    str_safecopy2(lf->key, sizeof lf->key, key ? key : "");
    if (!lf->fp)
        return -1;
    return kxfile_set_crypt(lf->fp, "", lf->key);
}

int log_file_set_mode(log_file *lf, const char *mode)
{
    if (!mode || (strcmp(mode, "a") != 0 && strcmp(mode, "w") != 0)) {
        log_dbg_printf("mode %s err\n", mode ? mode : "");
        return -1;
    }
    // Takes effect at the next log_file_open; a stream already open is not touched.
    lf->mode[0] = mode[0];
    lf->mode[1] = '\0';
    return 0;
}

int log_file_write(log_file *lf, int level, const char *tag, const char *text, size_t len)
{
    if (!lf->name[0] || lf->kind == LOG_FILE_KIND_PCAP)
        return 0;
    // The file may have been removed from outside; append mode creates it anew and keeps lines
    // already there, whatever mode was set.
    if (os_file_not_dir(lf->name) != 1 || !lf->fp) {
        reopen(lf, "a+b");
        if (!lf->fp) {
            log_dbg_printf("fopen [%s] failed\n", lf->name);
            return -1;
        }
    }
    char prefix[k_prefix_size];
    build_prefix(prefix, sizeof prefix, level, tag);
    if (write_line(lf, prefix, text, len) != 0) {
        log_dbg_printf("log_file_write: fwrite error\n");
        reopen(lf, "a+b");
        if (!lf->fp)
            return -1;
        if (write_line(lf, prefix, text, len) != 0) {
            // fp is cleared but the name stays, so the next call opens the file again.
            kxfile_close(lf->fp);
            lf->fp = nullptr;
            return -1;
        }
    }
    return lf->size < lf->max_size ? 0 : shrink(lf);
}

int log_file_pcap_write(int, const void *rec, int len, void *ctx)
{
    auto *lf = static_cast<log_file *>(ctx);
    if (!lf->pcap)
        return 0;
    int rc = bsvf_pcap_write(lf->pcap, rec, len);
    // Set with each record, so a changed limit reaches the pcap file at the next one.
    bsvf_pcap_set_fsize(lf->pcap, lf->max_size);
    bsvf_pcap_flush(lf->pcap);
    return rc;
}

int log_file_close(log_file *lf)
{
    if (lf->pcap) {
        // Another record may have taken the hook since, so it is removed only when it still
        // belongs to this one.
        if (bsv_file_hook_ctx() == lf)
            bsv_set_file_hook(nullptr, nullptr);
        bsvf_pcap_free(lf->pcap);
        lf->pcap = nullptr;
    }
    if (lf->fp) {
        if (kxfile_close(lf->fp) != 0)
            log_dbg_printf("log_file_close: close %s failed\n", lf->name);
        lf->fp = nullptr;
    }
    // Emptied last, as the trace above prints it; an empty name also turns log_file_write off.
    // Directory, pattern, key and mode are kept.
    lf->name[0] = '\0';
    return 0;
}

int log_file_exit(log_file *lf) { return log_file_close(lf); }

int log_file_fd(log_file *lf) { return lf->fp ? kxfile_fileno(lf->fp) : -1; }

const char *log_file_name(const log_file *lf) { return lf->name; }

int log_file_max_size(const log_file *lf) { return lf->max_size; }
