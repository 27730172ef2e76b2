/*
 * Finds the proxy for a connection and keeps named proxies in an ini file. A lookup takes the
 * first source that is given, in the order URL, name, http_proxy, and turns it into a proxy_conf;
 * a source that is given but bad is an error, with no fall-back to the next. URLs go through
 * conf_from_url and named entries through conf_proxy_load, and both check the protocol against one
 * table. The index, URL and update operations work on the file in proxy_file_path, which must be
 * set before them.
 */
#include "libnet/proxy_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "libconf/conf.h"
#include "libpal/env/log2_entry.h"
#include "libpal/os/os_exe.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"

char proxy_file_path[4096];

namespace {

// At two digits a byte plus the ending NUL, this holds a password of up to 127 bytes (254 digits).
constexpr size_t k_pwd_hex_size = 256;

// Lets conf_ptr free the handle on every way out, the early error returns included.
struct conf_closer {
    void operator()(conf_handle *h) const { conf_free(h); }
};
using conf_ptr = std::unique_ptr<conf_handle, conf_closer>;

struct id_row {
    const char *name;
    int id;
};

// Read in both directions, name to id and id to name, so a new protocol needs just one row here.
// Names match exactly: "HTTP" is not found.
constexpr id_row k_protocols[] = {{"http", PROXY_HTTP}, {"socks4", PROXY_SOCKS4}, {"socks5", PROXY_SOCKS5}};

// The URL as the log and error texts may show it: no password, no keys.
const char *safe_url(const char *url, char *out) { return url_safe_fmt(url, out); }

// A URL of a scheme: the parse succeeded and the text has "://".
bool parse_proxy_url(url_info *u, char *buf, const char *text)
{
    // The second test refuses text without a scheme, such as "proxy:8080", whatever the parser
    // makes of it.
    return url_parse(u, buf, text) == 0 && strstr(text, "://") != nullptr;
}

// conf from a parsed proxy URL; 0, or -1 with e.
int conf_from_url(const url_info *u, const char *text, proxy_conf *conf, errp *e)
{
    int id = conf_proxy_2_id(u->protocol, e);
    if (id < 0)
        return -1;
    conf->protocol = id;
    str_safecopy(conf->protocol_name, sizeof conf->protocol_name, u->protocol);
    if (!*u->host) {
        ERRP_SET(e, -2, "proxy ip is empty");
        return -1;
    }
    if (u->port == 0) {
        ERRP_SET(e, -2, "proxy port is empty");
        return -1;
    }
    // A host, user or password that does not copy cleanly fails the whole URL, so that no
    // connection is tried with a cut value.
    if (str_safecopy(conf->ip, sizeof conf->ip, u->host) != 0 || str_safecopy(conf->user, sizeof conf->user, u->user) ||
        str_safecopy(conf->pwd, sizeof conf->pwd, u->passwd)) {
        char safe[URL_BUF_SIZE];
        ERRP_SET(e, -2, "proxy url [%s] invalid", safe_url(text, safe));
        return -1;
    }
    conf->port = u->port;
    return 0;
}

// Makes path a file of mode 0600 before a password goes into it: a new one
// is created so, an existing one of ours narrowed.
void make_private(const char *path)
{
    // O_EXCL makes the open fail when the path already exists, so success means the file was
    // created here with the narrow mode from the start. The descriptor is of no further use; the
    // conf library opens the path itself.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return;
    }
    struct stat st;
    // Only a regular file owned by the effective user with some group or other bit set is changed:
    // 0644 & 077 is 044, so it becomes 0600, while 0600 & 077 is 0 and is left alone. lstat keeps
    // a symbolic link from counting as a regular file.
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077))
        chmod(path, 0600);
}

}  // namespace

int conf_proxy_2_id(const char *name, errp *e)
{
    for (const id_row &r : k_protocols) {
        if (name && strcmp(name, r.name) == 0)
            return r.id;
    }
    ERRP_SET(e, -2, "proxy protocol [%s] Unsupported\n", name ? name : "");
    return -1;
}

