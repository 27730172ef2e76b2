// The model text of a disk or flash device: ATA identity, SCSI inquiry,
// sysfs attributes, the flash partition tables of /proc/mtd and the kernel
// command line. Only queries; nothing on the system changes. Texts returned
// as new allocations are freed with os_free. No state, no locks.
#pragma once

#include <cstddef>

// "PhysicalMemory" for /dev/mem, /dev/pmem and /dev/ram, else
// os_dev_get_model_imp. 0; out stays empty when nothing is found.
int os_dev_get_model(int fd, char *out, size_t size, const char *dev);
int os_dev_get_model_imp(int fd, char *out, size_t size, const char *dev);

// First line (at most 254 bytes, trimmed) of "/sys/block/<name>/device/<attr>"
// for the last component of dev; none when absent.
char *os_sys_block_attr(const char *dev, const char *attr);
char *os_sys_block_attr_in(const char *root, const char *dev, const char *attr);

// The name field, quotes removed, of dev's "mtdN:" line in the mtd table;
// 0 when found, else -1.
int os_dev_mtd_name(const char *mtd, const char *dev, char *out, size_t size);
// The "(name)" of dev's partition among the mtdparts= parts of the kernel
// command line at cmdline; 0 when found, else -1.
int os_dev_cmdline_part(const char *cmdline, const char *dev, char *out, size_t size);
