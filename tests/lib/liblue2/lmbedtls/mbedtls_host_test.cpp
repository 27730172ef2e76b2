/*
 * Checks the four PKCS#1 v1.5 RSA functions, the default random callback and the ciphersuite dump.
 * The RSA fixture has openssl make one key pair for the suite and parses the private key with Mbed
 * TLS afresh for each test. Messages then cross between the functions under test and openssl's
 * pkeyutl in both directions, so an error that cancels itself out in a round trip still shows.
 * Blocks with bad padding are built by hand and sent through the opposite raw RSA operation, so
 * that the function under test unwraps exactly those bytes.
 */
#include "liblue2/lmbedtls/mbedtls_host.h"

#include <gtest/gtest.h>
#include <mbedtls/pk.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/openssl_peer.h"
#include "support/temp_dir.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string as_string(const bytes &b) { return std::string(b.begin(), b.end()); }
bytes as_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

// A 2048-bit key made by openssl genrsa, its public half beside it, and
// the key parsed by Mbed TLS.
class RsaPkcs1 : public testing::Test {
protected:
    // The key pair is shared because generating 2048 bits is slow. The directory holds the key
    // files and pkeyutl's scratch files, so it has to last until the suite is torn down.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        key_ = dir_->file("rsa.pem");
        pub_ = dir_->file("rsa.pub");
        std::string err;
        ASSERT_TRUE(run_openssl({"genrsa", "-out", key_, "2048"}, &err)) << err;
        ASSERT_TRUE(run_openssl({"rsa", "-in", key_, "-pubout", "-out", pub_}, &err)) << err;
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override
    {
        // Initialised before the parse, because gtest runs TearDown even when an assertion ends
        // SetUp, and mbedtls_pk_free needs an initialised context.
        mbedtls_pk_init(&pk_);
        ASSERT_EQ(mbedtls_pk_parse_keyfile(&pk_, key_.c_str(), nullptr), 0);
        // Borrowed from pk_: it is valid until TearDown frees that context.
        rsa_ = mbedtls_pk_rsa(pk_);
        // 2048 / 8 = 256 is the block size k on which the lengths 245, 246 and 255 in the tests
        // rest.
        ASSERT_EQ(mbedtls_rsa_get_len(rsa_), 256u);
    }
    void TearDown() override { mbedtls_pk_free(&pk_); }

    using rsa_fn = int (*)(mbedtls_rsa_context *, unsigned char *, size_t *, const unsigned char *, size_t);
    // fn over in with an output of capacity bytes: the result code, and
    // the output in *out.
    int call(rsa_fn fn, const bytes &in, bytes *out, size_t capacity = 256)
    {
        out->assign(capacity, 0);
        // len goes in as the capacity and comes back as the length written: decrypting a block
        // that holds "secret" takes it from 256 to 6. On failure the output is emptied, so no
        // stale bytes can be compared.
        size_t len = capacity;
        int rc = fn(rsa_, out->data(), &len, in.data(), in.size());
        out->resize(rc == 0 ? len : 0);
        return rc;
    }
    // The openssl pkeyutl output of data, through files of the suite's
    // directory.
    std::string pkeyutl(const std::vector<std::string> &args, const bytes &data)
    {
        std::string in = dir_->write("in.bin", as_string(data)), out = dir_->file("out.bin"), err;
        std::vector<std::string> all = {"pkeyutl", "-in", in, "-out", out};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_TRUE(run_openssl(all, &err)) << err;
        return read_file(out);
    }
    // The block itself as the RSA input that the public operation (or the
    // private one, for private_decrypt) turns back into it.
    bytes public_image(const bytes &block)
    {
        // The raw operation reads and writes k bytes, so block must have 256. Its leading 00 keeps
        // the number below the modulus, which RSA needs to give the block back unchanged. The
        // random callback serves the blinding of the private operation.
        bytes out(256);
        EXPECT_EQ(mbedtls_rsa_private(rsa_, mbedtls_rng_default, nullptr, block.data(), out.data()), 0);
        return out;
    }
    bytes private_image(const bytes &block)
    {
        bytes out(256);
        EXPECT_EQ(mbedtls_rsa_public(rsa_, block.data(), out.data()), 0);
        return out;
    }

