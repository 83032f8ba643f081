"""Shared start-up of the test stub servers.

A stub binds 127.0.0.1 on a port the system picks, prints "PORT <n>" as its
first line on standard output, and serves until its standard input reaches
end of file (the test closed it or died) or its lifetime runs out.
"""
import http.server
import socketserver
import ssl
import sys
import threading

STOP = threading.Event()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, body, content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def stall(self):
        """Hold the connection without answering until the stub stops."""
        STOP.wait()
        self.close_connection = True


def _watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    STOP.set()


def serve(handler, lifetime, tls_cert=None, tls_key=None):
    server = Server(("127.0.0.1", 0), handler)
    if tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_cert, tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=_watch_stdin, daemon=True).start()
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    STOP.wait(lifetime)
    STOP.set()
    server.shutdown()
    server.server_close()
