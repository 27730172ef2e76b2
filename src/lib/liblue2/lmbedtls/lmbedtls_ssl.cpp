// mbedtls.ssl: configurations and contexts of TLS and DTLS over the
// script's own receive and send functions. Mbed TLS calls back into Lua
// from inside an operation: the context is then busy, the Lua state of the
// operation is recorded in it and the context is reachable from the
// registry under its own address. Lua code runs inside the callbacks in
// protected mode only, so no Lua error crosses an Mbed TLS frame.
#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_cookie.h>
#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <cstring>

#include "libpal/env/os_clock.h"
#include "libpal/os/os_exe.h"
#include "liblue2/lmbedtls/lmbedtls.h"

#ifndef KX_SSL_CA_BUNDLE
#define KX_SSL_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
#endif

namespace {

constexpr const char *k_base_mt = "mbedtls.ssl.base";
constexpr const char *k_config_mt = "mbedtls.ssl.config";
constexpr const char *k_context_mt = "mbedtls.ssl.context";
const char k_base_key = 0;  // registry key of the shared base

// Mode index: bit 0 server, bit 1 datagram transport.
constexpr const char *k_modes[] = {"tls-client", "tls-server", "dtls-client", "dtls-server", nullptr};
constexpr int k_mode_server = 1;
constexpr int k_mode_dtls = 2;
constexpr int k_mode_dtls_server = 3;

constexpr size_t k_read_max = 16384;
constexpr size_t k_cookie_max = 32;

// One per Lua state, in the registry: the random generator every
// configuration uses and the key of DTLS cookies.
struct lmbedtls_base {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_cookie_ctx cookie;
};

struct lmbedtls_config {
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    mbedtls_x509_crt own;
    mbedtls_pk_context key;
    int mode;
    int verify;     // client mode that verifies the server's certificate
    int users;      // contexts set up on conf
    int collected;  // __gc ran; freed when the last context goes
    int freed;
};

struct lmbedtls_context {
    mbedtls_ssl_context ssl;
    lmbedtls_config *config;
    int busy;                   // 0 idle, else the outcome of the last transport call
    lua_State *L;               // of the operation in progress
    const unsigned char *buf;   // of the transport call in progress
    size_t count;
    uint32_t int_ms, fin_ms;    // DTLS timer delays; fin_ms 0: no timer
    uint64_t start_us;          // monotonic clock
    int err_base;               // stack top when the operation began
    int hostname_set;           // sethostname was called, with a name or nil
    int no_hostname;            // the certificate came before a hostname
};

// The environment settings of the default server credentials: paths of a
// certificate and a private key (DER or PEM). The CA bundle that clients
// trust without a CA file is KX_SSL_CA_FILE, else the build's bundle.
constexpr const char *k_env_server_cert = "KX_SSL_SERVER_CERT";
constexpr const char *k_env_server_key = "KX_SSL_SERVER_KEY";
constexpr const char *k_env_ca_file = "KX_SSL_CA_FILE";

int base_gc(lua_State *L)
{
    auto *base = (lmbedtls_base *)lua_touserdata(L, 1);
    mbedtls_ssl_cookie_free(&base->cookie);
    mbedtls_ctr_drbg_free(&base->drbg);
    mbedtls_entropy_free(&base->entropy);
    return 0;
}

lmbedtls_base *base_get(lua_State *L)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &k_base_key) == LUA_TUSERDATA) {
        auto *base = (lmbedtls_base *)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return base;
    }
    lua_pop(L, 1);
    auto *base = (lmbedtls_base *)lua_newuserdatauv(L, sizeof(lmbedtls_base), 0);
    mbedtls_entropy_init(&base->entropy);
    mbedtls_ctr_drbg_init(&base->drbg);
    mbedtls_ssl_cookie_init(&base->cookie);
    luaL_setmetatable(L, k_base_mt);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &k_base_key);
    lua_pop(L, 1);
    int rc = mbedtls_ctr_drbg_seed(&base->drbg, mbedtls_entropy_func, &base->entropy, nullptr, 0);
    if (rc == 0)
        rc = mbedtls_ssl_cookie_setup(&base->cookie, mbedtls_ctr_drbg_random, &base->drbg);
    if (rc != 0) {
        lua_pushnil(L);  // the next use seeds a new one
        lua_rawsetp(L, LUA_REGISTRYINDEX, &k_base_key);
        LMBEDTLS_UNEXPECTED(L, rc);
    }
    return base;
}

