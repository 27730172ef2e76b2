// The HTTP peer of the URL binding's tests: python3's http.server with a
// handler of our own, a real server started on a free port and stopped by
// pid when the object goes; and for HTTPS openssl s_server -www with the
// shared test PKI (support/openssl_peer.h).
#pragma once

#include <memory>
#include <string>

#include "support/net_peer.h"
#include "support/openssl_peer.h"
#include "support/temp_dir.h"

// The handler's paths:
//   /hello         200, "hello world", header X-Test: yes
//   /echo          POST: the request body back, with its Content-Type as
//                  X-Content-Type; GET: the request line
//   /headers       the request's headers as the body
//   /redirect      302 to /hello
//   /cookie        sets the cookie kx=1
//   /slow          ten pieces of 1000 bytes, 100 ms apart
//   /drop          Content-Length 100000, 1000 bytes, then the connection ends
//   /big?n=BYTES   BYTES bytes of 'x'
inline const char k_http_peer_py[] = R"PY(
import http.server, socketserver, sys, time

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/hello":
            self.reply(200, b"hello world", [("X-Test", "yes")])
        elif path == "/headers":
            self.reply(200, str(self.headers).encode())
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/hello")])
        elif path == "/cookie":
            self.reply(200, b"set", [("Set-Cookie", "kx=1; Path=/")])
        elif path == "/echo":
            self.reply(200, self.requestline.encode())
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "10000")
            self.end_headers()
            for _ in range(10):
                self.wfile.write(b"s" * 1000)
                self.wfile.flush()
                time.sleep(0.1)
        elif path == "/drop":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"d" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/big?n="):
            n = int(path[7:])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"x" * 65536
            while n > 0:
                self.wfile.write(chunk[:min(n, len(chunk))])
                n -= len(chunk)
        else:
            self.reply(404, b"no such path")

    def do_POST(self):
        if self.headers.get("Transfer-Encoding", "") == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.reply(200, body, [("X-Content-Type", self.headers.get("Content-Type", ""))])

    do_PUT = do_POST

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)PY";

// The HTTP peer on a free port, its script written into dir.
inline std::unique_ptr<PeerProcess> start_http_peer(const TempDir &dir)
{
    std::string script = dir.write("http_peer.py", k_http_peer_py);
    int port = free_tcp_port();
    return std::make_unique<PeerProcess>("python3", "python3", std::vector<std::string>{script, std::to_string(port)},
                                         port);
}

// openssl s_server -www on a free port with the test PKI made in dir (its
// CA in pki->ca); none with the reason in err.
inline std::unique_ptr<OpensslPeer> start_https_peer(const TempDir &dir, TestPki *pki, std::string *err)
{
    if (!make_test_pki(dir.path(), pki, err)) return nullptr;
    return start_s_server(dir.path(), {"-www", "-cert", pki->server_cert, "-key", pki->server_key}, err);
}
