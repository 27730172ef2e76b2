// sed from outside: as a direct command, inside -e strings, in help, at the
// terminal prompt, and its status after failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

// Runs sed inside the real kxsh program and checks what a caller sees: exit status, standard
// output and standard error. Most checks go through run_kxsh, which feeds the input and gathers
// the result. Lost output needs a system shell to set up the redirections, and the prompt needs a
// pseudo-terminal, where each step waits for text on the screen before the next keys are typed.
TEST(KxshSed, RunsAsACommand)
{
    TempDir dir;
    std::string f = dir.write("f", "a\nb\n");
    struct Case {
        const char *name;
        KxshRun run;
        int status;
        std::string out;
        std::string err;
    };
    // The rows fill KxshRun in order: arguments, environment, input. In the -e row 1d leaves "b\n"
    // and echo adds "x\r\n", each followed by a NUL, so the length 7 is given: a plain literal
    // would end at the first NUL.
    const Case cases[] = {
        {"direct", {{"sed", "s/a/x/"}, {}, "a\nb\n"}, 0, "x\nb\n", ""},
        {"standard input among files", {{"sed", "-n", "p", f, "-", f}, {}, "c\n"}, 0, "a\nb\nc\na\nb\n", ""},
        {"line count", {{"sed", "-n", "$="}, {}, "1\n2\n3"}, 0, "3\n", ""},
        {"inside -e", {{"-e", "sed 1d " + f + ";echo x"}}, 0, std::string("b\n\0x\r\n\0", 7), ""},
        {"bad script", {{"sed", "k"}, {}, "a\n"}, 1, "", "sed: unsupported command k\n"},
        {"missing file", {{"sed", "p", dir.file("none")}}, 1, "", "sed: " + dir.file("none") + ": No such file or directory\n"},
        {"version", {{"sed", "--version"}}, 0, "sed (kxsh) 4.0\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_kxsh(c.run);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(KxshSed, HelpAndUsage)
{
    ChildResult r = run_kxsh({{"help"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("sed"), std::string::npos);
    EXPECT_NE(r.out.find("\tStream editor for filtering and transforming text\r\n"), std::string::npos);

    for (const char *ask : {"?", "help"}) {
        SCOPED_TRACE(ask);
        r = run_kxsh({{ask, "sed"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("\t-i[SFX]\tEdit the FILEs in place"), std::string::npos) << r.err;
    }
    // Asked through its own -h, sed ends with 1, while "help sed" above ends with 0.
    r = run_kxsh({{"sed", "-h"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Without -e and -f the first argument is the script"), std::string::npos);
}

TEST(KxshSed, LostOutputFailsTheRun)
{
    TempDir dir;
    std::string f = dir.write("f", "a\n");
    std::string cmd = std::string(kxsh_path()) + " sed p " + f + " >/dev/full 2>" + dir.file("err");
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);  // the program's status for lost output
    // The exact match also fixes the order: sed's own message first, then the program's with the
    // system's reason.
    EXPECT_EQ(read_file(dir.file("err")), "sed: write error\nkxsh: write error: No space left on device\n");
}

TEST(KxshSed, CompletesAndRunsAtThePrompt)
{
    TempDir dir;
    std::string f = dir.write("f", "hello\n");
    PtyOptions o;
    o.body = [](int) {
        freopen("/dev/null", "w", stderr);  // the banner
        execl(kxsh_path(), "kxsh", nullptr);
        _exit(127);
    };
    PtyRun run(o);
    ASSERT_TRUE(run.wait_text("Type `help` to learn how to use prompt\n>"));
    run.type("se\t\t");  // completed, or listed beside other names
    ASSERT_TRUE(run.wait_text("sed")) << run.screen().text();
    run.type("\x15" "sed s/hello/bye/ " + f + "\r");
    // The leading newline keeps the typed command, which holds "bye" too, from matching.
    ASSERT_TRUE(run.wait_text("\nbye\n")) << run.screen().text();
    run.type("exit\r");
    int status = run.wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
