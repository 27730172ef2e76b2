// The awk interpreter: conversions and comparisons, fields and records,
// built-in functions, printf, arrays and functions, and the run-time
// errors.
#include <gtest/gtest.h>

#include <regex.h>

#include <map>
#include <sstream>
#include <vector>

#include "awk_run.h"
#include "support/tz_guard.h"

namespace {

class AwkEval : public StdCapture {};

struct Case {
    const char *program;
    const char *input;
    const char *want;
};

void expect_cases(std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        AwkRun r = awk_run(c.program, c.input);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, c.want);
    }
}

}  // namespace

TEST_F(AwkEval, NumbersAndTheirTexts)
{
    expect_cases({
        {"BEGIN{print 3.0, 0.1, 1e6, 1e20, -0.5, 100/3}", "", "3 0.1 1000000 1e+20 -0.5 33.3333\n"},
        {"BEGIN{OFMT=\"%.2f\"; print 3.14159, 3; x = 3.14159; print x \"\"}", "", "3.14 3\n3.14159\n"},
        {"BEGIN{CONVFMT=\"%.2g\"; x = 3.14159; y = x \"\"; print y; a[0.1] = 1; for (k in a) print k}", "",
         "3.1\n0.1\n"},
        {"BEGIN{CONVFMT=\"%d\"; x = 2.7; print x \"\"}", "", "2\n"},
        {"BEGIN{print 1/4 \"\", 2^53, 2^53 + 1, -2^63}", "", "0.25 9007199254740992 9007199254740992 "
                                                             "-9223372036854775808\n"},
        {"BEGIN{print \"3x\" + 0, \" 12 \" + 1, \"\" + 0, \".5e1\" * 2, \"x\" + 0}", "", "3 13 0 10 0\n"},
        {"BEGIN{print int(-3.9), int(3.9), int(\"4.5abc\"), -7 % 3, 7 % -3, 5.5 % 2}", "", "-3 3 4 -1 1 1.5\n"},
        {"BEGIN{print log(-1) == log(-1), 1e308 * 10, -1e308 * 10}", "", "0 inf -inf\n"},
    });
}

TEST_F(AwkEval, ComparisonsOfTextsNumbersAndUserInput)
{
    expect_cases({
        // Constants compare as texts when either is one; fields that look like numbers as numbers.
        {"BEGIN{print (\"10\" < \"9\"), (10 < 9), (\"abc\" < \"abd\"), (2 < \"10\")}", "", "1 0 1 0\n"},
        {"{print ($1 < $2), ($1 < \"9\"), ($3 == 1), ($4 == 0)}", "10 9 1.0 x\n", "0 1 1 0\n"},
        {"{print ($1 == 1), ($1 == \" 1 \")}", " 1 \n", "1 0\n"},
        // An uninitialised variable is both 0 and the empty text.
        {"BEGIN{print (x == 0), (x == \"\"), length(x), x + 0, (y[1] == 0)}", "", "1 1 0 0 1\n"},
        {"BEGIN{getline line; print (line < 9); split(\"10 2\", a); print (a[1] < a[2])}", "10\n", "0\n0\n"},
        {"BEGIN{IGNORECASE = 1; print (\"ABC\" == \"abc\"), (\"Abc\" ~ /^a/), index(\"xABc\", \"bc\")}", "",
         "1 1 3\n"},
        {"{print (\"ABC\" == \"abc\"), (\"Abc\" ~ /^a/)}", "x\n", "0 0\n"},
    });
}

