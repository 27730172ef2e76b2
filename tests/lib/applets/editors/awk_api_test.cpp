// The awk text interface: requests, the output callback, the ending of a run
// and failures in the request's error record.
#include "applets/editors/awk.h"

#include <gtest/gtest.h>

#include <cstring>

#include "awk_run.h"
#include "libpal/env/malloc.h"
#include "support/temp_dir.h"

namespace {

class AwkApi : public StdCapture {};

}  // namespace

TEST_F(AwkApi, TextGivesTheProgramsOutput)
{
    char *out = awk_text("a b\nc d\n", "{print $2}", nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "b\nd\n");
    os_free(out);

    // The END actions run in the text interface too.
    out = awk_text("1\n2\n3\n", "END{print NR}", nullptr);
    EXPECT_STREQ(out, "3\n");
    os_free(out);

    // Nothing printed: an empty text, not none.
    out = awk_text("x\n", "BEGIN{}", nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    os_free(out);
}

TEST_F(AwkApi, ExitEndsTheRunAndEndRunsOnce)
{
    AwkRun r = awk_run("BEGIN{print \"b\"; exit 3; print \"no\"} {print \"main\"} END{print \"end\"; n++; print n}",
                       "line\n");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "b\nend\n1\n");

    // exit inside END ends it without running it again; the status is the last one given.
    r = awk_run("{exit 2} END{print \"end\"; exit; print \"no\"}", "a\nb\n");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "end\n");

    // Only the low 8 bits.
    EXPECT_EQ(awk_run("BEGIN{exit 258}").rc, 2);
}

TEST_F(AwkApi, ParseErrorsFailTheOpenWithTheBareMessage)
{
    awk_api req{};
    req.program = "BEGIN { x = }";
    char *out = awk_text("", req.program, &req);
    EXPECT_STREQ(out, "");
    os_free(out);
    EXPECT_STREQ(req.errp.text, "Unexpected token");
    EXPECT_EQ(req.errp.code, -1);
    EXPECT_EQ(req.errp.line, 441);
    EXPECT_STREQ(req.errp.func, "syntax_error");
    EXPECT_STREQ(req.errp.file, "src/lib/applets/editors/awk");

    AwkRun r = awk_run("BEGIN { print \"abc }");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "Unexpected end of string");

    awk_api open_req{};
    open_req.program = "{";
    EXPECT_EQ(awk_api_open(&open_req), nullptr);
    open_req.program = "{print}";
    awk_state *st = awk_api_open(&open_req);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(open_req.errp.code, 0);  // the earlier failure is gone
    EXPECT_EQ(awk_api_close(st), 0);
}

TEST_F(AwkApi, RunTimeErrorsEndTheRunKeepingTheOutput)
{
    // A call of an undefined function fails only when it runs.
    AwkRun r = awk_run("{print; if ($1 == \"b\") nope()}", "a\nb\nc\n");
    EXPECT_EQ(r.rc, 255);
    EXPECT_EQ(r.err, "Call to undefined function");
    EXPECT_EQ(r.out, "a\nb\n");

    awk_api req{};
    char *out = awk_text("", "BEGIN{print 1; x = 1/0}", &req);
    EXPECT_STREQ(out, "1\n");
    os_free(out);
    EXPECT_STREQ(req.errp.text, "Division by zero");

    // A constant expression that does not compile is reported by the
    // applet library, not in the record.
    r = awk_run("/(/");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(flushed_err().find("awk: bad regex '('"), std::string::npos);
}

TEST_F(AwkApi, StandardStreamNamesGoToTheCallbackOrTheErrorStream)
{
    AwkRun r = awk_run("BEGIN{print \"o\" > \"/dev/stdout\"; print \"e\" > \"/dev/stderr\"; printf \"%s\", \"p\"}");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "o\np");
    EXPECT_EQ(flushed_err(), "e\n");
    EXPECT_EQ(g_std.out, "");  // nothing of it reached the standard output

    // Closing a standard name flushes it; the name still means the stream.
    r = awk_run("BEGIN{print \"a\" > \"/dev/stdout\"; print close(\"/dev/stdout\"); print \"b\" > \"/dev/stdout\"}");
    EXPECT_EQ(r.out, "a\n0\nb\n");
    EXPECT_EQ(g_std.out, "");
}

TEST_F(AwkApi, FilesAreReadInOrderAndTheTextIsNot)
{
    TempDir dir;
    std::string a = dir.write("a", "1\n2\n"), b = dir.write("b", "3\n");
    std::string files = a + "\t" + b;
    AwkRun r = awk_run("{print FILENAME == ARGV[1] ? \"a\" : \"b\", FNR, NR, $0} END{print ARGC}", "text\n",
                       files.c_str());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "a 1 1 1\na 2 2 2\nb 1 3 3\n3\n");

    // An assignment among the operands takes effect between the files.
    files = a + "\tx=7\t" + b;
    r = awk_run("{print x}", "", files.c_str());
    EXPECT_EQ(r.out, "\n\n7\n");

    // While the in-memory text is the main input, getline from a file reads the file.
    r = awk_run("{getline line < \"" + b + "\"; print $0, line}", "t\n");
    EXPECT_EQ(r.out, "t 3\n");

    // A file that cannot be opened ends the run.
    files = dir.file("missing");
    r = awk_run("{print}", "", files.c_str());
    EXPECT_EQ(r.rc, 255);
    EXPECT_NE(flushed_err().find(files + ": No such file or directory"), std::string::npos);
}

TEST_F(AwkApi, FieldSeparatorAndAssignmentsOfTheRequest)
{
    AwkRun r = awk_run("{print $2, x, y}", "a:b\n", nullptr, "x=1\ty=a\\tb", ":");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "b 1 a\tb\n");
    // Assigned values are user input: a numeric text compares as a number.
    EXPECT_EQ(awk_run("BEGIN{print (x < 9)}", "", nullptr, "x=10").out, "0\n");

    r = awk_run("BEGIN{print 1}", "", nullptr, "notanassignment");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(flushed_err().find("-v VAR=VAL"), std::string::npos);  // the usage
}

TEST_F(AwkApi, BufferedFormKeepsWhatFits)
{
    char buf[8];
    awk_api req{};
    EXPECT_EQ(awk_text_buf("a\nb\n", buf, sizeof buf, "{print}", &req), 0);
    EXPECT_STREQ(buf, "a\nb\n");
    // A piece that does not fit empties the buffer; later pieces go on after it.
    EXPECT_EQ(awk_text_buf("", buf, sizeof buf, "BEGIN{printf \"abcdef\"; printf \"ghij\"; printf \"k\"}", &req), 0);
    EXPECT_STREQ(buf, "k");
    EXPECT_EQ(awk_text_buf("", nullptr, 8, "BEGIN{}", &req), -1);
    EXPECT_STREQ(req.errp.text, "no output buffer");
}

TEST_F(AwkApi, EnvironIsUserInput)
{
    setenv("AWK_TEST_NUM", "10", 1);
    AwkRun r = awk_run("BEGIN{print (ENVIRON[\"AWK_TEST_NUM\"] > 9), (length(ENVIRON) > 0)}");
    unsetenv("AWK_TEST_NUM");
    EXPECT_EQ(r.out, "1 1\n");
}
