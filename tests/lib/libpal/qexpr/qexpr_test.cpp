/*
 * Loads rule texts into a handle, runs records through them and checks the verdict: 1 drops the
 * record, 0 keeps it. A rule set is parsed first and replaces the active one only if the whole
 * load succeeds; rules added singly wait for a commit. Values come either from a fetch callback,
 * here backed by a map, or from a variable source given when the handle is created. The dump text
 * serves as the picture of a handle's state when two states are compared.
 */
#include "libpal/qexpr/qexpr.h"

#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A record as the rule sets see it: names to typed values.
struct Record {
    std::map<std::string, value2> vars;
    int fetches = 0;

    // Only the pointer is stored, so the text must outlive the record; the tests pass literals.
    Record &text(const std::string &name, const char *v)
    {
        value2 x{};
        x.type = VT_STR;
        x.v.str = v;
        vars[name] = x;
        return *this;
    }
    // The value is cut to the width of its type, and a signed 32-bit number is stored through the
    // u32 member. Returning the record lets calls be chained.
    Record &num(const std::string &name, uint32_t type, uint64_t n)
    {
        value2 x{};
        x.type = type;
        if (type == VT_U8)
            x.v.u8 = (uint8_t)n;
        else if (type == VT_U16)
            x.v.u16 = (uint16_t)n;
        else if (type == VT_U32 || type == VT_I32)
            x.v.u32 = (uint32_t)n;
        else
            x.v.u64 = n;
        vars[name] = x;
        return *this;
    }
};

int fetch(const char *name, value2 *out, void *user)
{
    // The count rises before the lookup, so failed fetches are counted too. The tests use it to
    // see how many variables an evaluation asked for.
    auto *r = static_cast<Record *>(user);
    r->fetches++;
    auto it = r->vars.find(name);
    if (it == r->vars.end())
        return -1;
    *out = it->second;
    return 0;
}

// Owns one handle, created without a variable source and released by qexpr_exit. The error buffer
// sits beside it so that a test can print why a load failed.
struct Rules {
    std::unique_ptr<qexpr, int (*)(qexpr *)> h{qexpr_init(nullptr), qexpr_exit};
    char err[QPARSER_ERR_SIZE] = "";

    int load(const std::string &text) { return qexpr_load_rules_str(h.get(), text.c_str(), err); }
    int drop(Record &r) { return qexpr_filter_drop(h.get(), fetch, &r); }
    std::string dump()
    {
        // The dump is heap text that the caller frees with os_free; it is copied into the returned
        // string before that. A null dump becomes an empty string.
        std::unique_ptr<char, void (*)(void *)> t(qexpr_dump_rules_str(h.get()), os_free);
        return t ? t.get() : "";
    }
};

}  // namespace

TEST(QExpr, DecisionFollowsTheRuleModeAndTheFirstDecidingRule)
{
    // In or mode, the default, the first rule that holds keeps the record, and it is dropped if
    // none does. In and mode the first rule that fails drops it, and it is kept if none does. So
    // level 6 with "disk full" against "level <= 4; msg find disk" gives 0 under or and 1 under
    // and, and a set without rules gives 1 under or and 0 under and. In "!msg !match err" the two
    // negations cancel out. The "is" inside "this" is not enough for gfind.
    struct Case {
        const char *rules;
        const char *level;  // the record: level (u8) and msg and tag (texts)
        const char *msg;
        const char *tag;
        int want;
    } cases[] = {
        {"", "6", "x", "app", 1},
        {"@rule_mode and", "6", "x", "app", 0},
        {"level <= 4; msg find disk", "6", "disk full", "app", 0},
        {"level <= 4; msg find disk", "6", "net down", "app", 1},
        {"@rule_mode and; level <= 4; msg find disk", "6", "disk full", "app", 1},
        {"@rule_mode and; level <= 4; msg find disk", "3", "disk full", "app", 0},
        {"!tag == net", "6", "x", "NET", 1},  // ignore case is on without a variable source
        {"!tag == net", "6", "x", "lua", 0},
        {"msg match ^disk.*full$", "6", "disk is full", "app", 0},
        {"msg match ^disk.*full$", "6", "the disk is full", "app", 1},
        {"!msg !match err", "6", "all fine", "app", 1},
        {"!msg !match err", "6", "ERROR 5", "app", 0},
        {"~ level <= 4", "3", "x", "app", 1},  // a disabled rule is never reached
        {"nothing == 1", "3", "x", "app", 0},  // reached but not fetched: keep
        {"msg glob disk*|net*", "6", "network", "app", 0},
        {"msg startswith DISK; @rule_mode or", "6", "disk full", "app", 0},
        {"msg gfind is", "6", "this is it", "app", 0},
        {"msg gfind is", "6", "this", "app", 1},
    };
    LogCapture cap;  // the variable that cannot be fetched is logged
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        Rules rules;
        ASSERT_EQ(rules.load(c.rules), 0) << rules.err;
        Record r;
        r.num("level", VT_U8, std::stoul(c.level)).text("msg", c.msg).text("tag", c.tag);
        EXPECT_EQ(rules.drop(r), c.want);
    }
}

