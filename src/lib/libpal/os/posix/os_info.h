// Host and storage facts: the kernel's one-line description, the
// distribution, the architecture, the processor, the physical memory, the
// active IPv4 address; the mount point and volume figures under a path and
// a mount's directory or type by device.
//
// The host texts are filled on first use into process-wide buffers and never
// refreshed; they are never freed and not re-entrant (two threads filling one
// at once write the same text). The *_from forms read the given files instead
// of the system's and fill the caller's buffer; nothing is cached there.
#pragma once

#include <cstddef>
#include <cstdint>

// "%s %s %s %s %s %s" of uname's fields and an empty sixth part; 0 or -1.
int os_get_info(char *buf, size_t size);
const char *os_info_str(void);

const char *os_get_distro(void);
// DISTRIB_DESCRIPTION of lsb, else the trimmed text of redhat, else
// "unkown linux"; returns out.
char *os_get_distro_from(const char *lsb, const char *redhat, char *out, size_t size);

const char *os_get_arch(void);
// A machine name of the form "i??6" becomes "x86"; returns out.
char *os_arch_from_machine(const char *machine, char *out, size_t size);

int os_cpu_count(void);
const char *os_cpu_name(void);
const char *os_cpu_name_get(void);
// "%s [%u Core]" with the first "model name" of cpuinfo, or
// "unkown cpu [%u Core]"; returns out.
char *os_cpu_name_from(const char *cpuinfo, unsigned cores, char *out, size_t size);

uint64_t os_phys_mem_size(void);
const char *os_mem_usage_str(void);

// os_adapter_get_active_ip.
int os_get_active_ip(char *buf, size_t size);

struct os_counter {
    uint64_t current;
    uint64_t lowest;  // lowest value seen so far
};
double os_counter_percent(os_counter *c);

// Volume figures of the mount holding a path.
struct os_vol_info {
    uint32_t reserved;
    uint32_t name_max;  // 255 when the system reports 0
    uint8_t reserved2[8];
    uint64_t available;  // bytes for unprivileged users
    uint64_t free;       // bytes
    uint64_t total;      // bytes
    char type[16];
    char label[256];  // empty when none
};

#define OS_MOUNT_PATH_SIZE 4096

// The path with '/' separators and no trailing one, shortened while access
// says ENOENT; "/" when nothing is left. 0.
int os_path_existing(const char *path, char *out);
// The mount directory (out of 4096 bytes) holding path; 0 or -1.
int os_mount_point(const char *path, char *out);
// As os_mount_point with the mount table at tab.
int os_mount_point_tab(const char *tab, const char *path, char *out);
int os_get_vol_info(const char *path, os_vol_info *info);
// key "mnt_dir" or "mnt_type" of the first mount whose source is dev; 0 or -1.
int os_dev_get_mount(const char *dev, const char *key, char *out, size_t size);
int os_dev_get_mount_tab(const char *tab, const char *dev, const char *key, char *out, size_t size);
// The label of dev in blkid's "dev: LABEL=..." lines, quotes removed; 0 or -1.
int os_blkid_label(const char *text, const char *dev, char *out, size_t size);
