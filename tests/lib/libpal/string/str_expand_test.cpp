/*
 * Checks the expansion of $NAME, ${NAME} and %NAME% in text. Most tests pass a lookup callback
 * that answers from a fixed map and records the names it was asked for, so both the result and the
 * lookups can be compared. Table rows also state which error line, if any, must be logged. Further
 * tests cover the forms that read the process environment, the wildcard form, the fixed-buffer
 * wrappers and texts or names of great length.
 */
#include "libpal/string/str_expand.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// A fixed set of variables, and the names the expansion asked for.
struct Vars {
    std::map<std::string, std::string> values;
    std::string asked;
};

char *vars_lookup(const char *name, void *user)
{
    auto *vars = static_cast<Vars *>(user);
    vars->asked += std::string("<") + name + ">";
    auto it = vars->values.find(name);
    // Null means an unknown name, which differs from a known one with an empty value. A known
    // value is handed out as a heap copy, so the map's own string is not exposed.
    return it == vars->values.end() ? nullptr : os_strdup(it->second.c_str());
}

std::string take(char *text)
{
    // A null result is recorded as a failure and the test goes on; an ASSERT macro cannot be used
    // in a function that returns a value.
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "(none)";
    os_free(text);
    return s;
}

struct Case {
    const char *in;
    const char *want;
    const char *log;  // text within the one err line, or none for no line
};

void run_cases(char *(*expand)(const char *, str_var_lookup_fn, void *), const Case *cases, size_t n)
{
    // E is set but empty, and A.B shows that a dot may be part of a name.
    Vars vars{{{"HOME", "/h"}, {"E", ""}, {"A.B", "dot"}}, {}};
    for (size_t i = 0; i < n; i++) {
        const Case &c = cases[i];
        LogCapture cap;
        EXPECT_EQ(take(expand(c.in, vars_lookup, &vars)), c.want) << c.in;
        if (!c.log) {
            EXPECT_TRUE(cap.lines().empty()) << c.in << ": " << cap.text();
            continue;
        }
        // ASSERT leaves the function here, so lines()[0] is not read when nothing was logged.
        ASSERT_EQ(cap.lines().size(), 1u) << c.in << ": " << cap.text();
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
        EXPECT_EQ(cap.lines()[0].tag, "pal");
        EXPECT_TRUE(cap.contains(c.log)) << c.in << ": " << cap.text();
    }
}

TEST(StrExpand, ShellStyle)
{
    // A bare name ends at characters such as '/', ':', '-', '=', a backslash or the next '$', but
    // not at a dot or a blank, so "$HOME x" asks for "HOME x". An empty name vanishes, which is
    // why $$HOME gives /h. A backslash does not protect a '$'. An unknown name is put back in
    // braces even if it had none, and an unclosed brace leaves the text as written.
    const Case cases[] = {
        {"$HOME/x", "/h/x", nullptr},
        {"${HOME}x", "/hx", nullptr},
        {"$HOME-1", "/h-1", nullptr},
        {"a$HOME:b", "a/h:b", nullptr},
        {"$HOME=\\$HOME", "/h=\\/h", nullptr},
        {"$$HOME", "/h", nullptr},
        {"$HOME$HOME", "/h/h", nullptr},
        {"a$", "a", nullptr},
        {"$/", "/", nullptr},
        {"$:x", ":x", nullptr},
        {"${}x", "x", nullptr},
        {"$A.B", "dot", nullptr},
        {"<$E/>", "</>", nullptr},
        {"${E}|", "|", nullptr},
        {"${A.B}", "dot", nullptr},
        {"${HO$ME}", "${HO$ME}", "var=[HO$ME] get_failed"},
        {"$HOME x", "${HOME x}", "[$HOME x] var=[HOME x] get_failed"},
        {"$NOPE", "${NOPE}", "[$NOPE] var=[NOPE] get_failed"},
        {"${NOPE}/y", "${NOPE}/y", "var=[NOPE] get_failed"},
        {"a${HOME", "a${HOME", "[a${HOME] syntax error"},
        {"${", "${", "[${] syntax error"},
        {"", "", nullptr},
        {"no vars", "no vars", nullptr},
    };
    run_cases(str_expand_vars_imp, cases, std::size(cases));
}

TEST(StrExpand, PercentStyle)
{
    // Here an unknown name or a missing second '%' keeps the text without a report. Two adjacent
    // signs are an empty name and vanish, so "50%%" becomes "50".
    const Case cases[] = {
        {"%HOME%/x", "/h/x", nullptr},
        {"%NOPE%", "%NOPE%", nullptr},
        {"50%%", "50", nullptr},
        {"a%ab", "a%ab", nullptr},
        {"%HOME%%HOME%", "/h/h", nullptr},
        {"%E%.", ".", nullptr},
        {"$HOME %", "$HOME %", nullptr},
        {"", "", nullptr},
    };
    run_cases(str_expand_pct_vars, cases, std::size(cases));
}

