/*
 * Runs the re-entrant getopt functions over whole command lines and compares a text record of each
 * scan with the expected one. Most tests are tables of Case rows: run_fresh prepares a new state
 * record, run calls the parser until it returns -1 and collects a Scan, and check compares that
 * Scan with the row. A few tests call run directly, to reuse one record over several command
 * lines. The parser also depends on the process environment, so the fixture clears POSIXLY_CORRECT
 * before each test and restores it afterwards.
 */
#include "libpal/utils/getopt.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using strings = std::vector<std::string>;

// Eleven tabs that come before the "doesn't allow an argument" messages. check compares the
// captured error text whole, so this count has to match the output exactly.
const std::string k_tabs(11, '\t');

// POSIXLY_CORRECT as the test found it, restored afterwards.
class Getopt : public testing::Test {
protected:
    void SetUp() override
    {
        const char *v = getenv("POSIXLY_CORRECT");
        // The text is copied before unsetenv, because the pointer from getenv need not stay valid
        // once the environment changes.
        if (v)
            saved_ = v;
        unsetenv("POSIXLY_CORRECT");
    }
    void TearDown() override
    {
        // The optional keeps "unset" apart from "set to an empty string", so an empty value is put
        // back as empty and not removed.
        if (saved_)
            setenv("POSIXLY_CORRECT", saved_->c_str(), 1);
        else
            unsetenv("POSIXLY_CORRECT");
    }
    // Changes the environment of the whole process, so a setting lasts into the next table row
    // unless that row sets it again. TearDown undoes the last one.
    static void posix(bool on)
    {
        if (on)
            setenv("POSIXLY_CORRECT", "1", 1);
        else
            unsetenv("POSIXLY_CORRECT");
    }

private:
    std::optional<std::string> saved_;
};

// A mutable argument vector, NULL-terminated.
struct Argv {
    strings store;
    // Points into the strings of store. Changing store after construction, or copying an Argv,
    // would leave these pointers aimed at the wrong or at freed characters.
    std::vector<char *> ptrs;
    explicit Argv(const strings &args) : store(args)
    {
        // The loop variable is a reference so that the pointers lead to the stored strings and not
        // to a temporary copy.
        for (std::string &s : store)
            ptrs.push_back(s.data());
        // The terminator is not counted by argc, which takes its number from store.
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)store.size(); }
    char **argv() { return ptrs.data(); }
    // Reads ptrs and not store, because a permuting scan reorders the pointers while store keeps
    // the original order. The loop bound leaves out the final null pointer.
    std::string joined() const
    {
        std::string out;
        for (size_t i = 0; i + 1 < ptrs.size(); i++)
            out += (i ? " " : "") + std::string(ptrs[i]);
        return out;
    }
};

// Selects which of the three parser functions run calls; plain is the one that gets no long option
// table.
enum class form { plain, long_opts, long_only };

// Target of the "set-flag" row: a match stores 42 here and the parser returns 0 in place of a
// letter.
int g_flag;

