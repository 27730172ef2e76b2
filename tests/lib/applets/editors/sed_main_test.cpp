// The sed applet: options, script pieces, input files and editing in place.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "applets/editors/sed.h"
#include "lib/applets/libap/applet_body.h"
#include "lib/applets/libap/std_capture.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

struct SedResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the applet in this process with "sed" put in as argv[0]. It can be called several times in
// one test, because g_std is emptied first and so holds the output of the latest run alone.
SedResult sed(std::vector<std::string> args)
{
    g_std = {};
    args.insert(args.begin(), "sed");
    Args a(args);
    int status = run_applet(sed_main, "sed", a.argc(), a.argv());
    // Text may still sit in the stream buffers when the applet returns; without this flush it
    // would be missing from g_std.
    kxfile_flush(nullptr);
    return {status, g_std.out, g_std.err};
}

std::vector<std::string> names_in(const TempDir &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A path that stat
// cannot examine gives 0, because sb starts zeroed.
mode_t mode_of(const std::string &path)
{
    struct stat sb {};
    stat(path.c_str(), &sb);
    return sb.st_mode & 07777;
}

class SedMain : public StdCapture {};

}  // namespace

// Line numbers run on from file to file, and $ means the last line of the last file: "$=" prints 4
// once, not a count per file. A missing file gives a message and status 1, but the files after it
// are still processed.
TEST_F(SedMain, InputFilesAreOneStream)
{
    TempDir dir;
    std::string a = dir.write("a", "1\n2\n"), b = dir.write("b", "3"), c = dir.write("c", "4\n");
    SedResult r = sed({"-n", "$=", a, b, c});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4\n");

    // A file that ends without a newline still ends its line inside the stream.
    r = sed({"p", a, b, c});
    EXPECT_EQ(r.out, "1\n1\n2\n2\n3\n3\n4\n4\n");

    std::string missing = dir.file("missing");
    r = sed({"s/^/>/", a, missing, c});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ">1\n>2\n>4\n");
    EXPECT_EQ(r.err, "sed: " + missing + ": No such file or directory\n");

    r = sed({"p", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: can't read '" + dir.path() + "': Is a directory\n");
}

// The inputs with a NUL are built with an explicit length, as a plain literal would end at that
// byte. A line keeps the end it came with: "a\0b\n" under p gives a twice with NUL ends, then b
// twice with newlines, 8 bytes in all.
TEST_F(SedMain, LineEndsPassThrough)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::string input;
        const char *script;
        std::string want;
    };
    const Case cases[] = {
        {"NUL ends a line", std::string("a\0b\n", 4), "p", std::string("a\0a\0b\nb\n", 8)},
        {"a NUL at the end", std::string("a\0", 2), "s/a/x/", std::string("x\0", 2)},
        {"no final newline", "a\nb", "p", "a\na\nb\nb"},
        {"no final newline with $!N", "a\nb\nc", "$!N;s/\\n/-/", "a-b\nc"},
        {"CR is data", "a\r\n", "s/\\r/R/", "aR\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SedResult r = sed({c.script, dir.write("in", c.input)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.want);
    }
}

