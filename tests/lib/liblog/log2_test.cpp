/*
 * Drives the log through its public calls and checks what reaches the capture, the console, a file
 * or a hook. Tests that pass a null context work on the process-wide one, with a LogCapture or a
 * restored setting keeping them apart; others make a context with log2_new and end it with
 * log2_exit. Steps that end the process or shut down the process-wide log run in a separate
 * process, because later tests still need that log.
 */
#include "liblog/log2.h"

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "liblog/log2_ctx.h"
#include "liblog/log_conf.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/tid_name.h"
#include "libpal/os/os_thread.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// word holds the level together with flags such as LOG2_ERRNO or LOG2_NOEXIT. The file, line and
// function are fixed, so the expected prefixes can be written out exactly.
#define LOG_AT(word, ...) log2_printf(nullptr, (word), "tst", "src/lib/x/demo.cpp", 42, "demo_fn", __VA_ARGS__)

// Returns what one message writes to stderr under the given flags. It works on the process-wide
// context, so flags and console_on are put back afterwards for the tests that follow.
std::string console_of(int word, uint32_t flags, const char *text)
{
    log2_ctx *c = log2_get_ctx(nullptr);
    uint32_t old_flags = c->flags;
    uint8_t old_on = c->console_on;
    c->flags = flags;
    c->console_on = 1;
    testing::internal::CaptureStderr();
    LOG_AT(word, "%s", text);
    std::string out = testing::internal::GetCapturedStderr();
    c->flags = old_flags;
    c->console_on = old_on;
    return out;
}

}  // namespace

TEST(Log, LevelsAboveTheContextLevelAreDropped)
{
    LogCapture cap(0, LOG2_DBG);
    // A dropped message returns 0 just like a written one, so the result does not tell a caller
    // whether the line came out.
    EXPECT_EQ(LOG_AT(LOG2_VERB, "hidden"), 0);
    EXPECT_EQ(LOG_AT(LOG2_DBG, "shown"), 0);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "shown\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
}

TEST(Log, PrefixPiecesFollowTheFlags)
{
    const std::string tid = std::to_string(gettid());
    // name: the thread's registered name, none for no entry.
    struct Case { uint32_t flags; const char *name; std::string want; };
    // Some flags affect each other: LOG2_P_TIME wins over LOG2_P_TIME_MS when both are set,
    // LOG2_P_BASENAME shortens the path of LOG2_P_FILE, and LOG2_P_TNAME falls back to the bare
    // thread id when no name is registered.
    const Case cases[] = {
        {0, nullptr, "^msg\n$"},
        {LOG2_P_TID, nullptr, "^\\[" + tid + "\\] msg\n$"},
        {LOG2_P_TNAME, "main", "^\\[main_[0-9a-f]{4}_" + tid + "\\] msg\n$"},
        {LOG2_P_TNAME, nullptr, "^\\[" + tid + "\\] msg\n$"},
        {LOG2_P_TID | LOG2_P_TNAME, "ui", "^\\[" + tid + "\\] \\[ui_[0-9a-f]{4}_" + tid + "\\] msg\n$"},
        {LOG2_P_FILE, nullptr, "^\\[src/lib/x/demo.cpp:42\\] msg\n$"},
        {LOG2_P_FILE | LOG2_P_BASENAME, nullptr, "^\\[demo.cpp:42\\] msg\n$"},
        {LOG2_P_FUNC, nullptr, "^demo_fn\\(\\): msg\n$"},
        {LOG2_P_TIME, nullptr, "^[0-9]{2}:[0-9]{2}:[0-9]{2} msg\n$"},
        {LOG2_P_TIME_MS, nullptr, "^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} msg\n$"},
        {LOG2_P_TIME | LOG2_P_TIME_MS, nullptr, "^[0-9]{2}:[0-9]{2}:[0-9]{2} msg\n$"},
        {LOG2_P_DEFAULT, nullptr, "^[0-9]{2}:[0-9]{2}:[0-9]{2} \\[" + tid + "\\] demo_fn\\(\\): msg\n$"},
    };
    for (const Case &c : cases) {
        // A null name removes the entry of the case before. The last case has none, so the thread
        // leaves this test unnamed.
        ASSERT_EQ(log2_set_thread_name(c.name), 0);
        LogCapture cap(c.flags);
        LOG_AT(LOG2_INFO, "msg");
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_TRUE(std::regex_search(cap.lines()[0].text, std::regex(c.want)))
            << std::hex << c.flags << ": " << cap.lines()[0].text;
    }
}

