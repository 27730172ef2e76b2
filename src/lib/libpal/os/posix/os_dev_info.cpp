/*
 * Finds a model text by trying one source after another until the output buffer is no longer
 * empty. The sources are the ATA identity, a SCSI inquiry, the sysfs model file, the mtd table and
 * the kernel command line. The first two ask the open descriptor, the others work from the device
 * path. An empty text is the signal for the next step, so a source that finds nothing must leave
 * the buffer empty or have it reset by the caller.
 */
#include "libpal/os/posix/os_dev_info.h"

#include <errno.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file5.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

namespace {

constexpr const char *k_phys_mem_paths[] = {"/dev/mem", "/dev/pmem", "/dev/ram"};
constexpr const char *k_cmdline_patterns[] = {"/mmcblk1p", "/bml"};

// Bytes [first, last] of a block as a trimmed text.
void block_text(const unsigned char *block, size_t first, size_t last, char *out, size_t size)
{
    // Both ends count: 54 to 93 gives 40 bytes. Longer ranges are cut to size - 1 to leave room
    // for the terminator, so size must be at least 1.
    size_t len = last - first + 1;
    if (len >= size)
        len = size - 1;
    memcpy(out, block + first, len);
    out[len] = '\0';
    str_trim(out);
}

int is_alnum_text(const char *text)
{
    for (; *text; text++) {
        // The cast matters because isalnum is undefined for negative values. An empty text passes,
        // so callers test for that themselves.
        if (!isalnum(static_cast<unsigned char>(*text)))
            return 0;
    }
    return 1;
}

void ata_identity(int fd, char *out, size_t size)
{
    unsigned char block[512] = {};
    int ret = ioctl(fd, HDIO_GET_IDENTITY, block);
    LOG2(LOG2_VERB, "pal", "HDIO_GET_IDENTITY ret=%d [%s]\n", ret, strerror(errno));
    // Leaves out untouched, which sends the caller on to the SCSI query.
    if (ret != 0)
        return;
    char model[64];
    char serial[32];
    block_text(block, 54, 93, model, sizeof model);
    block_text(block, 20, 38, serial, sizeof serial);
    // A serial with any other character, a space or a dash for instance, is dropped and the model
    // stands alone.
    if (serial[0] != '\0' && is_alnum_text(serial))
        str_sprintf_s2(out, size, "%s|%s", model, serial);
    else
        str_sprintf_s2(out, size, "%s", model);
    LOG2(LOG2_VERB, "pal", "tmp1=%s\n", out);
}

void scsi_query_product_info(int fd, char *out, size_t size)
{
    int version = 0;
    int ret = ioctl(fd, SG_GET_VERSION_NUM, &version);
    LOG2(LOG2_VERB, "pal", "SG_GET_VERSION_NUM ret=%d [%s]\n", ret, strerror(errno));
    // SG_IO with this header needs version 3 of the sg driver, reported as 30000 or more.
    if (ret != 0 || version < 30000)
        return;
    // A six-byte INQUIRY; its fifth byte is the reply length and has to agree with the size of
    // data.
    unsigned char cmd[6] = {0x12, 0, 0, 0, 96, 0};
    unsigned char data[96] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.interface_id = 'S';
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    hdr.cmd_len = sizeof cmd;
    hdr.cmdp = cmd;
    hdr.dxfer_len = sizeof data;
    hdr.dxferp = data;
    hdr.mx_sb_len = sizeof sense;
    hdr.sbp = sense;
    // In milliseconds, so 20 seconds.
    hdr.timeout = 20000;
    // The ioctl can succeed although the device reported an error, hence the second test on info.
    if (ioctl(fd, SG_IO, &hdr) != 0 || (hdr.info & SG_INFO_OK_MASK) != SG_INFO_OK)
        return;
    char vendor[16];
    char product[24];
    char revision[8];
    // Fixed fields of the inquiry reply: 8 bytes of vendor, 16 of product, 4 of revision. They
    // have no terminator, which block_text adds.
    block_text(data, 8, 15, vendor, sizeof vendor);
    block_text(data, 16, 31, product, sizeof product);
    block_text(data, 32, 35, revision, sizeof revision);
    LOG2(LOG2_VERB, "pal", "1: %s\n", vendor);
    LOG2(LOG2_VERB, "pal", "2: %s\n", product);
    LOG2(LOG2_VERB, "pal", "3: %s\n", revision);
    str_sprintf_s2(out, size, "%s-%s", vendor, product);
}

void sysfs_model(const char *dev, char *out, size_t size)
{
    LOG2(LOG2_VERB, "pal", "read_device_sysfs_file ==>\n");
    char *vendor = os_sys_block_attr(dev, "vendor");
    char *model = os_sys_block_attr(dev, "model");
    char *rev = os_sys_block_attr(dev, "rev");
    if (model)
        str_safecopy2(out, size, model);
    os_free(vendor);
    os_free(model);
    os_free(rev);
}

const char *last_strstr(const char *text, const char *word)
{
    // Each search resumes one character after the last hit, so the final occurrence wins.
    const char *found = nullptr;
    for (const char *p = strstr(text, word); p; p = strstr(p + 1, word))
        found = p;
    return found;
}

}  // namespace

char *os_sys_block_attr_in(const char *root, const char *dev, const char *attr)
{
    // The directory part is dropped: /dev/sda with attr model reads <root>/sda/device/model. A
    // null or empty dev gives no name and no result.
    const char *name = path_name(dev ? dev : "");
    if (name[0] == '\0')
        return nullptr;
    char path[PL_MAX_PATH];
    if (str_sprintf_s(path, sizeof path, "%s/%s/device/%s", root, name, attr) < 0)
        return nullptr;
    FILE *fp = fopen(path, "r");
    if (!fp)
        return nullptr;
    char line[255];
    char *got = fgets(line, sizeof line, fp);
    fclose(fp);
    // An empty file yields null. Otherwise the text is duplicated, since line ends with this call;
    // the caller owns the copy.
    return got ? os_strdup(str_trim(line)) : nullptr;
}

