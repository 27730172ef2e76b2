/*
 * Covers splitting a command line into arguments, joining arguments back into a line, and small
 * helpers for first words, character checks and tokens. Splitting takes two calls: the first
 * counts slots and bytes, the second fills memory of that size, and a helper checks that both
 * agree. The other functions write into buffers supplied by the caller, so their tests look at
 * what is left there when the result does not fit. Most tests are tables whose rows state the
 * input and the exact result.
 */
#include "libpal/string/str_cmdline.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

struct Split {
    std::vector<std::string> args;
    // Includes the null slot that ends the vector, so it is one more than the number of arguments.
    int nargs;
    // Bytes for the texts of all arguments, each with its NUL.
    size_t nchars;
};

// Counts, allocates one block as the shell does, fills, and checks that the
// filled vector matches the counts.
Split split(const char *line)
{
    Split out{};
    // With no vector and no area the parser just counts.
    str_cmdline_parse(line, nullptr, nullptr, &out.nargs, &out.nchars);
    // The pointers come first in the block, where its start is suitably aligned for them, and the
    // texts follow. The filler is not zero, so a forgotten terminator or null slot is not hidden
    // by fresh memory.
    std::vector<char> block(out.nargs * sizeof(char *) + out.nchars, '\x7f');
    char **argv = reinterpret_cast<char **>(block.data());
    char *area = block.data() + out.nargs * sizeof(char *);
    int nargs2 = 0;
    size_t nchars2 = 0;
    str_cmdline_parse(line, argv, area, &nargs2, &nchars2);
    EXPECT_EQ(nargs2, out.nargs);
    EXPECT_EQ(nchars2, out.nchars);
    EXPECT_EQ(argv[out.nargs - 1], nullptr);
    size_t used = 0;
    for (int i = 0; i < out.nargs - 1; i++) {
        // Arguments lie back to back in the area, each starting right after the NUL of the one
        // before.
        EXPECT_EQ(argv[i], area + used);
        out.args.emplace_back(argv[i]);
        used += out.args.back().size() + 1;
    }
    EXPECT_EQ(used, out.nchars);
    return out;
}

using strings = std::vector<std::string>;

}  // namespace

TEST(StrCmdline, ParseSplitsWithTheShellsQuotingRules)
{
    struct Case {
        const char *line;
        strings want;
    };
    const Case cases[] = {
        {"", {""}},
        {"   ", {""}},
        {"ls", {"ls"}},
        {"ls -l  /tmp  ", {"ls", "-l", "/tmp"}},
        {" ls", {"", "ls"}},
        {"a\tb \t c", {"a", "b", "c"}},
        // quoting in later arguments
        {"cmd \"b c\"", {"cmd", "b c"}},
        {"cmd 'b c'", {"cmd", "b c"}},
        {"cmd \"a\tb\"", {"cmd", "a\tb"}},
        {"cmd \"b c' d", {"cmd", "b c", "d"}},
        {"cmd x\"y z\"w", {"cmd", "xy zw"}},
        {"cmd \"\"", {"cmd", ""}},
        {"cmd '' x \"\"", {"cmd", "", "x", ""}},
        {"cmd \"unclosed  rest\tof line", {"cmd", "unclosed  rest\tof line"}},
        {"cmd \"f\"\"g\"", {"cmd", "f\"g"}},
        {"cmd 'a'\"b'", {"cmd", "a\"b"}},
        {"cmd \"a\"\"", {"cmd", "a\""}},
        // backslashes in later arguments
        {"cmd \\\"x", {"cmd", "\"x"}},
        {"cmd \\\\\"x\"", {"cmd", "\\x"}},
        {"cmd \\\\\\\"x", {"cmd", "\\\"x"}},
        {"cmd \\\\\\\\\"a b\"", {"cmd", "\\\\a b"}},
        {"cmd \\'x", {"cmd", "'x"}},
        {"cmd \"a\\\"b\"", {"cmd", "a\"b"}},
        {"cmd a\\b a\\\\b", {"cmd", "a\\b", "a\\\\b"}},
        {"cmd a\\ b", {"cmd", "a\\", "b"}},
        {"cmd a\\", {"cmd", "a\\"}},
        // the first argument: quotes toggle and vanish, backslashes stay
        {"c\"m d\" x", {"cm d", "x"}},
        {"c\\\"m\"d x", {"c\\md", "x"}},
        {"'c\tmd'\tx", {"c\tmd", "x"}},
        {"\"open first arg", {"open first arg"}},
        {"a\\ b", {"a\\", "b"}},
    };
    // Later arguments halve the backslashes before a quote: two give one and the quote still acts,
    // three give one and a literal quote. Either kind of quote closes the other, and a second
    // quote right after a closing one is kept as text. The first argument follows simpler rules:
    // c\"m"d loses its quotes, keeps its backslash and becomes c\md. A leading blank ends it at
    // once, leaving it empty.
    for (const Case &c : cases) {
        Split got = split(c.line);
        EXPECT_EQ(got.args, c.want) << "line [" << c.line << "]";
    }
}