const char *conf_proxy_id_2_name(int id)
{
    for (const id_row &r : k_protocols) {
        if (r.id == id)
            return r.name;
    }
    return "unkown";
}

int conf_proxy_get(const char *proxy_url, const char *proxy_name, proxy_conf *conf, errp *e)
{
    // Cleared before any source is looked at, so the result 1 leaves protocol at PROXY_NONE, which
    // sock_tcp_connect takes as a direct connection.
    memset(conf, 0, sizeof *conf);
    auto buf = std::make_unique<char[]>(URL_BUF_SIZE);
    url_info u;
    char safe[URL_BUF_SIZE];
    if (proxy_url && *proxy_url) {
        if (!parse_proxy_url(&u, buf.get(), proxy_url)) {
            ERRP_SET(e, -2, "proxy url [%s] invalid", safe_url(proxy_url, safe));
            return -1;
        }
        return conf_from_url(&u, proxy_url, conf, e);
    }
    if (proxy_name && *proxy_name) {
        const char *file = os_getenv("KX_PROXY_FILE");
        if (!file || !*file) {
            ERRP_SET(e, -2, "%%KX_ENV_PROXY_FILE%% Is NULL");
            return -1;
        }
        // The buffer receives the URL with its password and is simply dropped; the log line below
        // is built from the fields without it.
        if (conf_proxy_load(file, proxy_name, conf, buf.get(), e) < 0)
            return -1;
        LOG2(LOG2_DBG, "net", "use proxy=%s [%s://%s:%d]\n", proxy_name, conf->protocol_name, conf->ip, conf->port);
        return 0;
    }
    const char *env = os_getenv("http_proxy");
    if (!env || !*env)
        return 1;
    if (!parse_proxy_url(&u, buf.get(), env)) {
        ERRP_SET(e, -2, "env url [%s] invalid", safe_url(env, safe));
        return -1;
    }
    LOG2(LOG2_DBG, "net", "use http_proxy=%s://%s:%u\n", u.protocol, u.host, u.port);
    return conf_from_url(&u, env, conf, e);
}

int conf_proxy_load(const char *path, const char *name, proxy_conf *conf, char *url, errp *e)
{
    memset(conf, 0, sizeof *conf);
    char pwd_hex[k_pwd_hex_size];
    {
        // The handle lives only in this block: every value is copied out before it is freed, and
        // nothing below may use it.
        conf_ptr h(conf_load(path));
        if (!h) {
            ERRP_SET(e, -2, "conf_load [%s] failed", path ? path : "");
            return -1;
        }
        if (!conf_has_section(h.get(), name)) {
            ERRP_SET(e, -2, "proxy name [%s] does not exist", name);
            return -1;
        }
        // Missing keys read as empty text, or 0 for the port. An empty proto then matches no row
        // of the table and fails the load below.
        str_safecopy2(conf->protocol_name, sizeof conf->protocol_name, conf_get_str(h.get(), name, "proto", ""));
        str_safecopy2(conf->ip, sizeof conf->ip, conf_get_str(h.get(), name, "ip", ""));
        conf->port = conf_get_int(h.get(), name, "port", 0);
        str_safecopy2(conf->user, sizeof conf->user, conf_get_str(h.get(), name, "user", ""));
        str_safecopy2(pwd_hex, sizeof pwd_hex, conf_get_str(h.get(), name, "pwd", ""));
    }
    int id = conf_proxy_2_id(conf->protocol_name, e);
    if (id < 0)
        return -1;
    conf->protocol = id;
    if (str_hex_decode(pwd_hex, 1, conf->pwd, sizeof conf->pwd) < 0) {
        // Cleared so that a decode that failed part way leaves no piece of a password in the
        // record.
        conf->pwd[0] = '\0';
        ERRP_SET(e, -2, "proxy pwd [] invalid");
        return -1;
    }
    if (url) {
        if (*conf->user && *conf->pwd)
            str_sprintf_s2(url, URL_BUF_SIZE, "%s://%s:%s@%s:%d", conf->protocol_name, conf->user, conf->pwd,
                           conf->ip, conf->port);
        else
            str_sprintf_s2(url, URL_BUF_SIZE, "%s://%s:%d", conf->protocol_name, conf->ip, conf->port);
    }
    return 0;
}

