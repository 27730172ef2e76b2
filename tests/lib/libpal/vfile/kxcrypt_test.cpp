#include "libpal/vfile/kxcrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libpal/vfile/kxopen.h"
#include "support/temp_dir.h"

namespace {

struct xor_ctx {
    unsigned char key;
};

int g_opens;
int g_closes;
// Makes xor_open reject every key, standing in for a cipher that cannot accept the one it is
// given. It has to be set back to false after use.
bool g_refuse;

void *xor_open(const char *, const char *key)
{
    g_opens++;
    if (g_refuse) return nullptr;
    // Only the first character of the key counts. The context belongs to the stream until
    // xor_close deletes it.
    return new xor_ctx{static_cast<unsigned char>(key[0])};
}

void xor_close(void *ctx)
{
    g_closes++;
    delete static_cast<xor_ctx *>(ctx);
}

// position-dependent, so a byte enciphered at the wrong offset shows
void xor_crypt(void *ctx, int, void *data, size_t len, int64_t pos)
{
    // The mask is the low byte of key + pos + i, so with key 'A' (65) the byte at position 7 is
    // combined with 72. XOR undoes itself, which is why the direction argument can be ignored.
    auto *p = static_cast<unsigned char *>(data);
    for (size_t i = 0; i < len; i++) p[i] ^= static_cast<unsigned char>(static_cast<xor_ctx *>(ctx)->key + pos + i);
}

class Kxcrypt : public testing::Test {
protected:
    std::string url(const char *name, const char *query) const { return "file://" + dir_.path() + "/" + name + query; }
    std::string raw(const char *name) const
    {
        std::string s;
        FILE *fp = fopen((dir_.path() + "/" + name).c_str(), "rb");
        // Keeps a missing file apart from an empty one.
        if (!fp) return "<none>";
        int c;
        while ((c = fgetc(fp)) != EOF) s += char(c);
        fclose(fp);
        return s;
    }
    TempDir dir_;
};

// Runs first: the hook is process-wide and cannot be removed.
TEST_F(Kxcrypt, WithoutAHookKeyedUrlsOpenPlainStreams)
{
    kxfile *f = kxfile_open(url("plain", "?alg=xor&key=k").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crypt_ctx, nullptr);
    // With no hook there is no cipher to attach or detach, and both calls say so, while the stream
    // itself goes on working.
    EXPECT_EQ(kxfile_set_crypt(f, "xor", "k"), -1);
    EXPECT_EQ(kxfile_crypt_close(f), -1);
    kxfile_write("abc", 1, 3, f);
    kxfile_close(f);
    EXPECT_EQ(raw("plain"), "abc");
}

TEST_F(Kxcrypt, EnciphersACopyAtItsStreamPosition)
{
    kxfile_set_crypt_func(xor_open, xor_close, xor_crypt);
    g_refuse = false;
    const char text[] = "secret text";
    std::string before(text);
    kxfile *f = kxfile_open(url("enc", "?alg=xor&key=A").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->crypt_ctx, nullptr);
    // The flush splits the output into 6 and 5 bytes, so the second part starts at position 6. A
    // cipher restarted at 0 for each part would not match the expected bytes below.
    kxfile_write(text, 1, 6, f);
    kxfile_flush(f);
    kxfile_write(text + 6, 1, 5, f);
    EXPECT_EQ(kxfile_close(f), 0);
    EXPECT_EQ(std::string(text), before);  // the caller's bytes stay
    // The count is global; 1 holds because the test before this one ran without a hook and closed
    // no context.
    EXPECT_EQ(g_closes, 1);

    std::string want(text);
    xor_ctx ctx{'A'};
    xor_crypt(&ctx, 1, want.data(), want.size(), 0);
    EXPECT_EQ(raw("enc"), want);

    // The key alone is enough to get a context; the algorithm name may be left out.
    kxfile *r = kxfile_open(url("enc", "?key=A").c_str(), "rb");
    ASSERT_NE(r, nullptr);
    char buf[32] = {};
    // Position 7 is the start of "text". The read must pass 7 to the cipher, since deciphering
    // from 0 would give other letters.
    kxfile_seek(r, 7, 0);
    EXPECT_EQ(kxfile_read(buf, 1, sizeof buf, r), 4u);
    EXPECT_STREQ(buf, "text");
    kxfile_close(r);

    // a plain name never reads query keys
    kxfile *p = kxfile_open((dir_.path() + "/enc").c_str(), "rb");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->crypt_ctx, nullptr);
    kxfile_close(p);
}

TEST_F(Kxcrypt, RefusedContextFailsTheOpen)
{
    kxfile_set_crypt_func(xor_open, xor_close, xor_crypt);
    g_refuse = true;
    kxfile *f = kxfile_open(url("r", "").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A refusal here leaves the stream open without a context, so the apply below fails as well
    // but the stream can still be closed.
    EXPECT_EQ(kxfile_set_crypt(f, "xor", "k"), -1);
    EXPECT_EQ(kxfile_crypt_apply(f, 1, nullptr, 0, 0), -1);
    kxfile_close(f);
    // When the key comes with the URL, the refusal fails the whole open, so no plain stream is
    // handed out in place of an enciphered one.
    EXPECT_EQ(kxfile_open(url("r", "?key=k").c_str(), "wb"), nullptr);
    // The refuse flag is still set, so this open succeeds only because no context is asked for.
    kxfile *plain = kxfile_open(url("r", "?alg=xor").c_str(), "rb");  // no key: plain
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->crypt_ctx, nullptr);
    kxfile_close(plain);
    g_refuse = false;
}

TEST(KxcryptDeath, EveryHookProcedureIsRequired)
{
    // Each statement runs in a child process, so the hook of the test process is not disturbed.
    // The exit code tells a deliberate end from a crash.
    EXPECT_EXIT(kxfile_set_crypt_func(nullptr, xor_close, xor_crypt), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(kxfile_set_crypt_func(xor_open, nullptr, xor_crypt), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(kxfile_set_crypt_func(xor_open, xor_close, nullptr), testing::ExitedWithCode(254), "");
}

}  // namespace