TEST(StrCmdline, ParseCountsSlotsAndBytes)
{
    struct Case {
        const char *line;
        int nargs;
        size_t nchars;
    };
    const Case cases[] = {
        {"", 2, 1},
        {nullptr, 2, 1},
        {"  \t ", 2, 1},
        {"cmd \"b c\"", 3, 8},
        {"a b  ", 3, 4},
    };
    // For cmd "b c" the three slots are two arguments and the null, and the 8 bytes are 4 for each
    // text with its NUL. A missing or blank line still counts as one empty argument.
    for (const Case &c : cases) {
        int nargs = -1;
        size_t nchars = 0;
        str_cmdline_parse(c.line, nullptr, nullptr, &nargs, &nchars);
        EXPECT_EQ(nargs, c.nargs) << (c.line ? c.line : "(none)");
        EXPECT_EQ(nchars, c.nchars) << (c.line ? c.line : "(none)");
    }
}

TEST(StrCmdline, ParseHandlesOverlongLines)
{
    std::string line = "cmd";
    strings want{"cmd"};
    for (int i = 0; i < 2000; i++) {
        // Word lengths run from 1 to 97 and letters repeat after 26, so a lost or shifted word
        // shows up in the comparison.
        std::string word(i % 97 + 1, (char)('a' + i % 26));
        // Each third word is quoted and contains a blank, which mixes both ways of reading within
        // one long line.
        line += (i % 3 ? " " : " \"") + word + (i % 3 ? "" : " x\"");
        want.push_back(i % 3 ? word : word + " x");
    }
    // One argument of this size shows that no smaller limit applies to a single word.
    std::string huge(200000, 'z');
    line += " " + huge;
    want.push_back(huge);
    EXPECT_EQ(split(line.c_str()).args, want);
}