void config_free(lmbedtls_config *cfg)
{
    if (cfg->freed)
        return;
    cfg->freed = 1;
    mbedtls_pk_free(&cfg->key);
    mbedtls_x509_crt_free(&cfg->own);
    mbedtls_x509_crt_free(&cfg->ca);
    mbedtls_ssl_config_free(&cfg->conf);
}

// Contexts keep their configuration alive, but at the state's close the
// finalizers may come in any order: the last of the two frees it.
int config_gc(lua_State *L)
{
    auto *cfg = (lmbedtls_config *)lua_touserdata(L, 1);
    cfg->collected = 1;
    if (cfg->users == 0)
        config_free(cfg);
    return 0;
}

void config_release(lmbedtls_config *cfg)
{
    if (--cfg->users == 0 && cfg->collected)
        config_free(cfg);
}

// The CA argument: none or nil gives the system bundle to clients and no
// verification to servers; false asks for no verification; else a path.
const char *config_ca_path(lua_State *L, int mode)
{
    if (lua_isnoneornil(L, 2)) {
        if (mode & k_mode_server)
            return nullptr;
        const char *env = os_getenv(k_env_ca_file);
        return env && *env ? env : KX_SSL_CA_BUNDLE;
    }
    if (lua_type(L, 2) == LUA_TBOOLEAN && !lua_toboolean(L, 2))
        return nullptr;
    return luaL_checkstring(L, 2);
}

void config_own(lua_State *L, lmbedtls_config *cfg)
{
    int rc = mbedtls_ssl_conf_own_cert(&cfg->conf, &cfg->own, &cfg->key);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
}

// A server without a certificate file: the credentials of the settings.
void config_default_server(lua_State *L, lmbedtls_config *cfg)
{
    const char *cert = os_getenv(k_env_server_cert);
    const char *key = os_getenv(k_env_server_key);
    // Absent settings fail as an empty certificate or key does.
    int rc = cert && *cert ? mbedtls_x509_crt_parse_file(&cfg->own, cert)
                           : mbedtls_x509_crt_parse(&cfg->own, nullptr, 0);
    if (rc == 0)
        rc = key && *key ? mbedtls_pk_parse_keyfile(&cfg->key, key, nullptr)
                         : mbedtls_pk_parse_key(&cfg->key, nullptr, 0, nullptr, 0);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    config_own(L, cfg);
}

int ssl_newconfig(lua_State *L)
{
    int mode = luaL_checkoption(L, 1, nullptr, k_modes);
    lmbedtls_base *base = base_get(L);
    const char *ca_path = config_ca_path(L, mode);
    const char *cert_path = luaL_optstring(L, 3, nullptr);
    const char *key_path = luaL_optstring(L, 4, nullptr);

    auto *cfg = (lmbedtls_config *)lua_newuserdatauv(L, sizeof(lmbedtls_config), 0);
    memset(cfg, 0, sizeof *cfg);
    mbedtls_ssl_config_init(&cfg->conf);
    mbedtls_x509_crt_init(&cfg->ca);
    mbedtls_x509_crt_init(&cfg->own);
    mbedtls_pk_init(&cfg->key);
    cfg->mode = mode;
    luaL_setmetatable(L, k_config_mt);

    int endpoint = mode & k_mode_server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT;
    int transport = mode & k_mode_dtls ? MBEDTLS_SSL_TRANSPORT_DATAGRAM : MBEDTLS_SSL_TRANSPORT_STREAM;
    int rc = mbedtls_ssl_config_defaults(&cfg->conf, endpoint, transport, MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    mbedtls_ssl_conf_rng(&cfg->conf, mbedtls_ctr_drbg_random, &base->drbg);
    mbedtls_ssl_conf_dtls_cookies(&cfg->conf, mbedtls_ssl_cookie_write, mbedtls_ssl_cookie_check, &base->cookie);
    mbedtls_ssl_conf_authmode(&cfg->conf, MBEDTLS_SSL_VERIFY_NONE);

    if (ca_path) {
        // A bundle may hold certificates Mbed TLS cannot read (a positive
        // count); it fails only when none could be read.
        if (mbedtls_x509_crt_parse_file(&cfg->ca, ca_path) < 0)
            return luaL_error(L, "%s: can't parse CA certificate", ca_path);
        mbedtls_ssl_conf_ca_chain(&cfg->conf, &cfg->ca, nullptr);
        mbedtls_ssl_conf_authmode(&cfg->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        cfg->verify = !(mode & k_mode_server);
    }

    if (cert_path) {
        if (mbedtls_x509_crt_parse_file(&cfg->own, cert_path) != 0)
            return luaL_error(L, "%s: can't parse certificate", cert_path);
        if (!key_path)
            return 1;
        if (mbedtls_pk_parse_keyfile(&cfg->key, key_path, "") != 0)
            return luaL_error(L, "%s: can't parse private key", key_path);
        if (mbedtls_pk_check_pair(&cfg->own.pk, &cfg->key) != 0)
            return luaL_error(L, "%s: certificate/private key mismatch", cert_path);
        config_own(L, cfg);
    } else if (mode & k_mode_server) {
        config_default_server(L, cfg);
    }
    return 1;
}

// Transport and timer callbacks -----------------------------------------

// Leaves the first error of a callback on the stack for the result; an
// error after it is dropped.
int callback_run(lmbedtls_context *c, lua_CFunction body)
{
    lua_State *L = c->L;
    if (!L || !lua_checkstack(L, 4))
        return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
    c->busy = -1;
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, c);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        if (lua_gettop(L) > c->err_base + 1)
            lua_pop(L, 1);
        return -1;
    }
    int outcome = (int)lua_tointeger(L, -1);
    lua_pop(L, 1);
    c->busy = outcome;
    return outcome;
}