TEST(QExpr, AndModeStopsAtTheFirstFailingRule)
{
    Rules rules;
    ASSERT_EQ(rules.load("@rule_mode and\nlevel <= 4\nmsg find disk"), 0);
    Record r;
    r.num("level", VT_U8, 6).text("msg", "disk full");
    EXPECT_EQ(rules.drop(r), 1);
    // Level 6 fails the first rule, which settles the verdict, so msg is not even fetched.
    EXPECT_EQ(r.fetches, 1);
}

TEST(QExpr, NumbersCompareAtTheirWidthAndOtherwiseAsDecimalText)
{
    // 259 is 0x103, so its low 8 bits are 3 and equal the u8 value, while at 16 bits it stays 259.
    // 10 < 9 must fail as a number, though as text "10" sorts before "9". Operators such as find
    // and match see the decimal text: 10 contains "1". findhex sees the bytes instead, so a u32 of
    // 7 is 00 00 00 07 and contains 07.
    struct Case {
        uint32_t type;
        uint64_t value;
        const char *rule;
        int holds;
    } cases[] = {
        {VT_U8, 3, "v == 259", 1},  // 259 cut to 8 bits
        {VT_U16, 3, "v == 259", 0},
        {VT_U32, 10, "v find 1", 1},
        {VT_U32, 10, "v < 9", 0},
        {VT_U64, 18446744073709551615ull, "v >= 18446744073709551615", 1},
        {VT_U32, 10, "v match ^1[0-9]$", 1},
        {VT_U16, 0x0102, "v findhex 0102", 1},  // most significant byte first
        {VT_U16, 0x0102, "v findhex 0201", 0},
        {VT_U32, 7, "v !findhex 07", 0},
        {VT_I32, 7, "v == 7", 0},  // signed types give 0 for every operator
        {VT_I32, 7, "v != 7", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        Rules rules;
        ASSERT_EQ(rules.load(c.rule), 0) << rules.err;
        Record r;
        r.num("v", c.type, c.value);
        // With a single rule in or mode the record is dropped exactly when the rule does not hold,
        // hence 1 minus the expected result.
        EXPECT_EQ(rules.drop(r), 1 - c.holds);
    }
    // a becomes "10" and b becomes "25". Were the text of a reused for b, "find 5" would fail on
    // "10" and and mode would drop the record.
    Rules two;
    ASSERT_EQ(two.load("@rule_mode and; a find 1; b find 5"), 0);
    Record r;
    r.num("a", VT_U32, 10).num("b", VT_U32, 25);
    EXPECT_EQ(two.drop(r), 0);  // each rule reads its own variable's text
}

TEST(QExpr, TextOperatorsAndTheirCaseBlindForms)
{
    // These call the text comparison directly, with no rule set or record around it. 6162 is the
    // hex form of the bytes "ab", and 38 is no operator's id, which must give 0 rather than an
    // error.
    struct Case {
        const char *text;
        const char *rule;
        int op;
        int icase;
        int want;
    } cases[] = {
        {"Disk", "disk", QEXPR_OP_EQ, 0, 0},       {"Disk", "disk", QEXPR_OP_EQ, 1, 1},
        {"abc", "abd", QEXPR_OP_LT, 0, 1},         {"abc", "ABD", QEXPR_OP_LT, 1, 1},
        {"abc", "abc", QEXPR_OP_GE, 0, 1},         {"a disk", "DISK", QEXPR_OP_FIND, 1, 1},
        {"a disk", "DISK", QEXPR_OP_NOT_FIND, 0, 1}, {"x.log", "*.LOG", QEXPR_OP_GLOB, 1, 1},
        {"x.log", "*.LOG", QEXPR_OP_GLOB, 0, 0},   {"tail", "IL", QEXPR_OP_ENDSWITH, 0, 0},
        {"tail", "IL", QEXPR_OP_ENDSWITH, 1, 1},
        {"ab", "6162", QEXPR_OP_FINDHEX, 1, 1},     {"abc", "x", 38, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + qexpr_opcode_name(c.op) + " " + c.rule);
        EXPECT_EQ(expr_operate_str(c.text, c.rule, c.op, c.icase, 0), c.want);
    }
}

TEST(QExpr, FailedLoadsKeepTheActiveRules)
{
    Rules rules;
    ASSERT_EQ(rules.load("level <= 4"), 0);
    // The dump taken here is the reference: after each failed load the active set must still print
    // the same.
    std::string before = rules.dump();
    // In the last case the first statement is valid, yet it must not get in, because a load takes
    // effect as a whole or not at all.
    struct Case {
        const char *text;
        const char *err;
    } cases[] = {
        {"@include /nonexistent/x.rules", "include [/nonexistent/x.rules][/nonexistent/x.rules] error: "},
        {"@rule_mode xor", "rule_mode = xor error, [or and]"},
        {"@frobnicate 1", "unsupprot cmd [frobnicate] error"},
        {"a == 1; b ==", "1:0 mode=7 Incomplete expression error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rules.load(c.text), -1);
        // Searching backwards from position 0 tests for a prefix, which leaves the rest of the
        // include message, after "error: ", open.
        EXPECT_EQ(std::string(rules.err).rfind(c.err, 0), 0u) << rules.err;
        EXPECT_EQ(rules.dump(), before);
    }
}

TEST(QExpr, IncludedFilesAddTheirRulesAndDirectives)
{
    TempDir dir;
    dir.write("a.rules", "@rule_mode and\ntag == app\n");
    dir.write("b.rules", "msg find disk\n");
    dir.write("nested.rules", "@include x\n");
    // Both spellings, with and without braces, must find the directory through the environment.
    setenv("QEXPR_TEST_DIR", dir.path().c_str(), 1);
    Rules rules;
    ASSERT_EQ(rules.load("level <= 4\n@include ${QEXPR_TEST_DIR}/a.rules\n@include $QEXPR_TEST_DIR/b.rules"), 0)
        << rules.err;
    EXPECT_EQ(rules.h->rule_mode, QEXPR_MODE_AND);
    // Include lines are dumped as written, with the variable unexpanded. The statements of both
    // files follow in one section, in the order of the includes.
    EXPECT_EQ(rules.dump(), "# rule_mode=and\n"
                            "#main----------------------\n"
                            " level <= 4\n"
                            "@ include ${QEXPR_TEST_DIR}/a.rules\n"
                            "@ include $QEXPR_TEST_DIR/b.rules\n"
                            "#include-------------------\n"
                            "@ rule_mode and\n"
                            " tag == app\n"
                            " msg find disk\n"
                            "#end-----------------------\n");
    // The and mode set inside a.rules governs the main rules as well. All three rules hold at
    // first; with "net down" only the one from b.rules fails, and that drops the record, which or
    // mode would have kept for its level.
    Record r;
    r.num("level", VT_U8, 3).text("tag", "app").text("msg", "disk full");
    EXPECT_EQ(rules.drop(r), 0);
    r.text("msg", "net down");
    EXPECT_EQ(rules.drop(r), 1);
    // The included file holds an include of its own, which is refused for its depth.
    EXPECT_EQ(rules.load("@include ${QEXPR_TEST_DIR}/nested.rules"), -1);
    EXPECT_STREQ(rules.err, "Only one level of include is supported");
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("QEXPR_TEST_DIR");
}

TEST(QExpr, ValuesExpandVariablesUnlessSingleQuoted)
{
    setenv("QEXPR_TEST_WORD", "disk", 1);
    Rules rules;
    // The first value is expanded, the single-quoted one stays literal, and ${today} resolves
    // without being set here. Its value changes from day to day, so the test asks only that the
    // placeholder is gone.
    ASSERT_EQ(rules.load("msg find $QEXPR_TEST_WORD; msg find '$QEXPR_TEST_WORD'; day == ${today}"), 0);
    std::string dump = rules.dump();
    EXPECT_NE(dump.find(" msg find disk\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" msg find $QEXPR_TEST_WORD\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("${today}"), std::string::npos) << dump;
    unsetenv("QEXPR_TEST_WORD");
}

TEST(QExpr, CrcFollowsTheRulesNotTheirLayout)
{
    Rules a, b, c;
    ASSERT_EQ(a.load("level <= 4; msg find disk"), 0);
    // Comments, blank lines, spacing and newlines in place of semicolons differ from the first
    // text, but the statements are the same. The third text changes one value and must change the
    // sum.
    ASSERT_EQ(b.load("# same rules\n  level<=4\n\nmsg   find   disk  # end"), 0);
    ASSERT_EQ(c.load("level <= 5; msg find disk"), 0);
    EXPECT_NE(qexpr_rules_crc(a.h.get()), 0u);
    EXPECT_EQ(qexpr_rules_crc(a.h.get()), qexpr_rules_crc(b.h.get()));
    EXPECT_NE(qexpr_rules_crc(a.h.get()), qexpr_rules_crc(c.h.get()));
}

TEST(QExpr, DumpCopyWalkAndCounts)
{
    Rules a;
    // An enabled unknown directive would fail the load; the disabled @x passes and is kept.
    ASSERT_EQ(a.load("~ !lvl == 3; msg find \"a b\"; @rule_mode and; ~@x 'y z'"), 0);
    std::unique_ptr<char, void (*)(void *)> main(qexpr_dump_main_rules(a.h.get()), os_free);
    EXPECT_STREQ(main.get(), "# rule_mode=and\n"
                             "#main----------------------\n"
                             "~ ! lvl == 3\n"
                             " msg find \"a b\"\n"
                             "@ rule_mode and\n"
                             "~ @ x 'y z'\n"
                             "#end-----------------------\n");
    // Directives and disabled statements count as well.
    EXPECT_EQ(qexpr_main_rule_count(a.h.get()), 4);
    EXPECT_EQ(qexpr_has_rules(a.h.get()), 1);

    Rules b;
    ASSERT_EQ(qexpr_copy_rules(b.h.get(), a.h.get()), 0);
    EXPECT_EQ(b.dump(), a.dump());
    // Emptying the source after the copy shows that the copy does not share its rules.
    ASSERT_EQ(a.load(""), 0);
    EXPECT_EQ(qexpr_has_rules(a.h.get()), 0);
    EXPECT_NE(b.dump(), a.dump());

    std::string walked;
    // The walk takes a plain function pointer, so the lambda captures nothing and gets its string
    // through the user pointer. "00lvl:2:3:1" reads: disabled, no directive, name lvl, operator 2
    // (==), value 3, kind 1 for the negated rule. Directives carry operator 0.
    qexpr_walk_rules(
        b.h.get(),
        [](int enabled, int directive, const char *name, int op, const char *value, int kind, void *user) {
            *static_cast<std::string *>(user) += std::to_string(enabled) + std::to_string(directive) + name + ":" +
                                                 std::to_string(op) + ":" + value + ":" + std::to_string(kind) + ";";
            return 0;
        },
        &walked);
    EXPECT_EQ(walked, "00lvl:2:3:1;10msg:14:a b:0;11rule_mode:0:and:0;01x:0:y z:0;");
    EXPECT_EQ(qexpr_dump_rules_str(nullptr), nullptr);
}

TEST(QExpr, RulesAddedOneByOneTakeEffectOnCommit)
{
    Rules rules;
    EXPECT_EQ(qexpr_add_rules(rules.h.get(), 1, "level", "<=", "4", QEXPR_KIND_RULE), 0);
    // A directive has no operator, so null is passed in its place.
    EXPECT_EQ(qexpr_add_rules(rules.h.get(), 1, "rule_mode", nullptr, "and", QEXPR_KIND_DIRECTIVE), 0);
    {
        LogCapture cap;
        // A refused rule leaves the two added before it pending, and the commit below still takes
        // them.
        EXPECT_EQ(qexpr_add_rules(rules.h.get(), 1, "level", "=<", "4", QEXPR_KIND_RULE), -1);
        EXPECT_TRUE(cap.contains("opcode=[=<] Unsupported")) << cap.text();
    }
    // Pending rules do not count as active before the commit.
    EXPECT_EQ(qexpr_has_rules(rules.h.get()), 0);
    ASSERT_EQ(qexpr_commit_rules(rules.h.get(), rules.err), 0);
    EXPECT_EQ(rules.h->rule_mode, QEXPR_MODE_AND);
    Record r;
    r.num("level", VT_U8, 5);
    EXPECT_EQ(rules.drop(r), 1);
    EXPECT_EQ(qexpr_add_rules(rules.h.get(), 1, "x", "==", "1", QEXPR_KIND_RULE), 0);
    EXPECT_EQ(qexpr_clear_pending(rules.h.get()), 0);
    // Clearing drops the pending set itself, so the pointer is back to null.
    EXPECT_EQ(rules.h->main_pending, nullptr);
}

TEST(QExpr, AVariableSourceNamesTheVariablesAndHoldsTheirValues)
{
    str_map *values = str_map_new(STR_MAP_KEY_COPY);
    str_map *texts = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    dict *vars = dict_init(DICT_KEY_COPY | DICT_VAL_TEXT);
    value2 level{};
    level.type = VT_U8;
    level.v.u8 = 3;
    str_map_set(values, "level", &level);
    str_map_set(texts, "msg", "Disk Full");
    dict_set(vars, "word", "disk");
    // The last two fields are debug, on here, and icase, off here. The handle goes on reading this
    // struct after the load, so it must stay alive until qexpr_exit.
    qexpr_var_src src{values, texts, vars, 1, 0};
    qexpr *h = qexpr_init(&src);
    char err[QPARSER_ERR_SIZE];
    // With a source the known names are fixed, so an unknown variable already fails the load. With
    // a fetch callback it shows only when the rule is evaluated.
    EXPECT_EQ(qexpr_load_rules_str(h, "nope == 1", err), -1);
    EXPECT_STREQ(err, "var [nope] does not exist");
    ASSERT_EQ(qexpr_load_rules_str(h, "@rule_mode and; level == 3; msg find $word", err), 0) << err;
    {
        LogCapture cap;
        // No callback is needed, as the values come from the source. level == 3 holds, but "Disk
        // Full" has no lower-case "disk", so and mode drops the record.
        EXPECT_EQ(qexpr_filter_drop(h, nullptr, nullptr), 1);  // case counts with this source
        EXPECT_TRUE(cap.contains("== level[3] [3] = 1")) << cap.text();
        EXPECT_TRUE(cap.contains("find msg[Disk Full] [disk] = 0")) << cap.text();
    }
    // The change takes effect without a new load: the same rules now ignore case and keep the
    // record.
    src.icase = 1;
    src.debug = 0;
    EXPECT_EQ(qexpr_filter_drop(h, nullptr, nullptr), 0);
    // The handle goes before the maps and the dictionary that its source points to.
    qexpr_exit(h);
    dict_exit(vars);
    str_map_free(texts);
    str_map_free(values);
}
