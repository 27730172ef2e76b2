// The frame is driven here by a small program of the test's own: its option
// parser, callbacks and flags, run in a child process.
#include "libpal/tframe/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "libpal/env/malloc.h"
#include "libpal/os/os_sysinfo.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

constexpr char k_missing_conf[] = "app_test_no_such_file.ini";
int g_exit_calls;
bool g_fail_start;

int demo_opts(int argc, char **argv)
{
    int c;
    optind = 1;
    while ((c = getopt(argc, argv, "c:o:l:d")) != -1) {
        char **slot = c == 'c' ? &g_app_options.conf_path
                      : c == 'o' ? &g_app_options.log_file_path
                      : c == 'l' ? &g_app_options.log_level_name
                                 : nullptr;
        if (slot) {
            os_free(*slot);
            *slot = os_strdup(optarg);
        } else if (c == 'd') {
            g_app_options.dump_conf = 1;
        }
    }
    return 0;
}

int demo_conf_loaded(const char *path)
{
    printf("conf=[%s]\n", path);
    return 0;
}

char *demo_dump(void) { return os_strdup("dump of the settings\n"); }
int demo_start(void) { return g_fail_start ? -1 : 0; }
int demo_exit(void)
{
    printf("exit_proc %d\n", ++g_exit_calls);
    return 0;
}

// The program: identity, callbacks, flags; start, report, stop twice.
int demo_main(std::vector<std::string> args)
{
    g_app.app_name = "demo";
    g_app.app_ver = "9.8.7.6";
    g_app.app_ver_date = "2026-1-2";
    g_app.app_desc = "Demo Tool";
    g_app.app_notice = "a notice line";
    g_app.app_conf_file = k_missing_conf;
    g_app.opt_get_proc = demo_opts;
    g_app.conf_load_proc = demo_conf_loaded;
    g_app.conf_dump_proc = demo_dump;
    g_app.start_proc = demo_start;
    g_app.exit_proc = demo_exit;
    g_app_options.log_baner = 1;
    g_app_options.chdir_exe = 1;

    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    app_start((int)args.size(), argv.data());

    char cwd[PATH_MAX];
    printf("cwd=[%s]\npid=[%s] self=%d\nstart=[%s]\ncmdline=[%s]\n", getcwd(cwd, sizeof cwd), getenv("pid"),
           (int)getpid(), getenv("proc_start_time"), g_app.cmdline);
    app_exit();
    app_exit();
    return 7;
}

ChildResult run_demo(std::vector<std::string> args)
{
    return run_in_child([&] { return demo_main(args); });
}

std::string exe_dir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? (size_t)n : 0);
    return p.substr(0, p.rfind('/'));
}

}  // namespace

TEST(AppFrame, StartPrintsBannerAndRunsTheProgramOnce)
{
    ChildResult r = run_demo({"demo", "-l", "verb"});
    EXPECT_EQ(r.status, 7) << r.err;
    std::string banner = std::string("demo-linux-") + os_arch_name() + " v9.8.7.6 (2026-1-2) - Demo Tool\na notice line\n";
    EXPECT_NE(r.err.find(banner), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Load default app_test_no_such_file.ini\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("conf=[app_test_no_such_file.ini]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cwd=[" + exe_dir() + "]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cmdline=[demo -l verb ]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit_proc 1\n"), std::string::npos);
    EXPECT_EQ(r.out.find("exit_proc 2\n"), std::string::npos);

    unsigned pid = 0, self = 1;
    char start[64] = "";
    const char *p = strstr(r.out.c_str(), "pid=[");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(sscanf(p, "pid=[%u] self=%u\nstart=[%63[0-9]]", &pid, &self, start), 3) << r.out;
    EXPECT_EQ(pid, self);
    EXPECT_EQ(strlen(start), 14u);
}

TEST(AppFrame, DefaultLevelHidesTheMissingFileNotice)
{
    ChildResult r = run_demo({"demo"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err.find("Load default"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("demo-linux-"), std::string::npos);
}

TEST(AppFrame, PresentConfigurationFileConfiguresTheLog)
{
    TempDir dir;
    std::string ini = dir.file("demo.ini");
    write_file(ini, "; demo settings\n[log]\nlevel=dbg\nfile=" + dir.file("conf.log") + "\n");

    ChildResult r = run_demo({"demo", "-c", ini});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.out.find("conf=[" + ini + "]\n"), std::string::npos) << r.out;
    EXPECT_NE(read_file(dir.file("conf.log")).find("demo-linux-"), std::string::npos);  // the banner, at dbg

    // -o and -l hold over the file: the banner goes to the -o file, and not at err.
    r = run_demo({"demo", "-c", ini, "-o", dir.file("opt.log")});
    EXPECT_NE(read_file(dir.file("opt.log")).find("demo-linux-"), std::string::npos);
    r = run_demo({"demo", "-c", ini, "-o", dir.file("quiet.log"), "-l", "err"});
    EXPECT_EQ(read_file(dir.file("quiet.log")).find("demo-linux-"), std::string::npos);
}

TEST(AppFrame, ExitStatusesOfTheStartBranches)
{
    ChildResult r = run_demo({"demo", "-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.find("dump")), "dump of the settings\n");

    r = run_in_child([] {
        g_fail_start = true;
        return demo_main({"demo"});
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("cwd="), std::string::npos);

    r = run_in_child([] {
        g_app.app_desc = nullptr;
        g_app.app_name = "demo";
        g_app.app_ver = "1";
        g_app.app_ver_date = "d";
        g_app.opt_get_proc = demo_opts;
        char name[] = "demo";
        char *argv[] = {name, nullptr};
        app_start(1, argv);
        return 0;
    });
    EXPECT_EQ(r.status, 254);
    EXPECT_NE(r.err.find("expr[g_app.app_desc!=NULL]: assert failed"), std::string::npos) << r.err;
}

TEST(AppFrame, WithoutOptionParserTheStartEndsAfterTheCommandLine)
{
    ChildResult r = run_in_child([] {
        char a[] = "x", b[] = "two words";
        char *argv[] = {a, b, nullptr};
        app_start(2, argv);
        printf("[%s] %s %d\n", g_app.cmdline, g_app.os_name, g_app.exit_on_signal);
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[x \"two words\" ] linux 1\n");
    EXPECT_EQ(r.err, "");
}