TEST_F(AwkEval, FieldsNfAndTheRecord)
{
    expect_cases({
        {"{NF = 2; print; print NF}", "a b c\n", "a b\n2\n"},
        {"{$5 = \"x\"; print; print NF}", "a b\n", "a b   x\n5\n"},
        {"BEGIN{OFS=\"-\"} {$1 = $1; print; $3 = \"\"; print; NF = 1; print $0, $2 \"|\"}", "a b c\n",
         "a-b-c\na-b-\na-|\n"},
        {"{FS = \",\"; print $1} END{print $1}", "a,b c\nd,e f\n", "a,b\nd\nd\n"},
        {"{print NF, $1, $NF}", "  lead  and   trail  \n", "3 lead trail\n"},
        {"{print $(NF + 2) \"|\", NF}", "a\n", "| 1\n"},
        {"{$0 = \"x y z\"; print NF, $2; $2 = \"Y\"; print $0}", "a\n", "3 y\nx Y z\n"},
        {"{n = split($0, f, \"\"); print n, f[1], f[3]}", "abc\n", "3 a c\n"},
        {"BEGIN{FS = \"\"} {print NF, $2}", "xyz\n", "3 y\n"},
        {"BEGIN{FS = \"[0-9]+\"} {print NF, $1, $3}", "a12b345c\n", "3 a c\n"},
        {"BEGIN{FS = \"\\t\"} {print $2}", "a b\tc d\n", "c d\n"},
        {"BEGIN{FS = \"|\"} {print $2}", "a|b|c\n", "b\n"},
        {"BEGIN{FS = \"a\"; IGNORECASE = 1} {print NF, $2}", "xAyaz\n", "3 y\n"},
        // Fields are cut as far as they are asked for; NF and changes see the whole record.
        {"{print $1; print NF; print $3}", "a b c d\n", "a\n4\nc\n"},
        {"{x = $2; $0 = \"p q\"; print $2, NF}", "a b c\n", "q 2\n"},
        {"{x = $1; FS = \",\"; print $2}", "a,b c,d\n", "c,d\n"},
        {"BEGIN{FS = \",\"} {print $3 \"|\" NF; print $4 \"|\"}", "a,b,\n", "|3\n|\n"},
        {"{if (NR == 1) x = $7; else {NF = 7; print}}", "a b c d e f g\nx y\n", "x y     \n"},
        {"BEGIN{RS = \"\"; FS = \",\"} {print $2; print NF}", "a,b\nc\n", "b\n3\n"},
        {"BEGIN{NF = log(-1); print NF; NF = \"3x\"; print NF, length($0)}", "", "0\n3 2\n"},
    });
}

TEST_F(AwkEval, RecordSeparators)
{
    expect_cases({
        // Paragraph mode: blank lines separate records and a newline separates fields.
        {"BEGIN{RS = \"\"} {print NR \": \" $1 \"/\" $NF \"/\" NF}", "\n\np1 a\np1 b\n\n\n\np2 x\n\n",
         "1: p1/b/4\n2: p2/x/2\n"},
        {"BEGIN{RS = \"\"; FS = \":\"} {print NF, $2}", "a:b\nc\n\nd\n", "3 b\n1 \n"},
        {"BEGIN{RS = \";\"} {print NR, $0, RT}", "a;b;c", "1 a ;\n2 b ;\n3 c \n"},
        {"BEGIN{RS = \"[0-9]+\"} {print $0 \"<\" RT \">\"}", "a12b3c", "a<12>\nb<3>\nc<>\n"},
        {"{print NR, $0}", "last line without newline", "1 last line without newline\n"},
        {"END{print NR}", "", "0\n"},
        {"{print length($0)}", std::string("ab\0cd\n", 6).c_str(), "2\n"},
    });
    // A long record under an expression separator: the matcher is handed
    // the read-ahead as a text.
    AwkRun big = awk_run("BEGIN{RS = \"AT+\"} {n += length($0)} END{print NR, n}",
                         std::string(20000, '2') + "ATTx");
    EXPECT_EQ(big.out, "2 20001\n");
    // A NUL byte ends a record like the separator does.
    AwkRun r = awk_run("{print NR \":\" $0}", std::string("a\0b\nc\n", 6));
    EXPECT_EQ(r.out, "1:a\n");  // the text interface's input ends at its NUL
}

