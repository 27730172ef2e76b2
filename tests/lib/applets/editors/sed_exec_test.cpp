// The cycle, the addresses and every command, run over texts in memory.
#include <gtest/gtest.h>

#include <string>

#include "applets/editors/sed.h"
#include "lib/applets/libap/std_capture.h"
#include "libpal/env/malloc.h"

namespace {

// A failing row is told apart by its name, through SCOPED_TRACE. Both script and input reach
// sed_text as C strings, so neither can hold a NUL byte here; lines ended by NUL are run through
// real files instead.
struct Case {
    const char *name;
    const char *script;
    std::string input;
    std::string want;
};

std::string sed_over(const char *script, const std::string &input, sed_api *req)
{
    char *out = sed_text(input.c_str(), script, req);
    std::string text = out ? out : "<none>";
    os_free(out);
    return text;
}

class SedExec : public StdCapture {};

// Every row must also end with error code 0; rows that are meant to fail belong in
// RunTimeErrorsKeepTheOutputBefore.
void run_cases(const Case *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // A new zeroed request for each row keeps an error or other state of one script from
        // reaching the next.
        sed_api req{};
        EXPECT_EQ(sed_over(c.script, c.input, &req), c.want);
        EXPECT_EQ(req.errp.code, 0) << req.errp.text;
    }
}

}  // namespace

// The last output line ends as the last input line did. With p over "a\nb" the first copy of b
// gets a newline, because more text follows it, and the second gets none. The same holds for
// "$p;$=" over "a": the copy and the number 1 are ended, the final a is not.
TEST_F(SedExec, LinesAndTheirEnds)
{
    // The literal "a\xff" "b\n" is in two parts because a hex escape takes in every hex digit
    // after it, and b is one.
    const Case cases[] = {
        {"p prints each line twice", "p", "a\nb\n", "a\na\nb\nb\n"},
        {"p on an unterminated last line", "p", "a\nb", "a\na\nb\nb"},
        {"empty input", "p", "", ""},
        {"= numbers each line", "=", "a\nb\n", "1\na\n2\nb\n"},
        {"= after an unterminated line", "$p;$=", "a", "a\n1\na"},
        {"byte 0xff is data", "s/\xff/y/", "a\xff" "b\n", "ayb\n"},
        {"#n anywhere silences", "p\n#n", "a\nb\n", "a\nb\n"},
    };
    run_cases(cases, std::size(cases));
}

TEST_F(SedExec, Addresses)
{
    const std::string five = "1\n2\n3\n4\n5\n";
    const Case cases[] = {
        {"one line", "#n\n3p", five, "3\n"},
        {"last line", "#n\n$p", five, "5\n"},
        {"range", "#n\n2,4p", five, "2\n3\n4\n"},
        {"backwards range is one line", "#n\n2,1p", five, "2\n"},
        {"zero first address selects nothing", "#n\n0,/3/p", five, ""},
        {"zero alone is no address", "#n\n0p", "1\n2\n", "1\n2\n"},
        {"expression to +N", "#n\n/2/,+2p", five, "2\n3\n4\n"},
        {"+N starts again after its end", "#n\n/[13]/,+0p", five, "1\n3\n"},
        {"range to an expression", "#n\n/2/,/4/p", five, "2\n3\n4\n"},
        {"range end is not tried on its first line", "#n\n/2/,/[0-9]/p", five, "2\n3\n"},
        {"range to the last line", "#n\n4,$p", five, "4\n5\n"},
        {"a range never ended runs to the end", "#n\n/3/,/x/p", five, "3\n4\n5\n"},
        {"invert", "#n\n2,4!p", five, "1\n5\n"},
        {"other delimiter", "#n\n\\%3%p", five, "3\n"},
        {"escaped delimiter", "#n\n/\\//p", "a\n/\n", "/\n"},
        {"slash inside brackets", "#n\n/[/]/p", "a\n/\n", "/\n"},
        {"empty expression reuses the last", "#n\n/3/p;//p", five, "3\n3\n"},
        {"extended syntax", "#n\n/^(1|5)$/p", five, "1\n5\n"},
        {"a range whose first line was skipped starts later", "#n\n2!{2,4p}", five, "3\n4\n"},
    };
    run_cases(cases, std::size(cases));
}

TEST_F(SedExec, Substitution)
{
    const Case cases[] = {
        {"empty matches between every byte", "s/x*/-/g", "abc\n", "-a-b-c-\n"},
        {"the second match", "s/b*/X/2", "abc\n", "aXc\n"},
        {"empty match after a match is skipped", "s/b*/X/g", "abc\n", "XaXcX\n"},
        {"groups", "s/(a+)/<\\1>/", "caab\n", "c<aa>b\n"},
        {"group that did not take part", "s/(x)?a/[\\1]/", "a\n", "[]\n"},
        {"two groups swapped", "s/(a+)(b)/\\2\\1/", "caab\n", "cbaa\n"},
        // The C library loops on this one when asked for its groups.
        {"groups not used are not asked for", "s/(a?|b)?+/<&>/g", "ab\n", "<ab>\n"},
        {"whole match and escapes", "s/b/&\\&\\n/", "abc\n", "ab&\nc\n"},
        {"literal global", "s/foo/bar/g", "foofoo foo\n", "barbar bar\n"},
        {"literal nth", "s/o/0/3", "oooo\n", "oo0o\n"},
        {"case-insensitive", "s/a/b/Ig", "aAa\n", "bbb\n"},
        {"nth is ignored after ^", "s/^a/b/2", "aa\n", "ba\n"},
        {"anchor only at the start", "s/^a/b/g", "aaa\n", "baa\n"},
        {"end anchor", "s/a$/b/g", "aaa\n", "aab\n"},
        {"p flag", "#n\ns/a/b/p", "a\nc\n", "b\n"},
        {"empty expression reuses the last", "/b/s//X/", "abc\n", "aXc\n"},
        {"other delimiter", "s|/|:|g", "a/b/c\n", "a:b:c\n"},
        {"delimiter inside brackets", "s/[/]/:/g", "a/b\n", "a:b\n"},
        {"delimiter inside brackets with a class", "s/[[:space:]/]/_/g", "a b/c\n", "a_b_c\n"},
        {"& delimiter keeps \\& in the replacement", "s&a&\\&&", "a\n", "&\n"},
        {"flags end at }", "/a/{s/a/b/}", "a\n", "b\n"},
        {"a comment after the flags", "s/a/b/ # note", "a\n", "b\n"},
        {"t after a replacement", "s/a/b/;tend;s/$/!/;:end", "a\nc\n", "b\nc!\n"},
        {"T without one", "s/a/b/;Tend;s/$/!/;:end", "a\nc\n", "b!\nc\n"},
        {"t clears the flag", "s/a/b/;ta;:a;tb;s/$/!/;:b", "a\n", "b!\n"},
    };
    run_cases(cases, std::size(cases));
}

