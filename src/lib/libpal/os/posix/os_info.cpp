#include "libpal/os/posix/os_info.h"

#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/memory/memory.h"
#include "libpal/os/os_file5.h"
#include "libpal/os/posix/os_adapter.h"
#include "libpal/os/posix/os_fs_type.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"
#include "libpal/string/str_tools.h"

static char s_info[256];
static char s_distro[64];
static char s_arch[16];
static char s_cpu[256];
static int s_cpu_count = -1;
static char s_mem[128];

// Host description.

int os_get_info(char *buf, size_t size)
{
    struct utsname u;
    if (uname(&u) != 0) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "uname error: ");
        return -1;
    }
    str_sprintf_s2(buf, size, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release, u.version, u.machine, "");
    return 0;
}

const char *os_info_str(void)
{
    if (s_info[0] == '\0' && os_get_info(s_info, sizeof s_info) == 0)
        str_trim(s_info);
    return s_info;
}

char *os_get_distro_from(const char *lsb, const char *redhat, char *out, size_t size)
{
    out[0] = '\0';
    char *text = os_file_load_str(lsb);
    if (text) {
        if (str_kv_get_line_unquote(text, "DISTRIB_DESCRIPTION", out, size) != 0)
            out[0] = '\0';
        os_free(text);
    }
    if (out[0] == '\0' && (text = os_file_load_str(redhat)) != nullptr) {
        str_safecopy2(out, size, str_trim(text));
        os_free(text);
    }
    if (out[0] == '\0')
        str_safecopy2(out, size, "unkown linux");
    return out;
}

const char *os_get_distro(void)
{
    if (s_distro[0] == '\0')
        os_get_distro_from("/etc/lsb-release", "/etc/redhat-release", s_distro, sizeof s_distro);
    return s_distro;
}

char *os_arch_from_machine(const char *machine, char *out, size_t size)
{
    str_safecopy2(out, size, pl_glob_match("i??6", machine, 0, 0) ? "x86" : machine);
    return out;
}

const char *os_get_arch(void)
{
    if (s_arch[0] != '\0')
        return s_arch;
    struct utsname u;
    if (uname(&u) != 0) {
        LOG2(LOG2_DBG | LOG2_ERRNO, "pal", "uname error: ");
        return "unkown";
    }
    return os_arch_from_machine(u.machine, s_arch, sizeof s_arch);
}

// Processor and memory.

int os_cpu_count(void)
{
    if (s_cpu_count < 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        if (n <= 0)
            n = sysconf(_SC_NPROCESSORS_CONF);
        s_cpu_count = n > 0 ? static_cast<int>(n) : 1;
    }
    return s_cpu_count;
}

// The first entry of cpuinfo names the model, and the kernel formats only
// as much of the file as is read: on a machine of many cores the whole file
// is long to make.
constexpr size_t k_cpuinfo_head = 4096;

char *os_cpu_name_from(const char *cpuinfo, unsigned cores, char *out, size_t size)
{
    char model[256] = "";
    int fd = open(cpuinfo, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[k_cpuinfo_head + 1];
        size_t n = 0;
        ssize_t r;
        while (n < k_cpuinfo_head && (r = read(fd, text + n, k_cpuinfo_head - n)) > 0)
            n += static_cast<size_t>(r);
        close(fd);
        text[n] = '\0';
        if (str_kv_get(text, "\n", ':', "model name", model, sizeof model) != 0)
            model[0] = '\0';
    }
    if (model[0] != '\0')
        str_sprintf_s2(out, size, "%s [%u Core]", model, cores);
    else
        str_sprintf_s2(out, size, "unkown cpu [%u Core]", cores);
    return out;
}

const char *os_cpu_name(void)
{
    if (s_cpu[0] == '\0')
        os_cpu_name_from("/proc/cpuinfo", static_cast<unsigned>(os_cpu_count()), s_cpu, sizeof s_cpu);
    return s_cpu;
}

const char *os_cpu_name_get(void) { return os_cpu_name(); }

uint64_t os_phys_mem_size(void)
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

const char *os_mem_usage_str(void)
{
    if (s_mem[0] == '\0') {
        char size[64];
        str_size_str(mem_phys_size, 0, size, sizeof size);
        str_sprintf_s2(s_mem, sizeof s_mem, "%s PS=%u", size, static_cast<unsigned>(mem_pagesize));
    }
    return s_mem;
}

int os_get_active_ip(char *buf, size_t size) { return os_adapter_get_active_ip(buf, size); }

double os_counter_percent(os_counter *c)
{
    if (c->current == 0)
        return 0.0;
    if (c->current < c->lowest)
        c->lowest = c->current;
    return static_cast<double>(c->current - c->lowest) / static_cast<double>(c->current) * 100.0;
}

// Mounts and volumes.

// The given table, else "/etc/mtab", else "/proc/mounts".
static FILE *mount_table_open(const char *tab)
{
    if (tab)
        return setmntent(tab, "r");
    FILE *fp = setmntent("/etc/mtab", "r");
    return fp ? fp : setmntent("/proc/mounts", "r");
}

int os_path_existing(const char *path, char *out)
{
    str_safecopy2(out, OS_MOUNT_PATH_SIZE, path ? path : "");
    path_to_unix(out);
    int absolute = out[0] == '/';
    for (;;) {
        size_t len = strlen(out);
        while (len > 1 && out[len - 1] == '/')
            out[--len] = '\0';
        if (len == 0) {
            // A relative path stands for the working directory.
            str_safecopy(out, OS_MOUNT_PATH_SIZE, absolute ? "/" : ".");
            return 0;
        }
        if (access(out, F_OK) == 0 || errno != ENOENT)
            return 0;
        char *slash = strrchr(out, '/');
        if (slash)
            slash[slash == out ? 1 : 0] = '\0';
        else
            out[0] = '\0';
    }
}