TEST_F(AwkEval, StringFunctions)
{
    expect_cases({
        {"BEGIN{print split(\"a:b:c\", a, \":\"), a[1] a[3], split(\"\", b), length(b)}", "", "3 ac 0 0\n"},
        {"BEGIN{n = split(\" x  y \", a); print n, a[1], a[2]; print split(\"a1b22c\", c, /[0-9]+/), c[3]}", "",
         "2 x y\n3 c\n"},
        {"BEGIN{s = \"abc\"; print gsub(/x*/, \"-\", s), s}", "", "4 -a-b-c-\n"},
        {"BEGIN{print gensub(/(b)/, \"[\\\\1]\", \"g\", \"abc\"), gensub(/o/, \"0\", 2, \"foo boo\")}", "",
         "a[b]c fo0 boo\n"},
        {"BEGIN{s = \"a.b.c\"; sub(/\\./, \"\\\\&\", s); print s; t = \"aaa\"; print sub(/a/, \"[&]\", t), t}", "",
         "a&b.c\n1 [a]aa\n"},
        {"BEGIN{s = \"hello\"; gsub(/l/, \"\\\\\\\\\", s); print s}", "", "he\\\\o\n"},
        {"{gsub(/o/, \"0\"); print; print $2}", "foo boo\n", "f00 b00\nb00\n"},
        {"{sub(/b/, \"B\", $2); print; print NF}", "ab ab ab\n", "ab aB ab\n3\n"},
        {"BEGIN{print substr(\"hello\", 2), substr(\"hello\", -1, 3), substr(\"hello\", 0, 2), substr(\"hello\", 2, "
         "-1) \"|\", substr(\"hello\", 4, 100), substr(\"hello\", 1.5)}",
         "", "ello hel he | lo hello\n"},
        {"BEGIN{print index(\"abc\", \"\"), index(\"abc\", \"c\"), index(\"abc\", \"x\")}", "", "0 3 0\n"},
        {"BEGIN{print match(\"xxabbc\", /ab+/), RSTART, RLENGTH; print match(\"x\", /y/), RSTART, RLENGTH}", "",
         "3 3 3\n0 0 -1\n"},
        {"BEGIN{print toupper(\"aBc1\"), tolower(\"AbC\\351\")}", "", "ABC1 abc\351\n"},
        {"BEGIN{r = \"^a.c$\"; print (\"abc\" ~ r), (\"abd\" ~ r), (\"a+\" ~ \"a+\")}", "", "1 0 1\n"},
        {"BEGIN{print length(\"abc\"), length(12345), length()}", "", "3 5 0\n"},
    });
}

