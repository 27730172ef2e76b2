/*
 * Feeds rule texts to the parser and compares the statements its callback receives, the exact
 * error texts and the canonical form. Statements are handed over one by one as they finish, so
 * those before an error have already reached the callback when the parse fails. The formatter is
 * checked by parsing its output again and comparing statements, since quoting and spacing may
 * change but meaning may not.
 */
#include "libpal/qexpr/qparser.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/temp_dir.h"

namespace {

struct Stmt {
    int enabled;
    std::string name;
    int op;
    std::string value;
    int expand;
    int kind;
    // Lets whole statement lists be compared in one expectation.
    bool operator==(const Stmt &o) const
    {
        return enabled == o.enabled && name == o.name && op == o.op && value == o.value && expand == o.expand &&
               kind == o.kind;
    }
};

// GoogleTest finds this through the namespace of Stmt and uses it to print the lists when they
// differ.
std::ostream &operator<<(std::ostream &os, const Stmt &s)
{
    return os << "{" << s.enabled << " " << s.name << " " << s.op << " [" << s.value << "] " << s.expand << " "
              << s.kind << "}";
}

struct Parsed {
    int rc;
    std::vector<Stmt> stmts;
    std::string err;
};

// Copies the strings, so the list stays valid once the parser has moved on. Returning 0 lets the
// parse continue.
int collect(void *user, int enabled, const char *name, int op, const char *value, int expand, int kind)
{
    static_cast<std::vector<Stmt> *>(user)->push_back({enabled, name, op, value, expand, kind});
    return 0;
}

Parsed parse(const std::string &text)
{
    Parsed p;
    // Starts empty, so an empty error text after the call means that the parser reported nothing.
    char err[QPARSER_ERR_SIZE] = "";
    p.rc = qparser_parse(text.c_str(), collect, &p.stmts, err);
    p.err = err;
    return p;
}

// Folds both outcomes into one string: the canonical text, or the parser's message behind "error:
// ".
std::string format(const std::string &text)
{
    char err[QPARSER_ERR_SIZE] = "";
    std::unique_ptr<char, void (*)(void *)> out(qparser_format(text.c_str(), err), os_free);
    return out ? out.get() : std::string("error: ") + err;
}

constexpr int R = QEXPR_KIND_RULE, N = QEXPR_KIND_NOT, D = QEXPR_KIND_DIRECTIVE;

}  // namespace

