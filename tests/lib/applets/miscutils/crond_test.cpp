// crond in the test process, always with -f, on a simulated clock: each run
// ends at a chosen sleep through a die. Jobs are real children; a test
// passwd file names their users, and the test itself never changes its
// identity.
#include "applets/miscutils/crond.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "applets/libap/applet_pwdb.h"
#include "lib/applets/libap/applet_body.h"
#include "lib/applets/libap/std_capture.h"
#include "support/cwd_guard.h"
#include "support/env_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tz_guard.h"

namespace {

constexpr time_t k_t0 = 1704067200;  // Monday 2024-01-01 00:00:00 UTC
constexpr uid_t k_job_uid = 4001;    // alice, when the tests run as root

// The clock of a run: sleep n wakes at set_to[n] when given, else after the
// seconds asked; sleep number limit, or the first sleep at or after until,
// ends the run.
struct SimClock {
    time_t now = k_t0;
    int sleeps = 0;
    int limit = 0;  // -1: none
    time_t until = 0;
    std::map<int, time_t> set_to;
    std::vector<unsigned> asked;
    std::function<void(int)> before;  // before sleep n: the work of wakeup n is done
};

time_t sim_now(void *arg) { return static_cast<SimClock *>(arg)->now; }

void sim_sleep(void *arg, unsigned seconds)
{
    SimClock &c = *static_cast<SimClock *>(arg);
    int n = c.sleeps++;
    c.asked.push_back(seconds);
    if (c.before)
        c.before(n);
    if (n == c.limit || (c.until && c.now >= c.until))
        applet_die_jump();
    auto at = c.set_to.find(n);
    c.now = at != c.set_to.end() ? at->second : c.now + seconds;
}

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

bool is_root() { return getuid() == 0; }

// Waits until the child has ended, leaving it for crond to reap.
void wait_ended(pid_t pid)
{
    siginfo_t info;
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}


// A line for the job that reads the fifo, once it has opened it.
void release(const std::string &fifo)
{
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; i++) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "the job never opened the fifo";
    EXPECT_EQ(write(fd, "x\n", 2), 2);
    close(fd);
}

class Crond : public StdCapture {
protected:
    void SetUp() override
    {
        StdCapture::SetUp();
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
        for (const char *d : {"tabs", "home", "out"})
            ASSERT_EQ(mkdir(tmp_.file(d).c_str(), 0755), 0);
        ASSERT_EQ(chmod(tmp_.file("out").c_str(), 0777), 0);
        uid_t uid = is_root() ? k_job_uid : getuid();
        gid_t gid = is_root() ? k_job_uid : getgid();
        std::string home = tmp_.file("home");
        std::string ids = std::to_string(uid) + ":" + std::to_string(gid);
        passwd_ = tmp_.write("passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                       "alice:x:" + ids + ":Alice:" + home + ":/bin/false\n"
                                       "bob:x:" + ids + "::" + home + ":/bin/sh\n"
                                       "carol:x:" + ids + "::" + home + ":/bin/sh\n"
                                       "dave:x:" + ids + "::" + home + ":/bin/sh\n"
                                       "frank:x:4002:4002::" + home + ":/bin/sh\n"
                                       "gina:x:4003:4003::" + home + ":/bin/sh\n"
                                       "hank:x:4004:4004::" + home + ":/bin/sh\n");
        group_ = tmp_.write("group", "root:x:0:\nstaff:x:4242:bob,alice\nother:x:4343:bob\n");
        pwdb_set_paths(passwd_.c_str(), group_.c_str());
        clock_.before = [this](int n) { on_sleep(n); };
        crond_set_clock(&crond_clock_);
    }
    void TearDown() override
    {
        crond_set_clock(nullptr);
        pwdb_set_paths(nullptr, nullptr);
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        StdCapture::TearDown();
    }

    // A crontab in the directory, mode 0600.
    std::string tab(const std::string &user, const std::string &text)
    {
        std::string path = tmp_.write("tabs/" + user, text);
        EXPECT_EQ(chmod(path.c_str(), 0600), 0);
        return path;
    }
    std::string tabs() const { return tmp_.file("tabs"); }
    // A fifo every job may open: a job reading it runs until release().
    std::string make_fifo()
    {
        std::string fifo = tmp_.file("out/fifo");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        EXPECT_EQ(chmod(fifo.c_str(), 0666), 0);
        return fifo;
    }