// The first script makes 10 MiB of single-byte replacements in one line, the second matches that
// whole line at once, and the third counts two such lines.
TEST_F(SedMain, VeryLongLines)
{
    TempDir dir;
    const size_t n = 10 * 1024 * 1024;
    std::string line(n, 'a');
    std::string in = dir.write("long", line + "b");
    SedResult r = sed({"s/a/c/g", in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(n, 'c') + "b");
    r = sed({"s/a+b$/x/;p", in});
    EXPECT_EQ(r.out, "x\nx");
    r = sed({"-n", "$=", dir.write("lines", line + "\n" + line + "\n")});
    EXPECT_EQ(r.out, "2\n");
}

// The script pieces are joined with newlines, which is why "1a\\" in one -e takes "joined" from
// the next as its text. The piece order shows in the -f and -e row: 1p runs before s/1/one/, so
// the output starts with 1 and then one; the other way round it would be one twice.
TEST_F(SedMain, OptionsAndScriptPieces)
{
    TempDir dir;
    std::string in = dir.write("in", "1\n2\n");
    std::string script = dir.write("s.sed", "s/1/one/\n2a\\\nadded\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-n", "-n", "1p", in}, "1\n"},
        {{"--quiet", "--expression=2p", in}, "2\n"},
        {{"--silent", "-e", "1p", "-e", "$p", in}, "1\n2\n"},
        // -e pieces come first, whatever the order on the command line.
        {{"-f", script, "-e", "1p", in}, "1\none\n2\nadded\n"},
        {{"--file=" + script, in}, "one\n2\nadded\n"},
        {{"-rE", "s/(1)/<\\1>/", in}, "<1>\n2\n"},
        {{"-e", "1a\\", "-e", "joined", in}, "1\njoined\n2\n"},
    };
    for (const Case &c : cases) {
        // The trace uses the first two words, so a row needs at least two arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        SedResult r = sed(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }

    SedResult r = sed({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sed (kxsh) 4.0\n");

    r = sed({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-e CMD"), std::string::npos) << "the usage";

    std::string missing = dir.file("missing.sed");
    r = sed({"-f", missing, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: " + missing + ": No such file or directory\n");

    r = sed({"s/a/b/;k", in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sed: unsupported command k\n");
}

// The steps build on each other: f keeps what an earlier run left in it until write_file resets
// it, and f.bak from the first run stays in the directory lists to the end.
TEST_F(SedMain, EditInPlace)
{
    TempDir dir;
    std::string f = dir.write("f", "a\nb\na\n"), g = dir.write("g", "x\ny\n");
    // The mode is set explicitly so that the check below shows it was carried over to the edited
    // file.
    chmod(f.c_str(), 0640);
    SedResult r = sed({"-i.bak", "s/a/b/", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(f), "b\nb\nb\n");
    EXPECT_EQ(read_file(f + ".bak"), "a\nb\na\n");
    EXPECT_EQ(mode_of(f), 0640u);

    // Each file is a pass of its own: line numbers and $ start again.
    r = sed({"-i", "1d;$s/$/!/", f, g});
    EXPECT_EQ(read_file(f), "b\nb!\n");
    EXPECT_EQ(read_file(g), "y!\n");

    // A failure at run time leaves the input as it was and no temporary file.
    write_file(f, "1\n2\n");
    r = sed({"-i", "2b nolabel", f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: can't find label for jump to 'nolabel'\n");
    EXPECT_EQ(read_file(f), "1\n2\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f", "f.bak", "g"}));

    // Inputs that cannot be examined or read are reported and left alone.
    std::string sub = dir.path() + "/sub";
    std::filesystem::create_directory(sub);
    r = sed({"-i", "s/y/z/", dir.file("missing"), sub, g});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: " + dir.file("missing") + ": No such file or directory\nsed: can't read '" + sub +
                         "': Is a directory\n");
    EXPECT_EQ(read_file(g), "z!\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f", "f.bak", "g", "sub"}));

    // q ends the run: the rest of that file is dropped, later files stay.
    write_file(f, "1\n2\n3\n");
    r = sed({"-i", "2q", f, g});
    EXPECT_EQ(read_file(f), "1\n2\n");
    EXPECT_EQ(read_file(g), "z!\n");

    r = sed({"-i", "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: -i requires an argument\n");
}

// The file is 64 KiB and the limit 4 KiB, so the new text cannot be written in full. As s/a/b/g
// changes every letter, even a partly replaced file would differ from the original. It is written
// before the child sets its limit.
TEST_F(SedMain, EditInPlaceKeepsTheOriginalWhenWritingFails)
{
    TempDir dir;
    std::string original(64 * 1024, 'a');
    original += "\n";
    std::string f = dir.write("f", original);
    // A child process takes the limit, since an ordinary process cannot raise a lowered hard limit
    // again and later tests write files too.
    ChildResult r = run_in_child([&] {
        // By default SIGXFSZ kills the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that sed can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        g_std = {};
        Args a({"sed", "-i", "s/a/b/g", f});
        int status = run_applet(sed_main, "sed", a.argc(), a.argv());
        kxfile_flush(nullptr);
        // 100 stands for a wrong message, so the parent's check for 4 covers both the text and the
        // status.
        return g_std.err == "sed: write error\n" ? status : 100;
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(read_file(f), original);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f"}));
}

TEST_F(SedMain, LostOutputIsAWriteError)
{
    TempDir dir;
    std::string in = dir.write("in", "a\n");
    // Replaces the write procedure of standard output with one that fails as a full disk would.
    // The lambda captures nothing, which lets it convert to a plain function pointer.
    ASSERT_EQ(os_file_set_std_fd_proc(os_vfd_std(1), os_vfd_std(1)->handle, nullptr,
                                      [](intptr_t, const void *, size_t) -> ssize_t {
                                          errno = ENOSPC;
                                          return -1;
                                      }),
              1);
    SedResult r = sed({"p", in});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "sed: write error\n");
    // The failed write leaves its error on kx_stdout, a stream shared by the whole process; it is
    // cleared here so that later tests don't start with it.
    kxfile_clearerr(kx_stdout);
}

TEST_F(SedMain, WriteFiles)
{
    TempDir dir;
    std::string in = dir.write("in", "a\nb\n"), out = dir.file("out");
    SedResult r = sed({"-n", "w " + out + "\ns/a/A/w " + out, in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out), "a\nA\nb\n");

    // A path below a regular file cannot be opened, whoever runs the test, so the failure does not
    // hang on permissions.
    std::string bad = dir.write("plain", "") + "/x";
    r = sed({"w " + bad, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: can't open '" + bad + "': Not a directory\n");
}
