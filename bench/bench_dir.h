// A directory of a benchmark's own under /tmp, removed with everything in
// it when the object goes (at exit for the fixtures made once per program).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct bench_dir {
    std::string path;

    // /tmp/NAME_XXXXXX; no directory aborts the benchmark.
    explicit bench_dir(const char *name) : path(std::string("/tmp/") + name + "_XXXXXX")
    {
        if (!mkdtemp(path.data())) abort();
    }
    ~bench_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
    bench_dir(const bench_dir &) = delete;
    bench_dir &operator=(const bench_dir &) = delete;
};
