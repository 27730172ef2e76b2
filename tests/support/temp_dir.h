// A directory of a test's own under /tmp, removed with everything in it when
// the TempDir goes, and the whole-file helpers tests read and write fixtures
// with. The path is resolved, so it compares equal to what getcwd and
// realpath give. A directory that cannot be made, or a file that cannot be
// written, is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kxsh_test.XXXXXX";
        char real[PATH_MAX];
        const char *made = mkdtemp(tmpl);
        path_ = made && realpath(made, real) ? real : "";
        if (path_.empty())
            ADD_FAILURE() << "no temporary directory: " << strerror(errno);
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes a file of the directory (see write_file); its path.
    std::string write(const std::string &name, std::string_view bytes) const;

private:
    std::string path_;
};

// The whole content of a file, byte for byte (empty when it cannot be read).
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes as the whole file (created or truncated); false, and a
// test failure, when that fails.
inline bool write_file(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    return true;
}
inline std::string TempDir::write(const std::string &name, std::string_view bytes) const
{
    std::string path = file(name);
    write_file(path, bytes);
    return path;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    return write_file(path, std::string_view((const char *)bytes.data(), bytes.size()));
}