// The order of the rows matters, since the "#index" parts of the expected sequences are positions
// in this table, from 0 for "verbose" to 6 for "colour". The pairs verbose/version and
// color/colour share a beginning on purpose: the first pair differs in its result, the second only
// in its name. The row of nulls ends the table.
constexpr getopt_option k_long[] = {
    {"verbose", GETOPT_NO_ARGUMENT, nullptr, 'v'},
    {"version", GETOPT_NO_ARGUMENT, nullptr, 'V'},
    {"file", GETOPT_REQUIRED_ARGUMENT, nullptr, 'f'},
    {"level", GETOPT_OPTIONAL_ARGUMENT, nullptr, 'l'},
    {"set-flag", GETOPT_NO_ARGUMENT, &g_flag, 42},
    {"color", GETOPT_NO_ARGUMENT, nullptr, 'c'},
    {"colour", GETOPT_NO_ARGUMENT, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

// The outcome of one scan in a form that can be compared field by field. For example, "a 1(x) b
// -1" means option a, the non-option x returned in place, option b, then the end.
struct Scan {
    std::string seq;  // each result, "(optarg)" and "#index" when given; -1 last
    int optind;
    int optopt;
    std::string argv;  // the vector after the scan
    std::string err;   // what went to standard error
};

// Runs one scan to its end, as a command would.
Scan run(getopt_state &st, form f, const char *optstring, const strings &args)
{
    // Each scan works on its own copy of the arguments, so the caller's list stays in its first
    // order and check can compare against it.
    Argv a(args);
    Scan out{};
    // Must be paired with GetCapturedStderr below, as only one capture can be active. For that
    // reason the loop has no return in it.
    testing::internal::CaptureStderr();
    // The bound keeps a parser that never reports the end from hanging the test. Such a scan would
    // lack the final -1 in seq and fail the comparison.
    for (int calls = 0; calls < 32; calls++) {
        // Set to -1 before each call, so a value of 0 or more afterwards shows that this very call
        // matched a row of the long table.
        int index = -1;
        int r;
        if (f == form::plain)
            r = getopt_r(&st, a.argc(), a.argv(), optstring);
        else if (f == form::long_opts)
            r = getopt_long_r(&st, a.argc(), a.argv(), optstring, k_long, &index);
        else
            r = getopt_long_only_r(&st, a.argc(), a.argv(), optstring, k_long, &index);
        if (!out.seq.empty())
            out.seq += " ";
        // These three results are not printable characters, so they are written as numbers: the
        // end, a long option that stored through its flag, and a non-option returned in order.
        if (r == -1 || r == 0 || r == 1)
            out.seq += std::to_string(r);
        else
            out.seq += (char)r;
        // Tests the pointer and not the length: an empty argument as in "--file=" gives "f()",
        // while no argument gives just "f".
        if (st.optarg)
            out.seq += "(" + std::string(st.optarg) + ")";
        if (index >= 0)
            out.seq += "#" + std::to_string(index);
        if (r == -1)
            break;
    }
    out.err = testing::internal::GetCapturedStderr();
    out.optind = st.optind;
    out.optopt = st.optopt;
    // Taken after the last call, so that it shows all the reordering the scan has done.
    out.argv = a.joined();
    return out;
}

Scan run_fresh(form f, const char *optstring, const strings &args, int opterr = 1)
{
    getopt_state st;
    EXPECT_EQ(getopt_state_init(&st), '?');
    // Has to follow the initialisation, which sets opterr back to 1.
    st.opterr = opterr;
    return run(st, f, optstring, args);
}

// One table row: the input first, then what is expected of the Scan. The members are filled by
// position, so their order must agree with every table below.
struct Case {
    const char *optstring;
    strings args;
    bool posix;
    const char *seq;
    int optind;
    const char *argv;  // none: unchanged
    std::string err;
    // '?' is the value left by the initialisation, so a row with '?' also states that the scan did
    // not change it.
    int optopt;
};

void check(const Case &c, const Scan &got)
{
    // Joins the arguments with a blank after each, for the trace and for the comparison below.
    // Each row has at least "cmd", so the text is never empty when its last character is cut off.
    std::string args;
    for (const std::string &s : c.args)
        args += s + " ";
    SCOPED_TRACE("optstring [" + std::string(c.optstring) + "] args [" + args + "]" + (c.posix ? " posix" : ""));
    EXPECT_EQ(got.seq, c.seq);
    EXPECT_EQ(got.optind, c.optind);
    // A null argv in the row means the scan must leave the order alone, so the original arguments
    // without the trailing blank are the expected text.
    EXPECT_EQ(got.argv, c.argv ? c.argv : args.substr(0, args.size() - 1));
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.optopt, c.optopt);
}

}  // namespace

