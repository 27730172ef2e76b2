// The ssl submodule against real peers on 127.0.0.1: openssl s_server and
// s_client (TLS 1.2 and DTLS 1.2) with the suite's certificates, over
// LuaSocket TCP and UDP sockets driven from Lua; and TCP peers that send
// garbage or close in the middle of a handshake.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lmbedtls_test_util.h"
#include "support/env_guard.h"
#include "support/net_peer.h"
#include "support/openssl_peer.h"
#include "support/temp_dir.h"

namespace {

// These helpers become globals of each test's state, so later chunks can call them. An operation
// that can't go on yet gives want-read or want-write, and drive repeats it until it gets a result
// or another error, or ten seconds pass. The deadline is looked at only after an attempt, so a
// blocking call isn't cut short by it. The callbacks raise with level 0, which keeps the chunk
// position out of the text and lets tests compare from its first character. In tls_client, false
// skips sethostname, while nil is passed to it.
const char k_prelude[] = R"lua(
ssl = mbedtls.ssl
-- Blocking TCP: Mbed TLS asks for exactly what it needs.
function tcp_bio(s)
  s:settimeout(10)
  return function(n)
      local d, err, partial = s:receive(n)
      if d then return d end
      if partial and #partial > 0 then return partial end
      error('receive: ' .. err, 0)
    end,
    function(d)
      local i, err = s:send(d)
      if not i then error('send: ' .. err, 0) end
      return i
    end
end
-- UDP with a short wait: nothing yet is want-read, and the DTLS timers
-- decide about retransmission on the next call.
function udp_bio(u)
  u:settimeout(0.1)
  return function(n)
      local d, err = u:receive(n)
      if d then return d end
      if err == 'timeout' then return '' end
      error('receive: ' .. err, 0)
    end,
    function(d)
      local ok, err = u:send(d)
      if not ok then error('send: ' .. err, 0) end
      return #d
    end
end
function drive(op)
  local deadline = socket.gettime() + 10
  repeat
    local r, e = op()
    if r or (e ~= 'want-read' and e ~= 'want-write') then return r, e end
  until socket.gettime() > deadline
  return nil, 'timed out'
end
function handshake(ctx)
  local ok, err = drive(function() return ctx:handshake() end)
  if not ok then error(tostring(err), 0) end
end
function read_line(ctx)
  local got = ''
  repeat
    local d, e = drive(function() return ctx:read(1000) end)
    if not d then error('read: ' .. tostring(e), 0) end
    got = got .. d
  until got:find('\n')
  return got
end
function tls_client(port, cfg, name)
  local s = socket.tcp()
  s:settimeout(10)
  assert(s:connect('127.0.0.1', port))
  local ctx = ssl.newcontext(cfg, tcp_bio(s))
  if name ~= false then ctx:sethostname(name) end
  return ctx, s
end
)lua";

// Every test gets its own Lua state and directory. Peers are locals of the test bodies, so they
// are gone before the directory that holds their logs.
class LmbedtlsPeer : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test has to check that the
        // helpers exist.
        set_pki_globals(lua_, pki_);
        ASSERT_EQ(lua_.run(k_prelude), "");
    }
    void set_port(int port)
    {
        // Chunks look PORT up when they run, so this must come before the chunk that connects, and
        // again whenever a new peer takes another port.
        lua_pushinteger(lua_.get(), port);
        lua_setglobal(lua_.get(), "PORT");
    }
    // openssl s_client to port that verifies the server and sends "hello".
    std::unique_ptr<OpensslPeer> s_client(const std::string &port, const char *protocol)
    {
        // With -verify_return_error a bad certificate or name ends s_client's handshake instead of
        // only being printed, so a finished exchange also shows that the server's chain and the
        // name localhost were accepted. -quiet also keeps the client from ending at the end of its
        // input.
        auto client = std::make_unique<OpensslPeer>(
            std::vector<std::string>{"s_client", "-connect", "127.0.0.1:" + port, protocol, "-CAfile", pki_.ca,
                                     "-verify_hostname", "localhost", "-verify_return_error", "-quiet"},
            dir_.file("s_client.log"));
        client->input("hello\n");
        return client;
    }
    const TestPki &pki_ = test_pki();
    LuaState lua_;
    TempDir dir_;
};

