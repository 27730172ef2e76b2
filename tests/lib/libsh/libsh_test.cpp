/*
 * Tests the builtins echo, pwd, cd, help and exit, and then what libsh_exit and libsh_init do to
 * the shell's state. Commands run as whole lines over the fixture's socket, apart from cd, whose
 * function is called directly. The working directory, the variables and the prompt are shared by
 * the process, so the order of steps within a test matters: many checks rely on what the step
 * before left behind.
 */
#include "libsh/libsh.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "libsh/envv.h"
#include "libsh_fixture.h"
#include "support/cwd_guard.h"
#include "support/temp_dir.h"

using shtest::show_nul;

namespace {


// Gives an empty string when getcwd fails.
std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

int g_hook_runs;
void count_hook(void) { g_hook_runs++; }

class BuiltinTest : public shtest::ShellTest {
protected:
    // One command's output without its end-of-output NUL.
    std::string out_of(const std::string &line, int *rc = nullptr)
    {
        std::string out = run_out(line, rc);
        EXPECT_FALSE(out.empty() || out.back() != '\0') << line;
        // Only one NUL is taken off, so a second one would still show up in the comparison.
        if (!out.empty())
            out.pop_back();
        return out;
    }
    // Without the line runner no NUL ends the output, and the option state has to be reset here,
    // because ctx_.opt lives on from one call to the next.
    int cd(shtest::Argv args)
    {
        getopt_state_init(&ctx_.opt);
        return libsh_cmd_cd(&ctx_, args.argc(), args.argv());
    }
};

}  // namespace

TEST_F(BuiltinTest, EchoOptionsAndEscapes)
{
    struct Case {
        const char *line;
        const char *want;
        int rc;
    };
    // Of -e and -E the later one wins. Options end at the first word that is none, so after -x
    // even -n is printed. '\c' only drops the final newline and the text after it still appears.
    // '\101' is octal for A and the bare '\0' adds nothing, so '\101\0B' prints AB.
    const Case cases[] = {
        {"echo a  b", "a b\r\n", 0},
        {"echo 'a  b'", "a  b\r\n", 0},
        {"echo", "\r\n", 0},
        {"echo -n x", "x", 0},
        {"echo -ne a", "a", 0},
        {"echo -n -E -e 'a\\tb'", "a\tb", 0},
        {"echo -e -E 'a\\tb'", "a\\tb\r\n", 0},
        {"echo 'a\\tb'", "a\\tb\r\n", 0},
        {"echo -e 'x\\cy' z", "xy z", 0},
        {"echo -e '\\101\\0B' '\\q'", "AB \\q\r\n", 0},
        {"echo -e x end\\", "x end\\\r\n", 0},
        {"echo -x -n", "-x -n\r\n", 0},
        {"echo - a", "- a\r\n", 0},
        {"echo -n -- a", "-- a", 0},
        {"echo -nh", "echo [opt] [string|var]...\r\nEcho the STRING(s) to output\r\n\t-h Display this help\r\n", 1},
    };
    for (const Case &c : cases) {
        int rc = 0;
        EXPECT_EQ(show_nul(out_of(c.line, &rc)), c.want) << c.line;
        EXPECT_EQ(rc, c.rc) << c.line;
    }
}

TEST_F(BuiltinTest, PwdPrintsTheWorkingDirectory)
{
    // The extra word is ignored.
    EXPECT_EQ(out_of("pwd extra"), cwd() + "\r\n");
}

TEST_F(BuiltinTest, CdMovesAndKeepsTheOldDirectory)
{
    CwdGuard guard;
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string start = cwd();

    EXPECT_EQ(cd({"cd", tmp.path().c_str()}), 0);
    EXPECT_EQ(cwd(), tmp.path());
    EXPECT_STREQ(envv_get("OLDPWD"), start.c_str());
    // "-" goes to OLDPWD, which the cd before has just set to the start directory.
    EXPECT_EQ(cd({"cd", "-"}), 0);
    EXPECT_EQ(cwd(), start);

    envv_set("HOME", tmp.path().c_str());
    EXPECT_EQ(cd({"cd"}), 0);
    EXPECT_EQ(cwd(), tmp.path());
    // Moves away first, so that "--" really has to go back to HOME.
    EXPECT_EQ(cd({"cd", "/"}), 0);
    EXPECT_EQ(cd({"cd", "--"}), 0);
    EXPECT_EQ(cwd(), tmp.path());
    // None of the moves above prints anything, "cd -" included.
    EXPECT_EQ(output(), "");

    std::string missing = tmp.file("missing");
    EXPECT_EQ(cd({"cd", missing.c_str()}), -1);
    EXPECT_EQ(output(), "cd: " + missing + " err: [No such file or directory]\r\n");
    EXPECT_EQ(cd({"cd", "a", "b"}), -1);
    EXPECT_EQ(output(), "cd: too many arguments\r\n");
    // Neither failed call has moved the directory.
    EXPECT_EQ(cwd(), tmp.path());

    // Without HOME the change fails, and cd alone still gives 0.
    free_envv();
    EXPECT_EQ(cd({"cd"}), 0);
    EXPECT_EQ(cwd(), tmp.path());
    output();
    // "--" is the home directory, an argument like any other: here it fails.
    EXPECT_EQ(cd({"cd", "--"}), -1);
    EXPECT_EQ(cd({"cd", "--", "/"}), -1);
    EXPECT_NE(output().find("cd: too many arguments\r\n"), std::string::npos);
    EXPECT_EQ(cwd(), tmp.path());
    EXPECT_EQ(cd({"cd", "-h"}), 0);
    // cd has no row in the list that help prints, and the lookup of its help text gives the
    // fallback seen in the middle line.
    EXPECT_EQ(output(), "cd [directory]\r\nget cmd help failed\r\n\t-h Display this help\r\n");
}

