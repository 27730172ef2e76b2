/*
 * Exercises the hash table from outside, through set, get, delete, walk, key list and dump, and
 * from inside, by reading or overwriting its slots, size and fill count. The flags given to
 * dict_init decide whether the table copies keys, copies text values or takes over value blocks,
 * and the tests vary them to check who frees what. Several tests drive the table into growth or
 * rebuilding and then confirm that the live keys can still be found.
 */
#include "libpal/basic/dict.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// Drops const so that a literal fits a void * parameter; nothing may write through the result.
void *text(const char *s) { return const_cast<char *>(s); }

// The keys in walk order.
std::vector<std::string> walk(const dict *d)
{
    std::vector<std::string> keys;
    const char *key;
    void *value;
    // dict_next takes the position to start from and returns the one to resume at, so its result
    // is fed straight back until it gives -1.
    for (int i = 0; (i = dict_next(d, i, &key, &value)) != -1;)
        keys.push_back(key);
    return keys;
}

}  // namespace

TEST(Dict, KeyHashIsMurmur2WithTheTableSeed)
{
    EXPECT_EQ(dict_key_hash(""), 0u);
    // The listed hashes belong to little-endian machines, because Murmur2 reads four bytes at a
    // time in host order. The key lengths 1, 3, 4 and 11 cover a tail alone, a whole word alone,
    // and two words with a tail.
    if constexpr (std::endian::native == std::endian::little) {
        struct Case {
            const char *key;
            uint32_t hash;
        };
        const Case cases[] = {
            {"a", 0x489c9307}, {"abc", 0xada9691c}, {"abcd", 0xc40eadaf}, {"hello world", 0x6742d4b2}};
        for (const Case &c : cases)
            EXPECT_EQ(dict_key_hash(c.key), c.hash) << c.key;
    }
}

TEST(Dict, SetReplaceDeleteAndGetUnderEachOwnership)
{
    const uint32_t flag_sets[] = {0, DICT_KEY_COPY, DICT_KEY_COPY | DICT_VAL_TEXT};
    for (uint32_t flags : flag_sets) {
        SCOPED_TRACE(flags);
        dict *d = dict_init(flags);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dict_set(d, "a", "1"), 0);
        EXPECT_EQ(dict_set(d, "b", "2"), 0);
        EXPECT_EQ(dict_set(d, "a", "3"), 0);
        EXPECT_EQ(dict_count(d), 2u);
        EXPECT_STREQ((const char *)dict_get(d, "a", nullptr), "3");
        EXPECT_STREQ((const char *)dict_get(d, "b", nullptr), "2");
        EXPECT_EQ(dict_get(d, "c", text("none")), text("none"));

        EXPECT_EQ(dict_del(d, "b"), 0);
        EXPECT_EQ(dict_del(d, "b"), -1);
        EXPECT_EQ(dict_get(d, "b", text("gone")), text("gone"));
        EXPECT_EQ(dict_count(d), 1u);
        // A stored null differs from a missing key: the lookup gives null back, not the default.
        EXPECT_EQ(dict_set(d, "v", nullptr), 0);
        EXPECT_EQ(dict_get(d, "v", text("x")), nullptr);
        dict_exit(d);
    }
}

TEST(Dict, MissingTableOrKeyGivesTheDefault)
{
    EXPECT_EQ(dict_get(nullptr, "a", text("def")), text("def"));
    dict *d = dict_init(0);
    EXPECT_EQ(dict_get(d, nullptr, text("def")), text("def"));
    EXPECT_EQ(dict_count(nullptr), 0u);
    dict_exit(d);
}

TEST(Dict, CopiedKeysAndValuesOutliveTheCallersTexts)
{
    dict *d = dict_init(DICT_KEY_COPY | DICT_VAL_TEXT);
    char key[8], value[8];
    for (int i = 0; i < 20; i++) {
        snprintf(key, sizeof key, "k%d", i);
        snprintf(value, sizeof value, "v%d", i);
        ASSERT_EQ(dict_set(d, key, value), 0);
    }
    // Wiping the buffers shows that the table holds its own copies; had it kept the pointers, all
    // 20 entries would share these two texts.
    memset(key, 0, sizeof key);
    memset(value, 0, sizeof value);
    for (int i = 0; i < 20; i++) {
        snprintf(key, sizeof key, "k%d", i);
        EXPECT_EQ(std::string((const char *)dict_get(d, key, text(""))), "v" + std::to_string(i));
    }
    // Giving a stored value back replaces it with a copy of itself.
    EXPECT_EQ(dict_set(d, "k1", dict_get(d, "k1", nullptr)), 0);
    EXPECT_STREQ((const char *)dict_get(d, "k1", nullptr), "v1");
    dict_exit(d);
}