TEST(StrExpand, LookupSeesEachNameOnce)
{
    Vars vars{{{"A", "1"}}, {}};
    LogCapture cap;
    EXPECT_EQ(take(str_expand_vars_imp("$A/${B}$$C", vars_lookup, &vars)), "1/${B}${C}");
    // The empty name between the two '$' signs is not looked up, and a failed lookup is not
    // repeated.
    EXPECT_EQ(vars.asked, "<A><B><C>");
}

TEST(StrExpand, EnvironmentAndWildForms)
{
    // The environment is shared by the whole process, so the variable is removed again at the end.
    setenv("KX_EXPAND_T", "/h", 1);
    unsetenv("KX_EXPAND_NONE");
    EXPECT_EQ(take(str_expand_vars("$KX_EXPAND_T/x")), "/h/x");
    EXPECT_EQ(take(str_expand_pct_vars_env("%KX_EXPAND_T%/x")), "/h/x");
    {
        LogCapture cap;
        EXPECT_EQ(take(str_expand_vars("${KX_EXPAND_NONE}")), "${KX_EXPAND_NONE}");
        EXPECT_TRUE(cap.contains("var=[KX_EXPAND_NONE] get_failed"));
    }
    EXPECT_EQ(take(str_expand_vars_wild("dir/$NAME/x")), "dir/?*/x");
    // Each variable becomes ?*, a pattern for one or more characters. The suffix is lost because
    // ".log" counts as part of the name.
    EXPECT_EQ(take(str_expand_vars_wild("dir/$NAME.log")), "dir/?*");
    EXPECT_EQ(take(str_expand_vars_wild(nullptr)), "");

    char buf[8];
    EXPECT_STREQ(str_expand_vars_buf("$KX_EXPAND_T/x", buf, sizeof(buf)), "/h/x");
    EXPECT_STREQ(str_expand_pct_vars_buf("%KX_EXPAND_T%", buf, sizeof(buf)), "/h");
    EXPECT_STREQ(str_expand_vars_wild_buf("a/$X", buf, sizeof(buf)), "a/?*");
    LogCapture cap;
    // The result /h/abcdef has 9 characters and needs 10 bytes with its NUL, so the buffer is
    // emptied.
    EXPECT_STREQ(str_expand_vars_buf("$KX_EXPAND_T/abcdef", buf, sizeof(buf)), "");
    EXPECT_TRUE(cap.contains("need_size=10 buf_size=8")) << cap.text();
    unsetenv("KX_EXPAND_T");
}

TEST(StrExpand, LongTextsStayWhole)
{
    Vars vars{{{"V", "v"}}, {}};
    // Plain runs far longer than a name may be.
    std::string plain(20000, 'p');
    std::string got = take(str_expand_vars_imp((plain + "$V/" + plain).c_str(), vars_lookup, &vars));
    // Comparing inside EXPECT_TRUE makes a failure print the size instead of 40000 characters.
    EXPECT_TRUE(got == plain + "v/" + plain) << got.size();
    got = take(str_expand_pct_vars((plain + "%V%" + plain).c_str(), vars_lookup, &vars));
    EXPECT_TRUE(got == plain + "v" + plain) << got.size();

    // A name that fits is looked up; a longer one is kept as written.
    std::string fits(4095, 'n');
    {
        LogCapture cap;
        got = take(str_expand_vars_imp(("${" + fits + "}").c_str(), vars_lookup, &vars));
        EXPECT_TRUE(got == "${" + fits + "}") << got.size();
        EXPECT_NE(vars.asked.find("<" + fits + ">"), std::string::npos);
        // The one line is for the failed lookup.
        EXPECT_EQ(cap.lines().size(), 1u);
    }
    std::string name(5000, 'n');
    // An overlong bare name is kept without added braces, unlike a short unknown one. In the first
    // row $V is still expanded, so the expansion goes on after the rejected name.
    const std::pair<std::string, std::string> kept[] = {
        {"${" + name + "}/$V", "${" + name + "}/v"},
        {"$" + name + "/x", "$" + name + "/x"},
        {"${" + name, "${" + name},
    };
    for (const auto &[in, want] : kept) {
        LogCapture cap;
        got = take(str_expand_vars_imp(in.c_str(), vars_lookup, &vars));
        EXPECT_TRUE(got == want) << in.substr(0, 3) << " " << got.size();
        EXPECT_TRUE(cap.contains("var name too long")) << cap.text();
    }
    LogCapture cap;
    // There is no closing '%', yet the length is reported, whereas a short unclosed name in this
    // style logs nothing.
    got = take(str_expand_pct_vars(("%" + name + "/x").c_str(), vars_lookup, &vars));
    EXPECT_TRUE(got == "%" + name + "/x") << got.size();
    EXPECT_TRUE(cap.contains("var name too long"));
}

}  // namespace
