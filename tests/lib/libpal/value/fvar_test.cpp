#include "libpal/value/fvar.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/string/str_array.h"
#include "support/log_capture.h"

namespace {

// The arguments of the latest recorded call, with a running count that shows whether a call took
// place at all.
struct Seen {
    void *sh;
    int argc;
    char **argv;
    int calls;
};
Seen g_seen;

int record_call(void *sh, int argc, char **argv)
{
    // The old count is read before the assignment replaces the whole struct, so calls grows by one
    // each time.
    g_seen = {sh, argc, argv, g_seen.calls + 1};
    return 77;
}

// Returns a code other than the manager's own -12, so a failure of the function can be told from
// an unknown name.
int fails(void *, int, char **) { return -5; }

struct MgrDeleter {
    void operator()(fvar_mgr *m) const { fvar_mgr_exit(m); }
};
using Mgr = std::unique_ptr<fvar_mgr, MgrDeleter>;

std::string take(char *text)
{
    std::string s = text ? text : "(none)";
    os_free(text);
    return s;
}

}  // namespace

TEST(Fvar, CallPassesEverythingThroughAndReturnsTheResult)
{
    fvar_def tlog = {"tlog", "write one log line at each level", record_call};
    fvar_def null = {"null", "fails", fails};
    Mgr m(fvar_mgr_init());
    ASSERT_TRUE(m);
    ASSERT_EQ(fvar_mgr_add(m.get(), &tlog), 0);
    ASSERT_EQ(fvar_mgr_add(m.get(), &null), 0);

    // Clears what an earlier test may have recorded, so that the count below starts from 0.
    g_seen = {};
    int shell = 0;
    char a0[] = "tlog", a1[] = "x";
    char *argv[] = {a0, a1, nullptr};
    EXPECT_EQ(fvar_call(m.get(), "tlog", &shell, 2, argv), 77);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.sh, &shell);
    EXPECT_EQ(g_seen.argc, 2);
    EXPECT_EQ(g_seen.argv, argv);
    EXPECT_EQ(fvar_call(m.get(), "null", nullptr, 0, nullptr), -5);
    EXPECT_EQ(fvar_call(m.get(), "kill", &shell, 2, argv), -12);
    // Names are matched with case, so "TLOG" is unknown. Neither failed lookup runs a procedure,
    // and the count stays at 1.
    EXPECT_EQ(fvar_call(m.get(), "TLOG", &shell, 2, argv), -12);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(fvar_exists(m.get(), "null"), 1);
    EXPECT_EQ(fvar_find(m.get(), "tlog"), &tlog);
}

TEST(Fvar, ListPutsTheLeadingWordBeforeEachRow)
{
    fvar_def tlog = {"tlog", "log test", record_call};
    fvar_def null = {"null", "null pointer", fails};
    Mgr m(fvar_mgr_init());
    ASSERT_TRUE(m);
    // An empty table gives a null text, which take shows as "(none)".
    EXPECT_EQ(take(fvar_list(m.get(), "call")), "(none)");
    fvar_mgr_add(m.get(), &tlog);
    fvar_mgr_add(m.get(), &null);
    EXPECT_EQ(take(fvar_list(m.get(), "call")), "call tlog -- log test\ncall null -- null pointer\n");

    str_array *names = fvar_names(m.get());
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 2u);
    EXPECT_EQ(names->items[0], tlog.name);
    EXPECT_EQ(names->items[1], null.name);
    str_array_free(names);
}

TEST(Fvar, AddRefusesDuplicatesAndFunctionsWithoutProcedure)
{
    fvar_def tlog = {"tlog", "", record_call};
    fvar_def bare = {"kill", "", nullptr};
    Mgr m(fvar_mgr_init());
    ASSERT_TRUE(m);
    ASSERT_EQ(fvar_mgr_add(m.get(), &tlog), 0);
    LogCapture cap;
    EXPECT_EQ(fvar_mgr_add(m.get(), &tlog), -1);
    EXPECT_EQ(fvar_mgr_add(m.get(), &bare), -1);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "error: var=tlog already exists\n");
    EXPECT_EQ(cap.lines()[1].text, "var=kill init error\n");
    EXPECT_EQ(cap.lines()[1].level, LOG2_ERR);
    // The refused row was not kept, so calling it ends like any unknown name.
    EXPECT_EQ(fvar_call(m.get(), "kill", nullptr, 0, nullptr), -12);
}
