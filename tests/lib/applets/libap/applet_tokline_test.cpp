/*
 * Writes small configuration texts to a temporary file and checks how the line tokenizer splits
 * them under different flags, delimiter strings and token counts. read_all opens the text, calls
 * tokline_read until it stops returning a positive count, and renders each accepted line as its
 * number and bracketed tokens, so one comparison covers both. The later tests look at lines with
 * too few tokens, at standard input, at a null parser and at a missing file. Messages are compared
 * through the error text that StdCapture collects in g_std.
 */
#include "applets/libap/applet_tokline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applet_body.h"
#include "std_capture.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t k_crontab = TOKLINE_COLLAPSE | TOKLINE_TRIM | TOKLINE_GREEDY | TOKLINE_EOL_COMMENTS;

class Tokline : public StdCapture {
protected:
    // Every accepted line of text as its tokens, with the line number.
    std::vector<std::string> read_all(const std::string &text, uint32_t flags, const char *delims, int most)
    {
        std::vector<std::string> out;
        tokline_parser *p = tokline_open(dir_.write("conf", text).c_str());
        EXPECT_NE(p, nullptr);
        // most has to equal the maximum packed into flags by tokline_counts, since the array is
        // sized from it and the slots up to it are checked below.
        std::vector<char *> tok(size_t(most) + 1);
        int n;
        while ((n = tokline_read(p, tok.data(), flags, delims)) > 0) {
            std::string line = std::to_string(p->lineno) + ":";
            for (int i = 0; i < n; i++)
                line += "[" + std::string(tok[size_t(i)]) + "]";
            // The array is reused between lines, so slots left over from a longer line must be set
            // back to null by the next read.
            for (int i = n; i < most; i++)
                EXPECT_EQ(tok[size_t(i)], nullptr);
            out.push_back(line);
        }
        tokline_close(p);
        return out;
    }
    TempDir dir_;
};

TEST_F(Tokline, SplitsACrontabAsTheFlagsSay)
{
    // Blank and comment-only lines give no entry but still count, so the second entry is numbered
    // 4. Its sixth token is the last one allowed and greedy: it keeps both blanks inside "six
    // words" and loses the trailing ones to the trim.
    const std::string text = "  a   b #c\n"
                             "   \n"
                             "# only a comment\n"
                             "1 2\t3 4 5 six  words  \n"
                             "x y#z\n"
                             "p\\\n"
                             "q r\n"
                             "last\\";
    EXPECT_EQ(read_all(text, k_crontab | tokline_counts(1, 6), "# \t", 6),
              (std::vector<std::string>{"1:[a][b]", "4:[1][2][3][4][5][six  words]", "5:[x][y]", "7:[pq][r]",
                                        "8:[last]"}));
}

TEST_F(Tokline, OtherFlagCombinations)
{
    struct Case {
        const char *what;
        std::string text;
        uint32_t flags;
        const char *delims;
        int most;
        std::vector<std::string> want;
    };
    // The first character of delims starts comments and does not split tokens, as "b#c" staying
    // whole shows. In the greedy case "k" is cut at the blank, the run " = " is skipped as one
    // delimiter, and the rest "v w " keeps its last blank because TOKLINE_TRIM is not set.
    const Case cases[] = {
        {"no collapse keeps empty tokens", "a  b\n", tokline_counts(0, 4), "# ", 4, {"1:[a][][b]"}},
        {"the greedy token keeps its delimiters", "k = v w \n", TOKLINE_GREEDY | TOKLINE_COLLAPSE | tokline_counts(0, 2),
         "# =", 2, {"1:[k][v w ]"}},
        {"without end-of-line comments the comment is data", "a b#c\n", TOKLINE_COLLAPSE | tokline_counts(0, 4), "# ",
         4, {"1:[a][b#c]"}},
        {"a token that starts a comment ends the line", "a #b c\n", TOKLINE_COLLAPSE | tokline_counts(0, 4), "# ", 4,
         {"1:[a]"}},
        {"second comment character", "; not this\nyes\n",
         TOKLINE_ALT_COMMENTS | TOKLINE_COLLAPSE | tokline_counts(0, 4), ";# ", 4, {"2:[yes]"}},
        {"comments after blanks", "   # not this\nyes\n", TOKLINE_BLANK_COMMENTS | tokline_counts(0, 4), "# ", 4,
         {"2:[yes]"}},
        {"more tokens than asked stay in the last", "a b c d\n", TOKLINE_COLLAPSE | tokline_counts(0, 2), "# ", 2,
         {"1:[a][b]"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_all(c.text, c.flags, c.delims, c.most), c.want) << c.what;
}

TEST_F(Tokline, TooFewTokensAreReportedOrFatal)
{
    cur_applet_name = "crond";
    EXPECT_EQ(read_all("one\nt1 t2\n", TOKLINE_COLLAPSE | tokline_counts(2, 4), "# ", 4),
              (std::vector<std::string>{"2:[t1][t2]"}));
    EXPECT_EQ(g_std.err, "crond: bad line 1: 1 tokens found, 2 needed\n");

    g_std = {};
    std::string path = dir_.write("few", "one\nt1 t2\n");
    // With TOKLINE_DIE_FEW the same short line ends the body with status 1 instead of being
    // skipped, and the message stays the same.
    EXPECT_EQ(run_body("crond",
                       [&] {
                           struct closing {
                               tokline_parser *p;
                               ~closing() { tokline_close(p); }  // a die leaves streams open
                           } parser{tokline_open(path.c_str())};
                           tokline_parser *p = parser.p;
                           char *tok[4];
                           tokline_read(p, tok, TOKLINE_DIE_FEW | tokline_counts(2, 4), "# ");
                       }),
              1);
    EXPECT_EQ(g_std.err, "crond: bad line 1: 1 tokens found, 2 needed\n");
}

TEST_F(Tokline, StandardInputAndMissingFiles)
{
    feed_stdin("from stdin\n");
    tokline_parser *p = tokline_open("-");
    ASSERT_NE(p, nullptr);
    char *tok[2];
    EXPECT_EQ(tokline_read(p, tok, TOKLINE_COLLAPSE | tokline_counts(0, 2), "# "), 2);
    EXPECT_STREQ(tok[1], "stdin");
    EXPECT_EQ(tokline_read(p, tok, tokline_counts(0, 2), "# "), 0);
    tokline_close(p);  // kx_stdin stays open
    EXPECT_NE(kx_stdin, nullptr);
    // A null parser reads as end of input and may be closed, so a caller can pass on the result of
    // a failed open.
    EXPECT_EQ(tokline_read(nullptr, tok, tokline_counts(0, 2), "#"), 0);
    tokline_close(nullptr);
    EXPECT_EQ(tokline_open(dir_.file("missing").c_str()), nullptr);
}

}  // namespace
