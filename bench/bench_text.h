// Shared set-up of the text benchmarks: the streams with standard output
// discarded, and a text of words in lines of 3 to 11 words, the same on
// every run.
#pragma once

#include <string>

#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"

inline ssize_t bench_discard(intptr_t, const void *, size_t len) { return ssize_t(len); }

inline void bench_streams_discarding_stdout()
{
    os_vfd_init();
    kxfile_init();
    os_file_set_std_fd_proc(os_vfd_std(1), os_vfd_std(1)->handle, nullptr, bench_discard);
}

inline std::string bench_words_text(size_t size)
{
    static const char *const words[] = {"alpha", "foo", "beta", "gamma", "cabbage", "delta", "foobar", "x"};
    std::string text;
    unsigned seed = 1;
    while (text.size() < size) {
        int n = 3 + int((seed = seed * 1103515245 + 12345) >> 16) % 9;
        for (int i = 0; i < n; i++) {
            text += words[((seed = seed * 1103515245 + 12345) >> 16) % 8];
            text += i + 1 < n ? ' ' : '\n';
        }
    }
    return text;
}