int os_mount_point_tab(const char *tab, const char *path, char *out)
{
    os_path_existing(path, out);
    struct stat st;
    if (stat(out, &st) != 0)
        return -1;
    FILE *fp = mount_table_open(tab);
    if (!fp)
        return -1;
    int rc = -1;
    struct mntent ent;
    char line[8192];
    while (rc != 0 && getmntent_r(fp, &ent, line, sizeof line)) {
        struct stat mst;
        if (stat(ent.mnt_dir, &mst) == 0 && mst.st_dev == st.st_dev && str_safecopy(out, OS_MOUNT_PATH_SIZE, ent.mnt_dir) == 0)
            rc = 0;
    }
    endmntent(fp);
    return rc;
}

int os_mount_point(const char *path, char *out) { return os_mount_point_tab(nullptr, path, out); }

int os_dev_get_mount_tab(const char *tab, const char *dev, const char *key, char *out, size_t size)
{
    FILE *fp = mount_table_open(tab);
    if (!fp) {
        LOG2(LOG2_ERR, "pal", "setmntent failed\n");
        return -1;
    }
    int rc = -1;
    struct mntent ent;
    char line[8192];
    while (getmntent_r(fp, &ent, line, sizeof line)) {
        if (strcmp(ent.mnt_fsname, dev) != 0)
            continue;
        if (strcmp(key, "mnt_dir") == 0)
            rc = str_safecopy(out, size, ent.mnt_dir) == 0 ? 0 : -1;
        else if (strcmp(key, "mnt_type") == 0)
            rc = str_safecopy(out, size, ent.mnt_type) == 0 ? 0 : -1;
        break;
    }
    endmntent(fp);
    return rc;
}

int os_dev_get_mount(const char *dev, const char *key, char *out, size_t size)
{
    return os_dev_get_mount_tab(nullptr, dev, key, out, size);
}

// The source device of the mount at dir.
static int mount_source(const char *dir, char *out, size_t size)
{
    FILE *fp = mount_table_open(nullptr);
    if (!fp)
        return -1;
    int rc = -1;
    struct mntent ent;
    char line[8192];
    while (rc != 0 && getmntent_r(fp, &ent, line, sizeof line)) {
        if (strcmp(ent.mnt_dir, dir) == 0 && str_safecopy(out, size, ent.mnt_fsname) == 0)
            rc = 0;
    }
    endmntent(fp);
    return rc;
}

int os_blkid_label(const char *text, const char *dev, char *out, size_t size)
{
    out[0] = '\0';
    size_t dlen = strlen(dev);
    for (const char *line = text; line && *line; ) {
        const char *end = strchr(line, '\n');
        size_t len = end ? static_cast<size_t>(end - line) : strlen(line);
        const char *colon = static_cast<const char *>(memchr(line, ':', len));
        if (colon && static_cast<size_t>(colon - line) == dlen && memcmp(line, dev, dlen) == 0) {
            const char *eq = static_cast<const char *>(memchr(colon, '=', len - static_cast<size_t>(colon - line)));
            if (!eq)
                return -1;
            size_t vlen = len - static_cast<size_t>(eq + 1 - line);
            if (vlen >= size)
                vlen = size - 1;
            memcpy(out, eq + 1, vlen);
            out[vlen] = '\0';
            str_trim_quote(out);
            return 0;
        }
        line = end ? end + 1 : nullptr;
    }
    return -1;
}

// The standard output of a shell command; none when it cannot start.
static char *get_popen_val(const char *cmd)
{
    os_popen_ctx *ctx = os_popen(cmd, "r");
    if (!ctx) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "os_popen error: ");
        return nullptr;
    }
    char *out = nullptr;
    if (os_popen_read_both(ctx, &out, nullptr) != 0 && out) {
        os_free(out);
        out = nullptr;
    }
    os_pclose(ctx);
    return out;
}

int os_get_vol_info(const char *path, os_vol_info *info)
{
    char mpath[OS_MOUNT_PATH_SIZE];
    os_mount_point(path, mpath);
    LOG2(LOG2_DBG, "pal", "path=[%s] mpath=[%s]", path, mpath);
    struct statfs fs;
    if (statfs(mpath, &fs) != 0)
        return -1;
    uint64_t bsize = static_cast<uint64_t>(fs.f_bsize);
    info->reserved = 0;
    info->name_max = fs.f_namelen ? static_cast<uint32_t>(fs.f_namelen) : 255;
    info->available = static_cast<uint64_t>(fs.f_bavail) * bsize;
    info->free = static_cast<uint64_t>(fs.f_bfree) * bsize;
    info->total = static_cast<uint64_t>(fs.f_blocks) * bsize;
    str_safecopy2(info->type, sizeof info->type, os_fs_type(static_cast<uint32_t>(fs.f_type)));
    info->label[0] = '\0';

    char *text = get_popen_val("blkid -s LABEL");
    if (!text)
        return 0;
    char dev[OS_MOUNT_PATH_SIZE];
    if (mount_source(mpath, dev, sizeof dev) == 0)
        os_blkid_label(text, dev, info->label, sizeof info->label);
    os_free(text);
    return 0;
}
