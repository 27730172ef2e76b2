// crond from outside: its command row, a real run of a little over a minute
// in the foreground, and the detach that ends the shell. Every crond started
// here is found by its pid and ended by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// Limits only the runs made through kxsh(); the foreground test forks its own child and keeps its
// own deadline.
constexpr unsigned k_limit_s = 30;

ChildResult kxsh(std::vector<std::string> args, const std::string &input = "", const std::string &cwd = "")
{
    KxshRun run;
    run.args = std::move(args);
    run.input = input;
    run.cwd = cwd;
    run.time_limit_s = k_limit_s;
    return run_kxsh(run);
}

// A crontab directory holding one job line for the user running the tests.
std::string crontab_dir(const TempDir &tmp, const std::string &line)
{
    // The crontab file is named after the login name of the user. A helper that returns a value
    // cannot use ASSERT, so a failed lookup is recorded and the name falls back to "root" instead
    // of reading through a null pointer.
    std::string dir = tmp.file("tabs");
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    const struct passwd *pw = getpwuid(getuid());
    EXPECT_NE(pw, nullptr);
    std::string tab = tmp.write("tabs/" + std::string(pw ? pw->pw_name : "root"), line + "\n");
    EXPECT_EQ(chmod(tab.c_str(), 0600), 0);
    return dir;
}

// The pid of the process whose working directory is dir, or -1.
pid_t process_in(const std::string &dir)
{
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char buf[PATH_MAX];
        // readlink adds no terminating NUL, so the string is built from the returned length. It
        // fails for a process that has gone or may not be inspected, and the scan passes over that
        // one.
        ssize_t n = readlink((e.path() / "cwd").c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, size_t(n)) == dir)
            return pid_t(std::stol(name));
    }
    return -1;
}

bool gone_or_zombie(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name in parentheses, and the name may itself hold a
    // ')', so the last one counts. In "42 (crond) Z 1" it is at 9 and the state at 11. An empty
    // read means the process has gone.
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

}  // namespace

TEST(KxshCrond, CommandRowHelpAndUsage)
{
    ChildResult r = kxsh({"-e", "help"});
    EXPECT_EQ(r.status, 0);
    // the program's rows come first: crond's is the last applet row, before lua's
    size_t crond = r.out.find("\ncrond "), lua = r.out.find("\nlua ");
    EXPECT_NE(crond, std::string::npos) << r.out;
    // A missing lua row would be npos and pass here, but it then fails the comparison with show
    // below.
    EXPECT_LT(crond, lua) << r.out;
    EXPECT_LT(lua, r.out.find("\nshow ")) << r.out;
    EXPECT_NE(r.out.find("Unix scheduler for automating tasks"), std::string::npos);

    const char usage[] = "\t-c DIR\tDirectory of the crontab files (default ./crontabs)\n";
    r = kxsh({"crond", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
    r = kxsh({"-e", "? crond"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;

    r = kxsh({"crond", "-f", "-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("crond: unrecognized option: x"), std::string::npos) << r.err;
}

TEST(KxshCrond, CompletesItsName)
{
    PtyOptions o;
    o.body = [](int) {
        freopen("/dev/null", "w", stderr);
        execl(kxsh_path(), "kxsh", static_cast<char *>(nullptr));
        _exit(127);
    };
    PtyRun run(o);
    ASSERT_TRUE(run.wait_text(">"));
    run.type("cro\t-h");
    ASSERT_TRUE(run.wait_text(">crond -h")) << run.screen().text();
    // \x15 is Ctrl-U, which clears the typed line so that exit stands alone. The literal is split
    // because the e would be read as a hex digit.
    run.type("\x15" "exit\r");
    run.wait_child();
}

TEST(KxshCrond, MissingDirectoryEndsTheCommand)
{
    TempDir tmp;
    ChildResult r = kxsh({"crond", "-f", "-c", tmp.file("none")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't change directory to '" + tmp.file("none") + "'"), std::string::npos) << r.err;
}

TEST(KxshCrond, WithoutForegroundItDetachesAndTheShellEndsWithZero)
{
    TempDir tmp;
    // Due only at midnight on 1 January, so the job stays out of the way while the detach is
    // tested.
    std::string dir = crontab_dir(tmp, "0 0 1 1 * true");
    ChildResult r = kxsh({}, "crond -c " + dir + "\necho after\n", tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;

    // the detached crond goes on in its directory
    pid_t pid = -1;
    // The shell may end before the detached process has entered its directory, so the search
    // repeats for about ten seconds.
    for (int i = 0; i < 1000 && pid < 0; i++) {
        pid = process_in(dir);
        if (pid < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must stop the test here: kill with a pid of -1 would signal every process the user may
    // signal.
    ASSERT_GT(pid, 0) << "no crond in " << dir;
    EXPECT_EQ(getsid(pid), pid) << "a session of its own";
    std::string fd0 = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0");
    EXPECT_EQ(fd0, "/dev/null");
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // The detached crond is not a child of this test, so waitpid cannot wait for it. A zombie
    // counts as ended, since its new parent may not have collected it yet.
    for (int i = 0; i < 1000 && !gone_or_zombie(pid); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone_or_zombie(pid));
}

TEST(KxshCrond, ForegroundRunStartsAJobAtTheNextMinute)
{
    if (getuid() != 0)
        GTEST_SKIP() << "a job takes on its user's identity: root only";
    TempDir tmp;
    std::string out = tmp.file("out");
    std::string dir = crontab_dir(tmp, "* * * * * echo ran >> " + out);
    std::string err = tmp.file("err");
    // Forked directly because crond in the foreground does not end by itself: the test has to
    // watch the job's file while it runs, then stop it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDWR);
        if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(fd, 2) < 0)
            _exit(126);
        // Keeps a setting in the tester's own environment from reaching this crond.
        unsetenv("KX_SH_DBG");
        execl(kxsh_path(), "kxsh", "crond", "-f", "-c", dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // the next minute boundary comes within 60 seconds
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(80);
    while (read_file(out).empty() && std::chrono::steady_clock::now() < until) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already collected the child, so its pid must not be signalled; -1 makes
            // the assertion below fail and show the log.
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string log = read_file(err);
    ASSERT_GT(pid, 0) << "crond ended\n" << log;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exact match also requires that the job ran once; polling every 200 ms stops crond long
    // before the following minute.
    EXPECT_EQ(read_file(out), "ran\n") << log;
    // the log's console is on for crond in direct command mode
    log = read_file(err);
    EXPECT_NE(log.find("crond (applets 1.0.0) started, log level 8"), std::string::npos) << log;
    EXPECT_NE(log.find("USER root pid"), std::string::npos) << log;
}
