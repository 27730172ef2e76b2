// Runs an applet's entry function as the command table does: through
// run_applet under its name, with the words as its command line, a given
// standard input, and the test's temporary directory as the working
// directory. Standard output and error are captured (StdCapture), and the
// log, which every message also reaches.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "lib/applets/libap/applet_body.h"
#include "lib/applets/libap/std_capture.h"
#include "support/cwd_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

// The lines of a text, sorted (for outputs in directory order).
inline std::vector<std::string> lines_sorted(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

struct AppletResult {
    int status;
    std::string out, err;
};

class AppletCmd : public StdCapture {
protected:
    void SetUp() override
    {
        StdCapture::SetUp();
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        old_mask_ = umask(022);
    }
    void TearDown() override
    {
        umask(old_mask_);
        StdCapture::TearDown();
    }
    // name must outlive the run (a literal): messages carry it.
    AppletResult run(applet_main_fn main, const char *name, std::vector<std::string> args,
                     const std::string &input = "")
    {
        g_std = {};
        feed_stdin(input);
        args.insert(args.begin(), name);
        Args argv(args);
        int status = run_applet(main, name, argv.argc(), argv.argv());
        kxfile_flush(nullptr);
        return {status, g_std.out, g_std.err};
    }
    // Writes a file of the temporary directory (parents made first).
    void file(const std::string &name, const std::string &bytes = "")
    {
        for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
            mkdir(dir_.file(name.substr(0, at)).c_str(), 0755);
        dir_.write(name, bytes);
    }
    void dir(const std::string &name)
    {
        file(name + "/x");
        unlink(dir_.file(name + "/x").c_str());
    }
    bool exists(const std::string &name) const
    {
        struct stat st;
        return lstat(dir_.file(name).c_str(), &st) == 0;
    }
    std::string read(const std::string &name) const { return read_file(dir_.file(name)); }

    LogCapture log_;  // messages also reach the log; keep them off the console
    TempDir dir_;
    CwdGuard cwd_;  // back before the directory goes
    mode_t old_mask_ = 022;
};