TEST_F(LmbedtlsPeer, TlsClientAgainstSServerVerifiesTheServer)
{
    std::string err;
    // -rev makes s_server send each line back reversed, so "olleh" can only come from data that
    // went through the connection in both directions.
    auto server = start_s_server(dir_.path(), {"-cert", pki_.server_cert, "-key", pki_.server_key, "-tls1_2", "-rev"}, &err);
    ASSERT_TRUE(server) << err;
    set_port(server->port());
    // Without the variable, the row that names no CA falls back to a bundle that doesn't hold the
    // test CA, and must therefore fail verification.
    EnvGuard bundle("KX_SSL_CA_FILE", nullptr);
    struct Case {
        const char *config, *name, *want;
    };
    // Both config and name are pieces of Lua source, which is how 'localhost', nil and false stay
    // distinct. A nil name still verifies the chain but checks no name; false leaves the name
    // unset, which a verifying client refuses. The want column is a prefix of the expected text.
    const Case cases[] = {
        {"ssl.newconfig('tls-client', CA)", "'localhost'", "olleh\n"},
        {"ssl.newconfig('tls-client', CA)", "'example.com'", "mbedtls error -9984 (X509 - Certificate verification failed"},
        {"ssl.newconfig('tls-client', OTHER_CA)", "'localhost'", "mbedtls error -9984 (X509 - Certificate verification failed"},
        {"ssl.newconfig('tls-client')", "'localhost'", "mbedtls error -9984 (X509 - Certificate verification failed"},
        {"ssl.newconfig('tls-client', CA)", "false", "hostname not set"},
        {"ssl.newconfig('tls-client', CA)", "nil", "olleh\n"},
        // explicitly unverified: any certificate and name
        {"ssl.newconfig('tls-client', false)", "'example.com'", "olleh\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.name);
        std::string got;
        // Rows share one server but open a connection each, so the server also has to survive the
        // refused handshakes. pcall turns a handshake error into the chunk's result: err stays
        // empty and the message arrives in got.
        std::string err = lua_.run(std::string("local ctx, s = tls_client(PORT, ") + c.config + ", " + c.name + ")" +
                                       R"lua(
            local ok, e = pcall(handshake, ctx)
            if not ok then s:close() return e end
            assert(ctx:write('hello\n') == 6)
            local line = read_line(ctx)
            ctx:closenotify()
            s:close()
            return line)lua",
                                   &got);
        EXPECT_EQ(err, "");
        EXPECT_EQ(got.substr(0, strlen(c.want)), c.want);
    }
}

TEST_F(LmbedtlsPeer, DtlsClientAgainstSServer)
{
    std::string err;
    auto server = start_s_server(dir_.path(), {"-cert", pki_.server_cert, "-key", pki_.server_key, "-dtls1_2"}, &err);
    ASSERT_TRUE(server) << err;
    set_port(server->port());
    // U and CTX are globals on purpose, because the second chunk below goes on with the same
    // session. The result is the byte count of the write: five letters and the newline make 6.
    EXPECT_EQ(lua_.eval(R"lua(
      U = socket.udp()
      assert(U:setpeername('127.0.0.1', PORT))
      CTX = ssl.newcontext(ssl.newconfig('dtls-client', CA), udp_bio(U))
      CTX:sethostname('localhost')
      handshake(CTX)
      return CTX:write('hello\n'))lua"),
              "6");
    // Without -rev, s_server prints what it receives and sends what it reads from its input.
    // Waiting for the line first proves the client's data arrived before the answer is sent.
    EXPECT_TRUE(server->wait_output("hello\n")) << server->output();
    server->input("world\n");
    EXPECT_EQ(lua_.eval("local line = read_line(CTX) CTX:closenotify() return line"), "world\n");
}

TEST_F(LmbedtlsPeer, TlsServerAgainstSClient)
{
    EnvGuard cert("KX_SSL_SERVER_CERT", pki_.server_cert_der.c_str());
    EnvGuard key("KX_SSL_SERVER_KEY", pki_.server_key_der.c_str());
    // named files, and the default credentials of the settings
    for (const char *config : {"ssl.newconfig('tls-server', nil, CERT, KEY)", "ssl.newconfig('tls-server')"}) {
        SCOPED_TRACE(config);
        // Port 0 lets the system choose a free port, which getsockname gives as its second result.
        // The socket must listen before s_client starts: the connection then waits in the backlog
        // until the later chunk accepts it, all on one thread.
        std::string port = lua_.eval("L = socket.tcp() assert(L:bind('127.0.0.1', 0)) assert(L:listen(1)) "
                                     "return select(2, L:getsockname())");
        auto client = s_client(port, "-tls1_2");
        ASSERT_TRUE(client->running()) << client->error();
        // The listener is closed once the client is accepted, since the next round binds its own.
        // closenotify comes before the close, so that s_client sees an orderly end of the session
        // and can exit with status 0.
        EXPECT_EQ(lua_.eval(std::string("L:settimeout(10) local c = assert(L:accept()) L:close() "
                                        "local ctx = ssl.newcontext(") +
                                config + R"lua(, tcp_bio(c))
            handshake(ctx)
            local line = read_line(ctx)
            assert(ctx:write('world\n') == 6)
            assert(ctx:closenotify())
            c:close()
            return line)lua"),
                  "hello\n");
        EXPECT_EQ(client->wait_exit(), 0) << client->output();
        EXPECT_NE(client->output().find("world\n"), std::string::npos) << client->output();
    }
}

