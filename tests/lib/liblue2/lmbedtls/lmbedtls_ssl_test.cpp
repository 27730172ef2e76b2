// The ssl submodule inside one state: configurations, arguments, cookies,
// and contexts of the module talking to itself over in-memory queues (the
// cases a real peer cannot produce on demand: short and bad receives,
// raising callbacks, busy contexts). The real peers are in
// lmbedtls_peer_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "lmbedtls_test_util.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// PAIR(mode) gives a client and a server context joined by two queues;
// RECV and SEND of either side can be replaced through the table of hooks
// (hooks.c_recv, hooks.s_send, ...): a hook gets the default function and
// the arguments. BOTH(c, s) runs both handshakes to their end.
const char k_prelude[] = R"lua(
ssl = mbedtls.ssl
function queue_bio(inq, outq, hooks, side)
  local function recv(n)
    local d = table.concat(inq)
    for i = #inq, 1, -1 do inq[i] = nil end
    if #d > n then inq[1] = d:sub(n + 1); d = d:sub(1, n) end
    return d
  end
  local function send(d) outq[#outq + 1] = d return #d end
  return function(n) local h = hooks[side .. '_recv'] if h then return h(recv, n) end return recv(n) end,
         function(d) local h = hooks[side .. '_send'] if h then return h(send, d) end return send(d) end
end
function PAIR(dtls, ccfg)
  local a2b, b2a, hooks = {}, {}, {}
  local cr, cs = queue_bio(b2a, a2b, hooks, 'c')
  local sr, ss = queue_bio(a2b, b2a, hooks, 's')
  local pre = dtls and 'dtls-' or 'tls-'
  ccfg = ccfg or ssl.newconfig(pre .. 'client', CA)
  local c = ssl.newcontext(ccfg, cr, cs)
  local s = ssl.newcontext(ssl.newconfig(pre .. 'server', nil, CERT, KEY), sr, ss)
  if dtls then s:setpeerid('peer') end
  return c, s, hooks
end
function STEP(ctx, who)
  local ok, err = ctx:handshake()
  if ok then return true end
  if err ~= 'want-read' then error(who .. ': ' .. tostring(err), 0) end
end
-- A finished handshake gives true again at once; a DTLS server's may give
-- true before its end, so both go on until they agree.
function BOTH(c, s)
  for i = 1, 50 do
    local cd = STEP(c, 'client')
    local sd = STEP(s, 'server')
    if cd and sd then return true end
  end
  error('handshake makes no progress', 0)
end
)lua";

// The queues hold strings: recv joins all that is waiting, gives at most n bytes and puts the rest
// back, so datagram borders are not kept. An empty queue gives '', which the module takes as
// want-read. Hooks are looked up on each call and can be set or removed after the contexts exist.
// STEP raises anything but success and want-read, with the side's name in front, and BOTH gives up
// after 50 rounds, so a stuck handshake fails instead of hanging.
class LmbedtlsSsl : public testing::Test {
protected:
    void SetUp() override
    {
        // PAIR reads CA, CERT and KEY from these globals when it is called, so a state without
        // them could load the prelude but not build a pair.
        set_pki_globals(lua_, test_pki());
        ASSERT_EQ(lua_.run(k_prelude), "");
    }
    LuaState lua_;
    TempDir dir_;
};