TEST(Log, EmptyTagIsWrittenAsTagAndNoTagStaysEmpty)
{
    LogCapture cap;
    log2_printf(nullptr, LOG2_INFO, "", "f.cpp", 1, "f", "a");
    log2_printf(nullptr, LOG2_INFO, nullptr, "f.cpp", 1, "f", "b");
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].tag, "tag");
    EXPECT_EQ(cap.lines()[1].tag, "");
}

TEST(Log, ErrnoFlagAppendsTheErrnoOfEntryAndLeavesErrnoAlone)
{
    LogCapture cap;
    errno = ENOENT;
    // The error text follows the message directly, so the message brings its own ": " as
    // separator.
    LOG_AT(LOG2_ERR | LOG2_ERRNO, "open x: ");
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, std::string("open x: ") + strerror(ENOENT) + "\n");
}

TEST(Log, ANestedMessageFromTheSameThreadVanishes)
{
    // Static, because a lambda that captures a local could not be converted to the plain function
    // pointer below.
    static std::vector<std::string> seen;
    seen.clear();
    LogCapture cap;
    log2_ctx *c = log2_get_ctx(nullptr);
    // This runs while the outer message is still being written. The LOG_AT inside has to be
    // dropped, or it would call this function again without end.
    log2_print_fn nested = [](int, const char *, const char *line, int len) {
        seen.emplace_back(line, len);
        LOG_AT(LOG2_ERR, "nested");
    };
    // Both printers are replaced, so the test does not depend on which of them a warning goes to.
    c->print_hi = nested;
    c->print_lo = nested;
    LOG_AT(LOG2_WARN, "outer %d", 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "outer 1\n");
    // The dropped inner call must not leave the log marked as busy.
    EXPECT_EQ(log2_busy(nullptr), 0);
}

TEST(Log, LinesOfManyThreadsNeverInterleave)
{
    LogCapture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                LOG_AT(LOG2_INFO, "thread %d line %d of a message", t, i);
        });
    for (std::thread &th : threads)
        th.join();
    // 4 threads with 200 lines each make 800. Only nested calls of the same thread are dropped; a
    // thread that meets another one in the log must not lose its line.
    ASSERT_EQ(cap.lines().size(), 800u);
    std::regex whole("^thread [0-3] line [0-9]+ of a message\n$");
    for (const LogLine &l : cap.lines())
        EXPECT_TRUE(std::regex_match(l.text, whole)) << l.text;
}

TEST(Log, LastLogKeepsWholeNewestLines)
{
    LogCapture cap;
    // %03d keeps each line at 9 bytes with its newline. A size that divides by 9 and a start with
    // "line " then show that whole lines were kept.
    for (int i = 0; i < 300; i++)
        LOG_AT(LOG2_INFO, "line %03d", i);
    std::string llog = log2_get_llog(nullptr);
    EXPECT_LT(llog.size(), (size_t)LOG2_LLOG_SIZE);
    EXPECT_GT(llog.size(), 900u);
    EXPECT_EQ(llog.substr(llog.size() - 9), "line 299\n");
    EXPECT_EQ(llog.substr(0, 5), "line ");  // starts at a line, never mid-line
    EXPECT_EQ(llog.size() % 9, 0u);
}