int conf_proxy_save(const char *path, const char *name, const proxy_conf *conf)
{
    if (!path || !name || !conf)
        return -1;
    // Must come before the save, so that the password is never written into a file that others may
    // read.
    make_private(path);
    // The existing file is loaded first, so the other proxies' sections are kept when it is
    // written back.
    conf_ptr h(conf_create_load(path));
    if (!h) {
        LOG2(LOG2_ERR, "net", "conf_create_load %s failed\n", path);
        return -1;
    }
    char pwd_hex[k_pwd_hex_size];
    if (str_hex_encode(conf->pwd, -1, pwd_hex, sizeof pwd_hex) < 0) {
        LOG2(LOG2_ERR, "net", "encode data failed\n");
        return -1;
    }
    conf_handle *c = h.get();
    // proto is written from the numeric protocol; protocol_name is not consulted. Any key that
    // cannot be set returns before conf_save, so the file keeps its old content.
    if (conf_set_str(c, name, "proto", conf_proxy_id_2_name(conf->protocol)) != 0 ||
        conf_set_str(c, name, "ip", conf->ip) != 0 || conf_set_int(c, name, "port", conf->port) != 0 ||
        conf_set_str(c, name, "user", conf->user) != 0 || conf_set_str(c, name, "pwd", pwd_hex) != 0)
        return -1;
    return conf_save(c);
}

str_vector *conf_proxy_names(void)
{
    if (!proxy_file_path[0])
        return nullptr;
    conf_ptr h(conf_load(proxy_file_path));
    return h ? conf_get_sections(h.get()) : nullptr;
}

char *conf_proxy_name_at(int index, char *name)
{
    name[0] = '\0';
    str_vector *names = conf_proxy_names();
    // Testing index >= 1 first keeps 0 and negative values out of the unsigned comparison. With
    // three sections, 1 to 3 pass and pick items 0 to 2.
    if (names && index >= 1 && (uint32_t)index <= names->count)
        str_safecopy2(name, 256, names->items[index - 1]);
    str_vector_free(names);
    return name;
}

int conf_proxy_url(const char *name, char *url)
{
    // On the heap because the record takes more than 9 KB, mostly the two 4096-byte texts; only
    // the URL is wanted here.
    auto conf = std::make_unique<proxy_conf>();
    return conf_proxy_load(proxy_file_path, name, conf.get(), url, nullptr);
}

int conf_proxy_load_at(int index, char *name, proxy_conf *conf)
{
    // An empty name stands for an unset file, an unreadable one and an index out of range alike.
    if (!*conf_proxy_name_at(index, name))
        return -1;
    if (!conf)
        return 0;
    auto url = std::make_unique<char[]>(URL_BUF_SIZE);
    return conf_proxy_load(proxy_file_path, name, conf, url.get(), nullptr);
}

int conf_proxy_update(const char *old_name, const char *new_name, const proxy_conf *conf)
{
    // The rename is saved, and its handle freed, before conf_proxy_save loads the file again;
    // otherwise that load would still see the old section. A failed rename does not stop the save,
    // which then writes new_name beside whatever is there.
    if (old_name && *old_name && strcmp(old_name, new_name) != 0) {
        conf_ptr h(conf_load(proxy_file_path));
        if (h && conf_rename_section(h.get(), old_name, new_name) == 0)
            conf_save(h.get());
    }
    return conf_proxy_save(proxy_file_path, new_name, conf);
}