TEST_F(Getopt, InitResetsTheRecord)
{
    getopt_state st;
    // Filling the record with a non-zero pattern makes any checked field that the initialisation
    // fails to write stand out.
    memset(&st, 0x5a, sizeof st);
    EXPECT_EQ(getopt_state_init(&st), '?');
    EXPECT_EQ(st.optarg, nullptr);
    EXPECT_EQ(st.optind, 1);
    EXPECT_EQ(st.opterr, 1);
    EXPECT_EQ(st.optopt, '?');
    EXPECT_EQ(st.nextchar, nullptr);
    EXPECT_EQ(st.posixly_correct, nullptr);
    EXPECT_EQ(st.initialized, 0);

    // A record from getopt_state_new is ready for use without a separate initialisation, and is
    // released with getopt_state_free.
    getopt_state *made = getopt_state_new();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->optind, 1);
    EXPECT_EQ(made->optopt, '?');
    getopt_state_free(made);
}

TEST_F(Getopt, ShortOptionsOrderingAndArguments)
{
    // After a permuting scan optind is the index of the first non-option. In the third row "a b c
    // -x -y d -z" becomes "-x -y -z a b c d", so optind is 4, the new place of "a". An optional
    // argument ("f::") is taken only from the same element: "-fx" gives x, but "-f y" leaves y as
    // a non-option. "W;" without a long table acts as a plain letter.
    const Case cases[] = {
        // permutation moves the options first
        {"ab", {"cmd", "-a", "x", "-b"}, false, "a b -1", 3, "cmd -a -b x", "", '?'},
        {"xyz", {"cmd", "a", "-x", "-y", "-z"}, false, "x y z -1", 4, "cmd -x -y -z a", "", '?'},
        {"xyz", {"cmd", "a", "b", "c", "-x", "-y", "d", "-z"}, false, "x y z -1", 4, "cmd -x -y -z a b c d", "",
         '?'},
        {"ab", {"cmd", "-", "-a"}, false, "a -1", 2, "cmd -a -", "", '?'},
        // stop at the first non-option
        {"ab", {"cmd", "-a", "x", "-b"}, true, "a -1", 2, nullptr, "", '?'},
        {"+ab", {"cmd", "-a", "x", "-b"}, false, "a -1", 2, nullptr, "", '?'},
        // non-options returned in order
        {"-ab", {"cmd", "-a", "x", "-b"}, false, "a 1(x) b -1", 4, nullptr, "", '?'},
        {"-ab", {"cmd", "x", "--", "y"}, false, "1(x) -1", 3, nullptr, "", '?'},
        // "--" ends the options in every ordering
        {"ab", {"cmd", "--", "-a"}, false, "-1", 2, nullptr, "", '?'},
        {"+ab", {"cmd", "--", "-a"}, false, "-1", 2, nullptr, "", '?'},
        {"ab", {"cmd", "x", "--", "-a"}, false, "-1", 2, "cmd -- x -a", "", '?'},
        {"ab", {"cmd", "-a", "--"}, false, "a -1", 3, nullptr, "", '?'},
        {"ab", {"cmd"}, false, "-1", 1, nullptr, "", '?'},
        // clusters and arguments
        {"abf:", {"cmd", "-abfval", "x"}, false, "a b f(val) -1", 2, nullptr, "", '?'},
        {"f:", {"cmd", "-fvalue"}, false, "f(value) -1", 2, nullptr, "", '?'},
        {"f:", {"cmd", "-f", "value"}, false, "f(value) -1", 3, nullptr, "", '?'},
        {"f:", {"cmd", "-f", "-a"}, false, "f(-a) -1", 3, nullptr, "", '?'},
        {"f:", {"cmd", "x", "-f", "v", "y"}, false, "f(v) -1", 3, "cmd -f v x y", "", '?'},
        {"f::", {"cmd", "-fx", "-f", "y"}, false, "f(x) f -1", 3, "cmd -fx -f y", "", '?'},
        {"W;", {"cmd", "-W", "x"}, false, "W -1", 2, nullptr, "", '?'},
    };
    for (const Case &c : cases) {
        // Set for each row before the scan begins, because the first parser call reads the
        // variable.
        posix(c.posix);
        check(c, run_fresh(form::plain, c.optstring, c.args));
    }
}

