/*
 * Builds log contexts from ini text and checks the resulting levels, flags, file settings, reports
 * and control commands. The first configuration of a process fills the process-wide context, which
 * a null context argument also means; later ones return contexts of their own, which the caller
 * frees with log2_exit. Changes to the process-wide context and to g_log_dbg outlast a test, so
 * several expectations depend on what ran earlier in the same process.
 */
#include "liblog/log_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>

#include "liblog/log2_ctx.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Ini texts and the log file go through the stream layer.
struct LogConf : testing::Test {
    void SetUp() override
    {
        os_vfd_init();
        kxfile_init();
    }
};

// Configures a context of its own from the section text and frees it at the end.
struct Configured {
    log2_ctx *ctx;
    explicit Configured(const std::string &ini)
    {
        // State 2 means that the first configuration has been taken. Without this step ctx could
        // be the process-wide context, and the destructor would hand that one to log2_exit.
        if (g_log2_conf_state.load() != 2)
            log2_init_str("[log]\n", nullptr);  // the process-wide context takes the first one
        ctx = log2_init_str(ini.c_str(), nullptr);
    }
    ~Configured() { log2_exit(ctx); }
};

}  // namespace

TEST_F(LogConf, SectionKeysSetLevelAndFlags)
{
    struct Case {
        const char *ini;
        // -1 stands for a key that is missing or invalid, where the level is expected to be
        // LOG2_DBG.
        int level;
        // Without a flags key the value is LOG2_P_DEFAULT. A flags key does not add to that
        // default: no_colour alone gives 0, and the row whose two names are both refused for their
        // blanks ends with just 0x20.
        uint32_t flags;
        const char *err;  // expected on standard error, or empty
    } cases[] = {
        {"[log]\nlevel=dbg\nflags=time_ms|tid_name|file\n", 7, 0x20 | 0x40 | 0x80 | 0x18, ""},
        {"[log]\nflags=no_colour\n", -1, 0, ""},
        {"[log]\nflags='time | tid'\n", -1, 0x20, "Invalid tags: [time ]\nInvalid tags: [ tid]\n"},
        {"[log]\nlevel=warn\nlevel2=x\n", 4, LOG2_P_DEFAULT, ""},
        {"[log]\nlevel=loud\n", -1, LOG2_P_DEFAULT, "error: invalid level [loud]\n"},
        {"[log_other]\nlevel=err\n", -1, LOG2_P_DEFAULT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        // Capturing starts before the context is built, because the complaints about bad values
        // are written while the constructor parses the text.
        testing::internal::CaptureStderr();
        Configured conf(c.ini);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(conf.ctx, nullptr);
        EXPECT_EQ(conf.ctx->level, c.level < 0 ? LOG2_DBG : c.level);
        EXPECT_EQ(conf.ctx->flags, c.flags);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(LogConf, NamedSectionAndFileSize)
{
    // Uses up the first configuration in case no test has done so, so that the contexts below are
    // separate ones and can be freed.
    log2_init_str("[log]\n", nullptr);
    LogCapture cap;
    // The name net selects the section [log_net], so the level ends as noti and not as crit. Its
    // file_size of 1k is 1024, below the minimum of 2048, and is refused with a message while the
    // default size stays.
    log2_ctx *c = log2_init_str("[log]\nlevel=crit\n[log_net]\nlevel=noti\nfile_size=1k\n", "net");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->level, LOG2_NOTI);
    EXPECT_TRUE(cap.contains("log2_ioctl log.file_size=1024 (must>=2048 error)\n")) << cap.text();
    EXPECT_EQ(c->log_file.max_size, LOG_FILE_DEF_MAX_SIZE);
    log2_exit(c);

    c = log2_init_str("[log]\nfile_size=4k\n", nullptr);
    // The suffix k multiplies by 1024: 4k gives 4096, which is above the minimum and is accepted.
    EXPECT_EQ(c->log_file.max_size, 4096);
    log2_exit(c);
}

TEST_F(LogConf, FirstConfigurationIsProcessWideLaterOnesAreSeparate)
{
    log2_ctx *global = log2_get_ctx(nullptr);
    // Holds only while nothing in this process has been configured yet; after that the call would
    // return a separate context.
    EXPECT_EQ(log2_init_str("[log]\nlevel=err\n", nullptr), global);
    EXPECT_EQ(global->level, LOG2_ERR);
    // Each round sets verb in a context of its own; the check after the loop shows that the
    // process-wide level stayed at err.
    for (int i = 0; i < 3; i++) {
        log2_ctx *own = log2_init_str("[log]\nlevel=verb\n", nullptr);
        ASSERT_NE(own, global);
        EXPECT_EQ(own->level, LOG2_VERB);
        log2_exit(own);
    }
    EXPECT_EQ(global->level, LOG2_ERR);
    EXPECT_EQ(g_log2_conf_state.load(), 2);

    // A context is configured itself when it is named (none: the process-wide one).
    EXPECT_EQ(log2_conf_ctx(nullptr, "ini_str", "[log]\nlevel=warn\n", nullptr), 0);
    EXPECT_EQ(global->level, LOG2_WARN);
    // An unknown type and an unreadable file both give -1 and leave the level at the warn set just
    // before.
    EXPECT_EQ(log2_conf_ctx(nullptr, "ini_text", "[log]\nlevel=verb\n", nullptr), -1);
    EXPECT_EQ(log2_conf_ctx(nullptr, "ini_file", "/surely/no/such/file.ini", nullptr), -1);
    EXPECT_EQ(global->level, LOG2_WARN);
    log2_set_level(nullptr, LOG2_ERR);
}

TEST_F(LogConf, DebugTraceOnlyForOneAndKeyIsMasked)
{
    const char *ini = "[log]\ndebug=yes\nkey = s3cret\n";
    testing::internal::CaptureStderr();
    // The value yes does not switch the trace on, so nothing is written here. This needs g_log_dbg
    // to be still false when the test starts.
    Configured a(ini);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(g_log_dbg.load());

    testing::internal::CaptureStderr();
    // The value 1 switches the trace on for the whole process. That is why c, built after b from
    // the same text as a, now has its settings traced, with the value of the key replaced by
    // stars.
    Configured b("[log]\ndebug=1\n");
    Configured c(ini);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_log_dbg.load());
    EXPECT_NE(trace.find("log.debug=yes\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("key =***"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
}

TEST_F(LogConf, MissingFileAndBadTypeOnlyTrace)
{
    // The two failures below are looked for in the trace, so it has to be on before the calls.
    g_log_dbg = true;
    testing::internal::CaptureStderr();
    // A file that cannot be loaded still yields a context and not null. It is the process-wide one
    // here, which again needs this to be the first configuration of the process.
    log2_ctx *c = log2_init_file("/nonexistent/kx.ini", nullptr);
    log2_exit(log2_init_imp("json", "{}", nullptr));
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c, log2_get_ctx(nullptr));
    EXPECT_NE(trace.find("conf_load [/nonexistent/kx.ini] failed\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("type [json] error\n"), std::string::npos) << trace;
}

TEST_F(LogConf, ControlCommands)
{
    log2_ctx *c = log2_get_ctx(nullptr);
    for (int bad : {9, 19, 25, 41}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(log2_ioctl_int(nullptr, bad, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid command code=" + std::to_string(bad) + "\n");
    }
    int level = 77;
    // A size of 2 is too small for an int, so the call is refused and the 77 put in beforehand
    // must be untouched.
    EXPECT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_GET_LEVEL, &level, 2), -1);
    EXPECT_EQ(level, 77);
    EXPECT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_GET_LEVEL, &level, sizeof level), 0);
    EXPECT_EQ(level, c->level);

    log2_ioctl_ptr(nullptr, LOG2_IOC_CONSOLE_LEVEL_STR, "warn");
    EXPECT_EQ(c->console_level, LOG2_WARN);
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0x100);  // only the low byte counts
    EXPECT_EQ(c->console_on, 0);
    log2_ioctl_int(nullptr, LOG2_IOC_FILE_ON, 1);
    EXPECT_EQ(c->file_on, 1);

    // Sets the general and the console level together: the console was at warn from the command
    // above and follows to noti. An unknown name gives -1 and changes nothing.
    EXPECT_EQ(log2_set_level_str(nullptr, "noti"), 0);
    EXPECT_EQ(c->level, LOG2_NOTI);
    EXPECT_EQ(c->console_level, LOG2_NOTI);
    EXPECT_EQ(log2_set_level_str(nullptr, "loud"), -1);
    EXPECT_EQ(c->level, LOG2_NOTI);
    EXPECT_STREQ(log2_get_level_str(nullptr), "noti");
}

TEST_F(LogConf, NamesAndSettingsReport)
{
    // 0x407 is 0x400 plus 7; the upper bits are ignored and level 7 gives dbg.
    EXPECT_STREQ(log_level_2_str(0x407), "dbg");
    EXPECT_STREQ(log_prefix_2_str(3), "ERROR");
    EXPECT_STREQ(log_level_2_std_str(5), "warning");
    // A number without a name is put into the text itself, spelled exactly as here.
    EXPECT_STREQ(log_level_2_str(1), "unkown(1)");
    EXPECT_EQ(log_prefix_2_int("DEBUG"), 7);
    EXPECT_EQ(log_level_2_int("DBG"), -1);  // names are case-sensitive
    EXPECT_STREQ(log_level_values_str(),
                 "log.verb=8\nlog.dbg=7\nlog.info=6\nlog.noti=5\nlog.warn=4\nlog.err=3\nlog.crit=2");

    log2_set_level(nullptr, LOG2_INFO);
    log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, "udp://127.0.0.1:9");
    // The text is allocated for the caller, who releases it with os_free. The expected report has
    // shell output on and file output off, so switches left over from another test in the same
    // process would show up in it.
    char *text = log2_info_str(nullptr);
    EXPECT_STREQ(text,
                 "log_level=info\nlog_shell_enale_out=1\nlog_file_enale_out=0\nlog_file_name=''\n"
                 "log_file_max_size=2097152\nlog_syslog_enale_out=0\nlog_syslog_url=''\n"
                 "log_bsvlog_url=udp://127.0.0.1:9\n");
    os_free(text);
}