// Pushes the script's function (user value fn) and its object (user value
// 1) when there is one; the number of values pushed.
int callback_push(lua_State *L, lmbedtls_context *c, int fn)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, c);
    lua_getiuservalue(L, -1, fn);
    if (lua_getiuservalue(L, -2, 1) == LUA_TNIL) {
        lua_pop(L, 1);
        return 1;
    }
    return 2;
}

int recv_body(lua_State *L)
{
    auto *c = (lmbedtls_context *)lua_touserdata(L, 1);
    int n = callback_push(L, c, 3);
    lua_pushinteger(L, (lua_Integer)c->count);
    lua_call(L, n, 1);
    size_t len = 0;
    const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
    if (!s || len > c->count)
        return luaL_error(L, "invalid read result");
    if (len == 0) {
        lua_pushinteger(L, MBEDTLS_ERR_SSL_WANT_READ);
    } else {
        memcpy(const_cast<unsigned char *>(c->buf), s, len);
        lua_pushinteger(L, (lua_Integer)len);
    }
    return 1;
}

int send_body(lua_State *L)
{
    auto *c = (lmbedtls_context *)lua_touserdata(L, 1);
    int n = callback_push(L, c, 2);
    lua_pushlstring(L, (const char *)c->buf, c->count);
    lua_call(L, n, 1);
    int is_int = 0;
    lua_Integer taken = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &is_int) : -1;
    if (!is_int || taken < 0 || (lua_Unsigned)taken > c->count)
        return luaL_error(L, "invalid write result");
    lua_pushinteger(L, taken == 0 ? MBEDTLS_ERR_SSL_WANT_WRITE : taken);
    return 1;
}

int transport_recv(void *p, unsigned char *buf, size_t len)
{
    auto *c = (lmbedtls_context *)p;
    c->buf = buf;
    c->count = len;
    return callback_run(c, recv_body);
}

int transport_send(void *p, const unsigned char *buf, size_t len)
{
    auto *c = (lmbedtls_context *)p;
    c->buf = buf;
    c->count = len;
    return callback_run(c, send_body);
}

void timer_set(void *p, uint32_t int_ms, uint32_t fin_ms)
{
    auto *c = (lmbedtls_context *)p;
    c->int_ms = int_ms;
    c->fin_ms = fin_ms;
    if (fin_ms != 0)
        c->start_us = os_clock_us();
}

int timer_get(void *p)
{
    auto *c = (lmbedtls_context *)p;
    if (c->fin_ms == 0)
        return -1;
    uint64_t ms = (os_clock_us() - c->start_us) / 1000;
    return ms >= c->fin_ms ? 2 : ms >= c->int_ms ? 1 : 0;
}

// A client that verifies goes on only with a name to check the
// certificate against, or after sethostname(nil) said so.
int verify_hostname(void *p, mbedtls_x509_crt *, int, uint32_t *)
{
    auto *c = (lmbedtls_context *)p;
    if (c->hostname_set)
        return 0;
    c->no_hostname = 1;
    return MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
}

// Contexts ----------------------------------------------------------------

lmbedtls_context *context_check(lua_State *L)
{
    auto *c = (lmbedtls_context *)luaL_checkudata(L, 1, k_context_mt);
    luaL_argcheck(L, c->busy == 0, 1, "context is busy");
    return c;
}