char *os_sys_block_attr(const char *dev, const char *attr) { return os_sys_block_attr_in("/sys/block", dev, attr); }

int os_dev_mtd_name(const char *mtd, const char *dev, char *out, size_t size)
{
    // dev must not be null here; os_dev_get_model_imp replaces a null one by an empty text.
    const char *at = last_strstr(dev, "mtdblock");
    if (!at)
        return -1;
    char name[64];
    // Builds the first column of the table, colon included: /dev/mtdblock3 becomes "mtd3:".
    if (str_sprintf_s(name, sizeof name, "mtd%s:", at + strlen("mtdblock")) < 0)
        return -1;
    LOG2(LOG2_VERB, "pal", "/dev/mtd dev_name=[%s]\n", name);
    char *text = os_file_load_str(mtd);
    if (!text) {
        LOG2(LOG2_VERB, "pal", "open /proc/mtd failed\n");
        return -1;
    }
    int rc = -1;
    // Lines and fields are split in nested loops, so each strtok_r needs its own save pointer.
    char *save_line = nullptr;
    for (char *line = strtok_r(text, "\n", &save_line); line && rc != 0; line = strtok_r(nullptr, "\n", &save_line)) {
        char *save = nullptr;
        char *fields[4] = {};
        int n = 0;
        for (char *f = strtok_r(line, " \t\r", &save); f && n < 4; f = strtok_r(nullptr, " \t\r", &save))
            fields[n++] = f;
        // The heading line drops out here because its first field is not an mtd name. The fields
        // point into text, so the copy must precede os_free.
        if (n == 4 && strcmp(fields[0], name) == 0) {
            str_del_chr(fields[3], '"');
            rc = str_safecopy2(out, size, fields[3]) == 0 ? 0 : -1;
        }
    }
    os_free(text);
    return rc;
}

int os_dev_cmdline_part(const char *cmdline, const char *dev, char *out, size_t size)
{
    const char *at = nullptr;
    for (const char *pattern : k_cmdline_patterns) {
        if ((at = strstr(dev, pattern)) != nullptr) {
            at += strlen(pattern);
            break;
        }
    }
    if (!at)
        return -1;
    // Partition numbers start at 1, list positions at 0. A path with no number after the pattern
    // gives atoi 0, so idx is -1 and is refused.
    int idx = atoi(at) - 1;
    LOG2(LOG2_VERB, "pal", "/proc/cmdline idx=[%d]\n", idx);
    if (idx < 0)
        return -1;
    char *text = os_file_load_str(cmdline);
    if (!text) {
        LOG2(LOG2_VERB, "pal", "open /proc/cmdline failed\n");
        return -1;
    }
    LOG2(LOG2_VERB, "pal", "/proc/cmdline 1==>\n");
    int rc = -1;
    char *parts = strstr(text, "mtdparts=");
    if (parts) {
        parts += strlen("mtdparts=");
        // Ends the list at the first white space, so later kernel arguments are not taken for
        // partitions.
        parts[strcspn(parts, " \t\r\n")] = '\0';
        char *save = nullptr;
        char *part = strtok_r(parts, ",", &save);
        // For /dev/mmcblk1p3 idx is 2. In "mtdparts=x:1M(boot),4M(sys),8M(data)" two steps lead to
        // "8M(data)" and the result is "data". The "x:" prefix does no harm, as only the part in
        // parentheses is read.
        for (int i = 0; part && i < idx; i++)
            part = strtok_r(nullptr, ",", &save);
        char *open = part ? strchr(part, '(') : nullptr;
        char *close = open ? strchr(open + 1, ')') : nullptr;
        if (close) {
            *close = '\0';
            rc = str_safecopy2(out, size, open + 1) == 0 ? 0 : -1;
        }
    }
    os_free(text);
    return rc;
}

// Returns 0 even when nothing was found, so callers have to look at out[0]. size must be at least
// 1.
int os_dev_get_model_imp(int fd, char *out, size_t size, const char *dev)
{
    out[0] = '\0';
    if (!dev)
        dev = "";
    LOG2(LOG2_VERB, "pal", "fd=%d name=%s\n", fd, dev);
    ata_identity(fd, out, size);
    if (out[0] == '\0')
        scsi_query_product_info(fd, out, size);
    if (out[0] == '\0')
        sysfs_model(dev, out, size);
    if (out[0] == '\0') {
        LOG2(LOG2_VERB, "pal", "/proc/mtd ==>\n");
        if (os_dev_mtd_name("/proc/mtd", dev, out, size) != 0)
            out[0] = '\0';
    }
    if (out[0] == '\0') {
        LOG2(LOG2_VERB, "pal", "/proc/cmdline ==>\n");
        if (os_dev_cmdline_part("/proc/cmdline", dev, out, size) != 0)
            out[0] = '\0';
    }
    return 0;
}

int os_dev_get_model(int fd, char *out, size_t size, const char *dev)
{
    // Whole paths are compared, before any query, so fd is not used for these devices.
    for (const char *path : k_phys_mem_paths) {
        if (dev && strcmp(dev, path) == 0) {
            str_safecopy2(out, size, "PhysicalMemory");
            return 0;
        }
    }
    return os_dev_get_model_imp(fd, out, size, dev);
}