TEST_F(LmbedtlsSsl, ArgumentErrorsRaise)
{
    struct Case {
        const char *chunk, *error;
    };
    // For a method call Lua takes self out of the argument count: c:read(-1) complains about #1,
    // c.read(c, -1) about #2, and a fault in self itself turns into "calling ... on bad self".
    // print only stands in as a callable value for the callbacks, as each row is refused before
    // any transfer.
    const Case cases[] = {
        {"ssl.newconfig('tls')", "bad argument #1 to 'newconfig' (invalid option 'tls')"},
        {"ssl.newcontext(ssl.newconfig('tls-client', false), nil, print)",
         "bad argument #2 to 'newcontext' (value is nil)"},
        {"ssl.newcontext(ssl.newconfig('tls-client', false), print)", "bad argument #3 to 'newcontext' (value is nil)"},
        {"ssl.newcontext({}, print, print)", "bad argument #1 to 'newcontext' (mbedtls.ssl.config expected, got table)"},
        // method calls: Lua counts the arguments after self
        {"ssl.newcontext(ssl.newconfig('tls-client', false), print, print):setpeerid('x')",
         "calling 'setpeerid' on bad self (operation not supported)"},
        {"ssl.newcontext(ssl.newconfig('dtls-client', false), print, print):setpeerid('x')",
         "calling 'setpeerid' on bad self (operation not supported)"},
        {"ssl.newcontext(ssl.newconfig('tls-server', nil, CERT, KEY), print, print):sethostname('x')",
         "calling 'sethostname' on bad self (operation not supported)"},
        {"ssl.newcontext(ssl.newconfig('tls-client', false), print, print):sethostname()",
         "bad argument #1 to 'sethostname' (value expected)"},
        {"ssl.newcontext(ssl.newconfig('tls-client', false), print, print):read(-1)",
         "bad argument #1 to 'read' (value out of range)"},
        {"local c = ssl.newcontext(ssl.newconfig('tls-client', false), print, print) c.read(c, -1)",
         "bad argument #2 to 'read' (value out of range)"},
        {"ssl.newcontext(ssl.newconfig('tls-client', false), print, print):write('abc', 5)",
         "bad argument #2 to 'write' (value out of range)"},
        {"ssl.newcontext(ssl.newconfig('tls-client', false), print, print):setbio(print)",
         "bad argument #2 to 'setbio' (value is nil)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunk);
        // The whole message is compared, including the chunk name and line that Lua puts in front.
        EXPECT_EQ(lua_.run(c.chunk), std::string("test:1: ") + c.error);
    }
}

TEST_F(LmbedtlsSsl, ObjectsHideTheirMetatables)
{
    // getmetatable gives false when the metatable has a __metatable field of false; nil would mean
    // that there is no metatable at all. The last value shows that a new TLS context has no timer
    // running.
    EXPECT_EQ(lua_.eval("local cfg = ssl.newconfig('tls-client', false) local c = ssl.newcontext(cfg, print, print) "
                        "return tostring(getmetatable(cfg)) .. ' ' .. tostring(getmetatable(c)) .. ' ' .. "
                        "tostring(c:gettimeout())"),
              "false false nil");
}

TEST_F(LmbedtlsSsl, BadFilesRaiseWithTheirPaths)
{
    // The frame lines are those of a real PEM certificate, so the parser gets as far as the body
    // before it fails. The file without content covers the other end.
    std::string junk = dir_.write("junk.pem", "-----BEGIN CERTIFICATE-----\nMIIBnotbase64\n-----END CERTIFICATE-----\n");
    std::string empty = dir_.write("empty.pem", "");
    // The paths are known only at run time, so they reach the fixed chunks as globals, like CA and
    // CERT.
    lua_pushstring(lua_.get(), junk.c_str());
    lua_setglobal(lua_.get(), "JUNK");
    lua_pushstring(lua_.get(), empty.c_str());
    lua_setglobal(lua_.get(), "EMPTY");
    const TestPki &pki = test_pki();
    struct Case {
        const char *chunk;
        std::string error;
    };
    // A path that doesn't exist gives the same text as a file with bad content, so the message
    // alone doesn't tell the two apart. In the last row both files parse well on their own, and
    // only the check of the pair against each other can refuse them.
    const Case cases[] = {
        {"ssl.newconfig('tls-client', JUNK)", junk + ": can't parse CA certificate"},
        {"ssl.newconfig('tls-client', EMPTY)", empty + ": can't parse CA certificate"},
        {"ssl.newconfig('tls-client', CA .. '.missing')", pki.ca + ".missing: can't parse CA certificate"},
        {"ssl.newconfig('tls-server', nil, JUNK, KEY)", junk + ": can't parse certificate"},
        {"ssl.newconfig('tls-server', nil, CERT, JUNK)", junk + ": can't parse private key"},
        {"ssl.newconfig('tls-server', nil, CERT, CERT)", pki.server_cert + ": can't parse private key"},
        // the CA's certificate with the server's key
        {"ssl.newconfig('tls-server', nil, CA, KEY)", pki.ca + ": certificate/private key mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunk);
        EXPECT_EQ(lua_.run(c.chunk), "test:1: " + c.error);
    }
    // a certificate without a key: a configuration without own certificate
    EXPECT_EQ(lua_.eval("return type(ssl.newconfig('tls-server', nil, CERT))"), "userdata");
}

TEST_F(LmbedtlsSsl, DefaultServerCredentialsComeFromTheSettings)
{
    {
        // The inner block ends these two guards before the outer ones take over the same
        // variables.
        EnvGuard cert("KX_SSL_SERVER_CERT", nullptr);
        EnvGuard key("KX_SSL_SERVER_KEY", nullptr);
        std::string err = lua_.run("ssl.newconfig('tls-server')");
        EXPECT_NE(err.find("unexpected error -"), std::string::npos) << err;
        // Only the source path and the colon are compared, not the line number after it, so that
        // edits to the module don't break this test.
        EXPECT_NE(err.find(" at src/lib/liblue2/lmbedtls/lmbedtls_ssl.cpp:"), std::string::npos) << err;
    }
    // the DER forms of the test server's certificate and key
    EnvGuard cert("KX_SSL_SERVER_CERT", test_pki().server_cert_der.c_str());
    EnvGuard key("KX_SSL_SERVER_KEY", test_pki().server_key_der.c_str());
    // PAIR always passes CERT and KEY, so the two sides are joined by hand here. The client
    // verifies against CA and the name localhost, so a finished handshake shows that the default
    // certificate and key were really loaded and fit together.
    EXPECT_EQ(lua_.eval(R"lua(
      local a2b, b2a, hooks = {}, {}, {}
      local cr, cs = queue_bio(b2a, a2b, hooks, 'c')
      local sr, ss = queue_bio(a2b, b2a, hooks, 's')
      local c = ssl.newcontext(ssl.newconfig('tls-client', CA), cr, cs)
      c:sethostname('localhost')
      local s = ssl.newcontext(ssl.newconfig('tls-server'), sr, ss)
      return tostring(BOTH(c, s)))lua"),
              "true");
}

TEST_F(LmbedtlsSsl, CookiesAreBoundToTheClientId)
{
    // The cookie travels as base64 text and decodes to 32 bytes. It passes for the id it was made
    // for and fails for one that differs in a single digit.
    EXPECT_EQ(lua_.eval("local c = ssl.getcookie('10.0.0.1:5000') "
                        "return #mbedtls.base64.decode(c) .. ' ' .. tostring(ssl.checkcookie('10.0.0.1:5000', c)) .. "
                        "' ' .. tostring(ssl.checkcookie('10.0.0.2:5000', c))"),
              "32 true false");
    // Text that isn't base64, 33 bytes where a cookie has 32, and an empty string all have to come
    // back as false, not as a raised error: a cookie is input from the other side.
    EXPECT_EQ(lua_.eval("return tostring(ssl.checkcookie('a', '!!not base64!!')) .. ' ' .. "
                        "tostring(ssl.checkcookie('a', mbedtls.base64.encode(('x'):rep(33)))) .. ' ' .. "
                        "tostring(ssl.checkcookie('a', ''))"),
              "false false false");
}

TEST_F(LmbedtlsSsl, TlsPairRoundTripsAndReadsAtMostOneRecord)
{
    // write takes a start and a length, so 3 and 11 pick "hello world" out of the padding. A
    // record carries at most 2^14 = 16384 bytes, so of 20000 the write takes 16384 and reports
    // that; the other 3616 stay with the caller, who must write again. The large read gets that
    // one record, and the next finds nothing and gives want-read.
    EXPECT_EQ(lua_.eval(R"lua(
      local c, s = PAIR(false)
      c:sethostname('localhost')
      BOTH(c, s)
      assert(c:write('xxhello worldyy', 3, 11) == 11)
      local got = s:read(100)
      assert(s:write(('z'):rep(20000)) == 16384, 'one record per write')
      local n = #c:read(100000)
      local r, e = c:read(10)
      return got .. ' ' .. n .. ' ' .. tostring(r) .. ' ' .. e)lua"),
              "hello world 16384 nil want-read");
}

TEST_F(LmbedtlsSsl, EmptyReceiveWantsReadAndTheNextCallGoesOn)
{
    // The first call queues the ClientHello before it finds nothing to read. The second must
    // neither fail nor lose the state, and BOTH then finishes on the same contexts.
    EXPECT_EQ(lua_.eval(R"lua(
      local c, s = PAIR(false)
      c:sethostname('localhost')
      local r, e = c:handshake()        -- ClientHello out, nothing back yet
      local r2, e2 = c:handshake()      -- still nothing
      BOTH(c, s)
      return tostring(r) .. ' ' .. e .. ' ' .. e2 .. ' ' .. c:write('x'))lua"),
              "nil want-read want-read 1");
}

// The closing check after the table compares the marker by identity, so a raised value has to come
// back as itself and not as its text. It also removes the hook and finishes the handshake on the
// same context, which shows that a failed receive doesn't spoil it.
TEST_F(LmbedtlsSsl, BadTransportResultsEndTheOperation)
{
    struct Case {
        const char *hook, *want;
    };
    // A receive must give a string of at most n bytes, and a send a number no larger than what it
    // was given; the string '3' is refused although Lua could convert it. A send of 0 is no fault
    // but want-write, which only STEP turns into an error. In the garbage row f(n) throws the real
    // bytes away first. The last three rows call back into the context that is waiting in its own
    // receive: reset or __gc there would pull the state from under the running call.
    const Case cases[] = {
        {"hooks.s_recv = function(f, n) return ('x'):rep(n + 1) end", "server: invalid read result"},
        {"hooks.s_recv = function(f, n) return 5 end", "server: invalid read result"},
        {"hooks.s_recv = function(f, n) return nil end", "server: invalid read result"},
        {"hooks.s_recv = function(f, n) error('boom', 0) end", "server: boom"},
        {"hooks.s_recv = function(f, n) error(setmetatable({}, {__tostring = function() return 'table error' end})) end",
         "server: table error"},
        {"hooks.s_send = function(f, d) return nil end", "server: invalid write result"},
        {"hooks.s_send = function(f, d) return #d + 1 end", "server: invalid write result"},
        {"hooks.s_send = function(f, d) return '3' end", "server: invalid write result"},
        {"hooks.s_send = function(f, d) return 0 end", "server: want-write"},
        {"hooks.s_recv = function(f, n) f(n) return ('\\22\\3\\3\\0\\5garbage'):sub(1, n) end",
         "server: mbedtls error"},
        {"hooks.s_recv = function(f, n) return s:handshake() end",
         "server: test:1: calling 'handshake' on bad self (context is busy)"},
        {"hooks.s_recv = function(f, n) return s:reset() end", "server: test:1: calling 'reset' on bad self (context is busy)"},
        {"hooks.s_recv = function(f, n) return s:__gc() end", "server: test:1: calling '__gc' on bad self (context is busy)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hook);
        // The hook is set before the first step. The client steps first, so its ClientHello is
        // already queued when the server's hooks come into play.
        std::string err = lua_.run(std::string("c, s, hooks = PAIR(false) c:sethostname('localhost') ") +
                                   c.hook + " BOTH(c, s)");
        EXPECT_EQ(err.substr(0, strlen(c.want)), c.want);
    }
    // the error value itself comes back, and the context is usable again
    EXPECT_EQ(lua_.eval(R"lua(
      local c, s, hooks = PAIR(false)
      c:sethostname('localhost')
      local marker = {}
      hooks.c_recv = function() error(marker) end
      local r, e = c:handshake()
      hooks.c_recv = nil
      BOTH(c, s)
      return tostring(r == nil and e == marker))lua"),
              "true");
}

TEST_F(LmbedtlsSsl, VerifyingClientNeedsAHostname)
{
    // Never calling sethostname and calling it with nil are different: the first stops the
    // handshake, the second is the caller's explicit choice to go without a name check.
    EXPECT_EQ(lua_.eval(R"lua(
      local c, s = PAIR(false)
      local ok, err = pcall(BOTH, c, s)
      local c2, s2 = PAIR(false)
      c2:sethostname(nil)                  -- explicitly without a name
      return err .. ' / ' .. tostring(BOTH(c2, s2)))lua"),
              "client: hostname not set / true");
    // a wrong name and a CA that signed nothing of the server's are refused
    std::string err = lua_.run("local c, s = PAIR(false) c:sethostname('example.com') BOTH(c, s)");
    // The 30 characters reach as far as "(X", so the rest of the library's wording is left open.
    EXPECT_EQ(err.substr(0, 30), "client: mbedtls error -9984 (X") << err;
    // The second argument of PAIR replaces the client's configuration only; the server keeps the
    // same certificate. The name is right here, so the unknown CA is the one reason to refuse.
    err = lua_.run("local c, s = PAIR(false, ssl.newconfig('tls-client', OTHER_CA)) c:sethostname('localhost') "
                   "BOTH(c, s)");
    EXPECT_EQ(err.substr(0, 30), "client: mbedtls error -9984 (X") << err;
    // false: no verification, asked for
    EXPECT_EQ(lua_.eval("local c, s = PAIR(false, ssl.newconfig('tls-client', false)) return tostring(BOTH(c, s))"),
              "true");
}

TEST_F(LmbedtlsSsl, ClientsTrustTheCaBundleWithoutCaFile)
{
    {
        // The guard ends with this block, so the setting below starts afresh. Each chunk makes a
        // new configuration under the value then in force.
        EnvGuard ca("KX_SSL_CA_FILE", nullptr);  // the system's bundle: not our CA
        std::string err = lua_.run("local c, s = PAIR(false, ssl.newconfig('tls-client')) c:sethostname('localhost') "
                                   "BOTH(c, s)");
        EXPECT_EQ(err.substr(0, 27), "client: mbedtls error -9984") << err;
    }
    EnvGuard ca("KX_SSL_CA_FILE", test_pki().ca.c_str());
    // The chunk is the same as above apart from its result, so the changed variable alone accounts
    // for the handshake now succeeding.
    EXPECT_EQ(lua_.eval("local c, s = PAIR(false, ssl.newconfig('tls-client')) c:sethostname('localhost') "
                        "return tostring(BOTH(c, s))"),
              "true");
}

TEST_F(LmbedtlsSsl, CloseNotifyAndUseAfterGc)
{
    // c.read is fetched before __gc, because afterwards the userdata can't be indexed any more.
    // The saved function still has to refuse the dead context by its type check, and since pcall
    // calls it without a name, Lua writes '?'. The 9 in the expected text is the line inside this
    // chunk, counted from the empty line after the opening bracket, so adding a line above that
    // call changes it.
    EXPECT_EQ(lua_.eval(R"lua(
      local c, s = PAIR(false)
      c:sethostname('localhost')
      BOTH(c, s)
      assert(c:closenotify())
      local r, e = s:read(10)
      local read = c.read
      c:__gc()
      local ok1, e1 = pcall(function() return c:read(1) end)
      local ok2, e2 = pcall(read, c, 1)
      return e .. ' / ' .. e1 .. ' / ' .. e2)lua"),
              "close-notify / test:9: attempt to index a userdata value (upvalue 'c') / "
              "bad argument #1 to '?' (mbedtls.ssl.context expected, got userdata)");
}

TEST_F(LmbedtlsSsl, DtlsPairGoesThroughHelloVerifyAndTimers)
{
    // PAIR has set the peer id for the first ClientHello; after -27264 it must be set again before
    // the handshake can go on. The timer is nil before the first flight and a number after it, and
    // only its type is checked because the value depends on the time that has passed. The pattern
    // cuts the error down to its number, leaving out the library's text.
    EXPECT_EQ(lua_.eval(R"lua(
      local c, s = PAIR(true)
      c:sethostname('localhost')
      local before = c:gettimeout()
      local r, e = c:handshake()           -- ClientHello out, timer on
      local t = c:gettimeout()
      r, e = s:handshake()                 -- no cookie: HelloVerifyRequest, reset
      local hv = e
      s:setpeerid('peer')
      BOTH(c, s)
      assert(s:write('dgram') == 5)
      return tostring(before) .. ' ' .. type(t) .. ' ' .. hv:match('^mbedtls error %-?%d+') .. ' ' .. c:read(100))lua"),
              "nil number mbedtls error -27264 dgram");
}

}  // namespace
