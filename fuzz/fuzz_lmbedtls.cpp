// The mbedtls Lua module on outside text: Base64 decoding (what decodes
// encodes back to the same bytes), DTLS cookie checks, certificate and key
// files, and handshakes of every mode fed the input as the peer's bytes
// through the module's receive callback, raw or patched into the bytes of a
// real handshake recorded at start (Mbed TLS itself is not instrumented, so
// nearly valid messages reach deeper than coverage would lead). The first
// byte picks the case.
#include <mbedtls/certs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "liblue2/lmbedtls/lmbedtls.h"

namespace {

lua_State *g_L;
std::string g_dir;

// Globals: DATA the input, CERT and KEY a server's files, FILE a file of
// the input's bytes.
const char k_setup[] = R"lua(
ssl = mbedtls.ssl
CONFIGS = {
  ssl.newconfig('tls-client', false),
  ssl.newconfig('tls-server', nil, CERT, KEY),
  ssl.newconfig('dtls-client', false),
  ssl.newconfig('dtls-server', nil, CERT, KEY),
}
function base64_case()
  local ok, plain = pcall(mbedtls.base64.decode, DATA)
  if ok and mbedtls.base64.decode(mbedtls.base64.encode(plain)) ~= plain then error('round trip', 0) end
end
function cookie_case()
  local cut = #DATA // 2
  ssl.checkcookie(DATA:sub(1, cut), DATA:sub(cut + 1))
  ssl.checkcookie(DATA, ssl.getcookie(DATA:sub(1, cut)))
end
function files_case()
  pcall(ssl.newconfig, 'tls-server', nil, FILE, KEY)
  pcall(ssl.newconfig, 'tls-server', nil, CERT, FILE)
  pcall(ssl.newconfig, 'tls-client', FILE)
end
-- Runs a TLS client and server of the module against each other, keeping
-- what each side sent.
function record()
  local to_server, to_client = {}, {}
  local function bio(inq, outq)
    return function(n)
        local d = table.concat(inq)
        for i = #inq, 1, -1 do inq[i] = nil end
        if #d > n then inq[1] = d:sub(n + 1) d = d:sub(1, n) end
        return d
      end,
      function(d) outq[#outq + 1] = d return #d end
  end
  local sent_c, sent_s = {}, {}
  local cr, cs = bio(to_client, to_server)
  local sr, ss = bio(to_server, to_client)
  local c = ssl.newcontext(CONFIGS[1], cr, function(d) sent_c[#sent_c + 1] = d return cs(d) end)
  local s = ssl.newcontext(CONFIGS[2], sr, function(d) sent_s[#sent_s + 1] = d return ss(d) end)
  for i = 1, 20 do
    local cd = c:handshake()
    local sd = s:handshake()
    if cd and sd then break end
  end
  assert(#sent_c > 0 and #sent_s > 0 and c:handshake(), 'no handshake to record')
  return table.concat(sent_c), table.concat(sent_s)
end
TO_SERVER, TO_CLIENT = record()
-- DATA over the recorded bytes: its first two bytes give the offset.
function patched(bytes)
  if #DATA < 2 then return bytes end
  local at = (DATA:byte(1) * 256 + DATA:byte(2)) % (#bytes + 1)
  local patch = DATA:sub(3)
  return bytes:sub(1, at) .. patch .. bytes:sub(at + #patch + 1)
end
function handshake_case(mode, input)
  input = input or DATA
  local pos = 1
  local ctx = ssl.newcontext(CONFIGS[mode], function(n)
      local d = input:sub(pos, pos + n - 1)
      pos = pos + #d
      return d
    end, function(d) return #d end)
  if mode == 4 then ctx:setpeerid('peer') end
  for i = 1, 64 do
    local ok, err = ctx:handshake()
    if ok then
      ctx:read(1000)
      break
    end
    if pos > #input then break end
  end
  ctx:closenotify()
end
)lua";

void write_file(const std::string &path, const void *data, size_t len)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data, 1, len, f) != len || fclose(f) != 0)
        abort();
}

void set_global(const char *name, const std::string &value)
{
    lua_pushlstring(g_L, value.data(), value.size());
    lua_setglobal(g_L, name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/fuzz_lmbedtls.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_dir = tmpl;
    // Mbed TLS's own test server credentials: the fuzzer's, never the
    // program's.
    write_file(g_dir + "/cert.pem", mbedtls_test_srv_crt_ec_pem, mbedtls_test_srv_crt_ec_pem_len);
    write_file(g_dir + "/key.pem", mbedtls_test_srv_key_ec_pem, mbedtls_test_srv_key_ec_pem_len);
    g_L = luaL_newstate();
    luaL_openlibs(g_L);
    luaL_requiref(g_L, "mbedtls", luaopen_mbedtls, 1);
    lua_pop(g_L, 1);
    set_global("CERT", g_dir + "/cert.pem");
    set_global("KEY", g_dir + "/key.pem");
    set_global("FILE", g_dir + "/input");
    if (luaL_dostring(g_L, k_setup) != LUA_OK) {
        fprintf(stderr, "setup: %s\n", lua_tostring(g_L, -1));
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int pick = data[0] % 9;
    std::string rest((const char *)data + 1, size - 1);
    set_global("DATA", rest);
    const char *call;
    switch (pick) {
    case 0: call = "base64_case()"; break;
    case 1: call = "cookie_case()"; break;
    case 2:
        write_file(g_dir + "/input", rest.data(), rest.size());
        call = "files_case()";
        break;
    case 7: call = "handshake_case(2, patched(TO_SERVER))"; break;
    case 8: call = "handshake_case(1, patched(TO_CLIENT))"; break;
    default:
        lua_pushinteger(g_L, pick - 2);
        lua_setglobal(g_L, "MODE");
        call = "handshake_case(MODE)";
        break;
    }
    // Bad arguments may raise; anything else that goes wrong is a find.
    if (luaL_dostring(g_L, call) != LUA_OK) {
        std::string err = lua_tostring(g_L, -1) ? lua_tostring(g_L, -1) : "?";
        if (err.find("round trip") != std::string::npos || err.find("unexpected error") != std::string::npos) {
            fprintf(stderr, "%s\n", err.c_str());
            abort();
        }
        lua_pop(g_L, 1);
    }
    lua_gc(g_L, LUA_GCSTEP, 0);
    return 0;
}
