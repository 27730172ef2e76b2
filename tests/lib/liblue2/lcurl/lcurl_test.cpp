// The URL binding in plain states against real loopback servers: GET,
// POST, headers, redirects, uploads through a reader, progress, forms and
// MIME posts, multi and share objects, HTTPS with a CA file, and the error
// objects of refused connections, dropped bodies and stopped callbacks in
// both the raising and the safe module.
#include <gtest/gtest.h>

#include <string>

#include "lib/liblue2/lcurl/http_peer.h"
#include "lib/liblue2/lue2_test_util.h"
#include "liblue2/lcurl/lcurl.h"

namespace {

// Drives the curl binding from Lua chunks that do their own checking with assert, against a Python
// HTTP server started for each fixture test and openssl s_server for the HTTPS one. A fixture test
// hands its chunk to run(), which adds the server addresses as globals, puts a short prelude in
// front and returns the outcome as text; the tests take an empty string as success. The server
// echoes bodies, request lines and headers, so a chunk can judge what was sent by what comes back.
// The exit test calls lcurl_exit() between two runs, because that state is shared by the whole
// process.
class Lcurl : public testing::Test {
protected:
    void SetUp() override
    {
        // The script is written into dir_ and run from there, so the directory has to exist before
        // this call and last as long as the process.
        http_ = start_http_peer(dir_);
        // A fatal failure in SetUp makes gtest skip the test body, so no chunk runs against a
        // missing server and http_->port() is not used.
        ASSERT_TRUE(http_->started()) << http_->error();
    }
    // Runs chunk with curl (raising) and scurl (safe) and the globals B (the
    // server's base URL), CLOSED (a URL nothing listens on) and T.
    std::string run(const std::string &chunk, LuaGlobals extra = {})
    {
        extra["B"] = "http://127.0.0.1:" + std::to_string(http_->port());
        // A port is picked afresh for each run and nothing is started on it, so connecting should
        // be refused. Unlike B this URL already ends in a slash and is used as it stands.
        extra["CLOSED"] = "http://127.0.0.1:" + std::to_string(free_tcp_port()) + "/";
        extra["T"] = dir_.path();
        // The prelude's names are locals of the same chunk, so the test code can use curl, scurl
        // and get directly. get() builds its handle from the raising module, so a failed transfer
        // ends the chunk without a check of its own. It applies opts first and the URL and writer
        // afterwards, which means opts cannot replace those two. The body is gathered piece by
        // piece because libcurl may call the writer many times. The safe module is looked up
        // through _G because its name contains a dot.
        return run_plain("local curl, scurl = lcurl, _G['lcurl.safe']\n"
                         "local function get(url, opts) local t = {} local e = curl.easy(opts or {})\n"
                         " e:setopt_url(url) e:setopt_writefunction(function(s) t[#t + 1] = s end)\n"
                         " e:perform() return table.concat(t), e end\n" +
                             chunk,
                         {{"lcurl", luaopen_lcurl}, {"lcurl.safe", luaopen_lcurl_safe}}, extra);
    }
    // Members are destroyed in reverse order, so keeping dir_ above http_ stops the peer before
    // the directory with its script goes.
    TempDir dir_;
    std::unique_ptr<PeerProcess> http_;
};

// One row of a table-driven test: what labels a failure, chunk is Lua source that run() appends to
// its prelude. Both point at string literals, so nothing owns them.
struct Case {
    const char *what;
    const char *chunk;
};

// The upload reader first returns 200000 bytes, more than one read asks for, so the rest has to be
// kept for later reads; then 'b', then an empty string that ends the upload. That makes i == 3,
// and the fourth piece is never requested. A reader object ends with nil instead. With
// setopt_postfields('abcdef', 3) only 'abc' is sent. The raw C++ literals pass \0 and \r\n through
// unchanged, and Lua turns them into bytes.
const Case k_transfers[] = {
    {"GET with the write and header callbacks, information by constant, name and method",
     R"(local body, hdr = {}, {}
        local e = curl.easy{url = B .. '/hello', writefunction = function(s) body[#body + 1] = s end,
                            headerfunction = function(s) hdr[#hdr + 1] = s end}
        assert(e:perform() == e)
        assert(table.concat(body) == 'hello world')
        assert(table.concat(hdr):find('X%-Test: yes\r\n'))
        assert(e:getinfo(curl.INFO_RESPONSE_CODE) == 200 and e:getinfo_response_code() == 200)
        assert(e:getinfo('effective_url') == B .. '/hello' and e:getinfo(curl.INFO_SIZE_DOWNLOAD_T) == 11)
        assert(e:getinfo(curl.INFO_TOTAL_TIME) >= 0 and e:getinfo_content_type() == nil)
        e:close() assert(not pcall(e.perform, e)))"},
    {"options by constant, name, table and method are one",
     R"(local e = curl.easy()
        assert(curl.OPT_URL == 10002 and curl.OPT_ACCEPT_ENCODING and curl.OPT_ENCODING == curl.OPT_ACCEPT_ENCODING)
        for _, set in ipairs{function() e:setopt(curl.OPT_URL, B .. '/hello') end,
                             function() e:setopt('url', B .. '/hello') end,
                             function() e:setopt('OPT_URL', B .. '/hello') end,
                             function() e:setopt{url = B .. '/hello'} end,
                             function() e:setopt{[curl.OPT_URL] = B .. '/hello'} end} do
          e:reset() set() local t = {} e:setopt_writefunction(table.insert, t) e:perform()
          assert(table.concat(t) == 'hello world')
        end
        e:reset() local ok, err = pcall(e.perform, e) assert(not ok and err:name() == 'URL_MALFORMAT'))"},
    {"POST fields pass byte-exact, with a length",
     R"(local data = 'a=1&b=\0\1\2&c=' .. string.rep('z', 100000)
        local body, e = get(B .. '/echo', {postfields = data})
        assert(body == data)
        body = get(B .. '/echo', {}) -- GET
        assert(body == 'GET /echo HTTP/1.1')
        local t = {} e = curl.easy{url = B .. '/echo', writefunction = function(s) t[#t + 1] = s end}
        e:setopt_postfields('abcdef', 3) e:perform() assert(table.concat(t) == 'abc'))"},
    {"request headers from a list, redirects followed or not",
     R"(local body = get(B .. '/headers', {httpheader = {'X-Mine: 42', 'Accept: text/x'}})
        assert(body:find('X%-Mine: 42') and body:find('Accept: text/x'))
        local b, e = get(B .. '/redirect', {followlocation = true})
        assert(b == 'hello world' and e:getinfo_redirect_count() == 1)
        b, e = get(B .. '/redirect') assert(b == '' and e:getinfo_response_code() == 302)
        assert(e:getinfo_redirect_url() == B .. '/hello'))"},
    {"an upload through the reader, in pieces larger and smaller than the buffer",
     R"(local pieces = {string.rep('a', 200000), 'b', '', 'never sent'}
        local i = 0
        local t = {}
        local e = curl.easy{url = B .. '/echo', post = true, httpheader = {'Transfer-Encoding: chunked'},
                            writefunction = function(s) t[#t + 1] = s end}
        e:setopt_readfunction(function(n) assert(n > 0) i = i + 1 return pieces[i] end)
        e:perform() assert(table.concat(t) == pieces[1] .. pieces[2] and i == 3)
        local obj = {left = 2, read = function(self, n) if self.left == 0 then return nil end
                                                          self.left = self.left - 1 return 'xy' end}
        t = {} e:setopt_readfunction(obj) e:perform() assert(table.concat(t) == 'xyxy'))"},
    {"writers: an object's write method, a wrong length stops, true goes on",
     R"(local sink = {got = '', write = function(self, s) self.got = self.got .. s return true end}
        local e = curl.easy{url = B .. '/hello', writefunction = sink} e:perform() assert(sink.got == 'hello world')
        e:setopt_writefunction(function(s) return #s - 1 end)
        local ok, err = pcall(e.perform, e) assert(not ok and err:name() == 'WRITE_ERROR' and err:no() == 23)
        e:setopt_writefunction(function(s) return nil, 'disk full' end)
        ok, err = pcall(e.perform, e) assert(not ok and err:no() == curl.E_WRITE_ERROR))"},
    {"progress: the transfer stops when the callback says so",
     R"(local calls = 0
        local e = curl.easy{url = B .. '/slow', writefunction = function() end}
        e:setopt_progressfunction(function(dltotal, dlnow, ultotal, ulnow)
          calls = calls + 1 return dlnow < 3000 end)
        local ok, err = pcall(e.perform, e)
        assert(not ok and err:name() == 'ABORTED_BY_CALLBACK' and calls > 1, tostring(err))
        local s = scurl.easy{url = B .. '/hello', writefunction = function() end,
                             progressfunction = function() return 0 end}
        local r, serr = s:perform() assert(r == nil and serr:no() == curl.E_ABORTED_BY_CALLBACK))"},
    {"a Lua error in a callback comes out of perform in both modules",
     R"(for _, mod in ipairs{curl, scurl} do
          local e = mod.easy{url = B .. '/hello', writefunction = function() error('boom in writer') end}
          local ok, err = pcall(e.perform, e) assert(not ok and err:find('boom in writer'), tostring(err))
          e:setopt_writefunction(function() end) assert(e:perform() == e)
        end)"},
    {"escape and unescape",
     R"(local e = curl.easy()
        assert(e:escape('a b&c/\0') == 'a%20b%26c%2F%00' and e:unescape('a%20b%00c') == 'a b\0c'))"},
    {"version and version_info",
     R"(assert(curl.version():find('libcurl/'))
        local info = curl.version_info() assert(info.protocols.HTTP and info.protocols.HTTPS and info.features.SSL)
        assert(curl.version_info('version') == info.version and info.version_num > 0x075000))"},
};

// Callback results follow the binding's rules, not libcurl's. A writer may return nothing or true
// to go on, but #s - 1 for the 11 bytes of 'hello world' gives 10 and ends in WRITE_ERROR, as does
// nil with a message. A progress callback stops the transfer with false and also with 0, although
// 0 means go on in libcurl's C interface. A Lua error raised inside a callback leaves perform as a
// raised error even in the safe module, and the handle can be used again afterwards.
TEST_F(Lcurl, TransfersAndCallbacks)
{
    for (const Case &c : k_transfers) {
        // The cases share one assertion line, so the label is what tells which of them failed.
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT lets the remaining cases run after one fails.
        EXPECT_EQ(run(c.chunk), "");
    }
}

// The same failure reaches Lua in two ways: the raising module throws the error object, the safe
// one returns nil and the object. Two error objects are equal when category and number agree, even
// if one came from a transfer and the other from curl.error(). A table passed as the URL is still
// a raised error.
TEST_F(Lcurl, FailuresAreErrorObjectsRaisedOrReturned)
{
    // CLOSED gives error 7, and its text is built as category, name, message and number in that
    // order. For /drop the server promises 100000 bytes and sends 1000, so the writer has seen
    // exactly 1000 when PARTIAL_FILE is reported. An unknown name inside an option table fails
    // like a single one, with number 48. unsetopt works for the URL but raises for OPT_VERBOSE.
    EXPECT_EQ(run(R"(local e = curl.easy{url = CLOSED, writefunction = function() end}
                     local ok, err = pcall(e.perform, e)
                     assert(not ok and getmetatable(err) and err:category() == curl.ERROR_EASY)
                     assert(err:category() == 'CURL-EASY' and err:no() == 7 and err:name() == 'COULDNT_CONNECT')
                     assert(err:msg() == "Couldn't connect to server")
                     assert(tostring(err) == '[CURL-EASY][COULDNT_CONNECT] Couldn\'t connect to server (7)')
                     assert(err == curl.error(curl.ERROR_EASY, 7))
                     local s = scurl.easy{url = CLOSED, writefunction = function() end}
                     local r, serr = s:perform() assert(r == nil and serr:no() == curl.E_COULDNT_CONNECT)
                     -- a body that stops short
                     local got = 0
                     e = curl.easy{url = B .. '/drop', writefunction = function(d) got = got + #d end}
                     ok, err = pcall(e.perform, e)
                     assert(not ok and err:name() == 'PARTIAL_FILE' and got == 1000, tostring(err))
                     -- options libcurl does not know, and values it refuses
                     ok, err = pcall(e.setopt, e, 'no_such_option', 1)
                     assert(not ok and err:name() == 'UNKNOWN_OPTION')
                     r, serr = s:setopt('no_such_option', 1) assert(r == nil and serr:name() == 'UNKNOWN_OPTION')
                     r, serr = s:setopt{url = B, no_such_option = 1} assert(r == nil and serr:no() == 48)
                     assert(not pcall(e.setopt_url, e, {}))
                     ok, err = pcall(e.setopt, e, curl.OPT_HTTP_VERSION, 99) assert(not ok and err:no() == curl.E_UNSUPPORTED_PROTOCOL)
                     assert(not pcall(e.unsetopt, e, curl.OPT_VERBOSE))
                     assert(e:unsetopt(curl.OPT_URL) == e)
                     -- the other categories
                     assert(tostring(curl.error(curl.ERROR_MULTI, 1)):find('^%[CURL%-MULTI%]%[BAD_HANDLE%]'))
                     assert(curl.error(curl.ERROR_FORM, 1):name() == 'MEMORY')
                     assert(curl.error(curl.ERROR_SHARE, 1):name() == 'BAD_OPTION'))"),
              "");
}

// Two ways of building a multipart body are checked by reading the echoed request: the older form
// object and the MIME object made from an easy handle. The searches look for fragments only, since
// the boundary differs from one serialization to the next.
TEST_F(Lcurl, FormsAndMimePosts)
{
    // Both builders read this file by path through T, so it must be on disk before the chunk runs.
    // Each sends it under another name, renamed.txt and up.txt, to show that the given name wins
    // over the one on disk.
    dir_.write("upload.txt", "file contents\n");
    // The stream part declares 6 bytes, and its reader supplies 'abc' twice before nil, so length
    // and data agree; change one and the other has to follow. The 'bin\0ary' search is a plain one
    // and proves that the embedded zero survived. After form:free() any further add must raise.
    // The second perform runs once the Lua variables for the MIME objects are gone and two
    // collections have passed.
    EXPECT_EQ(run(R"(local form = curl.form()
                     assert(form:add_content('field', 'value', 'text/x-mine', {'X-Part: 1'}) == form)
                     form:add_buffer('buf', 'b.bin', 'bin\0ary', 'application/octet-stream')
                     form:add_file('file', T .. '/upload.txt', 'text/plain', 'renamed.txt')
                     local left = 2
                     form:add_stream('stream', 'st.txt', 'text/plain', 6, function() if left == 0 then return nil end
                                                                            left = left - 1 return 'abc' end)
                     local body, e = get(B .. '/echo', {httppost = form})
                     assert(body:find('name="field"') and body:find('X%-Part: 1') and body:find('value'))
                     assert(body:find('filename="b.bin"') and body:find('bin\0ary', 1, true))
                     assert(body:find('filename="renamed.txt"') and body:find('file contents'))
                     assert(body:find('filename="st.txt"') and body:find('abcabc'))
                     local plain = curl.form() plain:add_content('k', 'v')
                     local text = plain:get() assert(text:find('name="k"') and text:find('v'))
                     local pieces = {} assert(plain:get(function(s) pieces[#pieces + 1] = s end) == plain)
                     assert(#table.concat(pieces) == #text)  -- each serialization has its own boundary
                     form:free() assert(not pcall(form.add_content, form, 'a', 'b'))
                     local m = e:mime()
                     assert(m:addpart():name('a'):data('first'))
                     m:addpart{name = 'b', data = 'second', type = 'text/x-b', headers = {'X-B: 2'}}
                     m:addpart{name = 'f', filedata = T .. '/upload.txt', filename = 'up.txt'}
                     local sub = e:mime() sub:addpart():data('inner') m:addpart():name('s'):subparts(sub)
                     local t = {} e:setopt{mimepost = m, writefunction = function(s) t[#t + 1] = s end}
                     e:perform() body = table.concat(t)
                     assert(body:find('name="a"') and body:find('first') and body:find('text/x%-b'), body)
                     assert(body:find('X%-B: 2') and body:find('filename="up.txt"') and body:find('inner'))
                     m = nil sub = nil collectgarbage() collectgarbage()
                     t = {} e:perform() assert(table.concat(t):find('inner'))  -- the easy handle keeps them
                     e:close())"),
              "");
}

// A handle's result is read from the multi object, not from perform: info_read gives the easy
// handle with true, or with nil and an error object, and 0 when nothing is queued.
TEST_F(Lcurl, MultiAndShare)
{
    // The inner loop empties the queue before running is tested, because the perform call that
    // brings running to 0 can also queue the last result; breaking first would lose it. /slow
    // sends 10 pieces of 1000 bytes, hence 10000, while /hello finishes early. The first loop
    // passes true to info_read and needs no remove_handle; for c the argument is left out and the
    // handle is removed by hand before it is closed. The cookie set through the share reaches a
    // second handle with that share, but not a third without it.
    EXPECT_EQ(run(R"(local m = curl.multi()
                     local bodies = {}
                     local function easy(path)
                       local e = curl.easy{url = B .. path}
                       e:setopt_writefunction(function(s) bodies[path] = (bodies[path] or '') .. s end)
                       return e
                     end
                     local a, b = easy('/hello'), easy('/slow')
                     assert(m:add_handle(a) == m and m:add_handle(b) == m)
                     local ok, err = pcall(m.add_handle, m, a) assert(not ok and err:category() == 'CURL-MULTI')
                     local done = {}
                     while true do
                       local running = m:perform()
                       while true do
                         local e, res, eerr = m:info_read(true)
                         if e == 0 then break end
                         assert(res == true, tostring(eerr)) done[#done + 1] = e
                       end
                       if running == 0 then break end
                       m:wait(100)
                     end
                     assert(#done == 2 and bodies['/hello'] == 'hello world' and #bodies['/slow'] == 10000)
                     assert(m:info_read() == 0)
                     local c = easy('/nowhere-port') c:setopt_url(CLOSED) m:add_handle(c)
                     repeat local running = m:perform() m:wait(100) until running == 0
                     local e, res, eerr = m:info_read()
                     assert(e == c and res == nil and eerr:name() == 'COULDNT_CONNECT')
                     m:remove_handle(c) c:close() m:close() assert(not pcall(m.perform, m))

                     local share = curl.share{share = curl.LOCK_DATA_COOKIE}
                     local body = get(B .. '/cookie', {share = share, cookiefile = ''})
                     assert(body == 'set')
                     body = get(B .. '/headers', {share = share, cookiefile = ''})
                     assert(body:find('Cookie: kx=1'), body)
                     body = get(B .. '/headers', {cookiefile = ''}) assert(not body:find('Cookie'))
                     share:close())"),
              "");
}

// Each round ties objects across two easy handles: the MIME post is made from e but used by e2,
// one share serves both, and e2 sits in a multi object that is never run. Only round 2 performs a
// transfer, so used and unused handles are both covered. Round 1 is dropped and collected
// explicitly, rounds 2 and 3 remain for the closing state. There are no Lua asserts; the chunk
// only has to finish.
TEST_F(Lcurl, ObjectsCollectedInAnyOrderWithTheirEasyHandle)
{
    // The state closes with forms, MIME posts, shares and multi objects
    // still in use; ASan watches the order of the finalizers.
    EXPECT_EQ(run(R"(local keep = {}
                     for i = 1, 3 do
                       local e = curl.easy{url = B .. '/echo', writefunction = function() end}
                       local f = curl.form() f:add_content('a', 'b') e:setopt_httppost(f)
                       local m = e:mime() m:addpart():data('x')
                       local e2 = curl.easy() e2:setopt_mimepost(m)
                       local s = curl.share() e:setopt_share(s) e2:setopt_share(s)
                       local multi = curl.multi() multi:add_handle(e2)
                       if i == 2 then e:perform() end
                       keep[i] = {f, m, s, multi, e, e2}
                     end
                     keep[1] = nil collectgarbage() collectgarbage())"),
              "");
}

TEST_F(Lcurl, ExitReleasesLibcurlAndTheNextOpenSetsItUp)
{
    // The same chunk runs before and after the exit call, so a difference in the results can only
    // come from what lcurl_exit() did.
    const char *chunk = "assert(get(B .. '/hello') == 'hello world')";
    EXPECT_EQ(run(chunk), "");
    lcurl_exit();
    // run() passes the luaopen functions again, and this transfer succeeds only if opening the
    // module after an exit makes libcurl usable once more.
    EXPECT_EQ(run(chunk), "");
}

// A plain TEST, since the fixture would start the Python server for nothing.
TEST(LcurlHttps, VerifiesTheServerAgainstTheCaFile)
{
    // Declared ahead of the peer so that it is destroyed after it; the certificates and keys the
    // server is given are made in here.
    TempDir dir;
    TestPki pki;
    std::string err;
    std::unique_ptr<OpensslPeer> https = start_https_peer(dir, &pki, &err);
    // A null pointer covers both a PKI that could not be made and a server that did not start; err
    // says which.
    ASSERT_TRUE(https) << err;
    LuaGlobals g = {{"S", "https://127.0.0.1:" + std::to_string(https->port()) + "/"},
                    {"CA", pki.ca},
                    {"OTHER", pki.other_ca}};
    // Four handles differ only in their trust settings. The right CA file gives status 200; no CA
    // file and an unrelated CA both end in PEER_FAILED_VERIFICATION; turning off ssl_verifypeer
    // lets the transfer through without any CA. The middle two keep the first from passing merely
    // because verification is off.
    EXPECT_EQ(run_plain(R"(local curl = lcurl
                           local function get(opts)
                             local t = {} opts.url = S opts.writefunction = function(s) t[#t + 1] = s end
                             local e = curl.easy(opts) e:perform() return table.concat(t), e
                           end
                           local body, e = get{cainfo = CA}
                           assert(body:find('s_server') and e:getinfo_response_code() == 200, body)
                           for _, opts in ipairs{{}, {cainfo = OTHER}} do
                             local ok, err = pcall(get, opts)
                             assert(not ok and err:no() == curl.E_PEER_FAILED_VERIFICATION, tostring(err))
                           end
                           body = get{ssl_verifypeer = false} assert(body:find('s_server')))",
                        {{"lcurl", luaopen_lcurl}}, g),
              "");
}

}  // namespace