TEST_F(LogConf, LevelVariable)
{
    dvar_mgr *m = dvar_mgr_init();
    EXPECT_EQ(log_level_var_add(m), 0);
    EXPECT_EQ(log_level_var_add(m), -1);  // the same row again is refused
    char err[DVAR_ERR_SIZE] = "";
    // Setting the variable by name reaches the process-wide level, as the next line reads back.
    EXPECT_EQ(dvar_set(m, "log.level", "err", err), 0);
    EXPECT_EQ(log2_get_level(nullptr), LOG2_ERR);
    EXPECT_EQ(log_level_var_set("loud", err), -1);
    EXPECT_STREQ(err, "invalid param [loud]\n");
    char buf[16];
    log_level_var_get(buf, sizeof buf);
    // The refused value before this did not disturb the level, so the getter still reports err.
    EXPECT_STREQ(buf, "err");
    dvar_mgr_exit(m);
}

TEST_F(LogConf, FileKeysOpenTheLogInTheDirectoryAndPruneOldRuns)
{
    TempDir dir;
    // With max_num_file=2 the newly opened run_4.log counts as one of the two, so run_3.log stays
    // while run_1.log and run_2.log go. other.txt does not fit the name pattern and is left alone.
    for (const char *old : {"run_1.log", "run_2.log", "run_3.log", "other.txt"})
        dir.write(old, "old\n");
    // The variable has to be set before the configuration, which expands it to run_4.log when it
    // opens the file.
    setenv("KX_TEST_RUN", "4", 1);
    std::string ini = "[log]\nlevel=info\nflags=no_colour\nfile_dir=" + dir.path() +
                      "\nfile=run_${KX_TEST_RUN}.log\nmax_num_file=2\nfile_size=8k\n";
    log2_ctx *c = log2_init_str(ini.c_str(), nullptr);
    // LOG2 below writes to the process-wide context, so its lines reach the file only if this was
    // the first configuration of the process.
    ASSERT_EQ(c, log2_get_ctx(nullptr));
    EXPECT_EQ(c->file_on, 1);
    EXPECT_EQ(c->log_file.max_size, 8192);
    LOG2(LOG2_INFO, "t", "hello file\n");
    LOG2(LOG2_DBG, "t", "not at info\n");

    std::string text = read_file(dir.file("run_4.log"));
    EXPECT_NE(text.find("hello file\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not at info"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat(dir.file("run_1.log").c_str(), &st), 0);
    EXPECT_NE(stat(dir.file("run_2.log").c_str(), &st), 0);
    EXPECT_EQ(stat(dir.file("run_3.log").c_str(), &st), 0);
    EXPECT_EQ(stat(dir.file("other.txt").c_str(), &st), 0);
}