TEST_F(Getopt, ShortOptionErrorsGoToStandardError)
{
    // An error does not end the scan: after "-c" is refused, "-a" is still returned. optopt keeps
    // the letter at fault, and POSIXLY_CORRECT changes the wording from "invalid" to "illegal".
    const Case cases[] = {
        {"ab", {"cmd", "-c", "-a"}, false, "? a -1", 3, nullptr, "cmd: invalid option -- c\n", 'c'},
        {"ab", {"cmd", "-c"}, true, "? -1", 2, nullptr, "cmd: illegal option -- c\n", 'c'},
        {"a:", {"cmd", "-:"}, false, "? -1", 2, nullptr, "cmd: invalid option -- :\n", ':'},
        {"f:", {"cmd", "-f"}, false, "? -1", 2, nullptr, "cmd: option requires an argument -- f\n", 'f'},
        {"af:", {"cmd", "-af"}, false, "a ? -1", 2, nullptr, "cmd: option requires an argument -- f\n", 'f'},
        // a leading ':' gives ':' for a missing argument and silences
        {":f:", {"cmd", "-f"}, false, ": -1", 2, nullptr, "", 'f'},
        {":ab", {"cmd", "-c"}, false, "? -1", 2, nullptr, "", 'c'},
        // after a prefix it gives ':' but messages stay on
        {"+:f:", {"cmd", "-f"}, false, ": -1", 2, nullptr, "cmd: option requires an argument -- f\n", 'f'},
        {"-:f:", {"cmd", "-f"}, false, ": -1", 2, nullptr, "cmd: option requires an argument -- f\n", 'f'},
    };
    for (const Case &c : cases) {
        posix(c.posix);
        check(c, run_fresh(form::plain, c.optstring, c.args));
    }
}

TEST_F(Getopt, OpterrZeroSilencesMessages)
{
    // Two errors in one scan: an unknown letter, then a missing argument. Both still return '?',
    // and optopt holds the later one.
    Scan got = run_fresh(form::plain, "f:", {"cmd", "-c", "-f"}, 0);
    EXPECT_EQ(got.seq, "? ? -1");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.optopt, 'f');
}

TEST_F(Getopt, PosixlyCorrectIsReadWhenTheScanStarts)
{
    getopt_state st;
    getopt_state_init(&st);
    // Set after the initialisation on purpose: the scan still stops at "x", which shows that the
    // variable is read by the first parser call and not by getopt_state_init.
    posix(true);
    Scan first = run(st, form::plain, "ab", {"cmd", "-a", "x", "-b"});
    EXPECT_EQ(first.seq, "a -1");
    EXPECT_NE(st.posixly_correct, nullptr);

    posix(false);
    // The new initialisation makes the next scan look at the environment again, so the same
    // arguments are now permuted and "-b" is found.
    getopt_state_init(&st);
    Scan second = run(st, form::plain, "ab", {"cmd", "-a", "x", "-b"});
    EXPECT_EQ(second.seq, "a b -1");
    EXPECT_EQ(st.posixly_correct, nullptr);
}

TEST_F(Getopt, ASecondCommandOnTheSameRecordStartsAtElementOne)
{
    getopt_state st;
    getopt_state_init(&st);
    Scan first = run(st, form::plain, "ab", {"cmd", "x", "-a", "y"});
    EXPECT_EQ(first.seq, "a -1");
    EXPECT_EQ(first.optind, 2);

    // Without this, optind would still be 2 from the first scan, which already equals the argc of
    // the second command.
    getopt_state_init(&st);
    Scan second = run(st, form::plain, "h", {"pwd", "-h"});
    EXPECT_EQ(second.seq, "h -1");
    EXPECT_EQ(second.optind, 2);

    // optind 0 asks for a fresh start as well
    st.optind = 0;
    // Although it starts from 0, the scan skips the command name as usual and ends with optind 2,
    // the index of "dir".
    Scan third = run(st, form::plain, "q", {"ls", "-q", "dir"});
    EXPECT_EQ(third.seq, "q -1");
    EXPECT_EQ(third.optind, 2);
}