TEST(StrCmdline, JoinQuotesArgumentsWithBlanksAndEndsEachWithABlank)
{
    struct Case {
        strings args;
        const char *want;
    };
    const Case cases[] = {
        {{"ab", "c d"}, "ab \"c d\" "},
        {{}, ""},
        {{"kxsh"}, "kxsh "},
        {{"a\tb", "", "x\"y z"}, "a\tb  \"x\"y z\" "},
    };
    // Just a space causes quoting; a tab does not. An empty argument leaves nothing but its
    // closing blank, and a quote inside an argument is copied as it is.
    for (const Case &c : cases) {
        std::vector<const char *> argv;
        for (const std::string &a : c.args)
            argv.push_back(a.c_str());
        // Old content shows that joining no arguments still writes an empty string.
        char out[64] = "old";
        EXPECT_EQ(str_argv_join((int)argv.size(), argv.data(), out, sizeof out), 0);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(StrCmdline, JoinOverflowEmptiesAndGoesOn)
{
    LogCapture cap;
    const char *argv[] = {"abc", "defghij", "x"};
    char out[8];
    EXPECT_EQ(str_argv_join(3, argv, out, sizeof out), 0);
    // "abc " takes 4 bytes, and 4 + 7 + 1 = 12 exceeds 8, so the buffer is emptied. The blank
    // after the failed argument and then "x " are still appended, and the call returns 0.
    EXPECT_STREQ(out, " x ");
    EXPECT_TRUE(cap.contains("need_size=12 buf_size=8 head=[defghij]\n")) << cap.text();
}

TEST(StrCmdline, JoinLimitsEachPieceTo4096Bytes)
{
    std::string plain(5000, 'p');
    std::string blank = std::string(4094, 'q') + " ";
    std::string fits(4095, 'r');
    const char *argv[] = {plain.c_str(), blank.c_str(), fits.c_str()};
    // Large enough for the whole result, so that just the limit on a single piece comes into play.
    std::vector<char> out(16384);
    LogCapture cap;
    EXPECT_EQ(str_argv_join(3, argv, out.data(), out.size()), 0);
    // The first two arguments are too long and leave their closing blanks behind. The second has
    // 4095 characters, and two quotes and the NUL make 4098; the third needs exactly 4096 and
    // passes.
    EXPECT_EQ(std::string(out.data()), "  " + fits + " ");
    EXPECT_TRUE(cap.contains("need_size=5001 buf_size=4096 head=[")) << cap.text();
    EXPECT_TRUE(cap.contains("need_size=4098 buf_size=4096 fmt=[\"%s\"]")) << cap.text();
}

TEST(StrCmdline, JoinRefusesNoBuffer)
{
    LogCapture cap;
    const char *argv[] = {"a"};
    // A null buffer and a size of 0 are refused with the same code, so a caller can tell this from
    // an overflow, which returns 0.
    EXPECT_EQ(str_argv_join(1, argv, nullptr, 8), -22);
    char out[4];
    EXPECT_EQ(str_argv_join(1, argv, out, 0), -22);
    EXPECT_TRUE(cap.contains("expr[out!=NULL && size>0]: assert failed\n"));
}

TEST(StrCmdline, FirstWordEndsAtTheFirstBlank)
{
    struct Case {
        const char *text;
        size_t size;
        const char *want;
        bool logged;
    };
    const Case cases[] = {
        {"ls -l", 16, "ls", false},
        {"ls", 16, "ls", false},
        {"a\tb c", 16, "a\tb", false},
        {"", 16, "", false},
        {" x", 16, "", false},
        {"abcdef x", 4, "abc", false},
        {"abcdef", 4, "", true},
        {"abc", 4, "abc", false},
    };
    // When a space follows the word, a word that is too long is cut to fit without a log line.
    // Without a space the whole text is copied or, if it does not fit, dropped and logged. A tab
    // does not end the word.
    for (const Case &c : cases) {
        LogCapture cap;
        char buf[16] = "junk";
        EXPECT_EQ(str_get_first_word(c.text, buf, c.size), buf);
        EXPECT_STREQ(buf, c.want) << c.text;
        EXPECT_EQ(cap.contains("need_size="), c.logged) << c.text;
    }
}

TEST(StrCmdline, ReplaceFirstWordKeepsTheRestFromItsBlank)
{
    struct Case {
        const char *text;
        const char *word;
        size_t size;
        const char *want;
        bool logged;
    };
    const Case cases[] = {
        {"ll /tmp  x", "ls -l", 32, "ls -l /tmp  x", false},
        {"ll", "ls -l", 32, "ls -l", false},
        {"ll\tx", "ls", 32, "ls", false},
        {" x", "ls", 32, "ls x", false},
        {"ll /tmp", "ls -l", 10, "", true},
        {"ll /tmp", "ls -l", 11, "ls -l /tmp", false},
        {"ll /tmp", "a-very-long-word", 8, "", true},
    };
    // "ls -l /tmp" has 10 characters and needs 11 bytes, so a size of 10 empties the buffer. In
    // "ll\tx" there is no space, so the whole text is replaced; in " x" the first word is empty
    // and the new one goes in front.
    for (const Case &c : cases) {
        LogCapture cap;
        char buf[32] = "junk";
        EXPECT_EQ(str_replace_first_word(c.text, c.word, buf, c.size), buf);
        EXPECT_STREQ(buf, c.want) << c.text;
        EXPECT_EQ(cap.contains("need_size="), c.logged) << c.text;
    }
}

TEST(StrCmdline, CharacterTests)
{
    using test_fn = int (*)(const char *);
    struct Case {
        test_fn fn;
        const char *text;
        int want;
    };
    const Case cases[] = {
        {str_is_digits, "0123456789", 1},
        {str_is_digits, "", 1},
        {str_is_digits, "12a", 0},
        {str_is_digits, "-1", 0},
        {str_is_digits, nullptr, 0},
        {str_has_two_colons, "host:80", 0},
        {str_has_two_colons, "::1", 1},
        {str_has_two_colons, "fe80::1:2", 1},
        {str_has_two_colons, "host", 0},
        {str_has_two_colons, nullptr, 0},
        {str_check_name, nullptr, 1},
        {str_check_name, "", 1},
        {str_check_name, "name_1.x&=[]", 1},
        {str_check_name, "a;b", 0},
        {str_check_name, "a/b", 0},
        {str_check_name, "a\\b", 0},
        {str_check_name, "a\"b", 0},
        {str_check_name, "a'b", 0},
        {str_check_name, "a?b", 0},
        {str_check_name, "a:b", 0},
        {str_check_name, "a@b", 0},
        {str_check_name, "a#b", 0},
        {str_check_name, "a b", 0},
        {str_check_name, "a\tb", 1},
        {str_check_url_key, "key", 1},
        {str_check_url_key, nullptr, 1},
        {str_check_url_key, "k&y", 0},
        {str_check_url_key, "k=y", 0},
        {str_check_url_key, "k:y", 0},
        {str_check_url_val, "v=1;/ x", 1},
        {str_check_url_val, nullptr, 1},
        {str_check_url_val, "a&b", 0},
    };
    // Null differs by function: the digit and colon tests answer 0, the name and URL checks accept
    // it. An empty text passes as digits, and the two colons need not be neighbours.
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.text), c.want) << (c.text ? c.text : "(none)");
}