// P and D work as a sliding window: "1\n2" prints 1, D leaves 2 and starts the script again
// without reading, N joins 3, and so on, until D finds no newline and acts as d. When no next line
// is left, n and N end the script: the 3 of "$!d;n;s/$/!/" is printed without "!", and under #n
// the unpaired 3 after N is lost. H puts a newline before what it adds, even to an empty hold
// space, hence the leading empty line in "H;$!d;x".
TEST_F(SedExec, Commands)
{
    const std::string three = "1\n2\n3\n";
    const Case cases[] = {
        {"d", "2d", three, "1\n3\n"},
        {"n prints and moves on", "n;d", three, "1\n3\n"},
        {"n at the end", "$!d;n;s/$/!/", three, "3\n"},
        {"N joins", "N;s/\\n/-/", "1\n2\n3\n4\n", "1-2\n3-4\n"},
        {"N on the last line prints and ends", "N;s/\\n/-/", three, "1-2\n3\n"},
        {"N on the last line with -n", "#n\nN;p", three, "1\n2\n"},
        {"P and D", "$!N;P;D", three, "1\n2\n3\n"},
        {"D without a newline is d", "D", three, ""},
        {"q prints and stops", "2q", three, "1\n2\n"},
        {"q writes queued texts", "1a app\n1q", three, "1\napp\n"},
        {"a i c", "2i before\n2a after\n3c changed", three, "1\nbefore\n2\nafter\nchanged\n"},
        {"a text escapes", "1a\\  x\\ty\\\\z", "1\n", "1\n  x\ty\\z\n"},
        {"c over a range prints once", "1,2c gone", three, "gone\n3\n"},
        {"c with ! on each line", "2!c x", three, "x\n2\nx\n"},
        {"y maps by the first pair", "y/abca/xyzw/", "abcd\n", "xyzd\n"},
        {"y drops the longer part's rest", "y/abc/xy/", "abc\n", "xyc\n"},
        {"y with escapes", "y/\\n/ /;N;y/\\n/,/", "a\nb\n", "a,b\n"},
        {"hold: h and G", "1h;2G", "a\nb\n", "a\nb\na\n"},
        {"hold: H and x", "H;$!d;x", "a\nb\n", "\na\nb\n"},
        {"g with no hold space empties", "g", "a\n", "\n"},
        {"x with no hold space", "x", "a\nb\n", "\na\n"},
        {"G with no hold space", "G", "a\n", "a\n\n"},
        {"G on an unterminated line ends it", "G", "a", "a\n\n"},
        {"branch to the end", "b;p", "a\n", "a\n"},
        {"branch to a label", "ba;s/a/x/;:a;s/a/y/", "a\n", "y\n"},
        {"loop", ":a;s/x//;ta", "xxxa\n", "a\n"},
        {"block", "2{s/2/x/;p}", three, "1\nx\nx\n3\n"},
        {"nested blocks skipped", "1!{2{p};p}", three, "1\n2\n2\n2\n3\n3\n"},
        {"l does nothing", "l", "a\n", "a\n"},
        {"continued line", "s/a/x\\\ny/", "a\n", "x\ny\n"},
        {"two backslashes do not continue", "1i foo\\\\\np", "a\n", "foo\\\na\na\n"},
        {"continued i text", "1i\\\nfoo\\\nbar", "a\n", "foo\nbar\na\n"},
        {"commands without separators", "pp", "a\n", "a\na\na\n"},
    };
    run_cases(cases, std::size(cases));
}

TEST_F(SedExec, RunTimeErrorsKeepTheOutputBefore)
{
    struct Err {
        const char *script;
        std::string input;
        std::string out;
        std::string msg;
    };
    const Err cases[] = {
        {"2b nolabel", "1\n", "1\n", ""},
        {"2b nolabel", "1\n2\n", "1\n", "can't find label for jump to 'nolabel'"},
        {"2!{p", "1\n2\n", "1\n1\n", "unterminated {"},
        {"2{p", "1\n2\n", "", "unterminated {"},
        {"s//x/", "1\n", "", "no previous regexp"},
    };
    for (const Err &c : cases) {
        SCOPED_TRACE(c.script);
        sed_api req{};
        EXPECT_EQ(sed_over(c.script, c.input, &req), c.out);
        EXPECT_EQ(req.errp.text, c.msg);
        // An empty msg marks a run that must succeed with code 0; every other row expects -1 along
        // with the text printed up to the failure.
        EXPECT_EQ(req.errp.code, c.msg.empty() ? 0 : -1);
    }
}