    static TempDir *dir_;
    static std::string key_, pub_;
    mbedtls_pk_context pk_;
    mbedtls_rsa_context *rsa_ = nullptr;
};

TempDir *RsaPkcs1::dir_;
std::string RsaPkcs1::key_, RsaPkcs1::pub_;

TEST_F(RsaPkcs1, PublicEncryptionOpensWithThePrivateKeyBothWays)
{
    bytes msg = as_bytes(std::string(245, 'm'));  // k - 11: the most a block holds
    bytes ct, pt, ct2;
    ASSERT_EQ(call(rsa_pkcs1_v15_public_encrypt, msg, &ct), 0);
    EXPECT_EQ(ct.size(), 256u);
    ASSERT_EQ(call(rsa_pkcs1_v15_public_encrypt, msg, &ct2), 0);
    // Type 2 padding is random, so equal messages must give different ciphertexts.
    EXPECT_NE(ct, ct2) << "random padding";
    ASSERT_EQ(call(rsa_pkcs1_v15_private_decrypt, ct, &pt), 0);
    EXPECT_EQ(pt, msg);
    EXPECT_EQ(pkeyutl({"-decrypt", "-inkey", key_}, ct), as_string(msg));
    // openssl's ciphertext of a short text
    std::string theirs = pkeyutl({"-encrypt", "-pubin", "-inkey", pub_}, as_bytes("secret"));
    ASSERT_EQ(call(rsa_pkcs1_v15_private_decrypt, as_bytes(theirs), &pt), 0);
    EXPECT_EQ(as_string(pt), "secret");
    // an empty message fits too
    ASSERT_EQ(call(rsa_pkcs1_v15_public_encrypt, {}, &ct), 0);
    // An empty message leaves 256 - 3 = 253 bytes of padding in the block, and must come back with
    // length 0 and not as an error.
    ASSERT_EQ(call(rsa_pkcs1_v15_private_decrypt, ct, &pt), 0);
    EXPECT_TRUE(pt.empty());
}

TEST_F(RsaPkcs1, PrivateEncryptionOpensWithThePublicKeyBothWays)
{
    bytes msg = as_bytes("signed text");
    bytes sig, pt;
    ASSERT_EQ(call(rsa_pkcs1_v15_private_encrypt, msg, &sig), 0);
    EXPECT_EQ(pkeyutl({"-verifyrecover", "-pubin", "-inkey", pub_}, sig), "signed text");
    ASSERT_EQ(call(rsa_pkcs1_v15_public_decrypt, sig, &pt), 0);
    EXPECT_EQ(pt, msg);
    // Without a digest option pkeyutl pads the raw message as it is, so the recovered text is the
    // message itself.
    std::string theirs = pkeyutl({"-sign", "-inkey", key_}, msg);
    ASSERT_EQ(call(rsa_pkcs1_v15_public_decrypt, as_bytes(theirs), &pt), 0);
    EXPECT_EQ(pt, msg);
}

TEST_F(RsaPkcs1, LengthsAndCapacitiesOutOfBoundsAreRefused)
{
    bytes out;
    bytes block(256, 0);
    // 246 bytes plus the three fixed ones leave 7 for padding, one below the minimum of 8.
    EXPECT_EQ(call(rsa_pkcs1_v15_public_encrypt, bytes(246, 'x'), &out), -1);
    EXPECT_EQ(call(rsa_pkcs1_v15_private_encrypt, bytes(246, 'x'), &out), -1);
    EXPECT_EQ(call(rsa_pkcs1_v15_public_encrypt, bytes(10, 'x'), &out, 255), -1);
    EXPECT_EQ(call(rsa_pkcs1_v15_private_encrypt, bytes(10, 'x'), &out, 255), -1);
    // decryption takes a whole block, no more and no less
    EXPECT_EQ(call(rsa_pkcs1_v15_private_decrypt, bytes(257, 1), &out), -1);
    EXPECT_EQ(call(rsa_pkcs1_v15_private_decrypt, bytes(255, 1), &out), -1);
    EXPECT_EQ(call(rsa_pkcs1_v15_public_decrypt, bytes(100, 1), &out), -1);
    EXPECT_EQ(call(rsa_pkcs1_v15_public_decrypt, block, &out, 255), -1);
}