    // crond with these options; its status (1 after the run's end at the
    // limit).
    int run(std::vector<std::string> opts)
    {
        opts.insert(opts.begin(), "crond");
        Args a(opts);
        return run_applet(crond_main, "crond", a.argc(), a.argv());
    }
    int run_tabs(std::vector<std::string> more = {})
    {
        std::vector<std::string> opts = {"-f", "-c", tabs()};
        opts.insert(opts.end(), more.begin(), more.end());
        return run(opts);
    }

    // Records the job starts of the wakeup just done (and, with
    // wait_jobs_, waits for those jobs to end), then runs the test's hook.
    void on_sleep(int n)
    {
        const auto &lines = log_.lines();
        for (; seen_ < lines.size(); seen_++) {
            const std::string &t = lines[seen_].text;
            size_t at = t.find("USER alice pid ");
            if (at == std::string::npos)
                continue;
            pid_t pid = pid_t(std::stoi(t.substr(at + 15)));
            starts_.push_back(clock_.now);
            if (pid <= 0)
                continue;
            pids_.push_back(pid);
            if (wait_jobs_)
                wait_ended(pid);
        }
        if (hook_)
            hook_(n);
    }

    TempDir tmp_;
    CwdGuard cwd_;
    TzGuard tz_{"UTC0"};
    EnvGuard logname_{"LOGNAME", getenv("LOGNAME")}, user_{"USER", getenv("USER")}, home_{"HOME", getenv("HOME")},
        shell_{"SHELL", "/bin/sh"}, path_{"PATH", getenv("PATH")};
    LogCapture log_{0, LOG2_VERB};
    std::string passwd_, group_;
    SimClock clock_;
    crond_clock crond_clock_{sim_now, sim_sleep, &clock_};
    std::function<void(int)> hook_;
    bool wait_jobs_ = true;
    size_t seen_ = 0;
    std::vector<time_t> starts_;
    std::vector<pid_t> pids_;
};

TEST_F(Crond, LoadsOnlyCrontabsInTheSafeForm)
{
    tab("alice", "0 12 * * * a\n");
    tab("alice.bak", "0 12 * * * backup\n");
    ASSERT_EQ(chmod(tab("bob", "0 12 * * * b\n").c_str(), 0620), 0);
    ASSERT_EQ(symlink("alice", tmp_.file("tabs/carol").c_str()), 0);
    ASSERT_EQ(link(tab("x.dave", "0 12 * * * d\n").c_str(), tmp_.file("tabs/dave").c_str()), 0);
    tab("erin", "0 12 * * * e\n");
    ASSERT_EQ(mkdir(tmp_.file("tabs/hank").c_str(), 0755), 0);
    if (is_root()) {
        ASSERT_EQ(chown(tab("frank", "0 12 * * * f\n").c_str(), 4242, 4242), 0);
        ASSERT_EQ(chown(tab("gina", "0 12 * * * g\n").c_str(), 4003, 4003), 0);
    }
    EXPECT_EQ(run_tabs(), 1);
    std::string log = log_.text();
    EXPECT_EQ(count(log, "entry:"), is_root() ? 2u : 1u) << log;
    EXPECT_TRUE(log_.contains("user:alice entry:0 12 * * * a\n"));
    EXPECT_FALSE(log_.contains("backup"));
    EXPECT_TRUE(log_.contains("ignoring file 'bob' (writable by group or others)"));
    EXPECT_TRUE(log_.contains("ignoring file 'carol' (not a regular file)"));
    EXPECT_TRUE(log_.contains("ignoring file 'dave' (more than one link)"));
    EXPECT_TRUE(log_.contains("ignoring file 'erin' (no such user)"));
    EXPECT_TRUE(log_.contains("ignoring file 'hank' (not a regular file)"));
    if (is_root()) {
        EXPECT_TRUE(log_.contains("ignoring file 'frank' (not owned by its user or root)"));
        EXPECT_TRUE(log_.contains("user:gina entry:0 12 * * * g\n"));
    }
    EXPECT_TRUE(log_.contains("crond (applets 1.0.0) started, log level 8"));
}

