/*
 * Drives the panic and signal code in processes that are allowed to die. Crash and stop signals
 * end their process, and handlers, limits and the umask belong to the whole process, so those
 * cases run in a child while the parent judges its exit status and its stderr text. Inside a
 * death-test child, child_check turns a failed condition into status 1, which no case here
 * expects. Cases that only call a function directly and look at the log stay in the test process.
 */
#include "libpal/os/posix/os_panic.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libpal/hash/rand.h"
#include "libpal/os/os_file5.h"
#include "libpal/os/posix/os_system.h"

#include "libpal/tframe/app.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {
// Status 42 differs from 253 and 254, so the parent can tell that this procedure ended the
// process. _exit may be called from a signal handler; exit may not.
void stop_with_42(int) { _exit(42); }
// write is allowed in a signal handler, where stdio is not. The 15 counts the newline but not the
// closing NUL.
void hook_says_hello(void) { write(2, "panic hook ran\n", 15); }
void no_core_files(void)
{
    // The hard limit goes to 0 as well, and a process without privilege cannot raise that again,
    // so this belongs in a child only.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The temporary directory a death-test child made for itself (the child runs
// the test body again), removed when the child ends.
std::string g_child_tmp;

void child_exit(int status)
{
    // The overload with an error code does not throw on file system errors, so a failed removal
    // cannot replace the status the child is about to report.
    std::error_code ignored;
    if (!g_child_tmp.empty())
        std::filesystem::remove_all(g_child_tmp, ignored);
    // _exit runs no destructors, so a TempDir in the child would leave its directory behind; that
    // is why the removal above is done by hand.
    _exit(status);
}

// Checks in a forked child: a failed one is written to stderr and ends the
// child with status 1.
void child_check(bool ok, const char *what)
{
    if (!ok) {
        // stderr is unbuffered, so the text is out before _exit, which would not flush a buffered
        // stream.
        fprintf(stderr, "failed: %s\n", what);
        child_exit(1);
    }
}

bool is_dir(const std::string &path)
{
    // st is read only when stat succeeded. A missing path gives false, just like a path that is no
    // directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A store into a read-only page: a real fault that comes back on return.
void crash_for_real(void)
{
    // The page may be read but not written, so the store below faults. The volatile pointer keeps
    // that store from being optimised away.
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mmap returns MAP_FAILED, which is not a null pointer.
    child_check(page != MAP_FAILED, "mmap");
    *static_cast<volatile int *>(page) = 1;
}
}  // namespace

// The pattern fixes the order of the output: the signal number first, then the info line carrying
// the version set in g_app, and the hook's text last. Status 254 shows that the handler ended the
// process, not the signal's default action.
TEST(PanicDeathTest, CrashSignalsEndWith254AfterTheCrashLines)
{
    // Each signal needs a child of its own, because the first one already ends the process.
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        EXPECT_EXIT(
            {
                g_app.app_ver = "1.0.2.0";
                os_panic_set_hook(hook_says_hello);
                os_panic_init();
                raise(signo);
            },
            testing::ExitedWithCode(254), "signo=[0-9]+ (.|\n)*info: os=linux arch=[a-z0-9_]+ ver=1.0.2.0(.|\n)*panic hook ran")
            << signo;
    }
}

// SIGTERM is 15. The log line alone would only announce the call; status 42 proves that
// stop_with_42 really ran.
TEST(PanicDeathTest, StopSignalCallsTheStopProcedure)
{
    EXPECT_EXIT(
        {
            g_app.user_stop_proc = stop_with_42;
            os_panic_init();
            raise(SIGTERM);
        },
        testing::ExitedWithCode(42), "signo=15 \\[.*\\] call user_stop_proc");
}

// No stop procedure is set here, so exit_on_signal decides: SIGINT (2) is logged and the process
// ends with 253.
TEST(PanicDeathTest, StopSignalWithoutProcedureEndsWith253OnceTheHostIsKnown)
{
    EXPECT_EXIT(
        {
            g_app.exit_on_signal = 1;
            os_panic_init();
            raise(SIGINT);
        },
        testing::ExitedWithCode(253), "signo=2 \\[.*\\] now exit!!");
}

// The first SIGQUIT must return to the caller, which the text between the two signals proves. The
// second must kill. Were it swallowed too, the child would reach _exit(0) and the expected death
// by signal would be missing.
TEST(PanicDeathTest, StopSignalIsSwallowedOnceBeforeTheHostIsKnown)
{
    // The default action of SIGQUIT dumps core, so core files are switched off first.
    EXPECT_EXIT(
        {
            no_core_files();
            os_panic_init();
            raise(SIGQUIT);
            write(2, "still here\n", 11);
            raise(SIGQUIT);  // now at its default action
            _exit(0);
        },
        testing::KilledBySignal(SIGQUIT), "still here");
}