TEST(QParser, StatementsAreReadWithTheirKindsOperatorsAndValues)
{
    // The expand flag is 1 for bare and double-quoted rule values, and 0 for single-quoted ones
    // and for directives. A leading ! sets the kind, while the one in !match belongs to the
    // operator. A semicolon ends a comment, but not a quoted text standing before a statement,
    // which is skipped whole. Directives have operator 0, which is also the id of findhex, so the
    // kind must be looked at to tell them apart.
    struct Case {
        const char *text;
        std::vector<Stmt> want;
    } cases[] = {
        {"level<=4", {{1, "level", QEXPR_OP_LE, "4", 1, R}}},
        {"level <= 4", {{1, "level", QEXPR_OP_LE, "4", 1, R}}},
        {"a != 1", {{1, "a", QEXPR_OP_NE, "1", 1, R}}},
        {"msg find \"disk full\"", {{1, "msg", QEXPR_OP_FIND, "disk full", 1, R}}},
        {"msg find ' x'", {{1, "msg", QEXPR_OP_FIND, "x", 0, R}}},   // blanks after a single quote skipped
        {"msg find \" x\"", {{1, "msg", QEXPR_OP_FIND, " x", 1, R}}},
        {"#note; level == 3", {{1, "level", QEXPR_OP_EQ, "3", 1, R}}},
        {"'skipped; a == 1' b == 2", {{1, "b", QEXPR_OP_EQ, "2", 1, R}}},
        {"a == 1; b == 2", {{1, "a", QEXPR_OP_EQ, "1", 1, R}, {1, "b", QEXPR_OP_EQ, "2", 1, R}}},
        {"a == 1\nb == 2\n", {{1, "a", QEXPR_OP_EQ, "1", 1, R}, {1, "b", QEXPR_OP_EQ, "2", 1, R}}},
        {"@rule_mode and", {{1, "rule_mode", 0, "and", 0, D}}},
        {"~@include x", {{0, "include", 0, "x", 0, D}}},
        {"~ !tag == net", {{0, "tag", QEXPR_OP_EQ, "net", 1, N}}},
        {"!msg !match ^x", {{1, "msg", QEXPR_OP_NOT_MATCH, "^x", 1, N}}},
        {"msg find \"\"x\"", {{1, "msg", QEXPR_OP_FIND, "x", 1, R}}},  // two opening quotes
        {"msg find a\\tb", {{1, "msg", QEXPR_OP_FIND, "a\tb", 1, R}}},
        {"a.b-c_d@e == 1 # tail", {{1, "a.b-c_d@e", QEXPR_OP_EQ, "1", 1, R}}},
        {"msg find \"two\nlines\"", {{1, "msg", QEXPR_OP_FIND, "two\nlines", 1, R}}},
        {"", {}},
        {"a == 1 # ends in a comment", {{1, "a", QEXPR_OP_EQ, "1", 1, R}}},
        {"a == 1 ", {{1, "a", QEXPR_OP_EQ, "1", 1, R}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.rc, 0) << p.err;
        EXPECT_EQ(p.stmts, c.want);
    }
}

TEST(QParser, ErrorsNameLineColumnAndCharacter)
{
    // Messages start with line and column, then the character and its hex code. In "a == 1 b == 2"
    // the b is the eighth character, and the first statement is already delivered, so one is
    // finished. Errors about a whole operator or an unfinished text give column 0. An operator
    // starting with ! runs up to the next blank: "a!=1 5" has the operator "!=1", whereas
    // "level<=4" splits without blanks. A newline that is itself the error still counts to the
    // line it ends.
    struct Case {
        const char *text;
        const char *err;
        size_t finished;  // statements that reached the callback first
    } cases[] = {
        {"level\t<= 4", "1:6 [\t-0x 9] syntax error=2", 0},
        {"a!=1 5", "1:0 opcode=[!=1] Unsupported", 0},
        {"a!=1", "1:0 mode=7 Incomplete expression error", 0},
        {"level <=", "1:0 mode=7 Incomplete expression error", 0},
        {"level <= ", "1:0 mode=8 Incomplete expression error", 0},
        {"a == 1 b == 2", "1:8 [b-0x62] syntax error=6", 1},
        {"1a == 2", "1:1 [1-0x31] error: Var must start with letter or underscore", 0},
        {"~#", "1:2 [#-0x23] error:  ban_cmd character cannot appear", 0},
        {"a ; 1", "1:3 [;-0x3b] syntax error=3", 0},
        {"a = ;", "1:0 opcode=[=] Unsupported", 0},
        {"a =\n1", "1:4 [\n-0x a] syntax error=4", 0},
        {"a = \n1", "1:5 [\n-0x a] syntax error=5", 0},
        {"a == 1\nb like 2", "2:0 opcode=[like] Unsupported", 1},
        {"a =~ 1", "1:4 [~-0x7e] syntax error=4", 0},
        {"'never closed", "1:0 mode=3 Incomplete expression error", 0},
        {"msg find \"open", "", 1},  // a quote that never closes ends with the text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        // An empty expected message marks a text that must parse.
        EXPECT_EQ(p.rc, *c.err ? -1 : 0);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.stmts.size(), c.finished);
    }
}

TEST(QParser, OverlongPiecesAreRefusedNotCut)
{
    // A name of exactly the maximum length passes, and one more character fails. The value below
    // is tested at the same edge.
    std::string name(QPARSER_NAME_MAX, 'n');
    EXPECT_EQ(parse(name + " == 1").rc, 0);
    Parsed p = parse(name + "n == 1");
    EXPECT_EQ(p.rc, -1);
    EXPECT_NE(p.err.find("syntax error=2"), std::string::npos) << p.err;

    std::string value(QPARSER_VALUE_MAX, 'v');
    EXPECT_EQ(parse("a == " + value).stmts.at(0).value, value);
    p = parse("a == \"" + value + "v\"");
    EXPECT_EQ(p.rc, -1);
    EXPECT_NE(p.err.find("value too long"), std::string::npos) << p.err;

    // The ! and QPARSER_OPCODE_MAX equal signs together are one character over the limit.
    p = parse("a !" + std::string(QPARSER_OPCODE_MAX, '=') + " 1");
    EXPECT_EQ(p.rc, -1);
    EXPECT_NE(p.err.find("syntax error=4"), std::string::npos) << p.err;
}