TEST_F(Crond, OptionsLogLevelAndLogFile)
{
    tab("alice", "99 12 * * * bad\n");
    std::string file = tmp_.file("crond.log");
    struct Case {
        std::vector<std::string> opts;
        bool on_stderr;  // applet messages
    };
    const Case cases[] = {
        {{"-l", "5"}, false},
        {{"-L", file}, true},
        {{"-L", file, "-S"}, true},  // -S clears only the option bit
        {{"-S", "-L", file, "-b", "-f"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opts[0] + " " + c.opts[1]);
        log_.clear();
        seen_ = 0;
        g_std = {};
        std::filesystem::remove(file);
        clock_ = {};
        clock_.before = [this](int n) { on_sleep(n); };
        clock_.limit = 2;
        EXPECT_EQ(run_tabs(c.opts), 1);
        EXPECT_EQ(applet_logmode, 1) << "the runner puts the log mode back";
        EXPECT_TRUE(log_.contains("user alice: parse error at 99"));
        EXPECT_EQ(flushed_err().find("crond: user alice: parse error at 99\n") != std::string::npos, c.on_stderr);
        // -L makes the file and logs "no imp!!" at start and every wakeup
        EXPECT_EQ(std::filesystem::exists(file), c.on_stderr);
        EXPECT_EQ(count(log_.text(), "no imp!!"), c.on_stderr ? 3u : 0u);
        EXPECT_EQ(log_.contains("log level 5"), c.opts[1] == "5");
    }
}

TEST_F(Crond, MissingDirectoryEndsCrond)
{
    std::string none = tmp_.file("none");
    EXPECT_EQ(run({"-f", "-c", none}), 1);
    EXPECT_TRUE(log_.contains("can't change directory to '" + none + "': No such file or directory"));
    EXPECT_EQ(flushed_err(), "");  // without -L messages go to the log only
    EXPECT_EQ(clock_.sleeps, 0);
}

TEST_F(Crond, ClockJumpsAndMissedMinutes)
{
    if (!is_root())
        GTEST_SKIP() << "jobs change their identity: root only";
    tab("alice", "* * * * * true\n");
    struct Case {
        const char *name;
        time_t start;
        std::map<int, time_t> set_to;
        int limit;
        std::vector<time_t> starts;
        const char *log;
        size_t minutes;  // examined
    };
    const Case cases[] = {
        {"two hours on", k_t0, {{0, k_t0 + 7200}}, 2, {k_t0 + 7260}, "time disparity of 120 minutes detected", 1},
        {"two hours back", k_t0 + 7230, {{0, k_t0}}, 2, {k_t0 + 60}, "time disparity of -120 minutes detected", 1},
        {"a pause of ten minutes", k_t0, {{0, k_t0 + 600}}, 1, {k_t0 + 600}, "wakeup dt=600", 10},
        {"a pause of an hour", k_t0, {{0, k_t0 + 3600}}, 1, {k_t0 + 3600}, "wakeup dt=3600", 60},
        {"two minutes back", k_t0 + 300, {{0, k_t0 + 180}}, 2, {k_t0 + 240}, "wakeup dt=-120", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        seen_ = 0;
        starts_.clear();
        clock_ = {};
        clock_.before = [this](int n) { on_sleep(n); };
        clock_.now = c.start;
        clock_.set_to = c.set_to;
        clock_.limit = c.limit;
        EXPECT_EQ(run_tabs(), 1);
        EXPECT_EQ(starts_, c.starts);
        EXPECT_TRUE(log_.contains(c.log)) << log_.text();
        EXPECT_EQ(count(log_.text(), "file alice:"), c.minutes);
    }
}

TEST_F(Crond, DaysMatchByDayOfMonthOrDayOfWeek)
{
    if (!is_root())
        GTEST_SKIP() << "jobs change their identity: root only";
    struct Case {
        const char *days;  // day of month, month, day of week
        std::vector<int> starts;  // days of January 2024 (the 1st is a Monday)
    };
    std::vector<int> all_days;
    for (int d = 1; d <= 31; d++)
        all_days.push_back(d);
    const Case cases[] = {
        {"2 * mon", {1, 2, 8, 15, 22, 29}},
        {"* * mon", {1, 8, 15, 22, 29}},
        {"3 * *", {3}},
        {"2,3 jan sat-sun", {2, 3, 6, 7, 13, 14, 20, 21, 27, 28}},
        {"1-31 * mon", all_days},  // a list of days restricts too
        {"1-31 feb *", {}},
        {"*/10 * 3", {3, 10, 17, 20, 24, 30, 31}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.days);
        tab("alice", std::string("30 4 ") + c.days + " true\n");
        log_.clear();
        seen_ = 0;
        starts_.clear();
        clock_ = {};
        clock_.before = [this](int n) { on_sleep(n); };
        // an hour a wakeup: 31 days
        for (int n = 0; n < 31 * 24; n++)
            clock_.set_to[n] = k_t0 + 3600 * (n + 1);
        clock_.limit = 31 * 24;
        EXPECT_EQ(run_tabs(), 1);
        std::vector<int> days;
        for (time_t t : starts_)
            days.push_back(int((t - k_t0) / 86400) + 1);
        EXPECT_EQ(days, c.starts);
    }
}

TEST_F(Crond, RunningJobIsNotStartedAgain)
{
    if (!is_root())
        GTEST_SKIP() << "jobs change their identity: root only";
    std::string fifo = make_fifo();
    std::string cmd = "read x < " + fifo;
    tab("alice", "* * * * * " + cmd + "\n");
    wait_jobs_ = false;
    hook_ = [&](int) {
        // after the wakeup of minute 4 the job may end
        if (clock_.now != k_t0 + 240 || pids_.size() != 1)
            return;
        release(fifo);
        wait_ended(pids_[0]);
    };
    clock_.limit = -1;
    clock_.until = k_t0 + 330;
    EXPECT_EQ(run_tabs(), 1);
    EXPECT_EQ(starts_, (std::vector<time_t>{k_t0 + 60, k_t0 + 300}));
    EXPECT_EQ(count(log_.text(), "user alice: process already running: " + cmd), 3u) << log_.text();
    // a running job makes crond wake every 10 seconds
    EXPECT_EQ(clock_.asked[0], 60u);
    EXPECT_EQ(clock_.asked[1], 10u);
}

TEST_F(Crond, ReloadKeepsARunningJobUntilItEnds)
{
    if (!is_root())
        GTEST_SKIP() << "jobs change their identity: root only";
    std::string fifo = make_fifo();
    tab("alice", "1 * * * * read x < " + fifo + "\n");
    std::string update = tmp_.file("tabs/cron.update");
    wait_jobs_ = false;
    hook_ = [&](int) {
        if (clock_.now == k_t0 + 60) {  // the job runs: a new crontab comes
            tab("alice", "0 12 * * * other\n");
            write_file(update, "alice\n");
        } else if (clock_.now == k_t0 + 180) {
            release(fifo);
            wait_ended(pids_[0]);
        } else if (clock_.now == k_t0 + 300) {  // a second reload drops the idle record
            write_file(update, "alice\n");
        }
    };
    clock_.limit = -1;
    clock_.until = k_t0 + 420;
    EXPECT_EQ(run_tabs(), 1);
    ASSERT_EQ(starts_, (std::vector<time_t>{k_t0 + 60}));
    EXPECT_EQ(count(log_.text(), "user:alice entry:0 12 * * * other"), 2u);
    // reaped by crond from the dropped record: 10-second wakeups until then
    EXPECT_EQ(waitpid(pids_[0], nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(clock_.asked.back(), 60u);
}

TEST_F(Crond, JobsRunAsTheirUserWithTheirEnvironment)
{
    if (!is_root())
        GTEST_SKIP() << "jobs change their identity: root only";
    // a descriptor crond holds that is not closed on exec
    int held = open(passwd_.c_str(), O_RDONLY);
    ASSERT_GT(held, 2);
    std::string out = tmp_.file("out/");
    // the job's shell looks at itself, then becomes ls of its descriptors
    // (the lowest free one, 3, is ls's own listing)
    tab("alice", "PATH=/usr/bin:/bin:/opt/x\n"
                 "* * * * * echo \"$LOGNAME:$USER:$HOME:$SHELL:$PATH:$(pwd)\" > " + out + "env; "
                 "grep -E '^(Uid|Gid|Groups|SigIgn):' /proc/$$/status > " + out + "status; "
                 "exec ls /proc/self/fd > " + out + "fds\n");
    clock_.limit = 1;
    EXPECT_EQ(run_tabs(), 1);
    close(held);
    ASSERT_EQ(pids_.size(), 1u);
    std::string id = std::to_string(k_job_uid), ids = id + "\t" + id + "\t" + id + "\t" + id + "\n";
    EXPECT_EQ(read_file(out + "status"), "Uid:\t" + ids + "Gid:\t" + ids + "Groups:\t" + id +
                                         " 4242 \nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(read_file(out + "fds"), "0\n1\n2\n3\n");
    std::string home = tmp_.file("home");
    EXPECT_EQ(read_file(out + "env"), "alice:alice:" + home + ":/bin/sh:/usr/bin:/bin:/opt/x:" + home + "\n");
}

TEST_F(Crond, JobFailuresAreReportedAndRetriedAtTheNextMinute)
{
    if (!is_root())
        GTEST_SKIP() << "jobs change their identity: root only";
    tab("alice", "SHELL=/nonexistent/sh\n* * * * * true\n");
    tab("root", "*/2 * * * * true\n");
    hook_ = [&](int) {
        if (clock_.now == k_t0 + 120)  // alice leaves the user database
            write_file(passwd_, "root:x:0:0:root:/root:/bin/sh\n");
    };
    clock_.limit = -1;
    clock_.until = k_t0 + 180;
    // with -L the children report on the real standard error: a file here
    os_vfd_set_std_procs();
    std::string err = tmp_.file("err");
    int saved = dup(2), fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    EXPECT_EQ(run_tabs({"-L", tmp_.file("crond.log")}), 1);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(starts_, (std::vector<time_t>{k_t0 + 60, k_t0 + 120, k_t0 + 180}));
    const std::string msg = "crond: can't execute '/nonexistent/sh' for user alice: No such file or directory\n";
    EXPECT_EQ(read_file(err), msg + msg + "crond: can't get uid for alice\n");
    EXPECT_TRUE(log_.contains("USER alice pid   0 cmd true"));
    EXPECT_EQ(count(log_.text(), "USER root pid"), 1u);
}

TEST_F(Crond, ReloadsThroughCronUpdateAndRescans)
{
    // A relative directory: its time is looked up inside it and not found,
    // so only cron.update and the rescan of every 60 wakeups reload.
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    tab("alice", "0 12 * * * one\n");
    std::string update = tmp_.file("tabs/cron.update");
    hook_ = [&](int n) {
        if (n == 0) {
            tab("alice", "0 12 * * * two\n");
        } else if (n == 1) {
            EXPECT_FALSE(log_.contains("entry:0 12 * * * two"));
            write_file(update, "alice and more\n\nnobody\n");
        } else if (n == 2) {
            EXPECT_TRUE(log_.contains("user:alice entry:0 12 * * * two"));
            EXPECT_TRUE(log_.contains("ignoring file 'nobody' (no such user)"));
            EXPECT_FALSE(std::filesystem::exists(update));
            tab("bob", "0 12 * * * bob\n");
        } else if (n == 59) {
            EXPECT_FALSE(log_.contains("entry:0 12 * * * bob"));
        }
    };
    clock_.limit = 61;
    EXPECT_EQ(run_tabs({"-c", "tabs"}), 1);
    EXPECT_TRUE(log_.contains("user:bob entry:0 12 * * * bob"));
    EXPECT_EQ(count(log_.text(), "user:alice entry:0 12 * * * two"), 2u);

    // An absolute directory: a change of its time rescans at the next wakeup.
    log_.clear();
    seen_ = 0;
    clock_ = {};
    clock_.before = [this](int n) { on_sleep(n); };
    hook_ = [&](int n) {
        if (n == 1) {
            tab("carol", "0 12 * * * carol\n");
            struct utimbuf times = {1000000, 1000000};
            ASSERT_EQ(utime(tabs().c_str(), &times), 0);
        }
    };
    clock_.limit = 2;
    EXPECT_EQ(run_tabs(), 1);
    EXPECT_TRUE(log_.contains("user:carol entry:0 12 * * * carol"));
}

}  // namespace