TEST_F(AwkEval, MatchingAgreesWithTheRegexLibrary)
{
    // Patterns and texts over a small alphabet, matched by awk and by
    // regexec directly: the quick test of required bytes never changes a
    // result.
    const char alphabet[] = "ab.*+?|()[]^$\\{}1,:x";
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    std::string input, want;
    for (int i = 0; i < 4000; i++) {
        std::string re, text;
        for (uint32_t k = 1 + next(6); k; k--)
            re += alphabet[next(sizeof alphabet - 1)];
        for (uint32_t k = next(8); k; k--)
            text += "ab1x.:"[next(6)];
        regex_t rx;
        if (regcomp(&rx, re.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            continue;
        want += regexec(&rx, text.c_str(), 0, nullptr, 0) == 0 ? "1\n" : "0\n";
        regfree(&rx);
        input += re + "\t" + text + "\n";
    }
    for (const char *fixed : {"a++\tb\n", "a+?b\tb\n", "^a??$\t\n", "x[0-9]+y\tax12y\n", "x[0-9]+y\tax12z\n", "a(b|c)d\tacd\n", "a|b\tb\n",
                              "[]a]b\t]b\n", "[[:alpha:]]1\tz1\n", "a\\.b\ta.b\n", "a\\.b\taxb\n",
                              "ab?c\tac\n", "ab{0,1}c\tac\n", "ab+c\tac\n", "(ab)*c\tc\n"}) {
        input += fixed;
    }
    want += "0\n1\n1\n1\n0\n1\n1\n1\n1\n1\n0\n1\n1\n0\n1\n";
    AwkRun r = awk_run("BEGIN{FS = \"\\t\"} {print ($2 ~ $1)}", input);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, want);
}

TEST_F(AwkEval, ExpressionsTheCompilerWouldChokeOnAreRefused)
{
    struct Pattern {
        const char *re;
        bool refused;
    };
    for (const Pattern &p : {
             Pattern{"((a{100}){100}){100}", true},
             Pattern{"(a?){5000}", true},
             Pattern{"^(((((p*)+)+)+)+)+", true},
             Pattern{"^((((p*){2,5}){2,5}){2,5}){2,5}", true},
             Pattern{"^(p*){1000,1500}", true},
             Pattern{"(((((((((a+)+)+)+)+)+)+)+)+)+", true},  // each "+" doubles the compiled copy
             Pattern{"^(((p*)+)+)+", false},
             Pattern{"$p*+++++", false},  // a run of operators is one
             Pattern{"a++++++++++++++++++++++++++++++++", false},
             Pattern{"(a?){2000}", false},
             Pattern{"a{32767}", false},
             Pattern{"^(p*){10,110}", false},
             Pattern{"((ab|cd)+e*[0-9]{1,3})+", false},
         }) {
        SCOPED_TRACE(p.re);
        AwkRun r = awk_run(std::string("BEGIN{r = \"") + p.re + "\"; x = (\"aa\" ~ r); print \"ok\"}");
        EXPECT_EQ(r.rc, p.refused ? 255 : 0);
        EXPECT_EQ(r.out, p.refused ? "" : "ok\n");
        if (p.refused) {
            EXPECT_NE(flushed_err().find(std::string("bad regex '") + p.re + "': Regular expression too big"),
                      std::string::npos);
        }
        g_std.err.clear();
    }
}

TEST_F(AwkEval, PrintfConversions)
{
    expect_cases({
        {"BEGIN{printf \"%d %d %d\\n\", 4294967296, -4294967296, \"12abc\"}", "", "2147483647 -2147483648 12\n"},
        {"BEGIN{printf \"%i|%5d|%-5d|%05d|%x|%X|%o|%u\\n\", 3.9, 42, 42, 42, 255, 255, 8, -1}", "",
         "3|   42|42   |00042|ff|FF|10|4294967295\n"},
        {"BEGIN{printf \"%c%c%c|%3c|\\n\", 65, \"hello\", \"\", \"z\"}", "", "Ah|  z|\n"},
        {"BEGIN{printf \"%s|%5s|%-5s|%.2s|%%\\n\", \"abc\", \"ab\", \"ab\", \"abc\"}", "", "abc|   ab|ab   |ab|%\n"},
        {"BEGIN{printf \"%.3f %e %g %G\\n\", 3.14159, 1234.5, 0.0001, 1e-10}", "",
         "3.142 1.234500e+03 0.0001 1E-10\n"},
        {"BEGIN{printf \"%d %s\\n\"; printf \"no conversion\\n\", 1, 2}", "", "0 \nno conversion\n"},
        // Forms the formatter is not given are copied unchanged and take no argument.
        {"BEGIN{printf \"%2$s|%ld|%q|%12345d|%\", \"x\"; print \"\"}", "", "%2$s|%ld|%q|%12345d|%\n"},
        {"BEGIN{x = sprintf(\"%03d-%s\", 7, \"a\"); print x, length(x)}", "", "007-a 5\n"},
    });
}

TEST_F(AwkEval, MathTimeAndBits)
{
    TzGuard tz("UTC0");
    expect_cases({
        {"BEGIN{printf \"%.4f %.4f %.4f %.4f %.4f %.4f\\n\", sqrt(2), exp(1), log(10), sin(1), cos(1), atan2(1, 2)}",
         "", "1.4142 2.7183 2.3026 0.8415 0.5403 0.4636\n"},
        {"BEGIN{print and(12, 10), or(12, 10), xor(12, 10), compl(0), lshift(1, 33), rshift(-1, 28), and(-1, 255)}",
         "", "8 14 6 4294967295 2 15 255\n"},
        {"BEGIN{print strftime(\"%Y-%m-%d %H:%M:%S\", 86400 + 3661), strftime(\"\", 0) \"|\"}", "",
         "1970-01-02 01:01:01 |\n"},
        {"BEGIN{print mktime(\"1970 01 02 01 01 01\"), mktime(\"1970 1 1 0 0\"), mktime(\"1899 1 1 0 0 0\"), "
         "mktime(\"2000 0 1 0 0 0\")}",
         "", "90061 -1 -1 -1\n"},
        {"BEGIN{t = systime(); print (t > 1600000000), (strftime() != \"\")}", "", "1 1\n"},
        {"BEGIN{print srand(5), srand(), (srand() > 1000)}", "", "1 5 1\n"},
    });
    // rand() stays in [0, 1) and repeats after the same seed.
    AwkRun r = awk_run("BEGIN{srand(7); for (i = 0; i < 2000; i++) { x = rand(); if (x < 0 || x >= 1) bad++; "
                       "s = s x } srand(7); for (i = 0; i < 2000; i++) t = t rand(); print bad + 0, (s == t)}");
    EXPECT_EQ(r.out, "0 1\n");
}

TEST_F(AwkEval, ArraysAndLoops)
{
    expect_cases({
        // for-in visits the keys copied at its start, whatever the body deletes.
        {"BEGIN{a[1]; a[2]; a[3]; for (k in a) { delete a; n++ } print n, length(a)}", "", "3 0\n"},
        {"BEGIN{a[\"x\"] = 1; delete a[\"x\"]; print (\"x\" in a), length(a); a[\"y\"]; print (\"y\" in a)}", "",
         "0 0\n1\n"},
        {"BEGIN{a[1] = 1; a[\"1\"]++; a[01]++; print a[1], length(a)}", "", "3 1\n"},
        {"BEGIN{for (i = 0; i < 5000; i++) a[i] = i; for (k in a) s += a[k]; print length(a), s}", "",
         "5000 12497500\n"},
        {"BEGIN{if (!(\"k\" in a)) print \"absent\"; x = a[\"k\"]; if (\"k\" in a) print \"now present\"}", "",
         "absent\nnow present\n"},
        {"BEGIN{n = split(\"c a b\", w); for (i = 1; i <= n; i++) s = s w[i]; print s}", "", "cab\n"},
        // A name used as the key and as the array: it becomes the array.
        {"BEGIN{i = \"x\"; print (i in i), length(i); split(\"p q\", s); split(s[1], s); print s[1], length(s)}", "",
         "0 0\np 1\n"},
    });
}

TEST_F(AwkEval, FunctionsShareArraysAndKeepLocals)
{
    expect_cases({
        {"function fill(arr, n) { for (i = 1; i <= n; i++) arr[i] = i * i } BEGIN{fill(sq, 3); print sq[1] + sq[2] "
         "+ sq[3]}",
         "", "14\n"},
        {"function f(x, loc) { x = 5; loc[1] = 1; return length(loc) } BEGIN{y = 1; print f(y), f(y), y}", "",
         "1 1 1\n"},
        {"function fact(n) { return n <= 1 ? 1 : n * fact(n - 1) } BEGIN{print fact(10), fact(20)}", "",
         "3628800 2432902008176640000\n"},
        {"function g() { return } function h() { } BEGIN{x = g(); print x \"|\" h() \"|\"}", "", "||\n"},
        {"function depth(n) { return n ? depth(n - 1) + 1 : 0 } BEGIN{print depth(300)}", "", "300\n"},
        {"function f(a, b, c) { return a + b + (c == \"\") } BEGIN{print f(1, 2), f(1, 2, 3, 4)}", "", "4 3\n"},
        {"function skip() { next } { if ($0 == \"b\") skip(); print }", "a\nb\nc\n", "a\nc\n"},
        {"function quit(c) { exit c } BEGIN{quit(0); print \"no\"}", "", ""},
    });
}

TEST_F(AwkEval, GetlineAndInputFiles)
{
    expect_cases({
        {"NR == 1 {getline; print \"after\", $0, NR} {print \"main\", $0}", "a\nb\nc\n",
         "after b 2\nmain b\nmain c\n"},
        {"{while ((getline line) > 0) n++; print $0, n, line, NR}", "a\nb\nc\n", "a 2 c 3\n"},
        {"BEGIN{while ((getline line) > 0) s = s line; print s, NR}", "x\ny\n", "xy 2\n"},
        {"BEGIN{print (getline line < \"/nonexistent/file\"), (ERRNO > 0)}", "", "-1 1\n"},
        {"BEGIN{\"printf 'a b\\\\nc d\\\\n'\" | getline; print $2, NF, NR; \"printf 'a b\\\\nc d\\\\n'\" | getline x; "
         "print x}",
         "", "b 2 0\nc d\n"},
        {"END{print NR, (getline) + 0}", "a\n", "1 0\n"},
        {"{nextfile} END{print NR}", "a\nb\n", "1\n"},
    });
}

TEST_F(AwkEval, RunTimeErrors)
{
    struct Bad {
        const char *program;
        const char *message;
    };
    for (const Bad &b : {
             Bad{"BEGIN{x = 1 / 0}", "Division by zero"},
             Bad{"BEGIN{x = 1 % 0}", "Division by zero"},
             Bad{"BEGIN{x = 2; x /= 0}", "Division by zero"},
             Bad{"BEGIN{x = $-1}", "Access to negative field"},
             Bad{"BEGIN{NF = -1}", "NF set to negative value"},
             Bad{"BEGIN{f()}", "Call to undefined function"},
             Bad{"BEGIN{x = substr(\"a\")}", "Too few arguments"},
             Bad{"BEGIN{x = int()}", "Too few arguments"},
             Bad{"BEGIN{x = rand(1)}", "Too many arguments"},
             Bad{"BEGIN{x = length(1, 2)}", "Too many arguments"},
             Bad{"BEGIN{x = systime(1)}", "Too many arguments"},
             Bad{"BEGIN{CONVFMT = \"%s%g\"; x = 0.5 \"\"}", "Invalid format specifier"},
             Bad{"BEGIN{CONVFMT = \"%d%%x\"; x = 0.5 \"\"}", "Invalid format specifier"},
             Bad{"BEGIN{OFMT = \"%10$f\"; print 0.5}", "Invalid format specifier"},
             Bad{"BEGIN{OFMT = \"%q\"; print 0.5}", "Invalid format specifier"},
             Bad{"BEGIN{printf \"%*d\", 3, 4}", "%*x formats are not supported"},
             Bad{"function f(n) { return f(n + 1) } BEGIN{f(1)}", "Recursion too deep"},
         }) {
        SCOPED_TRACE(b.program);
        AwkRun r = awk_run(b.program);
        EXPECT_EQ(r.rc, 255);
        EXPECT_EQ(r.err, b.message);
    }
    // A field beyond 16777215 ends the run with "out of memory" (reported by the applet library).
    AwkRun r = awk_run("BEGIN{x = $100000000}");
    EXPECT_EQ(r.rc, 255);
    EXPECT_NE(flushed_err().find("awk: out of memory"), std::string::npos);
    r = awk_run("{$16777216 = 1}", "a\n");
    EXPECT_EQ(r.rc, 255);
    // The largest one is fine to read.
    EXPECT_EQ(awk_run("{print $16777215 \"|\" NF}", "a\n").out, "|1\n");
}

TEST_F(AwkEval, WordFrequencyOverARealText)
{
    const std::string text =
        "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of\n"
        "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light,\n"
        "it was the season of Darkness, it was the spring of hope, it was the winter of despair, we had\n"
        "everything before us, we had nothing before us, we were all going direct to Heaven, we were all\n"
        "going direct the other way - in short, the period was so far like the present period, that some of\n"
        "its noisiest authorities insisted on its being received, for good or for evil, in the superlative\n"
        "degree of comparison only.\n";
    // Words in lower case, counted, then ordered by count (descending) and
    // word with a selection sort.
    const char *program =
        "{ $0 = tolower($0); gsub(/[^a-z]+/, \" \"); for (i = 1; i <= NF; i++) count[$i]++ }\n"
        "END {\n"
        "  n = 0; for (w in count) words[++n] = w\n"
        "  for (i = 1; i <= n; i++) {\n"
        "    best = i\n"
        "    for (j = i + 1; j <= n; j++)\n"
        "      if (count[words[j]] > count[words[best]] ||\n"
        "          (count[words[j]] == count[words[best]] && words[j] < words[best])) best = j\n"
        "    t = words[i]; words[i] = words[best]; words[best] = t\n"
        "  }\n"
        "  for (i = 1; i <= n; i++) printf \"%s %d\\n\", words[i], count[words[i]]\n"
        "}\n";
    AwkRun r = awk_run(program, text);
    ASSERT_EQ(r.rc, 0) << r.err;

    std::map<std::string, int> want;
    std::string word;
    for (char c : text + " ") {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
        if (c >= 'a' && c <= 'z') {
            word += c;
        } else if (!word.empty()) {
            want[word]++;
            word.clear();
        }
    }
    std::vector<std::pair<std::string, int>> order(want.begin(), want.end());
    std::stable_sort(order.begin(), order.end(), [](auto &a, auto &b) { return a.second > b.second; });
    std::string expect;
    for (auto &[w, n] : order)
        expect += w + " " + std::to_string(n) + "\n";
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(r.out.substr(0, 20), "the 14\nof 12\nwas 11\n");
}