void context_set_bio(lua_State *L, int arg)
{
    luaL_argcheck(L, !lua_isnoneornil(L, arg), arg, "value is nil");
    luaL_argcheck(L, !lua_isnoneornil(L, arg + 1), arg + 1, "value is nil");
}

void context_store_bio(lua_State *L, int ud, int arg)
{
    lua_pushvalue(L, arg + 2);
    lua_setiuservalue(L, ud, 1);
    lua_pushvalue(L, arg + 1);
    lua_setiuservalue(L, ud, 2);
    lua_pushvalue(L, arg);
    lua_setiuservalue(L, ud, 3);
}

int ssl_newcontext(lua_State *L)
{
    auto *cfg = (lmbedtls_config *)luaL_checkudata(L, 1, k_config_mt);
    context_set_bio(L, 2);
    lua_settop(L, 4);
    auto *c = (lmbedtls_context *)lua_newuserdatauv(L, sizeof(lmbedtls_context), 4);
    memset(c, 0, sizeof *c);
    mbedtls_ssl_init(&c->ssl);
    c->config = cfg;
    cfg->users++;
    luaL_setmetatable(L, k_context_mt);
    int ud = lua_gettop(L);
    context_store_bio(L, ud, 2);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, ud, 4);

    mbedtls_ssl_set_bio(&c->ssl, c, transport_send, transport_recv, nullptr);
    mbedtls_ssl_set_timer_cb(&c->ssl, c, timer_set, timer_get);
    if (cfg->verify)
        mbedtls_ssl_set_verify(&c->ssl, verify_hostname, c);
    int rc = mbedtls_ssl_setup(&c->ssl, &cfg->conf);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    return 1;
}

void op_begin(lua_State *L, lmbedtls_context *c)
{
    lua_pushvalue(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, c);
    c->L = L;
    c->err_base = lua_gettop(L);
    c->no_hostname = 0;
}

// 0 after success (the caller pushes its result), else the number of
// results pushed: nil and the reason.
int op_end(lua_State *L, lmbedtls_context *c, int rc)
{
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, c);
    c->busy = 0;
    c->L = nullptr;
    bool callback_failed = lua_gettop(L) > c->err_base;
    if (rc >= 0) {
        lua_settop(L, c->err_base);
        return 0;
    }
    if (callback_failed) {
        lua_pushnil(L);
        lua_pushvalue(L, c->err_base + 1);
        return 2;
    }
    lua_pushnil(L);
    switch (rc) {
    case MBEDTLS_ERR_SSL_BAD_INPUT_DATA: lua_pushliteral(L, "invalid operation"); return 2;
    case MBEDTLS_ERR_SSL_WANT_READ: lua_pushliteral(L, "want-read"); return 2;
    case MBEDTLS_ERR_SSL_WANT_WRITE: lua_pushliteral(L, "want-write"); return 2;
    case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY: lua_pushliteral(L, "close-notify"); return 2;
    default: break;
    }
    int reset = mbedtls_ssl_session_reset(&c->ssl);
    if (reset != 0)
        LMBEDTLS_UNEXPECTED(L, reset);
    if (c->no_hostname) {
        lua_pushliteral(L, "hostname not set");
    } else {
        char text[256];
        lua_pushfstring(L, "mbedtls error %d (%s)", rc, lmbedtls_strerror(rc, text));
    }
    return 2;
}

int ctx_gettimeout(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    if (c->fin_ms == 0)
        lua_pushnil(L);
    else
        lua_pushnumber(L, c->fin_ms / 1000.0);
    return 1;
}

int ctx_setbio(lua_State *L)
{
    context_check(L);
    context_set_bio(L, 2);
    lua_settop(L, 4);
    context_store_bio(L, 1, 2);
    return 0;
}

int ctx_setpeerid(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    luaL_argcheck(L, c->config->mode == k_mode_dtls_server, 1, "operation not supported");
    size_t len;
    const char *id = luaL_checklstring(L, 2, &len);
    int rc = mbedtls_ssl_set_client_transport_id(&c->ssl, (const unsigned char *)id, len);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    return 0;
}

int ctx_sethostname(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    luaL_argcheck(L, !(c->config->mode & k_mode_server), 1, "operation not supported");
    luaL_checkany(L, 2);
    const char *name = lua_isnil(L, 2) ? nullptr : luaL_checkstring(L, 2);
    int rc = mbedtls_ssl_set_hostname(&c->ssl, name);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    c->hostname_set = 1;
    return 0;
}