TEST_F(Getopt, NoArgumentsOrNoRecordEndAtOnce)
{
    getopt_state st;
    getopt_state_init(&st);
    // An empty vector with argc 0 has not even a command name; the scan ends and optind stays 1.
    char *none[] = {nullptr};
    EXPECT_EQ(getopt_r(&st, 0, none, "ab"), -1);
    EXPECT_EQ(st.optind, 1);
    Argv a({"cmd", "-a"});
    LogCapture cap;
    EXPECT_EQ(getopt_r(nullptr, a.argc(), a.argv(), "a"), -1);
    // A null record and a null option string are both refused with -1 and a logged assertion
    // instead of a crash.
    EXPECT_EQ(getopt_r(&st, a.argc(), a.argv(), nullptr), -1);
    EXPECT_TRUE(cap.contains("expr[st!=NULL && argv!=NULL && optstring!=NULL]: assert failed\n")) << cap.text();
}

TEST_F(Getopt, LongOptions)
{
    const std::string m4 = k_tabs + "  cmd: option `--verbose' doesn't allow an argument\n";
    // "--verb" fits only "verbose", but "--ver" also fits "version", whose result differs, so it
    // is ambiguous. A required argument may follow in the next element, an optional one only after
    // "=": "--level 3" leaves optind at 2, on the "3". Errors carry no "#index", and optopt is the
    // row's letter when a row was found and 0 when none was settled on.
    const Case cases[] = {
        {"vf:", {"cmd", "--verb"}, false, "v#0 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--version"}, false, "V#1 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--ver"}, false, "? -1", 2, nullptr, "cmd: option `--ver' is ambiguous\n", 0},
        {"vf:", {"cmd", "--verbose=1"}, false, "? -1", 2, nullptr, m4, 'v'},
        {"vf:", {"cmd", "--nope=1", "-v"}, false, "? v -1", 3, nullptr, "cmd: unrecognized option `--nope=1'\n",
         0},
        {"vf:", {"cmd", "--file", "a"}, false, "f(a)#2 -1", 3, nullptr, "", '?'},
        {"vf:", {"cmd", "--fi=a"}, false, "f(a)#2 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--file="}, false, "f()#2 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--file"}, false, "? -1", 2, nullptr, "cmd: option `--file' requires an argument\n", 'f'},
        {":vf:", {"cmd", "--file"}, false, ": -1", 2, nullptr, "", 'f'},
        {"vf:", {"cmd", "--level", "3"}, false, "l#3 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--level=3"}, false, "l(3)#3 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--set"}, false, "0#4 -1", 2, nullptr, "", '?'},
        // abbreviations of rows alike but for their names pick the first
        {"vf:", {"cmd", "--col"}, false, "c#5 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--colour"}, false, "c#6 -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "x", "--file", "y", "z"}, false, "f(y)#2 -1", 3, "cmd --file y x z", "", '?'},
        {"vf:", {"cmd", "-vfa"}, false, "v f(a) -1", 2, nullptr, "", '?'},
        {"vf:", {"cmd", "--", "--file"}, false, "-1", 2, nullptr, "", '?'},
    };
    for (const Case &c : cases) {
        // The "--set" row stores 42 here, so the flag is cleared to give each row the same start.
        g_flag = 0;
        check(c, run_fresh(form::long_opts, c.optstring, c.args));
    }
    // Uses the full name and an empty option string, and then checks the stored value, which the
    // table above cannot see.
    Scan flag = run_fresh(form::long_opts, "", {"cmd", "--set-flag"});
    EXPECT_EQ(flag.seq, "0#4 -1");
    EXPECT_EQ(g_flag, 42);
}