TEST(Dict, OwnedValuesAreFreedOnReplaceDeleteAndExit)
{
    dict *d = dict_init(DICT_VAL_OWNED);
    // The table will release this value, so it must come from the library's allocator and not be a
    // literal. After "second" replaces it below, first must not be used again.
    void *first = os_strdup("first");
    EXPECT_EQ(dict_set(d, "a", first), 0);
    EXPECT_EQ(dict_set(d, "a", first), 0);  // the same block is kept, not freed
    EXPECT_EQ(dict_set(d, "a", os_strdup("second")), 0);
    EXPECT_EQ(dict_set(d, "b", os_strdup("b")), 0);
    EXPECT_EQ(dict_del(d, "b"), 0);
    EXPECT_EQ(dict_set(d, "c", os_strdup("c")), 0);
    EXPECT_STREQ((const char *)dict_get(d, "a", nullptr), "second");
    dict_exit(d);  // the leak checker sees anything left behind
}

TEST(Dict, SixthKeyGrowsTheTable)
{
    dict *d = dict_init(DICT_KEY_COPY);
    const char *keys[] = {"k1", "k2", "k3", "k4", "k5", "k6"};
    for (int i = 0; i < 5; i++)
        dict_set(d, keys[i], keys[i]);
    EXPECT_EQ(d->size, 8u);
    dict_set(d, keys[5], keys[5]);
    EXPECT_EQ(d->size, 32u);
    EXPECT_EQ(dict_count(d), 6u);
    // Compares addresses: only the keys are copied under this flag, so each value comes back as
    // the very pointer that was stored.
    for (const char *k : keys)
        EXPECT_EQ(dict_get(d, k, nullptr), k);

    // The key texts are copied: one buffer serves every key.
    char key[16];
    for (int i = 0; i < 5000; i++) {
        snprintf(key, sizeof key, "n%d", i);
        ASSERT_EQ(dict_set(d, key, nullptr), 0);
    }
    EXPECT_EQ(dict_count(d), 5006u);
    EXPECT_EQ(walk(d).size(), 5006u);
    dict_exit(d);
}

TEST(Dict, DeletedSlotIsReusedByTheSameKey)
{
    dict *d = dict_init(DICT_KEY_COPY);
    dict_set(d, "x", text("1"));
    const char *key;
    void *value;
    // Remembers the walk position of "x"; getting the same position after delete and set proves
    // that the slot was taken again.
    int at = dict_next(d, 0, &key, &value);
    dict_del(d, "x");
    EXPECT_EQ(dict_get(d, "x", text("def")), text("def"));
    EXPECT_EQ(dict_next(d, 0, &key, &value), -1);
    dict_set(d, "x", text("2"));
    EXPECT_EQ(dict_next(d, 0, &key, &value), at);
    EXPECT_EQ(value, text("2"));
    dict_exit(d);
}

TEST(Dict, NearlyEmptyTableKeepsTakingNewKeysAfterManyDeletes)
{
    dict *d = dict_init(DICT_KEY_COPY);
    char key[16];
    for (int i = 0; i < 2000; i++) {
        snprintf(key, sizeof key, "t%d", i);
        ASSERT_EQ(dict_set(d, key, nullptr), 0) << key;
        ASSERT_EQ(dict_del(d, key), 0);
    }
    // Each round may leave a deleted mark behind, and 2000 of them would overrun eight slots. The
    // size stays 8 because the table clears marks by rebuilding, without growing for keys that are
    // gone.
    EXPECT_EQ(d->size, 8u);
    EXPECT_EQ(dict_count(d), 0u);

    // Every slot marked deleted: the probes run out, and a deleted slot
    // takes the key; the rebuild that follows clears the marks.
    for (uint32_t i = 0; i < d->size; i++)
        d->slots[i].key = dict_deleted_key();
    // fill counts deleted slots as well as live ones, so it has to be set by hand to agree with
    // the marks; after the rebuild it is 1, for "back" alone.
    d->fill = d->size;
    EXPECT_EQ(dict_set(d, "back", text("v")), 0);
    EXPECT_EQ(dict_get(d, "back", nullptr), text("v"));
    EXPECT_EQ(d->size, 8u);
    EXPECT_EQ(d->fill, 1u);
    dict_exit(d);
}

