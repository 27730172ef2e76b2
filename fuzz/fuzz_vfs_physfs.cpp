// Archives from outside: the input's first byte picks one of the archive
// types PhysicsFS reports, the rest is registered as a memory block and
// mounted as a volume through "mem://%p_%zu". Every entry is then read
// through the streams ("0:/path") and with positional reads and seeks
// through the file system's own calls.
#include <physfs.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/string/url.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"
#include "libvfs/libvfs.h"
#include "libvfs/vfs_io.h"
#include "libvfs/vfs_phy.h"

namespace {

constexpr int k_max_entries = 64;
constexpr int k_max_depth = 8;
constexpr size_t k_max_read = 1 << 20;  // per entry: a small archive may claim a huge one

std::vector<std::string> g_types;

// Regular files below dir (a PhysicsFS path), as paths below the mount.
void collect(const std::string &dir, int depth, std::vector<std::string> &out)
{
    char **names = PHYSFS_enumerateFiles(dir.c_str());
    if (!names) return;
    for (char **n = names; *n && out.size() < k_max_entries; n++) {
        std::string full = dir == "/" ? "/" + std::string(*n) : dir + "/" + *n;
        PHYSFS_Stat st;
        if (!PHYSFS_stat(full.c_str(), &st)) continue;
        if (st.filetype == PHYSFS_FILETYPE_DIRECTORY && depth < k_max_depth)
            collect(full, depth + 1, out);
        else if (st.filetype == PHYSFS_FILETYPE_REGULAR)
            out.push_back(full);
    }
    PHYSFS_freeList(names);
}

void read_stream(const std::string &path)
{
    kxfile *f = kxfile_open(("0:" + path).c_str(), "rb");
    if (!f) return;
    char buf[4096];
    size_t total = 0, n;
    while (total < k_max_read && (n = kxfile_read(buf, 1, sizeof buf, f)) > 0) total += n;
    kxfile_close(f);
}

void read_positional(vfs_ctx *m, const std::string &path)
{
    vfs_handle *h = vfs_open(m, path.c_str(), OS_FILE_RDONLY);
    if (!h) return;
    char buf[512];
    for (int64_t off : {int64_t(0), int64_t(1), int64_t(4096), int64_t(-1)}) vfs_pread(h, buf, sizeof buf, off);
    vfs_lseek(h, 3, SEEK_SET);
    vfs_lseek(h, 0, SEEK_END);
    vfs_read(h, buf, sizeof buf);
    vfs_close(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    os_vfd_init();
    kxfile_init();
    kxfile_vfs_set_drv(vfs_kxfile_drv());
    if (libvfs_init() != 0) abort();
    for (const PHYSFS_ArchiveInfo **t = PHYSFS_supportedArchiveTypes(); t && *t; t++) {
        std::string ext = (*t)->extension;
        for (char &c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        g_types.push_back(ext);
    }
    if (g_types.empty()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const std::string &type = g_types[data[0] % g_types.size()];
    std::vector<uint8_t> block(data + 1, data + size);  // exactly the archive's bytes
    char url[URL_BUF_SIZE];
    if (vfs_phy_mem_register(block.data(), block.size(), url) != 0) abort();
    std::string mount_url = std::string(url) + "?mount_fs=physfs&ftype=" + type;
    char index[4096];
    if (kxfile_vfs_mount(mount_url.c_str(), index) == 0) {
        auto *m = static_cast<vfs_ctx *>(g_vfs_mount_array->data[0]);
        std::vector<std::string> files;
        collect("/", 0, files);
        for (const std::string &f : files) {
            size_t rest = f.find('/', 1);  // "/N/rest" -> "/rest"
            if (rest == std::string::npos) continue;
            read_stream(f.substr(rest));
            read_positional(m, f.substr(rest));
        }
        kxfile_vfs_umount_all();
    }
    if (vfs_phy_mem_unregister(block.data(), block.size()) != 0) abort();
    return 0;
}