TEST(StrCmdline, CheckKeyReportsTheFirstFailingCheck)
{
    struct Case {
        const char *text;
        int flags;
        int want;
        const char *msg;
    };
    const Case cases[] = {
        {"", 1, 0, "Can't be empty"},
        {nullptr, 1, 0, "Can't be empty"},
        {"", 30, 1, ""},
        {"a=b", 6, 0, "Can't Contain [&=]"},
        {"a b=", 6, 0, "Can't Contain [;/\\\"'?:@# ]"},
        {"a&b", 8, 0, "Can't Contain [&]"},
        {"a[0]", 16, 0, "Can't Contain [[]]"},
        {"a[0]", 15, 1, ""},
        {"", 31, 0, "Can't be empty"},
        {"key", 31, 1, ""},
        {"a=b", 0, 1, ""},
    };
    // The flags are bits, each turning on one check, so 30 leaves out the check for empty text and
    // 15 the one for brackets. "a b=" breaks two rules under flags 6, and the message names the
    // set with the blank, so that check comes first.
    for (const Case &c : cases) {
        char msg[STR_KEY_MSG_SIZE] = "";
        EXPECT_EQ(str_check_key(c.text, c.flags, msg), c.want) << c.text << " " << c.flags;
        EXPECT_STREQ(msg, c.msg) << c.text << " " << c.flags;
    }
    // The message buffer is optional; the result does not depend on it.
    EXPECT_EQ(str_check_key("", 1, nullptr), 0);
}

TEST(StrCmdline, ChrnulSpnCspn)
{
    const char *text = "ab:cd";
    EXPECT_EQ(str_chrnul(text, ':'), text + 2);
    // A character that does not occur gives the address of the terminator, not null, so the result
    // can be used as an end pointer.
    EXPECT_EQ(str_chrnul(text, 'x'), text + 5);
    EXPECT_EQ(str_chrnul(text, 0), text + 5);
    EXPECT_EQ(str_chrnul(nullptr, 'a'), nullptr);
    EXPECT_EQ(str_spn("  \tx ", " \t"), 3u);
    EXPECT_EQ(str_spn("", " "), 0u);
    EXPECT_EQ(str_cspn("key=val", "=&"), 3u);
    EXPECT_EQ(str_cspn("key", "="), 3u);
    EXPECT_EQ(str_spn(nullptr, " "), 0u);
    EXPECT_EQ(str_cspn(nullptr, " "), 0u);
}

namespace {

using tok_fn = char *(*)(char *, const char *, char **);

// Every piece the tokeniser returns, each in brackets, and whether the cursor
// ended as none.
std::string tokens(tok_fn fn, const char *text, const char *sep)
{
    // The tokenisers write NULs into the text, so they work on a copy.
    std::string buf = text;
    std::string out;
    char *save = nullptr;
    // The first call passes the text and later ones pass null, which makes the function go on from
    // the saved cursor.
    for (char *p = fn(buf.data(), sep, &save); p; p = fn(nullptr, sep, &save))
        out += "[" + std::string(p) + "]";
    // No row expects " open", so the cursor has to be null once the pieces run out.
    return out + (save ? " open" : "");
}

}  // namespace

TEST(StrCmdline, TokenisersCutInPlace)
{
    struct Case {
        tok_fn fn;
        const char *text;
        const char *sep;
        const char *want;
    };
    const Case cases[] = {
        {str_tok_r, "a b", " ", "[a][b]"},
        {str_tok_r, "  a,, b ,", " ,", "[a][b]"},
        {str_tok_r, "", " ", ""},
        {str_tok_r, " , ", " ,", ""},
        {str_tok_r, "abc", "", "[abc]"},
        {str_tok_str, "a::b::c", "::", "[a][b][c]"},
        {str_tok_str, "::a::::", "::", "[][a][][]"},
        {str_tok_str, "", "::", "[]"},
        {str_tok_str, "a:b", "::", "[a:b]"},
        {str_tok_str, "a:b", "", "[a:b]"},
    };
    // str_tok_r takes sep as a set of characters and skips runs of them, so it returns no empty
    // pieces. str_tok_str takes sep as one string and keeps them: "::a::::" gives an empty piece,
    // a, and two more empty ones. With an empty sep both return the whole text.
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.fn, c.text, c.sep), c.want) << c.text << " sep [" << c.sep << "]";

    char *save = nullptr;
    // No text and no saved cursor means there is nothing to continue, so the first call already
    // ends.
    EXPECT_EQ(str_tok_r(nullptr, " ", &save), nullptr);
    EXPECT_EQ(str_tok_str(nullptr, ",", &save), nullptr);
    char text[] = "a b";
    // Without a place to store the cursor the call returns null even for a text that has pieces.
    EXPECT_EQ(str_tok_r(text, " ", nullptr), nullptr);
    EXPECT_EQ(str_tok_str(text, " ", nullptr), nullptr);
}