TEST(Dict, FullTableGrowsWhenNoSlotIsLeft)
{
    // No flags, so the table doesn't own the literals put into its slots below and dict_exit won't
    // free them.
    dict *d = dict_init(0);
    static const char *keys[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    // The entries sit at arbitrary slots rather than where their hashes point. With no slot free,
    // the lookup for "new" fails, and the growth that follows must place all eight again by their
    // hashes.
    for (uint32_t i = 0; i < d->size; i++)
        d->slots[i] = {keys[i], text(keys[i]), dict_key_hash(keys[i])};
    d->fill = d->used = d->size;

    LogCapture cap;
    EXPECT_EQ(dict_set(d, "new", text("n")), 0);
    EXPECT_TRUE(cap.contains("dict_lookup failed resize retry..."));
    EXPECT_GT(d->size, 8u);
    EXPECT_EQ(dict_count(d), 9u);
    for (const char *k : keys)
        EXPECT_EQ(dict_get(d, k, nullptr), text(k));
    EXPECT_EQ(dict_get(d, "new", nullptr), text("n"));
    dict_exit(d);
}

TEST(Dict, WalkAndKeyListFollowSlotOrder)
{
    dict *d = dict_init(0);
    const char *keys[] = {"alpha", "beta", "gamma", "delta"};
    for (const char *k : keys)
        dict_set(d, k, k);
    std::vector<std::string> order = walk(d);
    // Compared as sets, since the walk order depends on the hashes and not on insertion.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), std::set<std::string>(keys, keys + 4));

    dict_key_node *list;
    // The return value is -1 for a filled list and for an empty one alike, so the list head is
    // what tells them apart.
    EXPECT_EQ(dict_get_key_list(d, &list), -1);
    std::vector<std::string> listed;
    for (dict_key_node *n = list, *next; n; n = next) {
        // next is read before the node is freed. The caller owns both the nodes and their key
        // texts.
        next = n->next;
        listed.push_back(n->key);
        os_free(n->key);
        os_free(n);
    }
    EXPECT_EQ(listed, order);

    const char *key = "x";
    void *value = text("y");
    // A negative start, a null table or a null output pointer is refused with the outputs
    // untouched, whereas running off the end sets both to null.
    EXPECT_EQ(dict_next(d, -1, &key, &value), -1);
    EXPECT_EQ(dict_next(nullptr, 0, &key, &value), -1);
    EXPECT_EQ(dict_next(d, 0, nullptr, &value), -1);
    EXPECT_STREQ(key, "x");
    EXPECT_EQ(dict_next(d, (int)d->size, &key, &value), -1);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(value, nullptr);
    dict_exit(d);

    d = dict_init(0);
    EXPECT_EQ(dict_get_key_list(d, &list), -1);
    EXPECT_EQ(list, nullptr);
    dict_exit(d);
}

TEST(Dict, DumpWritesOneRankedLinePerKey)
{
    dict *d = dict_init(0);
    dict_set(d, "a", nullptr);
    dict_set(d, "b", "x");
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    dict_dump(d, fp);
    dict_dump(d, nullptr);
    // The stream must be closed before buf and len are read: open_memstream updates them only on
    // flush or close. The block is the caller's to free.
    fclose(fp);

    std::string want;
    const char *key;
    void *value;
    for (int i = 0; (i = dict_next(d, i, &key, &value)) != -1;)
        want += "[rank=" + std::to_string(i) + "] " + key + ": " + (value ? (const char *)value : "UNDEF") + "\n";
    EXPECT_EQ(std::string(buf, len), want);
    EXPECT_NE(want.find("a: UNDEF\n"), std::string::npos);
    EXPECT_NE(want.find("b: x\n"), std::string::npos);
    free(buf);
    dict_exit(d);
}

TEST(DictDeathTest, MissingTableOrKeyIsAHardCheck)
{
    dict *d = dict_init(0);
    // The failing call runs in a child process, so d is still intact here for the following checks
    // and for dict_exit.
    EXPECT_EXIT(dict_set(nullptr, "k", nullptr), testing::ExitedWithCode(254), "expr\\[d!=NULL\\]");
    EXPECT_EXIT(dict_set(d, nullptr, nullptr), testing::ExitedWithCode(254), "expr\\[key!=NULL\\]");
    EXPECT_EXIT(dict_del(d, nullptr), testing::ExitedWithCode(254), "expr\\[key!=NULL\\]");
    EXPECT_EXIT(dict_exit(nullptr), testing::ExitedWithCode(254), "expr\\[d!=NULL\\]");
    dict_exit(d);
}
