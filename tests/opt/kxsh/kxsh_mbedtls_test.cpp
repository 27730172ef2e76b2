// The mbedtls module from outside: preloaded and global in every lua
// command, and a script that talks TLS to openssl s_server over a
// LuaSocket connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kxsh_run.h"
#include "support/openssl_peer.h"
#include "support/temp_dir.h"

namespace {

// A Lua script's TLS connection is checked end to end here, along with a few of the module's plain
// functions. lua() runs one command in a kxsh child and the tests compare output and status. For
// the connection, k_client is written to a file and run twice against the same s_server, first
// with the CA that signed the server's certificate and then with another. The script tells a
// failed handshake from other errors by its exit status 2.
ChildResult lua(std::vector<std::string> args, std::vector<std::string> env = {})
{
    KxshRun run;
    args.insert(args.begin(), "lua");
    run.args = std::move(args);
    run.env = std::move(env);
    run.env.push_back("KX_LOG_LEVEL=info");
    run.time_limit_s = 30;
    return run_kxsh(run);
}

TEST(KxshMbedtls, PreloadedAsGlobalWithItsSubmodules)
{
    // Digest names are matched with their case: SHA1 gives the digest, while sha1 in the run below
    // raises an argument error.
    ChildResult r = lua({"-e", "print(mbedtls == require('mbedtls'), package.loaded['mbedtls.ssl'] == mbedtls.ssl,"
                               " mbedtls._VERSION, mbedtls.base64.encode('abc'), mbedtls.md.hash('SHA1', 'abc'))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\ttrue\t0.2.2\tYWJj\ta9993e364706816aba3e25717850c26c9cd0d89d\n");
    r = lua({"-e", "mbedtls.md.hash('sha1', 'abc')"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad argument #1 to 'hash' (invalid value)"), std::string::npos) << r.err;
}

// The first callback feeds the context. receive(n) can fail and still return the bytes that came
// so far as its third result, so those are passed on, and an error is raised only when there are
// none. Level 0 keeps the message free of a script position. The second callback returns what send
// reports.
const char k_client[] = R"lua(
local socket = require 'socket.core'
local port, ca, name = tonumber(arg[1]), arg[2], arg[3]
local s = socket.tcp()
s:settimeout(10)
assert(s:connect('127.0.0.1', port))
local ctx = mbedtls.ssl.newcontext(mbedtls.ssl.newconfig('tls-client', ca),
  function(n) local d, err, part = s:receive(n) return d or (part ~= '' and part) or error(err, 0) end,
  function(d) return assert(s:send(d)) end)
ctx:sethostname(name)
local ok, err = ctx:handshake()
if not ok then print('handshake: ' .. err) os.exit(2) end
ctx:write('ping\n')
local line = ''
repeat line = line .. assert(ctx:read(100)) until line:find('\n')
io.write(line)
ctx:closenotify()
s:close()
)lua";

TEST(KxshMbedtls, ScriptTalksTlsToSServer)
{
    TempDir dir;
    TestPki pki;
    std::string err;
    ASSERT_TRUE(make_test_pki(dir.path(), &pki, &err)) << err;
    // With -rev the server sends each line back reversed, so ping must return as gnip; an echo of
    // the script's own data could not pass.
    auto server = start_s_server(dir.path(), {"-cert", pki.server_cert, "-key", pki.server_key, "-tls1_2", "-rev"}, &err);
    ASSERT_TRUE(server) << err;
    std::string script = dir.write("client.lua", k_client);
    std::string port = std::to_string(server->port());
    ChildResult r = lua({script, port, pki.ca, "localhost"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "gnip\n");
    // -9984 is -0x2700, mbedtls's code for a failed certificate verification. Only the first 38
    // characters are compared, which leaves the rest of the message open.
    r = lua({script, port, pki.other_ca, "localhost"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out.substr(0, 38), "handshake: mbedtls error -9984 (X509 -") << r.out;
}

}  // namespace
