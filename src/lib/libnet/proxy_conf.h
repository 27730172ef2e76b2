// Where a proxied TCP connection's proxy comes from: a proxy URL, a named
// section of the proxy file (the file named by KX_PROXY_FILE, an ini file of
// one section per proxy with the keys proto, ip, port, user and pwd), or
// the http_proxy environment variable.
//
// The password is stored as hexadecimal text: an encoding, not protection.
// The proxy file is therefore created and rewritten with mode 0600. Texts
// that may reach the log never carry the password.
//
// Records are the caller's. proxy_file_path names the file of the default-
// file operations; it is process-wide, set by the caller (empty: unset)
// while one thread runs.
#pragma once

#include <cstddef>

#include "libpal/comm/verrmsg.h"
#include "libpal/string/str_vector.h"

constexpr int PROXY_NONE = 0;
constexpr int PROXY_HTTP = 1;
constexpr int PROXY_SOCKS4 = 2;
constexpr int PROXY_SOCKS5 = 3;

struct proxy_conf {
    int protocol;  // PROXY_*
    char protocol_name[32];
    char ip[1024];  // proxy host, name or address text
    int port;
    char user[4096];  // empty: none
    char pwd[4096];   // empty: none
};

extern char proxy_file_path[4096];

// 0 with conf filled; 1 when no proxy applies (conf zeroed); -1 with e.
int conf_proxy_get(const char *proxy_url, const char *proxy_name, proxy_conf *conf, errp *e);
// The section name of path into conf and, when url is given, the proxy's
// URL (URL_BUF_SIZE bytes, password in the clear: never log it). 0, or -1
// with e (may be none).
int conf_proxy_load(const char *path, const char *name, proxy_conf *conf, char *url, errp *e);
// Writes conf as section name of path (made when missing); the save's
// result, or -1.
int conf_proxy_save(const char *path, const char *name, const proxy_conf *conf);
// "http" 1, "socks4" 2, "socks5" 3; -1 with e (may be none) for any other.
int conf_proxy_2_id(const char *name, errp *e);
// "http", "socks4", "socks5", or "unkown".
const char *conf_proxy_id_2_name(int id);

// The default file's section names (str_vector_free), or none.
str_vector *conf_proxy_names(void);
// The index-th (from 1) section name into name (256 bytes), or empty.
char *conf_proxy_name_at(int index, char *name);
int conf_proxy_url(const char *name, char *url);
// The index-th name; when found and conf is given, its entry loaded. 0, or
// -1.
int conf_proxy_load_at(int index, char *name, proxy_conf *conf);
// Renames old_name (when given and different) to new_name, then saves conf
// under new_name, in the default file.
int conf_proxy_update(const char *old_name, const char *new_name, const proxy_conf *conf);
