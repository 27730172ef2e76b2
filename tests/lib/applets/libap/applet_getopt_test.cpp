/*
 * Parses argument vectors against option strings and checks the mask, the values stored through
 * pointers, the remaining operands and the exit status. An option's bit is its position in the
 * option string, the first letter being bit 0. The parser may reorder the vector, and it leaves
 * the global optind at the first operand. Bad command lines end the applet, so calls run inside
 * run_body, and results are carried out through captured variables.
 */
#include "applets/libap/applet_getopt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applet_body.h"
#include "applets/libap/applet_slist.h"
#include "std_capture.h"

namespace {

class Getopt : public StdCapture {};

// Valid only after a parse, as optind is global and belongs to the latest one. It counts from the
// applet's name at index 0, so it can be used directly as an offset into the reordered words.
std::vector<std::string> operands(Args &a)
{
    std::vector<std::string> now = a.now();
    return {now.begin() + optind, now.end()};
}

// Copies the texts in list order, so that they outlast the nodes. A null list gives an empty
// vector.
std::vector<std::string> texts(applet_slist *l)
{
    std::vector<std::string> out;
    for (; l; l = l->next)
        out.emplace_back(l->data);
    return out;
}

// Option strings without receiving pointers: the mask, the operands, or the
// usage (status 1).
TEST_F(Getopt, MasksOperandsAndConstraints)
{
    struct Case {
        const char *what;
        std::string optstr;  // may hold the NUL before the constraints
        std::vector<std::string> args;
        uint32_t mask;
        std::vector<std::string> rest;
        int status;  // 0: parsed; 1: usage
    };
    using S = std::string;
    // The explicit lengths keep the part after the inner NUL: "^fb", the NUL and "f-b:b-f" make 3
    // + 1 + 7 = 11. That pair of rules cancels in both directions, so the later option wins. With
    // rRd:Rd a lone -r sets all three bits. The rule a- turns the bit of a on from the start, so
    // -b alone gives 0b11, while giving -a is an error.
    const Case cases[] = {
        {"options after operands", "lah", {"dir", "-l", "x", "-ah"}, 0b111, {"dir", "x"}, 0},
        {"plus stops at the first operand", "+HLP", {"-L", "dir", "-H"}, 0b010, {"dir", "-H"}, 0},
        {"double dash ends the options", "ab", {"-a", "--", "-b", "c"}, 0b01, {"-b", "c"}, 0},
        {"operands before a double dash stay in order", "ab", {"x", "-a", "--", "-b"}, 0b01, {"x", "-b"}, 0},
        {"lone dash is an operand", "a", {"-", "-a"}, 0b1, {"-"}, 0},
        {"unknown option", "ab", {"-z"}, 0, {}, 1},
        {"later of a cancelling pair wins", S("^fb\0f-b:b-f", 11), {"-f", "-b"}, 0b10, {}, 0},
        {"later of a cancelling pair wins again", S("^fb\0f-b:b-f", 11), {"-b", "-f"}, 0b01, {}, 0},
        {"a cancelled option comes back", S("^fb\0f-b:b-f", 11), {"-b", "-f", "-b"}, 0b10, {}, 0},
        {"implied options", S("^rRd\0rRd:Rd", 11), {"-r"}, 0b111, {}, 0},
        {"excluding options", S("^ls\0l--s:s--l", 13), {"-l", "-s"}, 0, {}, 1},
        {"given twice is an error", S("^o\0o--o", 7), {"-o", "-o"}, 0, {}, 1},
        {"given once is fine", S("^o\0o--o", 7), {"-o"}, 0b1, {}, 0},
        {"at most two operands", S("^a\0?2", 5), {"x", "y", "z"}, 0, {}, 1},
        {"at least one operand", S("^a\0-1", 5), {"-a"}, 0, {}, 1},
        {"exactly two operands", S("^a\0=2", 5), {"x", "y"}, 0, {"x", "y"}, 0},
        {"exactly two, not three", S("^a\0=2", 5), {"x", "y", "z"}, 0, {}, 1},
        {"one of the required", S("^abc\0a:b", 8), {"-c"}, 0, {}, 1},
        {"one of the required given", S("^abc\0a:b", 8), {"-b"}, 0b010, {}, 0},
        {"needs without its partner", S("^ab\0a?b", 7), {"-a"}, 0, {}, 1},
        {"needs with its partner", S("^ab\0a?b", 7), {"-a", "-b"}, 0b11, {}, 0},
        {"refused option is on at the start", S("^ab\0a-", 6), {"-b"}, 0b11, {}, 0},
        {"refused option given", S("^ab\0a-", 6), {"-a"}, 0, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The parser takes the first word as the applet's name and starts after it.
        std::vector<std::string> words = {"opt"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Args a(words);
        uint32_t mask = 0;
        int status = run_body("opt", [&] { mask = applet_getopt(a.argv(), c.optstr.c_str()); });
        EXPECT_EQ(status, c.status);
        // After a usage exit the mask was never assigned and the operands mean nothing, so the
        // status alone is checked.
        if (c.status == 0) {
            EXPECT_EQ(mask, c.mask);
            EXPECT_EQ(applet_opt_mask, c.mask);
            EXPECT_EQ(operands(a), c.rest);
        }
    }
}

TEST_F(Getopt, ArgumentsListsNumbersAndCounters)
{
    // sed's string: -i takes an optional suffix, -e and -f collect lists, -n
    // is counted.
    static const char sed[] = "^i::rEne:*f:*\0nn";
    // The word -nifoo holds two options: n, counted a second time, and i, which takes the rest of
    // the word as its suffix.
    Args a({"sed", "-n", "-e", "a", "-nifoo", "-ex", "-f", "s.sed", "file"});
    char *suffix = nullptr;
    applet_slist *e = nullptr, *f = nullptr;
    int quiet = 0;
    uint32_t mask = 0;
    std::vector<std::string> e_texts, f_texts;  // the nodes live in the run's pool
    EXPECT_EQ(run_body("sed",
                       [&] {
                           // Pointers follow the order of the options that take an argument, here
                           // i, e and f. The pointer for the counter comes after them.
                           mask = applet_getopt(a.argv(), sed, &suffix, &e, &f, &quiet);
                           e_texts = texts(e);
                           f_texts = texts(f);
                       }),
              0);
    // Bits 0, 3, 4 and 5 stand for i, n, e and f; r and E were not given.
    EXPECT_EQ(mask, 0b111001u);
    EXPECT_EQ(quiet, 2);
    EXPECT_STREQ(suffix, "foo");
    EXPECT_EQ(e_texts, (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(f_texts, (std::vector<std::string>{"s.sed"}));
    EXPECT_EQ(operands(a), (std::vector<std::string>{"file"}));

    // An optional argument only comes attached; an empty list stays none.
    Args b({"sed", "-i", "foo"});
    // Clears the results of the first parse, so that a null afterwards shows that the option
    // stored nothing.
    suffix = nullptr;
    e = f = nullptr;
    quiet = 0;
    run_body("sed", [&] { mask = applet_getopt(b.argv(), sed, &suffix, &e, &f, &quiet); });
    EXPECT_EQ(mask, 0b1u);
    EXPECT_EQ(suffix, nullptr);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(operands(b), (std::vector<std::string>{"foo"}));

    // crond's string: a number option and two pairs that cancel.
    static const char crond[] = "^l:L:fbSc:\0f-b:b-f:S-L:L-S:l+";
    Args c({"crond", "-l", "5", "-f", "-b", "-c/x"});
    char *log = nullptr, *dir = nullptr;
    uint32_t level = 0;
    run_body("crond", [&] { mask = applet_getopt(c.argv(), crond, &level, &log, &dir); });
    // The rule l+ makes the argument of -l a number, so level is an integer and not a text
    // pointer.
    EXPECT_EQ(level, 5u);
    // The bits are those of l, b and c. The bit of f is missing because the later -b cancelled it.
    EXPECT_EQ(mask, (1u << 0) | (1u << 3) | (1u << 5));
    EXPECT_STREQ(dir, "/x");

    // An argument that isn't a number ends the applet with a message, before the caller gets a
    // mask.
    Args d({"crond", "-l", "x5"});
    g_std = {};
    EXPECT_EQ(run_body("crond", [&] { applet_getopt(d.argv(), crond, &level, &log, &dir); }), 1);
    EXPECT_EQ(g_std.err, "crond: invalid number 'x5'\n");
}

TEST_F(Getopt, LongOptionsShareLettersOrTakeTheirOwnBits)
{
    static const char opts[] = "^fit:\0-1";
    // Each entry is a name, a NUL, a byte for the argument (0 none, 1 required, 2 optional) and a
    // byte for the option. A letter from the short string shares that letter's bit. 0xff and 0xfe
    // occur in no short option, so they take the next free bits, 3 and 4 after f, i and t.
    static const char longs[] = "force\0\0f"
                                "target-directory\0\1t"
                                "parents\0\0\xff"
                                "suffix\0\2\xfe";
    char *target = nullptr, *suffix = nullptr;
    struct Case {
        std::vector<std::string> args;
        uint32_t mask;
        const char *target;
        const char *suffix;
        int status;
    };
    // A required argument may be the next word, but an optional one has to be attached with an
    // equals sign, so x after --suffix stays an operand. The rule -1 asks for at least one
    // operand, which is why the successful cases end with x.
    const Case cases[] = {
        {{"--force", "x"}, 0b1, nullptr, nullptr, 0},
        {{"--fo", "x"}, 0b1, nullptr, nullptr, 0},  // a unique abbreviation
        {{"--target-directory=d", "x"}, 0b100, "d", nullptr, 0},
        {{"--target", "d", "x"}, 0b100, "d", nullptr, 0},
        {{"--parents", "x"}, 0b1000, nullptr, nullptr, 0},
        {{"--suffix=s", "x"}, 0b10000, nullptr, "s", 0},
        {{"--suffix", "x"}, 0b10000, nullptr, nullptr, 0},
        {{"--force=1", "x"}, 0, nullptr, nullptr, 1},
        {{"--target"}, 0, nullptr, nullptr, 1},
        {{"--nothing", "x"}, 0, nullptr, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> words = {"cp"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Args a(words);
        target = suffix = nullptr;
        uint32_t mask = 0;
        // The pointer for the long-only suffix comes after the one for the short option t.
        EXPECT_EQ(run_body("cp", [&] { mask = applet_getopt_long(a.argv(), opts, longs, &target, &suffix); }),
                  c.status);
        if (c.status)
            continue;
        EXPECT_EQ(mask, c.mask);
        EXPECT_STREQ(target, c.target);
        EXPECT_STREQ(suffix, c.suffix);
    }
}

TEST_F(Getopt, BadCommandLinesSayWhyAndShowTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The word colour is longer than the known name color, so it can't pass as an abbreviation of
    // it.
    const Case cases[] = {
        {{"-z"}, "ls: unrecognized option: z\n"},
        {{"-o"}, "ls: option requires an argument: o\n"},
        {{"--colour"}, "ls: unrecognized option: colour\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"ls"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Args a(words);
        char *o = nullptr;
        g_std = {};
        EXPECT_EQ(run_body("ls", [&] { applet_getopt_long(a.argv(), "lo:", "color\0\2\xff", &o, &o); }), 1);
        // Only the start is compared, because the usage text follows the reason on the same
        // stream.
        EXPECT_EQ(g_std.err.substr(0, c.err.size()), c.err);
        EXPECT_GT(g_std.err.size(), c.err.size()) << "the usage follows";
    }
}

TEST_F(Getopt, SoftErrorsAndFaultsOfTheOptionString)
{
    // A recognisable value, to show below that a soft error leaves the global mask alone.
    applet_opt_mask = 0x55;
    Args a({"x"});
    uint32_t mask = 0;
    // The constraint =1 fails, as there is no operand after the name. With the ! in the option
    // string the parser returns all bits set and the body carries on, where the usage and status 1
    // would come otherwise.
    EXPECT_EQ(run_body("x", [&] { mask = applet_getopt(a.argv(), "^!ab\0=1"); }), 0);
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    EXPECT_EQ(applet_opt_mask, 0x55u);

    g_std = {};
    // The constraint names c, which is not among the options. This is a fault of the option string
    // and not of the command line, so it has a message of its own.
    EXPECT_EQ(run_body("x", [&] { applet_getopt(a.argv(), "^ab\0c"); }), 1);
    EXPECT_EQ(g_std.err, "x: NO OPT c!\n");
}

// The first parse leaves optind at 2. If the second began there, it would step over -y at index 1
// and return an empty mask.
TEST_F(Getopt, EveryCallStartsFromTheFirstArgument)
{
    Args a({"a", "-x", "op"});
    Args b({"b", "-y"});
    uint32_t ma = 0, mb = 0;
    run_body("a", [&] { ma = applet_getopt(a.argv(), "x"); });
    EXPECT_EQ(optind, 2);
    run_body("b", [&] { mb = applet_getopt(b.argv(), "xy"); });
    EXPECT_EQ(ma, 0b1u);
    EXPECT_EQ(mb, 0b10u);
    EXPECT_EQ(optind, 2);
}

}  // namespace