TEST_F(LmbedtlsPeer, DtlsServerAgainstSClientStartsAgainAfterHelloVerify)
{
    // The socket is bound before the client starts, so its first ClientHello is kept by the system
    // until the chunk reads it.
    std::string port = lua_.eval("U = socket.udp() assert(U:setsockname('127.0.0.1', 0)) "
                                 "return select(2, U:getsockname())");
    auto client = s_client(port, "-dtls1_2");
    ASSERT_TRUE(client->running()) << client->error();
    // receivefrom is needed to learn the client's address, but it also takes the first datagram
    // off the socket, so the receive callback hands that one back before reading more. The first
    // ClientHello has no cookie: the handshake ends with -27264 after the cookie request is sent,
    // the id is set again, and the second ClientHello carries the cookie. Exactly one such round
    // is expected, hence the leading 1 in the result. The id has to be the same both times, as the
    // cookie is bound to it.
    EXPECT_EQ(lua_.eval(R"lua(
      U:settimeout(10)
      local first, ip, port = U:receivefrom()
      assert(first, ip)
      assert(U:setpeername(ip, port))
      local recv, send = udp_bio(U)
      local ctx = ssl.newcontext(ssl.newconfig('dtls-server', nil, CERT, KEY), function(n)
          if first then local d = first first = nil return d end
          return recv(n)
        end, send)
      local id = ip .. ':' .. port
      ctx:setpeerid(id)
      local resets = 0
      while true do
        local ok, err = drive(function() return ctx:handshake() end)
        if ok then break end
        -- the cookie request went out: the next datagram starts again
        if not tostring(err):match('^mbedtls error %-27264 ') then error(err, 0) end
        resets = resets + 1
        ctx:setpeerid(id)
      end
      local line = read_line(ctx)   -- also finishes the handshake
      assert(ctx:write('world\n') == 6)
      assert(ctx:closenotify())
      return resets .. ' ' .. line)lua"),
              "1 hello\n");
    EXPECT_EQ(client->wait_exit(), 0) << client->output();
    EXPECT_NE(client->output().find("world\n"), std::string::npos) << client->output();
}

TEST_F(LmbedtlsPeer, PeersThatSendGarbageOrCloseEarlyEndTheHandshake)
{
    struct Case {
        std::string reply;
        const char *want;
    };
    // The second reply needs its explicit length of 11, because a plain literal would end at the
    // first zero byte. Its header announces 0x40 = 64 bytes and only 6 follow, so the client asks
    // for more and meets the close. The empty reply closes before any record.
    const Case cases[] = {
        {"HTTP/1.0 400 Bad Request\r\n\r\n", "mbedtls error -"},
        // a ServerHello record cut short, then the connection closes
        {std::string("\x16\x03\x03\x00\x40\x02\x00\x00\x3c\x03\x03", 11), "receive: closed"},
        {"", "receive: closed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // A new peer for each row means a new port, so PORT is set inside the loop.
        TcpServer peer(TcpServer::reply(c.reply, 0));
        set_port(peer.port());
        std::string got;
        // The handshake returns callback errors as nil and the message instead of raising them, so
        // no pcall is needed here.
        EXPECT_EQ(lua_.run("local ctx, s = tls_client(PORT, ssl.newconfig('tls-client', CA), 'localhost') "
                           "local ok, e = drive(function() return ctx:handshake() end) s:close() "
                           "return tostring(ok) .. ' ' .. e",
                           &got),
                  "");
        // The 4 counts the characters of "nil ", which the chunk puts before the message.
        EXPECT_EQ(got.substr(0, 4 + strlen(c.want)), std::string("nil ") + c.want);
    }
}

}  // namespace