TEST(Log, OverlongMessageIsCutTo8191CharactersWithItsNewline)
{
    LogCapture cap;
    std::string big(10000, 'x');
    LOG_AT(LOG2_INFO, "%s", big.c_str());
    ASSERT_EQ(cap.lines().size(), 1u);
    // 8190 characters and the newline make 8191: the text is cut further so that the newline still
    // fits.
    EXPECT_EQ(cap.lines()[0].text, std::string(8190, 'x') + "\n");
}

TEST(Log, ConsoleLinesCarryTheLevelColour)
{
    struct Case { int level; const char *start; };
    // LOG2_CRIT needs LOG2_NOEXIT here, or the first case would end the test process.
    const Case cases[] = {{LOG2_CRIT | LOG2_NOEXIT, "\033[01;07;31m"}, {LOG2_ERR, "\033[01;31m"},
                          {LOG2_WARN, "\033[01;33m"}, {LOG2_NOTI, "\033[07;37m"},
                          {LOG2_DBG, "\033[36m"}};
    for (const Case &c : cases)
        EXPECT_EQ(console_of(c.level, LOG2_P_COLOR, "hi"), std::string(c.start) + "hi\n\033[0m") << c.level;
    // LOG2_INFO has no colour, so with the flag set neither a start nor a reset sequence is
    // written.
    EXPECT_EQ(console_of(LOG2_INFO, LOG2_P_COLOR, "hi"), "hi\n");
    EXPECT_EQ(console_of(LOG2_ERR, 0, "hi"), "hi\n");
}

TEST(Log, CritWithNoExitGoesOnAndRecordOnlyWritesNoText)
{
    LogCapture cap;
    LOG_AT(LOG2_CRIT | LOG2_NOEXIT, "survived");
    LOG_AT(LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD_ONLY, "record only");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "survived\n");
}

TEST(LogDeathTest, CritEndsTheProcessWithStatus1AfterWritingTheLine)
{
    // The statement runs in a child process, and the pattern is matched against its stderr, so the
    // line must be out before the exit.
    EXPECT_EXIT(LOG_AT(LOG2_CRIT, "fatal %s", "thing"), testing::ExitedWithCode(1), "fatal thing");
}