TEST_F(Getopt, LongOnlyOptionsAfterASingleDash)
{
    const std::string m5 = k_tabs + "  cmd: option `-verbose' doesn't allow an argument\n";
    // With a single dash the long table and the letters compete. "-v" is taken as the letter
    // although it also begins "verbose", "-vq" begins no long name and so is read as two letters,
    // and "-x", which is neither, is reported as an unrecognized option.
    const Case cases[] = {
        {"vq", {"cmd", "-verbose"}, false, "v#0 -1", 2, nullptr, "", '?'},
        {"vq", {"cmd", "--verb"}, false, "v#0 -1", 2, nullptr, "", '?'},
        {"vq", {"cmd", "-v"}, false, "v -1", 2, nullptr, "", '?'},
        {"vq", {"cmd", "-vq"}, false, "v q -1", 2, nullptr, "", '?'},
        {"vq", {"cmd", "-x"}, false, "? -1", 2, nullptr, "cmd: unrecognized option `-x'\n", 0},
        {"vq", {"cmd", "-verbose=1"}, false, "? -1", 2, nullptr, m5, 'v'},
        {"vq", {"cmd", "-ver"}, false, "? -1", 2, nullptr, "cmd: option `-ver' is ambiguous\n", 0},
        // here even rows alike but for their names make an abbreviation ambiguous
        {"vq", {"cmd", "-col"}, false, "? -1", 2, nullptr, "cmd: option `-col' is ambiguous\n", 0},
        {"vq", {"cmd", "-color"}, false, "c#5 -1", 2, nullptr, "", '?'},
    };
    for (const Case &c : cases)
        check(c, run_fresh(form::long_only, c.optstring, c.args));
}

TEST_F(Getopt, DashWNamesALongOption)
{
    const std::string m11 = k_tabs + "  cmd: option `-W verbose' doesn't allow an argument\n";
    // "W;" makes "-W name" act like "--name". The text after -W stays in optarg when the option
    // takes no argument, hence "v(verbose)". A name not in the table comes back as W with its
    // text, for the caller to handle. Unlike the "--" form, an ambiguous or misused name leaves
    // optopt at '?'.
    const Case cases[] = {
        {"vW;", {"cmd", "-W", "verbose"}, false, "v(verbose)#0 -1", 3, nullptr, "", '?'},
        {"vW;", {"cmd", "-Wverb"}, false, "v(verb)#0 -1", 2, nullptr, "", '?'},
        {"vW;", {"cmd", "-Wfile=a"}, false, "f(a)#2 -1", 2, nullptr, "", '?'},
        {"vW;", {"cmd", "-W", "file", "a"}, false, "f(a)#2 -1", 4, nullptr, "", '?'},
        {"vW;", {"cmd", "-W", "nothing"}, false, "W(nothing) -1", 3, nullptr, "", '?'},
        {"vW;", {"cmd", "-W", "ver", "x"}, false, "?(ver) -1", 4, nullptr, "cmd: option `-W ver' is ambiguous\n", '?'},
        {"vW;", {"cmd", "-W", "verbose=1"}, false, "?(verbose=1) -1", 3, nullptr, m11, '?'},
        {"vW;", {"cmd", "-W", "file"}, false, "?(file) -1", 3, nullptr, "cmd: option `file' requires an argument\n",
         '?'},
        {"vW;", {"cmd", "-W"}, false, "? -1", 2, nullptr, "cmd: option requires an argument -- W\n", 'W'},
        {":vW;", {"cmd", "-W"}, false, ": -1", 2, nullptr, "", 'W'},
    };
    for (const Case &c : cases)
        check(c, run_fresh(form::long_opts, c.optstring, c.args));
}
