// The program from outside: its three ways in and the built-in commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// Printed on standard output when the prompt starts. Its lines end in a bare \n, while the same
// sentence after a missing command ends in \r\n, so the two can't share one constant in these
// exact comparisons.
constexpr char k_hint[] = "\nType `help` to learn how to use prompt\n";
// Searched for as one block, so a changed option text, tab or line order in the program must be
// repeated here.
constexpr char k_usage[] =
    "Usage: kxsh [opt] [arguments] ...\n"
    "\t-e [\"cmd;...\"] execute string 'cmd'\n"
    "\t-c [config_file]  set config file\n"
    "\t-o [log_file]     set output log file\n"
    "\t-l [log_level] set log level: verb, dbg, info, warn, err\n"
    "\t-v show version\n"
    "\t-h display this help\n";

// The architecture is the one this test is compiled for, so it matches only a kxsh built for the
// same one.
std::string banner()
{
    std::string arch =
#if defined(__x86_64__)
        "x64";
#elif defined(__aarch64__)
        "arm64";
#elif defined(__mips__)
        "mips";
#else
        "?";
#endif
    // The version number stands here and in the "version" row below; both have to change together.
    return "kxsh-linux-" + arch + " v1.0.2.0 (2025-7-12) - KEXON Shell Tool\n";
}

// Rows are filled by position, so the order of the fields matters. Standard error isn't compared,
// only shown when the status differs.
struct Case {
    const char *name;
    KxshRun run;
    int status;
    std::string out;  // exact standard output, NUL bytes included
};

}  // namespace