TEST_F(BuiltinTest, HelpListsProgramRowsThenBuiltinRows)
{
    // The rows of the program's table come first, then the builtin ones, with names padded to ten
    // columns before the tab.
    const std::string list =
        "tcmd      \tTest command\r\n"
        "tfail     \tFailing command\r\n"
        "show      \tShow the status of the program\r\n"
        "set       \tSet public options\r\n"
        "call      \tcall application commands\r\n"
        "pwd       \tPrint working directory\r\n"
        "alias     \tDefine or display alias\r\n"
        "unalias   \tDelete the alias set by alias\r\n"
        "unset     \tCancel environment variable\r\n"
        "echo      \tEcho the STRING(s) to output\r\n"
        "env       \tDisplay all variables\r\n"
        "source    \tExec commands from file\r\n"
        "system2   \tExecute a shell command\r\n"
        "system3   \tExecute a quick shell command\r\n"
        "exit      \tExit the service program\r\n"
        "quit      \tQuit the current session\r\n"
        "help      \tDisplay this text\r\n"
        "?         \tSynonym for `help'\r\n"
        "\r\nFor more information, type 'help command' for each command.\r\n"
        "e.g. help pwd\r\n";
    EXPECT_EQ(out_of("help"), list);
    EXPECT_EQ(out_of("help nosuch"), list);
    EXPECT_EQ(out_of("help pwd"), "pwd\r\nPrint working directory\r\n\t-h Display this help\r\n");
    // help runs the command with -h as its argument, and the recorder prints that back.
    EXPECT_EQ(out_of("? tcmd"), "[-h]\r\n");
    EXPECT_STREQ(libsh_cmd_help_text("echo"), "Echo the STRING(s) to output");
    EXPECT_STREQ(libsh_cmd_help_text("cd"), "get cmd help failed");
}

TEST_F(BuiltinTest, ExitRunsTheHookOnceAndEndsTheLine)
{
    g_hook_runs = 0;
    libsh_set_exit_hook(nullptr);  // an exit without a hook uses up nothing
    run("exit");
    // Cleared by hand, so that the 1 checked below must come from the next exit.
    ctx_.exit_flag = 0;
    output();
    libsh_set_exit_hook(count_hook);
    EXPECT_EQ(show_nul(run_out("exit; tcmd")), "<0><0>");
    EXPECT_EQ(ctx_.exit_flag, 1);
    EXPECT_EQ(g_hook_runs, 1);
    EXPECT_TRUE(shtest::calls().empty());
    ctx_.exit_flag = 0;
    // help runs the command it is asked about, so this line raises the flag too. The hook has had
    // its one run and the count stays at 1.
    run("help exit");
    EXPECT_EQ(ctx_.exit_flag, 1);
    EXPECT_EQ(g_hook_runs, 1);
}

TEST_F(BuiltinTest, TeardownIsUndoneBeforeTheNextCommand)
{
    run("alias mine=tcmd; KX_MINE=1");
    output();
    libsh_exit();
    EXPECT_EQ(envv, nullptr);
    // The first command after the teardown sets the shell up afresh: the alias e is there again,
    // while mine and KX_MINE are gone.
    EXPECT_EQ(out_of("alias mine e"), "mine not found\r\ne='exit'\r\n");
    EXPECT_EQ(envv_get("KX_MINE"), nullptr);
    EXPECT_NE(envv_get("PATH"), nullptr);
    EXPECT_NE(g_libsh.dvars, nullptr);
}

TEST(LibshInit, PromptComesFromTheSetupRecord)
{
    libsh_setup setup{"kx$ "};
    libsh_init(&setup);
    EXPECT_STREQ(g_libsh.prompt, "kx$ ");
    // The prompt outlives the teardown, which is why the next libsh_init without a record still
    // finds it.
    libsh_exit();
    libsh_init(nullptr);  // no record: the prompt stays
    EXPECT_STREQ(g_libsh.prompt, "kx$ ");
    libsh_exit();
    // 34 characters; the result is an empty prompt and not a shortened one.
    setup.prompt = "0123456789012345678901234567890123";
    libsh_init(&setup);  // too long: empty, the loop shows ">"
    EXPECT_STREQ(g_libsh.prompt, "");
    libsh_exit();
    // A record without a prompt differs from no record: it sets ">" instead of keeping the old
    // prompt.
    setup.prompt = nullptr;
    libsh_init(&setup);
    EXPECT_STREQ(g_libsh.prompt, ">");
    libsh_exit();
}
