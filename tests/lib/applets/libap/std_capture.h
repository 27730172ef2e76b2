// Test fixture: the standard output and error objects write into memory, so
// that kx_stdout, kx_stderr and descriptor 2 can be read back; "both" keeps
// their order. The applet state is put back after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "applets/libap/libap.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

struct StdText {
    std::string out, err, both;
};
inline StdText g_std;

inline ssize_t capture_out(intptr_t, const void *buf, size_t len)
{
    g_std.out.append(static_cast<const char *>(buf), len);
    g_std.both.append(static_cast<const char *>(buf), len);
    return ssize_t(len);
}

inline ssize_t capture_err(intptr_t, const void *buf, size_t len)
{
    g_std.err.append(static_cast<const char *>(buf), len);
    g_std.both.append(static_cast<const char *>(buf), len);
    return ssize_t(len);
}

class StdCapture : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(os_vfd_init(), 0);
        ASSERT_EQ(kxfile_init(), 0);
    }
    void SetUp() override
    {
        g_std = {};
        ASSERT_EQ(os_file_set_std_fd_proc(os_vfd_std(1), os_vfd_std(1)->handle, nullptr, capture_out), 1);
        ASSERT_EQ(os_file_set_std_fd_proc(os_vfd_std(2), os_vfd_std(2)->handle, nullptr, capture_err), 1);
    }
    void TearDown() override
    {
        kxfile_flush(nullptr);
        os_vfd_set_std_procs();
        libap_pool_free();
        applet_logmode = 1;
        applet_die_hook = nullptr;
    }
    static std::string flushed_err()
    {
        kxfile_flush(nullptr);
        return g_std.err;
    }
};