TEST(LogDeathTest, AfterShutdownTheSinkReturnsMinusOneAndThreadNamesAreGone)
{
    // The child reports through its exit status, 0 only if all four results hold: the first
    // log2_exit gives 0, logging after it gives -1, a second log2_exit gives 1, and the thread's
    // name has fallen back to its bare id.
    EXPECT_EXIT(
        {
            log2_set_thread_name("main");
            int first = log2_exit(nullptr);
            int r = LOG_AT(LOG2_ERR, "gone");
            int again = log2_exit(nullptr);
            char name[64];
            bool forgotten = os_thread_name_get(name, sizeof name) == std::to_string(gettid());
            _exit(first == 0 && r == -1 && again == 1 && forgotten ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

namespace {
struct Hooked {
    int word = 0, saved = 0;
    std::string text;
};
// The hook type has no parameter for test data, so full_hook leaves what it saw here. Each message
// replaces the one before.
Hooked g_hooked;
// A hook gets the message unformatted, as fmt and its arguments, and the errno of the logging call
// in saved. Text beyond 255 characters is cut by the buffer.
void full_hook(int word, const char *, const char *, int, const char *, int saved, const char *fmt, va_list ap)
{
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, ap);
    g_hooked = {word, saved, buf};
}
void forwarding_hook(int word, const char *tag, const char *file, int line, const char *func, int saved,
                     const char *fmt, va_list ap)
{
    // word and saved go on unchanged, so that LOG2_ERRNO still yields the error of the original
    // call.
    log2_vforward(word, tag, file, line, func, saved, fmt, ap);
}
}  // namespace

TEST(Log, FullHookTakesEveryMessageUnfiltered)
{
    log2_ctx *own = log2_new();
    ASSERT_NE(own, nullptr);
    log2_set_hook(own, full_hook);
    errno = EPIPE;
    log2_printf(own, LOG2_VERB, "tst", "f.cpp", 1, "f", "n=%d", 5);
    EXPECT_EQ(g_hooked.word, LOG2_VERB);
    EXPECT_EQ(g_hooked.saved, EPIPE);
    EXPECT_EQ(g_hooked.text, "n=5");
    EXPECT_EQ(log2_exit(own), 0);
}

TEST(Log, FilterFollowsLevelChangesAndAFullHookOfTheProcessWideContext)
{
    LogCapture cap(0, LOG2_INFO);
    LOG_AT(LOG2_DBG, "a");
    log2_ioctl_int(nullptr, LOG2_IOC_LEVEL, LOG2_DBG);
    LOG_AT(LOG2_DBG, "b");
    log2_set_hook(nullptr, full_hook);
    // Clears what an earlier test may have left, so that "c" can only come from the next call.
    g_hooked = {};
    LOG_AT(LOG2_VERB, "c");  // the hook sees every level
    EXPECT_EQ(g_hooked.text, "c");
    // Without the hook the level filter applies again: "d" lies above LOG2_DBG and is dropped. "c"
    // went to the hook alone, which leaves "b" as the single captured line.
    log2_set_hook(nullptr, nullptr);
    LOG_AT(LOG2_VERB, "d");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "b\n");
}

TEST(Log, ForwardingHookLogsIntoTheProcessWideContext)
{
    LogCapture cap;
    log2_ctx *own = log2_new();
    ASSERT_NE(own, nullptr);
    log2_set_hook(own, forwarding_hook);
    errno = EACCES;
    // The message enters through own, passes forwarding_hook and log2_vforward, and ends in the
    // process-wide context, where cap sees it with the text for EACCES.
    log2_printf(own, LOG2_WARN | LOG2_ERRNO, "tst", "f.cpp", 1, "f", "denied: ");
    errno = 0;
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, std::string("denied: ") + strerror(EACCES) + "\n");
    log2_exit(own);
}

TEST(Log, PutsUsesTheTextAsItStands)
{
    LogCapture cap;
    // The text must not be taken as a format, since its %s would ask for an argument that was not
    // given.
    log2_puts(nullptr, LOG2_INFO, "tst", "f.cpp", 1, "f", "100% %s");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "100% %s\n");
}

TEST(Log, HexDumpsGoOutLineByLine)
{
    LogCapture cap;
    const char data[] = "0123456789abcdefXY";
    // A dump line covers 16 bytes, so 18 bytes take two lines and the second starts at offset
    // 0x10. The length leaves out the closing zero of data.
    log2_hexdump(nullptr, LOG2_INFO, "tst", "f.cpp", 1, "f", data, 18);
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[1].text.substr(0, 9), "00000010 ");

    cap.clear();
    // A length of -1 takes the text up to its closing zero. Heading and dump travel as one
    // message, hence a single captured line.
    log2_puts_hex(nullptr, LOG2_INFO, "tst", "f.cpp", 1, "f", "abc", -1, "data:\n");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text.substr(0, 6 + 9), "data:\n00000000 ");
    EXPECT_NE(cap.lines()[0].text.find("|abc|\n"), std::string::npos);

    testing::internal::CaptureStderr();
    log2_hexdump_stderr(nullptr, "abc", -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, 9), "00000000 ");
    EXPECT_EQ(err.substr(err.size() - 6), "|abc|\n");
}

