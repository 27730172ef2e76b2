// The text interface: its results, its error record and its outputs.
#include "applets/editors/sed.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/applets/libap/std_capture.h"
#include "libpal/env/malloc.h"
#include "libpal/memory/lbuf.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Drives sed through its entry points, sed_text, sed_text_buf, sed_api_run and the sed_api_open
// and sed_api_close pair, and checks three places: the output, the error record in the request,
// and the captured standard error. A request carries script, input and callback in and the record
// out, so it usually starts zeroed; where one is used again, the test relies on what it kept or on
// the record being reset.
class SedApi : public StdCapture {};

std::string text_of(char *out)
{
    std::string s = out ? out : "<none>";
    os_free(out);
    return s;
}

}  // namespace

TEST_F(SedApi, ScriptErrorsFillTheRecordAndReadNothing)
{
    struct Case {
        const char *script;
        const char *msg;
        int line;  // 17: formatted message, 34: plain one
    };
    const Case cases[] = {
        {"s/a/b", "unmatched '/'", 17},
        {"y/a/", "unmatched '/'", 17},
        {"r", "empty filename", 34},
        {"//p", "no previous regexp", 34},
        {"s", "bad format in substitution expression", 34},
        {"1,p", "no address after comma", 34},
        {"1,+p", "no address after comma", 34},
        {"/x/!", "missing command", 34},
        {"s/a/b/q", "bad option in substitution expression", 34},
        {"1,2i x", "command 'i' uses only one address", 17},
        {"1,2r x", "command 'r' uses only one address", 17},
        {"k", "unsupported command k", 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        sed_api req{};
        EXPECT_EQ(text_of(sed_text("a\n", c.script, &req)), "");
        EXPECT_EQ(req.errp.code, -1);
        EXPECT_STREQ(req.errp.text, c.msg);
        EXPECT_STREQ(req.errp.file, "src/lib/applets/editors/sed_help");
        EXPECT_EQ(req.errp.line, c.line);
        // The function name follows from the line number, so the table needs no column for it.
        EXPECT_STREQ(req.errp.func, c.line == 17 ? "ap_error_msg_and_die2" : "ap_simple_error_msg_and_die2");

        // The same bad script through the other two entry points: the run gives -1, and open gives
        // null, so there is no state to close.
        sed_api again{};
        again.script = c.script;
        again.text = "a\n";
        EXPECT_EQ(sed_api_run(&again), -1);
        EXPECT_EQ(sed_api_open(&again), nullptr);
    }
    // Looked at once after the loop, so it covers every script and all three calls made with it.
    EXPECT_EQ(flushed_err(), "") << "script errors are only in the record";
}

TEST_F(SedApi, BadExpressionIsReportedAndRecorded)
{
    // Counted before the call, because only the difference matters and the shared pool may already
    // hold buffers.
    uint64_t pooled = lbuf_count(libap_pool_get());
    sed_api req{};
    EXPECT_EQ(text_of(sed_text("a\n", "s/(/x/", &req)), "");
    EXPECT_EQ(lbuf_count(libap_pool_get()), pooled) << "nothing left in the shared pool";
    EXPECT_EQ(req.errp.code, -1);
    // The record holds the bare message; the printed form adds the "sed: " prefix and a newline.
    EXPECT_STREQ(req.errp.text, "bad regex '(': Unmatched ( or \\(");
    EXPECT_EQ(flushed_err(), "sed: bad regex '(': Unmatched ( or \\(\n");

    // One the C library would take gigabytes to build is refused first.
    std::string huge = "s/x" + std::string(40, '+') + "/y/";
    sed_api big{};
    EXPECT_EQ(text_of(sed_text("x\n", huge.c_str(), &big)), "");
    EXPECT_EQ(big.errp.text, "bad regex 'x" + std::string(40, '+') + "': Regular expression too big");
}

TEST_F(SedApi, RunErrorKeepsTheOutputBefore)
{
    sed_api req{};
    req.script = "2b nolabel";
    req.text = "1\n2\n3\n";
    std::string out;
    // A length of -1 goes with a piece that ends in a null byte, which is what append relies on.
    // The lambda captures nothing so that it converts to a plain function pointer; the string
    // reaches it through out_arg.
    req.out_cb = [](const char *piece, int len, void *arg) {
        EXPECT_EQ(len, -1);
        static_cast<std::string *>(arg)->append(piece);
        return 0;
    };
    req.out_arg = &out;
    EXPECT_EQ(sed_api_run(&req), 255);
    EXPECT_EQ(out, "1\n");
    EXPECT_STREQ(req.errp.text, "can't find label for jump to 'nolabel'");
    EXPECT_EQ(req.errp.code, -1);

    // The record is cleared by the next run, which starts afresh.
    EXPECT_EQ(text_of(sed_text("x\n", "s/x/y/", &req)), "y\n");
    // The request still held the callback of the failed run, yet the text came back as the
    // returned string.
    EXPECT_EQ(req.errp.code, 0);
    // The request may be null when the caller doesn't want the record.
    EXPECT_EQ(text_of(sed_text("x\n", "s/x/z/", nullptr)), "z\n");
}

TEST_F(SedApi, OpenAndCloseWithoutARun)
{
    sed_api req{};
    req.script = "p";
    // Opening needs just a script; the lack of input is noticed by the run, as the second request
    // shows.
    sed_state *st = sed_api_open(&req);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(sed_api_close(st), 0);

    sed_api none{};
    none.script = "p";
    EXPECT_EQ(sed_api_run(&none), -1);
    EXPECT_STREQ(none.errp.text, "no input text or files");
}

TEST_F(SedApi, WriteCommandsGoToTheirFilesNotTheCallback)
{
    TempDir dir;
    sed_api req{};
    std::string script = "w " + dir.file("all") + "\ns/b/B/w " + dir.file("all") + "\n1d";
    EXPECT_EQ(text_of(sed_text("a\nb\n", script.c_str(), &req)), "B\n");
    EXPECT_EQ(req.errp.code, 0);
    EXPECT_EQ(read_file(dir.file("all")), "a\nb\nB\n");

    // A w file that cannot be opened fails the script, reported and recorded.
    std::string under_file = dir.write("plain", "") + "/f";
    sed_api bad{};
    EXPECT_EQ(text_of(sed_text("a\n", ("w " + under_file).c_str(), &bad)), "");
    EXPECT_EQ(bad.errp.text, "can't open '" + under_file + "': Not a directory");
    EXPECT_EQ(flushed_err(), "sed: can't open '" + under_file + "': Not a directory\n");
}

TEST_F(SedApi, FilesAreOneStreamOrOnePassEach)
{
    TempDir dir;
    // b has no final newline, which the expected outputs below depend on.
    std::string a = dir.write("a", "1\n2\n"), b = dir.write("b", "3"), missing = dir.file("missing");
    const char *files[] = {a.c_str(), missing.c_str(), b.c_str(), nullptr};
    std::string out;
    sed_out_fn keep = [](const char *piece, int, void *arg) {
        static_cast<std::string *>(arg)->append(piece);
        return 0;
    };

    sed_api req{};
    req.script = "$=";
    req.files = files;
    req.out_cb = keep;
    req.out_arg = &out;
    EXPECT_EQ(sed_api_run(&req), 0);
    // As one stream, $ matches only the third line, so its number 3 comes just before the unended
    // 3 from b. The missing file is reported but doesn't change the result of 0.
    EXPECT_EQ(out, "1\n2\n3\n3");
    EXPECT_EQ(flushed_err(), "sed: " + missing + ": No such file or directory\n");

    out.clear();
    sed_api each{};
    each.flags = SED_API_PER_FILE;
    each.script = "$=;1d";
    each.files = files;
    each.out_cb = keep;
    each.out_arg = &out;
    EXPECT_EQ(sed_api_run(&each), 0);
    EXPECT_EQ(out, "2\n2\n1\n");

    // One output for every pass: a line left open is ended before the next.
    out.clear();
    const char *open_first[] = {b.c_str(), a.c_str(), nullptr};
    each.script = "";
    each.files = open_first;
    EXPECT_EQ(sed_api_run(&each), 0);
    EXPECT_EQ(out, "3\n1\n2\n");
}

TEST_F(SedApi, BoundedBufferStartsOverWhenAPieceDoesNotFit)
{
    LogCapture log;
    // Filled beforehand so that leftover text would show in the comparison.
    char buf[4] = "zz";
    sed_api req{};
    EXPECT_EQ(sed_text_buf("abcdef\nx\n", buf, sizeof buf, "", &req), 0);
    // "abcdef" can't fit in 4 bytes and is dropped, but what follows is kept: newline, x, newline
    // and the null byte fill the buffer exactly. The call still returns 0.
    EXPECT_STREQ(buf, "\nx\n");
    EXPECT_FALSE(log.lines().empty()) << "the failed append is logged";

    char big[64];
    sed_api fits{};
    // G adds a newline and the empty hold space to each line, so every line is followed by a blank
    // one.
    EXPECT_EQ(sed_text_buf("a\nb\n", big, sizeof big, "G", &fits), 0);
    EXPECT_STREQ(big, "a\n\nb\n\n");
    EXPECT_EQ(sed_text_buf("a\n", nullptr, 0, "p", &fits), -1);
}
