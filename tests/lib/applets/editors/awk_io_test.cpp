// Streams of awk programs: output files, pipes to and from commands through
// the system shell, close, fflush and system.
#include <gtest/gtest.h>

#include "awk_run.h"
#include "support/temp_dir.h"

namespace {

class AwkIo : public StdCapture {
protected:
    TempDir dir;
    // The program with every @ replaced by the directory.
    AwkRun run(std::string program, const std::string &input = "")
    {
        for (size_t at; (at = program.find('@')) != std::string::npos;)
            program.replace(at, 1, dir.path());
        return awk_run(program, input);
    }
};

}  // namespace

TEST_F(AwkIo, FilesAreCreatedAppendedAndClosed)
{
    AwkRun r = run("{print > \"@/out\"} END{print close(\"@/out\"); print \"more\" >> \"@/out\"; "
                   "printf \"%s\", \"x\" > \"@/other\"}",
                   "a\nb\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(read_file(dir.file("out")), "a\nb\nmore\n");
    EXPECT_EQ(read_file(dir.file("other")), "x");

    // ">" empties a file the first time only; getline reads it back.
    dir.write("in", "1\n2\n");
    r = run("BEGIN{while ((getline l < \"@/in\") > 0) s = s l; print s, close(\"@/in\"), close(\"@/in\"), ERRNO}");
    EXPECT_EQ(r.out, "12 0 -1 2\n");

    r = run("BEGIN{print \"x\" > \"@/in/f\"}");  // "in" is a file
    EXPECT_EQ(r.rc, 255);
    EXPECT_NE(flushed_err().find("can't open"), std::string::npos);
}

TEST_F(AwkIo, PipesToAndFromCommands)
{
    // Output to a pipe reaches the command's input; close waits for it and
    // gives its exit status.
    AwkRun r = run("{print | \"sort > @/sorted\"} END{print close(\"sort > @/sorted\")}", "b\nc\na\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(read_file(dir.file("sorted")), "a\nb\nc\n");

    r = run("BEGIN{print \"x\" | \"cat > /dev/null; exit 3\"; print close(\"cat > /dev/null; exit 3\")}");
    EXPECT_EQ(r.out, "3\n");

    // Records come from the command's output, which is read as it comes.
    r = run("BEGIN{cmd = \"printf 'one\\\\ntwo\\\\n'\"; while ((cmd | getline line) > 0) print \"got\", line; "
            "print close(cmd)}");
    EXPECT_EQ(r.out, "got one\ngot two\n0\n");

    // A pipe left open is closed, and its command waited for, at the end of the run.
    r = run("BEGIN{print \"late\" | \"sleep 0.2; cat > @/late\"}");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(read_file(dir.file("late")), "late\n");

    // The command's messages go to the process's standard error, not into the data.
    r = run("BEGIN{\"echo err >&2; echo data\" | getline x; print x}");
    EXPECT_EQ(r.out, "data\n");
}

TEST_F(AwkIo, SystemFlushesAndGivesTheStatus)
{
    AwkRun r = run("BEGIN{printf \"before\" > \"@/f\"; print system(\"cat @/f > @/copy\"), system(\"exit 5\"), "
                   "system(\"\")}");
    EXPECT_EQ(r.out, "0 5 0\n");
    EXPECT_EQ(read_file(dir.file("copy")), "before");

    r = run("BEGIN{printf \"a\" > \"@/g\"; fflush(\"@/g\"); system(\"cat @/g >> @/h\"); printf \"b\" > \"@/g\"; "
            "print fflush(), fflush(\"\"), fflush(\"not open\")}");
    EXPECT_EQ(r.out, "0 0 0\n");
    EXPECT_EQ(read_file(dir.file("h")), "a");
    EXPECT_EQ(read_file(dir.file("g")), "ab");
}