TEST(Log, FileOutputGetsTheMessageWithoutTheLinePrefix)
{
    TempDir dir;
    log2_ctx *c = log2_new();
    ASSERT_NE(c, nullptr);
    c->console_on = 0;
    c->flags = LOG2_P_DEFAULT;
    ASSERT_EQ(log_file_set_dir(&c->log_file, dir.path().c_str()), 0);
    ASSERT_EQ(log_file_open(&c->log_file, "sink.log"), 0);
    log2_printf(c, LOG2_INFO, "tst", "f.cpp", 1, "demo_fn", "before %d", 0);
    // The file is already open, but "before 0" must not reach it; writing starts with this switch.
    c->file_on = 1;
    log2_printf(c, LOG2_INFO, "", "f.cpp", 1, "demo_fn", "hello %d", 5);
    log2_printf(c, LOG2_VERB, "tst", "f.cpp", 1, "demo_fn", "filtered");
    EXPECT_EQ(log2_exit(c), 0);

    std::string text = read_file(dir.file("sink.log"));
    // The pattern has to match the whole file, so "hello 5" must be its only line. The file has a
    // layout of its own, with date, level and tag, instead of the prefix chosen by flags.
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-[^ ]+ [^ ]+ INFO  \\d+ --- \\[[^\\]]*\\] tag demo_fn\\(\\): hello 5\n")))
        << text;
}

// Threads that log while the log goes away, are cancelled inside it, or are
// interrupted by a handler that logs: the process goes on.
TEST(Log2Threads, ShutdownCancelAndSignalsInsideTheSink)
{
    // A child process is used because the test shuts down the process-wide log and ends with a
    // thread still running.
    ChildResult r = run_in_child([] {
        alarm(30);  // a hang ends the child
        log2_get_ctx(nullptr)->console_on = 0;
        // Static, so that the lambda below can use it without a capture and still convert to a
        // plain function pointer.
        static std::atomic<bool> started{false};
        auto spin = [](void *) -> int {
            started = true;
            for (;;)
                LOG2(LOG2_DBG, "t", "busy line from the worker %d", 1);
        };
        // Cancelled while it logs (a timed-out join cancels): the log is free after.
        os_thread *t = os_thread_init("spin", spin, nullptr, 0);
        while (!started)
            os_sleep_ms(1);
        os_sleep_ms(20);
        // spin never returns, so the 10 ms are bound to run out.
        os_thread_join(t, 10, nullptr);
        // Gives the cancelled thread time to end. If it left the log locked, the next call would
        // hang until the alarm.
        os_sleep_ms(50);
        LOG2(LOG2_DBG, "t", "main after cancel\n");
        printf("after cancel\n");

        // A handler that logs, landing anywhere in a log call of this thread.
        struct sigaction sa = {};
        sa.sa_handler = [](int) { LOG2(LOG2_DBG, "sig", "from the handler"); };
        sa.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &sa, nullptr);
        // Asks for a signal after each 50 microseconds of processor time used, so that over 60000
        // lines many should land inside a log call.
        itimerval iv = {{0, 50}, {0, 50}};
        setitimer(ITIMER_PROF, &iv, nullptr);
        for (int i = 0; i < 60000; i++)
            LOG2(LOG2_DBG, "t", "main line %d", i);
        // A zeroed value stops the timer, so no signal disturbs the shutdown stage.
        iv = {};
        setitimer(ITIMER_PROF, &iv, nullptr);
        printf("after signals\n");

        // Shut down while another thread is inside the sink.
        started = false;
        os_thread_exit(os_thread_init("spin2", spin, nullptr, 0));
        while (!started)
            os_sleep_ms(1);
        log2_exit(nullptr);
        // spin2 keeps logging into the closed log during this time, which must neither crash nor
        // hang the process.
        os_sleep_ms(50);
        printf("after exit\n");
        // _exit does not flush stdio, so without this the buffered marker lines would be lost.
        fflush(stdout);
        _exit(0);  // the worker still runs
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The markers show which stage was reached: a hang in the signal stage would leave "after
    // cancel" as the last line at most.
    EXPECT_EQ(r.out, "after cancel\nafter signals\nafter exit\n");
}
