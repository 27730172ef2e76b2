// A directory of a test's own under /tmp, removed with everything in it when
// the TempDir goes. The path is resolved, so it compares equal to what
// getcwd and realpath give.
#pragma once

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kxsh_test.XXXXXX";
        char real[PATH_MAX];
        const char *made = mkdtemp(tmpl);
        path_ = made && realpath(made, real) ? real : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file, byte for byte (empty when it cannot be read).
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
