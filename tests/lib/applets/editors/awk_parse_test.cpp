// The awk front end: tokens, operator priorities and grouping, the forms of
// calls, getline and print, and the parser's messages.
#include <gtest/gtest.h>

#include "awk_run.h"
#include "support/temp_dir.h"

namespace {

// Feeds short awk programs to awk_run and compares what comes back with literal text, so grouping
// is judged by computed values and not by looking at a parse tree. Tables of working programs go
// through expect_outputs, which gives each program a fresh run and the table's common input. The
// refusal tests call awk_run directly, because they expect a result of -1 and an exact message in
// place of output.
class AwkParse : public StdCapture {};

struct Case {
    const char *program;
    const char *want;
};

// The one input serves the whole table, so a case with pattern rules depends on the text passed at
// the end of the call. The checks are EXPECT and not ASSERT, so a failing case doesn't hide the
// ones after it.
void expect_outputs(std::initializer_list<Case> cases, const char *input = "")
{
    for (const Case &c : cases) {
        // All cases fail at the same source lines; the trace tells which program it was.
        SCOPED_TRACE(c.program);
        AwkRun r = awk_run(c.program, input);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, c.want);
    }
}

}  // namespace

TEST_F(AwkParse, PrioritiesAndGrouping)
{
    // Operands are picked so that another grouping prints something else: 2^3^2 is 8^2 = 64, where
    // grouping from the right would give 512. In x += y *= 2 with both at 3, y becomes 6 first and
    // x then 9. In x++ + ++x from 1, the sum is 1 + 3 = 4 and leaves x at 3.
    expect_outputs({
        {"BEGIN{print 2^3^2, 2**3, 2**3**2}", "64 8 64\n"},  // exponentiation groups from the left
        {"BEGIN{print -2^2, 2^-1, !0+1}", "-4 0.5 2\n"},
        {"BEGIN{print 1-1-1, 2*3+4, 10%3*2, 7-2*3}", "-1 10 2 1\n"},
        {"BEGIN{print 1 - 1 \" \" 2, 1 \" \" -1}", "0 2 1-1\n"},  // minus binds tighter than concatenation
        {"BEGIN{print (\"a\" \"b\" == \"ab\"), (1 < 2 == 1), (1 == 1 ~ 1)}", "1 1 1\n"},
        {"BEGIN{print (1 || 0 && 0), (0 && 1 || 1), !1 || 1}", "1 1 1\n"},
        {"BEGIN{print 1 ? 2 : 3 ? 4 : 5, 0 ? 2 : 0 ? 4 : 5}", "2 5\n"},
        {"BEGIN{x = y = 3; x += y *= 2; print x, y}", "9 6\n"},
        {"BEGIN{x = 1; print x++ + ++x, -x++, x--, x}", "4 -3 4 3\n"},
        {"BEGIN{x = 0; print !x ~ \"1\", 2 - -2}", "1 4\n"},
        {"BEGIN{a[1]; print 1 in a, (2 in a) + 1, (1,2) in a}", "1 1 0\n"},
        {"BEGIN{a[1,2] = 3; for (k in a) {split(k, p, SUBSEP); print p[1], p[2]}; print ((1,2) in a)}", "1 2\n1\n"},
        {"BEGIN{\"echo a\" \" b\" | getline x; print x}", "a b\n"},
        {"BEGIN{while ((\"echo 1; echo 2\" | getline line) > 0) n++; print n, line}", "2 2\n"},
    });
    // $ binds tightest: ($NF)-1, ($i)++.
    expect_outputs({{"{print $NF-1, $1^2; i = 1; $i++; print $1, $(1+1)}", "2 9\n4 3\n"}}, "3 3\n");
}

TEST_F(AwkParse, NamesCallsAndLength)
{
    // The input line "abc" is there for the length case. A bare length doesn't take a following
    // operand: length $0 is 3 joined to "abc", and length 1 is 3 joined to 1, printed as 31. For
    // numbers, 0x10 is read as hexadecimal but 010 stays decimal 10.
    expect_outputs({
        // A call needs "(" right after the name; with a blank it is a concatenation.
        {"function foo(x) { return \"F\" x } BEGIN{foo = \"v\"; print foo (1); print foo(1)}", "v1\nF1\n"},
        {"BEGIN{print twice(2)} function twice(n) { return 2 * n }", "4\n"},  // called before its definition
        {"func f(a,\n b)\n{ return a + b }\nBEGIN { print f(1, 2) }", "3\n"},
        {"{print length(), length, length $0, length(\"ab\"), length 1}", "3 3 3abc 2 31\n"},
        {"BEGIN{print substr (\"abc\", 2)}", "bc\n"},  // a built-in may have a blank before "("
        {"BEGIN { x = 1 # a comment\n y = \\\n 2; print x y }", "12\n"},
        {"BEGIN{print \"a\\tb\\\"c\\/d\\q\\\\\"}", "a\tb\"c/dq\\\n"},
        {"BEGIN{print \"\\101\\x42\"}", "AB\n"},
        {"BEGIN{print 1e3, .5, 0x10, 010}", "1000 0.5 16 10\n"},
        {"BEGIN { if (\"a/b\" ~ /a\\/b/) print \"slash\"; if (\"a.b\" ~ /a\\.b/ && \"axb\" !~ /a\\.b/) print \"dot\" }",
         "slash\ndot\n"},
        {"BEGIN { if (\"a\\\\b\" ~ /a\\\\b/ && \"a\\tb\" ~ /a\\tb/) print \"escapes\" }", "escapes\n"},
        {"BEGIN{print 6 / 2 / 3; x = 4; x /= 2; print x}", "1\n2\n"},
    }, "abc\n");
}

