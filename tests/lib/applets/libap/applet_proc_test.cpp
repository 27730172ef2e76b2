/*
 * Checks spawning, waiting, detaching and the rerouting of the standard descriptors. Process tests
 * run in a forked child, so the children they reap and the signal settings they change stay out of
 * the test program; the child answers with a small number that names the failed check, 0 for none.
 * The detaching test spans three processes: the test, the caller that ends at once, and the
 * detached child, which reports through a file.
 */
#include "applets/libap/applet_proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "applet_body.h"
#include "applets/libap/applet_msg.h"
#include "std_capture.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

class Proc : public StdCapture {
protected:
    TempDir dir_;
};

// Everything that starts or waits for processes runs in a child of the test.
TEST_F(Proc, StatusesOfChildren)
{
    ChildResult r = run_in_child([] {
        Args exit3({"/bin/sh", "-c", "exit 3"});
        Args killed({"sh", "-c", "kill -9 $$"});
        Args truth({"true"});
        if (wait_pid_status(proc_spawn(exit3.argv())) != 3)
            return 1;
        // Death by a signal is reported as 384 plus its number, here 393, which keeps it apart
        // from exit codes up to 255.
        if (wait_pid_status(proc_spawn(killed.argv())) != 384 + 9)
            return 2;
        if (spawn_wait(truth.argv()) != 0)
            return 3;
        // To waitpid these values mean whole process groups, so the wrapper refuses them.
        if (wait_pid_status(0) != -1 || wait_pid_status(-5) != -1)
            return 4;
        pid_t pid = proc_spawn(truth.argv());
        int st = 0;
        // Zero means the child is still running. The earlier children are already waited for, so
        // the one reaped here is the last one spawned.
        while (child_reap_nohang(&st) == 0)
            usleep(1000);
        (void)pid;
        return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 5;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Proc, AMissingProgramLeavesNoChild)
{
    ChildResult r = run_in_child([] {
        os_vfd_set_std_procs();
        Args missing({"kx_no_such_program_here"});
        errno = 0;
        if (proc_spawn(missing.argv()) != -1 || errno != ENOENT)
            return 1;
        // ECHILD proves that the failed spawn left nothing behind to wait for.
        if (child_reap_nohang(nullptr) != -1 || errno != ECHILD)
            return 2;
        return run_body("t", [&] { spawn_die(missing.argv()); }) == 1 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(std::string("t: kx_no_such_program_here: ") + strerror(ENOENT)), std::string::npos) << r.err;
}

TEST_F(Proc, SpawnedProgramsGetSigpipeBack)
{
    ChildResult r = run_in_child([] {
        // An ignored signal stays ignored across exec. Unless the spawn restores the default, the
        // shell survives its own signal and exits with 7.
        signal(SIGPIPE, SIG_IGN);
        Args probe({"sh", "-c", "kill -PIPE $$; exit 7"});
        return wait_pid_status(proc_spawn(probe.argv())) == 384 + SIGPIPE ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
}

int detaching_main(int, char **argv)
{
    std::string dir = argv[1];
    applet_detach(APPLET_DETACH_CHDIR | APPLET_DETACH_CLOSE);
    // Only the detached child gets here.
    struct stat null_st, fd_st;
    stat("/dev/null", &null_st);
    bool on_null = true;
    // Every standard descriptor must be open on the same device number as /dev/null.
    for (int fd = 0; fd < 3; fd++)
        on_null = on_null && fstat(fd, &fd_st) == 0 && fd_st.st_rdev == null_st.st_rdev;
    char cwd[8] = {};
    bool at_root = getcwd(cwd, sizeof cwd) && strcmp(cwd, "/") == 0;
    // The process id comes first because the test reads it back to wait for this process.
    std::string report = std::to_string(getpid()) + " " + (getsid(0) == getpid() ? "leader" : "member") + " " +
                         (on_null ? "null" : "other") + " " + (at_root ? "root" : "elsewhere");
    write_file(dir + "/report", report);
    ap_simple_error_msg_and_die("after detach");  // ends the child, never returns into the caller
}

TEST_F(Proc, DetachingEndsTheCallerAndADieEndsTheChild)
{
    // Without this the orphaned child would go to another reaper, and the waitpid below would
    // fail.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the detached child comes to this process
    std::string dir = dir_.path();
    ChildResult r = run_in_child([&] {
        os_vfd_set_std_procs();
        Args args({"crond", dir});
        run_applet(detaching_main, "crond", args.argc(), args.argv());
        // Reached only if the run returns in either process; the test expects this file to stay
        // empty.
        write_file(dir + "/returned", "the die came back into the caller");
        return 9;
    });
    EXPECT_EQ(r.status, 0) << "the calling process ends with 0 at once";
    std::string report;
    // The caller ends before the child has written its report, so the test polls for up to 500
    // times 10 ms, about five seconds.
    for (int i = 0; i < 500 && report.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        report = read_file(dir + "/report");
    }
    ASSERT_FALSE(report.empty());
    pid_t pid = pid_t(std::stoi(report));
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(report.substr(report.find(' ') + 1), "leader null root");
    EXPECT_EQ(read_file(dir + "/returned"), "");
}

TEST_F(Proc, StandardObjectsToNullStaysInTheProcess)
{
    applet_std_to_null();
    EXPECT_EQ(os_vfd_get(3), nullptr) << "the null descriptor is given back";
}

}  // namespace