TEST(Kxsh, EntryModesAndBuiltins)
{
    TempDir dir;
    const std::string nf = "command not found: [nosuch]\r\nType `help` to learn how to use prompt\r\n";
    // Under -e a command's output is followed by a NUL, in direct mode it isn't: "echo a;echo b"
    // gives a\r\n\0b\r\n\0, 8 bytes, but direct echo only "x y\r\n". Strings with NULs carry their
    // length, or they would be cut at the first one. The string is split at ; before quotes are
    // looked at, so echo 'a;b' becomes two pieces with an open quote each and prints nothing. A
    // missing command gives 244 in direct mode, but under -e the next piece still runs and the
    // status is 0.
    const Case cases[] = {
        {"version", {{"-v"}}, 0, "1.0.2.0\n"},
        {"two commands", {{"-e", "echo a;echo b"}}, 0, std::string("a\r\n\0b\r\n\0", 8)},
        {"empty string", {{"-e", ""}}, 0, ""},
        {"quoted words", {{"-e", "echo 'a  b'  \"c d\" e"}}, 0, std::string("a  b c d e\r\n\0", 13)},
        {"fields cut at every ;", {{"-e", "echo 'a;b'"}}, 0, ""},
        {"echo -n and -e", {{"-e", "echo -n x;echo -e 'a\\tb'"}}, 0, std::string("x\0a\tb\r\n\0", 8)},
        {"exit ends the string", {{"-e", "echo 1; exit; echo 2"}}, 0, std::string("1\r\n\0\0\0", 6)},
        {"q ends the string", {{"-e", "echo 1; q; echo 2"}}, 0, std::string("1\r\n\0\0\0", 6)},
        {"missing command", {{"nosuch"}}, 244, nf},
        {"empty command name", {{""}}, 244, "command not found: []\r\nType `help` to learn how to use prompt\r\n"},
        {"direct echo", {{"echo", "x", "y"}}, 0, "x y\r\n"},
        {"missing command stops its line", {{"-e", "nosuch;echo after"}}, 0, nf + std::string("\0after\r\n\0", 9)},
        {"pwd", {{"-e", "pwd"}, {}, "", dir.path()}, 0, dir.path() + std::string("\r\n\0", 3)},
        {"cd is no command", {{"-e", "cd /"}}, 0, "command not found: [cd]\r\nType `help` to learn how to use prompt\r\n" + std::string("\0", 1)},
        {"assignment prints nothing", {{"-e", "X=12;echo $X"}}, 0, std::string("$X\r\n\0", 5)},
        {"bad option", {{"-x"}}, 1, ""},
        {"operands end the options", {{"-l", "dbg", "foo", "-v"}}, 0, std::string(k_hint)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_kxsh(c.run);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Kxsh, HelpAndUsageGoToStandardError)
{
    ChildResult r = run_kxsh({{"-h"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Position 0 means the banner comes before everything else; after a bad option, below, it only
    // has to be present.
    EXPECT_EQ(r.err.find(banner()), 0u) << r.err;
    EXPECT_NE(r.err.find("\n" + std::string(k_usage)), std::string::npos) << r.err;

    r = run_kxsh({{"-x"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(banner()), std::string::npos);
    EXPECT_NE(r.err.find(k_usage), std::string::npos);
}

TEST(Kxsh, AliasesListsTheTenDefaults)
{
    ChildResult r = run_kxsh({{"-e", "alias"}});
    EXPECT_EQ(r.status, 0);
    std::string out = without_nul(r.out);
    // Each alias is looked for on its own with its line end, so the order of the list is free and
    // further aliases would pass.
    for (const char *a : {"e='exit'", "s='show'", "c='call'", "q='quit'", "a='alias'", "sc='show config'",
                          "sd='show dvar'", "si='show info'", "sl='show llog'", "sm='show memory'"})
        EXPECT_NE(out.find(std::string(a) + "\r\n"), std::string::npos) << a << "\n" << out;
    // The words after an alias are kept: "ll x" becomes "echo long x". After unalias the same name
    // has to be unknown again.
    r = run_kxsh({{"-e", "alias ll='echo long';ll x;unalias ll;ll"}});
    EXPECT_NE(r.out.find("long x\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("command not found: [ll]"), std::string::npos) << r.out;
}

TEST(Kxsh, UnbalancedQuoteStopsTheLine)
{
    // The syntax error goes to the log, not to the command's output, so KX_SH_DBG=1 is needed to
    // see it on standard error.
    ChildResult r = run_kxsh({{"-e", "echo 'a"}, {"KX_SH_DBG=1"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_nul(r.out), "");
    EXPECT_NE(r.err.find("syntax error"), std::string::npos) << r.err;

    // At the prompt the rest of the line is not run either.
    r = run_kxsh({{}, {}, "echo 'x;echo y\necho z\n"});
    // Only the line with the open quote is lost: neither x nor y appears, and the next line still
    // prints z.
    EXPECT_EQ(without_nul(r.out), std::string(k_hint) + "z\r\n");
}

TEST(Kxsh, PromptReadsLinesUntilTheEndOfInput)
{
    // Piped input: no prompt is echoed; a line of blanks runs the previous
    // line again, an empty line does nothing, "q" ends the shell.
    ChildResult r = run_kxsh({{}, {}, "echo one\n   \n\necho two\nq\necho never\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 20 bytes: "one\r\n\0" twice, the second from the line of blanks, then "two\r\n\0", 6 bytes
    // each, and 2 more NULs once q is read. The empty line adds none.
    EXPECT_EQ(r.out, std::string(k_hint) + std::string("one\r\n\0one\r\n\0two\r\n\0\0\0", 20));
    EXPECT_NE(r.err.find(banner()), std::string::npos) << r.err;

    r = run_kxsh({{"-"}, {}, "echo dash\n"});
    EXPECT_EQ(without_nul(r.out), std::string(k_hint) + "dash\r\n");
    r = run_kxsh({{}, {}, "nosuch\n"});
    EXPECT_EQ(without_nul(r.out), std::string(k_hint) + "command not found: [nosuch]\r\nType `help` to learn how to use prompt\r\n");
    // Unlike direct mode with its 244, a missing command at the prompt leaves the status at 0.
    EXPECT_EQ(r.status, 0);
}

TEST(Kxsh, HelpListsTheBuiltins)
{
    ChildResult r = run_kxsh({{"-e", "help"}});
    EXPECT_EQ(r.status, 0);
    for (const char *cmd : {"help", "exit", "echo", "pwd", "alias", "unalias"})
        EXPECT_NE(r.out.find(cmd), std::string::npos) << cmd << "\n" << r.out;
    ChildResult q = run_kxsh({{"-e", "?"}});
    // Compared whole, NULs included: "?" must give the same bytes as "help".
    EXPECT_EQ(q.out, r.out);
}

TEST(Kxsh, LogOptionsAndVariables)
{
    TempDir dir;
    std::string log = dir.file("out.log");
    // -o and -l before -e hold for the run; after -e they are never looked at.
    ChildResult r = run_kxsh({{"-l", "verb", "-o", log, "-e", "echo hi"}});
    EXPECT_EQ(r.status, 0);
    // The cmd=[...] entry is the sign used here and below that a log setting was in force when the
    // string ran.
    EXPECT_NE(read_file(log).find("cmd=[echo hi]"), std::string::npos) << read_file(log);
    std::string late = dir.file("late.log");
    r = run_kxsh({{"-o", late, "-e", "echo hi", "-l", "verb"}});
    // The log file is named before -e and holds, but the level comes after it, so the entry that
    // verb would bring must be absent.
    EXPECT_EQ(read_file(late).find("cmd=[echo hi]"), std::string::npos) << read_file(late);

    // Direct mode takes the log file from the environment and removes it.
    std::string env_log = dir.file("env.log");
    r = run_kxsh({{"echo", "x"}, {"KX_LOG_FILE=" + env_log}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x\r\n");
    EXPECT_NE(read_file(env_log).find("==>"), std::string::npos) << read_file(env_log);

    std::string ini = dir.file("direct.ini"), conf_log = dir.file("conf.log");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before kxsh reads it.
    std::ofstream(ini) << "[log]\nlevel=verb\nfile=" << conf_log << "\n";
    r = run_kxsh({{"echo", "y"}, {"KX_LOG_CONF=" + ini}});
    EXPECT_EQ(r.out, "y\r\n");
    EXPECT_NE(read_file(conf_log).find("==>"), std::string::npos) << read_file(conf_log);

    // The console shows the log only with KX_SH_DBG set to a number other than 0.
    r = run_kxsh({{"-l", "dbg", "-e", "echo x"}, {"KX_SH_DBG=1"}});
    EXPECT_NE(r.err.find("cmd=[echo x]"), std::string::npos) << r.err;
    // A value that is no number counts as off, so the entry must not reach standard error.
    r = run_kxsh({{"-l", "dbg", "-e", "echo x"}, {"KX_SH_DBG=abc"}});
    EXPECT_EQ(r.err.find("cmd=[echo x]"), std::string::npos) << r.err;
}

TEST(Kxsh, ConfigurationFileConfiguresTheLogBeforeTheString)
{
    TempDir dir;
    std::string ini = dir.file("my.ini"), log = dir.file("conf.log");
    std::ofstream(ini) << "[log]\nlevel=verb\nfile=" << log << "\n";
    ChildResult r = run_kxsh({{"-c", ini, "-e", "pwd"}, {}, "", dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_nul(r.out), dir.path() + "\r\n");  // no change of directory
    // The entry is there only if the file's level and log path took effect before pwd ran.
    EXPECT_NE(read_file(log).find("cmd=[pwd]"), std::string::npos) << read_file(log);
}