TEST_F(AwkParse, PrintRedirectionAndComparisons)
{
    TempDir dir;
    std::string name = dir.file("out");
    // Only the unparenthesized > redirects, so the value 2 lands in the file named by f. The same
    // > inside parentheses compares 2 with 1 and prints 1, and >= compares even without them. The
    // parenthesized list prints as two fields.
    AwkRun r = awk_run("BEGIN{f = \"" + name + "\"; a = 2; b = 1; print a > f; print (a > b); print a >= b; print (a, b)}");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "1\n1\n2 1\n");
    EXPECT_EQ(read_file(name), "2\n");
    expect_outputs({
        {"BEGIN{printf(\"%s-%s\\n\", \"a\", \"b\"); print(\"x\")(\"y\")}", "a-b\nxy\n"},
    });
}

TEST_F(AwkParse, ProgramItems)
{
    // Four records, a to d, feed every program. NR keeps its last value in END, hence the 4 there,
    // even when next skips the rest of each rule. In the loop case do-while leaves i at 5, and the
    // endless for counts 6, 7, 8 and breaks at 8.
    expect_outputs({
        {"NR == 2", "b\n"},
        {"/a/,/c/ {print \"r\" $0}", "ra\nrb\nrc\n"},
        {"/b/,/b/", "b\n"},  // both ends tested on the first record
        {"BEGIN{printf \"1\"} BEGIN{printf \"2\"} END{print \"e\"} END{print NR}", "12e\n4\n"},
        {"$0 == \"c\" { print \"c!\" }\n{ n++ }\nEND { print n }", "c!\n4\n"},
        {"{ if ($0 == \"a\") print 1; else if ($0 == \"b\") print 2\n else\n print 3 }", "1\n2\n3\n3\n"},
        {"BEGIN { i = 0; do i++; while (i < 5); print i; for (;;) if (++i > 7) break; print i }", "5\n8\n"},
        {"BEGIN { for (i = 0; i < 4; i++) { if (i == 1) continue; s = s i }; print s; while (1) break }", "023\n"},
        {"{ next; print \"no\" } END { print NR }", "4\n"},
        {"BEGIN { print 1; ; ; print 2 }", "1\n2\n"},
    }, "a\nb\nc\nd\n");
}

TEST_F(AwkParse, SyntaxErrorsGiveTheirMessage)
{
    struct Bad {
        const char *program;
        const char *message;
    };
    for (const Bad &b : {
             // The brace must be on BEGIN's own line, whereas a function body may start on the
             // line after its header, as NamesCallsAndLength shows.
             Bad{"BEGIN\n{ print 1 }", "Unexpected token"},
             Bad{"BEGIN { print 1.2.3 }", "Unexpected token"},
             Bad{"BEGIN { print \"abc }", "Unexpected end of string"},
             Bad{"BEGIN { print \"ab\nc\" }", "Unexpected end of string"},
             Bad{"/abc", "Unexpected end of string"},
             Bad{"BEGIN {\n", "Unexpected end of string"},
             Bad{"BEGIN { x = () }", "Empty sequence"},
             Bad{"BEGIN { break }", "'break' not in a loop"},
             Bad{"{ continue }", "'continue' not in a loop"},
             Bad{"function f() {} function f() {}", "Duplicate function"},
             Bad{"function f(a,) {}", "Unexpected token"},
             Bad{"BEGIN { delete }", "Too few arguments"},
             Bad{"BEGIN { printf }", "Too few arguments"},
             Bad{"BEGIN { 1 = 2 }", "Unexpected token"},
             Bad{"BEGIN { x = 1 +* 2 }", "Unexpected token"},
             Bad{"BEGIN { for (x + 1) print }", "Unexpected token"},
             Bad{"BEGIN { a : b }", "Unexpected token"},
             Bad{"BEGIN { print (1,2) x }", "Unexpected token"},
             Bad{"BEGIN { print (1,2), 3 }", "Unexpected token"},
             Bad{"BEGIN { x = @ }", "Unexpected token"},
         }) {
        SCOPED_TRACE(b.program);
        AwkRun r = awk_run(b.program);
        // -1 marks a program that was refused before running; a failure during a run, such as an
        // output file that can't be opened, gives 255 instead.
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, b.message);
    }
}

TEST_F(AwkParse, DeepNestingIsRefused)
{
    // The parentheses balance, so depth is the only reason to refuse this program.
    std::string deep = "BEGIN { x = " + std::string(2000, '(') + "1" + std::string(2000, ')') + " }";
    AwkRun r = awk_run(deep);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "Program nested too deeply");

    // A long chain of one operator parses, and evaluates without exhausting the stack.
    std::string chain = "BEGIN { x = 0";
    for (int i = 0; i < 20000; i++)
        chain += "+1";
    // Two endings are accepted: the sum, or an orderly "Nesting too deep", which is a different
    // message from the one for nested parentheses. Any other error fails the test.
    r = awk_run(chain + "; print x }");
    EXPECT_TRUE(r.rc == 0 || r.err == "Nesting too deep") << r.err;
    // The sum, 0 plus 20000 ones, is only there to check if the run got through.
    if (r.rc == 0) {
        EXPECT_EQ(r.out, "20000\n");
    }
}