int ctx_handshake(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    op_begin(L, c);
    int rc = 0;
    while (c->ssl.state != MBEDTLS_SSL_HANDSHAKE_OVER) {
        rc = mbedtls_ssl_handshake_step(&c->ssl);
        if (rc != 0)
            break;
        if (c->config->mode == k_mode_dtls_server && c->ssl.state == MBEDTLS_SSL_SERVER_HELLO_DONE)
            break;
    }
    if (int n = op_end(L, c, rc))
        return n;
    lua_pushboolean(L, 1);
    return 1;
}

int ctx_read(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    lua_Integer want = luaL_checkinteger(L, 2);
    luaL_argcheck(L, want >= 0, 2, "value out of range");
    unsigned char buf[k_read_max];
    op_begin(L, c);
    int rc = mbedtls_ssl_read(&c->ssl, buf, want < (lua_Integer)k_read_max ? (size_t)want : k_read_max);
    if (int n = op_end(L, c, rc))
        return n;
    lua_pushlstring(L, (const char *)buf, (size_t)rc);
    return 1;
}

int ctx_write(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    size_t len;
    const char *data = lmbedtls_check_range(L, 2, &len);
    op_begin(L, c);
    int rc = mbedtls_ssl_write(&c->ssl, (const unsigned char *)data, len);
    if (int n = op_end(L, c, rc))
        return n;
    lua_pushinteger(L, rc);
    return 1;
}

int ctx_closenotify(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    op_begin(L, c);
    int rc = mbedtls_ssl_close_notify(&c->ssl);
    if (int n = op_end(L, c, rc))
        return n;
    lua_pushboolean(L, 1);
    return 1;
}

int ctx_reset(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    int rc = mbedtls_ssl_session_reset(&c->ssl);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    return 0;
}

int ctx_gc(lua_State *L)
{
    lmbedtls_context *c = context_check(L);
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    mbedtls_ssl_free(&c->ssl);
    config_release(c->config);
    return 0;
}

int ssl_getcookie(lua_State *L)
{
    size_t id_len;
    const char *id = luaL_checklstring(L, 1, &id_len);
    lmbedtls_base *base = base_get(L);
    unsigned char cookie[k_cookie_max];
    unsigned char *p = cookie;
    int rc = mbedtls_ssl_cookie_write(&base->cookie, &p, cookie + sizeof cookie, (const unsigned char *)id, id_len);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    unsigned char text[2 * k_cookie_max + 1];
    size_t len;
    rc = mbedtls_base64_encode(text, sizeof text, &len, cookie, (size_t)(p - cookie));
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    lua_pushlstring(L, (const char *)text, len);
    return 1;
}

int ssl_checkcookie(lua_State *L)
{
    size_t id_len, text_len;
    const char *id = luaL_checklstring(L, 1, &id_len);
    const char *text = luaL_checklstring(L, 2, &text_len);
    lmbedtls_base *base = base_get(L);
    unsigned char cookie[k_cookie_max];
    size_t len;
    bool ok = mbedtls_base64_decode(cookie, sizeof cookie, &len, (const unsigned char *)text, text_len) == 0 &&
              mbedtls_ssl_cookie_check(&base->cookie, cookie, len, (const unsigned char *)id, id_len) == 0;
    lua_pushboolean(L, ok);
    return 1;
}

constexpr luaL_Reg k_ssl_funcs[] = {
    {"newconfig", ssl_newconfig},
    {"newcontext", ssl_newcontext},
    {"getcookie", ssl_getcookie},
    {"checkcookie", ssl_checkcookie},
    {nullptr, nullptr},
};

constexpr luaL_Reg k_context_methods[] = {
    {"gettimeout", ctx_gettimeout},
    {"setbio", ctx_setbio},
    {"setpeerid", ctx_setpeerid},
    {"sethostname", ctx_sethostname},
    {"handshake", ctx_handshake},
    {"read", ctx_read},
    {"write", ctx_write},
    {"closenotify", ctx_closenotify},
    {"reset", ctx_reset},
    {"__gc", ctx_gc},
    {nullptr, nullptr},
};

// A metatable that scripts cannot read or replace.
void new_metatable(lua_State *L, const char *name, lua_CFunction gc)
{
    luaL_newmetatable(L, name);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
}

}  // namespace

int luaopen_mbedtls_ssl(lua_State *L)
{
    new_metatable(L, k_base_mt, base_gc);
    new_metatable(L, k_config_mt, config_gc);
    new_metatable(L, k_context_mt, ctx_gc);
    luaL_newlib(L, k_context_methods);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 3);
    luaL_newlib(L, k_ssl_funcs);
    return 1;
}