TEST_F(RsaPkcs1, BadPaddingIsRefused)
{
    // a block: 00, type, padding bytes, the separator (when sep), "msg"
    auto make = [](int type, size_t pad_len, unsigned char pad, bool sep) {
        bytes b = {0, (unsigned char)type};
        b.insert(b.end(), pad_len, pad);
        if (sep)
            b.push_back(0);
        std::string msg = "msg";
        b.insert(b.end(), msg.begin(), msg.end());
        // With a separator b has 2 + 8 + 1 + 3 = 14 bytes here, so 242 more go in behind the type
        // byte and the padding run is 250 long. Without one it is 251.
        b.insert(b.begin() + 2, 256 - b.size(), pad);  // pad to k bytes
        return b;
    };
    struct Case {
        const char *what;
        bytes block;
        int rc;
    };
    const Case public_cases[] = {
        {"good", make(1, 8, 0xff, true), 0},
        {"type 2", make(2, 8, 0xff, true), -1},
        {"not FF", make(1, 8, 0xfe, true), -1},
        {"no separator", make(1, 8, 0xff, false), -1},
    };
    for (const Case &c : public_cases) {
        SCOPED_TRACE(c.what);
        bytes out;
        EXPECT_EQ(call(rsa_pkcs1_v15_public_decrypt, public_image(c.block), &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(as_string(out), "msg");
        }
    }
    bytes short_pad = {0, 1};
    short_pad.insert(short_pad.end(), 7, 0xff);
    short_pad.push_back(0);
    // 2 + 7 + 1 = 10 bytes so far, filled up with 246 of text: the block is well formed except for
    // its short padding.
    short_pad.insert(short_pad.end(), 256 - short_pad.size(), 'm');
    bytes out;
    EXPECT_EQ(call(rsa_pkcs1_v15_public_decrypt, public_image(short_pad), &out), -1) << "7 FF bytes";

    const Case private_cases[] = {
        {"good", make(2, 8, 0x5a, true), 0},
        {"type 1", make(1, 8, 0xff, true), -1},
        {"no separator", make(2, 8, 0x5a, false), -1},
    };
    for (const Case &c : private_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call(rsa_pkcs1_v15_private_decrypt, private_image(c.block), &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(as_string(out), "msg");
        }
    }
    // FF is a valid non-zero padding byte for type 2 as well, so the count of 7 remains the one
    // fault.
    short_pad[1] = 2;
    EXPECT_EQ(call(rsa_pkcs1_v15_private_decrypt, private_image(short_pad), &out), -1) << "7 padding bytes";
}

TEST(MbedtlsRngDefault, FillsAnyLengthFromTheKernel)
{
    // Six bytes is no multiple of a 4-byte word, so a tail has to be filled too. Two equal draws
    // would be a chance of 1 in 2^48.
    unsigned char a[6] = {}, b[6] = {}, none[1] = {0x5a};
    EXPECT_EQ(mbedtls_rng_default(nullptr, a, sizeof a), 0);
    EXPECT_EQ(mbedtls_rng_default(nullptr, b, sizeof b), 0);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(mbedtls_rng_default(nullptr, none, 0), 0);
    EXPECT_EQ(none[0], 0x5a);
}

TEST(MbedtlsCiphersuiteDump, LogsEveryNameAtDebugLevel)
{
    LogCapture log;
    EXPECT_EQ(mbedtls_ssl_ciphersuite_dump(), 0);
    // Without lines the loop below would pass without checking anything.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.contains("[TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256]")) << log.text();
    for (const LogLine &line : log.lines()) {
        EXPECT_EQ(line.level, LOG2_DBG);
        EXPECT_EQ(line.tag, "tag");
    }
}

}  // namespace
