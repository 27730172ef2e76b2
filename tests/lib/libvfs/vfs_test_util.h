// Helpers of the mounted-file-system suites: archives made by python3's
// zipfile in the test's directory, a handle read to its end, and a fixture
// that starts the stream layer once and takes every mount down after each
// test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libvfs/libvfs.h"
#include "support/temp_dir.h"

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline std::string hex_of(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Writes a ZIP archive of the entries (name, content) to path; an entry
// whose name ends in '/' is a directory. Fails the test when python3 is
// missing.
inline void make_zip(const std::string &path, const ZipEntries &entries, bool deflate = true)
{
    ASSERT_EQ(system("command -v python3 >/dev/null 2>&1"), 0) << "python3 not found: install the Debian package python3";
    std::string script = "import zipfile\nz = zipfile.ZipFile(bytes.fromhex('" + hex_of(path) + "').decode(), 'w', " +
                         (deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + ")\n";
    for (const auto &[name, data] : entries)
        script += "z.writestr(bytes.fromhex('" + hex_of(name) + "').decode(), bytes.fromhex('" + hex_of(data) + "'))\n";
    script += "z.close()\n";
    std::string script_path = path + ".py";
    std::ofstream(script_path) << script;
    ASSERT_EQ(system(("python3 '" + script_path + "'").c_str()), 0) << script;
    std::remove(script_path.c_str());
}

// Everything a handle gives from the current position on.
inline std::string read_all(vfs_handle *h)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = vfs_read(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

class VfsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(os_vfd_init(), 0);
        ASSERT_EQ(kxfile_init(), 0);
    }
    void TearDown() override { libvfs_uninit(); }

    std::string path(const std::string &name) const { return dir_.file(name); }
    TempDir dir_;
};