TEST(QParser, CallbackRefusalsEndTheParse)
{
    char err[QPARSER_ERR_SIZE];
    // The callback's code is returned unchanged, but -2 has a meaning of its own: the message
    // names the variable as missing. Another negative code, such as the -5 below, gets the general
    // message.
    auto refuse = [](void *, int, const char *name, int, const char *, int, int) { return name[0] == 'b' ? -2 : 0; };
    EXPECT_EQ(qparser_parse("a == 1; b == 2; c == 3", refuse, nullptr, err), -2);
    EXPECT_STREQ(err, "var [b] does not exist");
    auto fail = [](void *, int, const char *, int, const char *, int, int) { return -5; };
    EXPECT_EQ(qparser_parse("a == 1", fail, nullptr, err), -5);
    EXPECT_STREQ(err, "expr malloc failed");
}

TEST(QParser, OperatorTableMapsBothWays)
{
    // A negated operator has the id of its plain form plus one, as with find 14 and !find 15, or
    // == 2 and != 3. Since 0 is a valid id, a failed lookup must be -1.
    struct Case {
        const char *name;
        int id;
    } cases[] = {
        {"==", 2},      {"!=", 3},       {"<", 6},         {"<=", 10},        {">", 7},
        {">=", 11},     {"find", 14},    {"!find", 15},    {"gfind", 18},     {"!gfind", 19},
        {"findhex", 0}, {"!findhex", 1}, {"startswith", 22}, {"!startswith", 23}, {"endswith", 26},
        {"!endswith", 27}, {"glob", 30}, {"!glob", 31},    {"match", 34},     {"!match", 35},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qexpr_opcode_id(c.name), c.id) << c.name;
        EXPECT_STREQ(qexpr_opcode_name(c.id), c.name);
    }
    EXPECT_EQ(qexpr_opcode_id("FIND"), -1);
    EXPECT_EQ(qexpr_opcode_id(nullptr), -1);
    // An id without an operator still gives a printable text with its number, not null.
    EXPECT_STREQ(qexpr_opcode_name(4), "unkown(4)");
}

TEST(QParser, CanonicalFormReadsBackToTheSameStatements)
{
    // A plain rule starts with a blank where the ~, ! or @ marks would stand, and comments are not
    // kept.
    EXPECT_EQ(format("~!lvl==3; msg find \"a b\""), "~ ! lvl == 3\n msg find \"a b\"\n");
    // The value is written in double quotes, so quotes inside it turn into the octal escape \042
    // and cannot end it early.
    EXPECT_EQ(format("m find 'say \"a\"'"), " m find \"say \\042a\\042\"\n");
    EXPECT_EQ(format("@rule_mode and #c\n~@include \"my file\""), "@ rule_mode and\n~ @ include \"my file\"\n");
    EXPECT_EQ(format("a == 1 b"), "error: 1:8 [b-0x62] syntax error=6");
    // Values that would not read back bare are quoted.
    const char *texts[] = {
        "msg find \"a;b\"", "msg find \"#x\"", "msg find 'say \"hi\" now'", "msg !match '^a b$'",
        "msg find \"tab\\there\"", "~ !lvl >= 3; @rule_mode or", "msg find \\0x", "m find \"'a b\"", "m find '\"x'",
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        std::string canon = format(t);
        EXPECT_EQ(parse(canon).stmts.size(), parse(t).stmts.size()) << canon;
        for (size_t i = 0; i < parse(t).stmts.size(); i++) {
            // at() throws if the canonical text gave fewer statements, where plain indexing would
            // read past the end.
            Stmt a = parse(t).stmts[i], b = parse(canon).stmts.at(i);
            a.expand = b.expand = 0;  // a single-quoted value comes back double-quoted
            EXPECT_EQ(a, b) << canon;
        }
        // Formatting must be stable: canonical text formatted again stays the same.
        EXPECT_EQ(format(canon), canon);
    }
}

TEST(QParser, FileFormsLoadTheText)
{
    TempDir dir;
    std::string good = dir.write("good.rules", "level <= 4\n");
    std::string bad = dir.write("bad.rules", "a == 1\nlevel <= ");
    char err[QPARSER_ERR_SIZE];
    EXPECT_EQ(qparser_check_file(good.c_str(), err), 0);
    EXPECT_EQ(qparser_check_file(bad.c_str(), err), -1);
    EXPECT_STREQ(err, "2:0 mode=8 Incomplete expression error");
    EXPECT_EQ(qparser_check_file(dir.file("none").c_str(), err), -1);
    EXPECT_STREQ(err, "file open failed");
    std::unique_ptr<char, void (*)(void *)> out(qparser_format_file(good.c_str(), err), os_free);
    ASSERT_TRUE(out);
    EXPECT_STREQ(out.get(), " level <= 4\n");
    // The formatter reports a missing file by returning null, where the check returns -1.
    EXPECT_EQ(qparser_format_file(dir.file("none").c_str(), err), nullptr);
}