TEST(Panic, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    // Descriptors 0 and 2 are closed in a child so that the test process keeps its own. With
    // stderr gone, the child names the failed step by its return value, 1 to 3.
    ChildResult r = run_in_child([] {
        close(0);
        close(2);
        if (os_std_fds_init() != 0)
            return 1;
        struct stat null_st, st;
        // st_rdev identifies the device behind a node, so comparing it recognises the null device
        // whatever path it was opened by.
        stat("/dev/null", &null_st);
        for (int fd : {0, 2})
            if (fstat(fd, &st) != 0 || st.st_rdev != null_st.st_rdev)
                return 2;
        // An open descriptor stays what it was: the pipe of standard output.
        if (fstat(1, &st) != 0 || !S_ISFIFO(st.st_mode))
            return 3;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
}

TEST(Panic, OtherSignalsAreLoggedAsUnprocessed)
{
    LogCapture cap;
    // The handler is called as a plain function and no signal is delivered. It returns for this
    // signal, so no child is needed.
    sig_panic_handler(SIGUSR1);
    EXPECT_TRUE(cap.contains("signo=10 [User defined signal 1] unprocessed\n")) << cap.text();
    EXPECT_STREQ(os_stack_info(), "release no stack info");
}

TEST(Panic, UlimitReportsAResourceItCannotRead)
{
    LogCapture cap;
    // 9999 names no resource, so getrlimit itself fails, and both the result and the log line must
    // say so.
    EXPECT_EQ(os_ulimit(9999), -1);
    EXPECT_TRUE(cap.contains("getrlimit [9999] error:")) << cap.text();
}

// The soft limit is lowered first so that there is something to raise: with a hard limit of 1024
// it goes to 64 and must come back as 1024. A hard limit of 64 or less is used as it is, since
// soft may not exceed hard.
TEST(PanicDeathTest, UlimitRaisesToUnlimitedOrSoftToHard)
{
    // The open-file limit is never unlimited, so it ends with soft = hard; the
    // file-size limit is unlimited for root and at least soft = hard otherwise.
    EXPECT_EXIT(
        {
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = rl.rlim_max > 64 ? 64 : rl.rlim_max;
            child_check(setrlimit(RLIMIT_NOFILE, &rl) == 0, "lower the open-file soft limit");
            LogCapture cap;
            child_check(os_ulimit(RLIMIT_NOFILE) == 0, "os_ulimit(RLIMIT_NOFILE) == 0");
            getrlimit(RLIMIT_NOFILE, &rl);
            child_check(rl.rlim_cur == rl.rlim_max, "open files: soft == hard");
            child_check(cap.contains("rlim.rlim_max=" + std::to_string(rl.rlim_max) + "\n"), "rlim_max line");
            child_check(os_ulimit(RLIMIT_FSIZE) == 0, "os_ulimit(RLIMIT_FSIZE) == 0");
            getrlimit(RLIMIT_FSIZE, &rl);
            child_check(rl.rlim_cur == rl.rlim_max, "file size: soft == hard");
            if (os_is_root())
                child_check(rl.rlim_cur == RLIM_INFINITY, "file size unlimited as root");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The umask starts at 077 so that a later 022 can only come from os_lib_init. It can be read only
// by setting a new one, hence umask(0). The seeds are compared only if the clock still shows the
// same second after the draws; otherwise the seed might have been either of two values.
TEST(PanicDeathTest, LibInitSetsUmaskSeedsAndHandlers)
{
    EXPECT_EXIT(
        {
            umask(077);
            time_t before = time(nullptr);
            child_check(os_lib_init() == 0, "os_lib_init() == 0");
            int c_draw = rand();
            uint32_t xs_draw = rand_xs_next();
            if (time(nullptr) == before) {
                // The same seed gives the same first number, so seeding again with that second
                // must repeat the earlier draw.
                srand(static_cast<unsigned>(before));
                child_check(rand() == c_draw, "rand seeded with the time");
                rand_xs_seed(static_cast<uint64_t>(before));
                child_check(rand_xs_next() == xs_draw, "xorshift seeded with the time");
            }
            mode_t mask = umask(0);
            child_check(mask == 022, "umask 022");
            for (int signo : {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
                struct sigaction sa;
                // A null new action makes sigaction report the current one without changing it.
                sigaction(signo, nullptr, &sa);
                child_check(sa.sa_handler == sig_panic_handler, "handler installed");
                // With SA_RESTART many system calls interrupted by the handler resume instead of
                // failing with EINTR.
                child_check((sa.sa_flags & SA_RESTART) != 0, "SA_RESTART");
            }
            child_check(os_lib_exit() == 0, "os_lib_exit() == 0");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The default action of SIGPIPE would kill the child at the write, so reaching status 0 shows that
// the signal no longer does so. The read end is closed first, as EPIPE arises only when no reader
// is left.
TEST(PanicDeathTest, SocketEnvMakesWritesToAClosedPipeFailWithEpipe)
{
    EXPECT_EXIT(
        {
            child_check(os_socket_init_env() == 1, "os_socket_init_env() == 1");
            int fds[2];
            child_check(pipe(fds) == 0, "pipe");
            close(fds[0]);
            ssize_t n = write(fds[1], "x", 1);
            child_check(n == -1 && errno == EPIPE, "write gives EPIPE");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The pattern goes to a file in the temporary directory, not to the kernel's setting. For a dump
// directory /t/dumps the file must hold /t/dumps/%e-%p-%t-%c.core. A null directory counts as
// success but must not create the file.
TEST(PanicDeathTest, DumpDirAsRootWritesTheCorePattern)
{
    if (!os_is_root())
        GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string &tmp = dir.path();
    ASSERT_FALSE(tmp.empty());
    std::string pattern_file = tmp + "/core_pattern";
    std::string dumps = tmp + "/dumps";
    EXPECT_EXIT(
        {
            g_child_tmp = tmp;
            os_panic_set_core_pattern_file(pattern_file.c_str());
            LogCapture cap;
            child_check(os_painc_set_dump_dir(nullptr, "kxsh") == 0, "no dir gives 0");
            child_check(access(pattern_file.c_str(), F_OK) != 0, "no dir writes nothing");
            child_check(os_painc_set_dump_dir(dumps.c_str(), "kxsh") == 0, "dir gives 0");
            child_check(cap.contains("[" + dumps + "][kxsh]==>\n"), "entry line");
            char *text = os_file_load_str(pattern_file.c_str());
            child_check(text && dumps + "/%e-%p-%t-%c.core" == text, "pattern written");
            struct rlimit rl;
            getrlimit(RLIMIT_CORE, &rl);
            child_check(rl.rlim_cur == RLIM_INFINITY && rl.rlim_max == RLIM_INFINITY, "core size unlimited");
            child_exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Only the effective id is changed, so the real id 0 lets the child return to root. It does so
// before the checks, because child_exit then still has the rights to remove the directory.
TEST(PanicDeathTest, DumpDirIsRefusedForOtherUsers)
{
    if (!os_is_root())
        GTEST_SKIP() << "needs root to become another user";
    TempDir dir;
    const std::string &tmp = dir.path();
    ASSERT_FALSE(tmp.empty());
    std::string pattern_file = tmp + "/core_pattern";
    EXPECT_EXIT(
        {
            g_child_tmp = tmp;
            os_panic_set_core_pattern_file(pattern_file.c_str());
            child_check(seteuid(65534) == 0, "seteuid");
            int rc = os_painc_set_dump_dir((tmp + "/dumps").c_str(), "kxsh");
            child_check(seteuid(0) == 0, "seteuid back");
            child_check(rc == -1, "not root gives -1");
            child_check(access(pattern_file.c_str(), F_OK) != 0, "nothing written");
            child_exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PanicDeathTest, CrashWithDumpDirMakesItAndLeavesTheFaultToTheKernel)
{
    TempDir dir;
    const std::string &tmp = dir.path();
    ASSERT_FALSE(tmp.empty());
    // Neither a nor b exists yet, so the missing parents have to be made too.
    std::string dumps = tmp + "/a/b/dumps";
    // no_core_files follows the dump setup so that its zero limit is the one in force at the
    // crash. A raised SIGSEGV would be ignored at that point, but Linux kills a process on a real
    // fault even then, hence crash_for_real. The directory is removed beforehand because
    // child_exit is not reached.
    EXPECT_EXIT(
        {
            g_child_tmp = tmp;
            os_panic_set_core_pattern_file((tmp + "/core_pattern").c_str());
            child_check(os_panic_init_core_dump(dumps.c_str()) == 0, "core dump set up");
            no_core_files();
            os_panic_init();
            sig_panic_handler(SIGSEGV);
            child_check(is_dir(dumps), "dump directory made");
            struct sigaction sa;
            sigaction(SIGSEGV, nullptr, &sa);
            child_check(sa.sa_handler == SIG_IGN, "SIGSEGV ignored");
            write(2, "handler returned\n", 17);
            std::filesystem::remove_all(tmp);
            crash_for_real();
            child_exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "signo=11 (.|\n)*handler returned");
}

// The first SIGTERM arrives after about 100 ms and the second after 400 ms, well inside the
// five-second sleep. Status 143 (128 + 15) instead of 42 shows that the procedure did not get to
// its end.
TEST(OsPanicStop, SecondStopSignalEndsAHangingStopProcedure)
{
    ChildResult r = run_in_child([] {
        g_app.user_stop_proc = [](int) {
            sleep(5);
            _exit(42);
        };
        os_panic_init();
        std::thread([] {
            sigset_t term;  // both signals reach the main thread
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            // A signal mask belongs to one thread, so blocking SIGTERM here leaves the main thread
            // as the one to take it.
            pthread_sigmask(SIG_BLOCK, &term, nullptr);
            usleep(100000);
            kill(getpid(), SIGTERM);
            // Leaves the stop procedure time to be in its sleep when the second signal comes.
            usleep(300000);
            kill(getpid(), SIGTERM);
        }).detach();
        // pause returns whenever a handler has returned, so it is called again and again.
        for (;;)
            pause();
        return 0;
    });
    EXPECT_EQ(r.status, 128 + SIGTERM);
}
