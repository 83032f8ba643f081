"""Shared start-up of the test stub servers.

A stub binds 127.0.0.1 on a port the system picks, prints "PORT <n>" as its
first line on standard output, and serves until its standard input reaches
end of file (the test closed it or died) or its lifetime runs out.
"""
import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import tempfile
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


# The lifetime is a backstop only: the test's closed input ends the stub, and
# on a loaded machine one test program runs for many minutes.
DEFAULT_LIFETIME = 3600.0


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


def answer_with_command(handler, make_command, content_type, limit=65536):
    """Answers a POST with what a command makes of its body.

    make_command(query_path, reply_path) gives the command line: the command
    reads the body from the first file and writes its answer to the second.
    A body that is empty or longer than `limit` gets 400, a failed command 500.
    """
    length = int(handler.headers.get("Content-Length") or 0)
    if length <= 0 or length > limit:
        handler.reply(400, b"bad request")
        return
    with tempfile.TemporaryDirectory(prefix="stub-") as work:
        query = os.path.join(work, "query.der")
        answer = os.path.join(work, "answer.der")
        with open(query, "wb") as f:
            f.write(handler.rfile.read(length))
        run = subprocess.run(make_command(query, answer), capture_output=True, timeout=30)
        if run.returncode != 0 or not os.path.isfile(answer):
            handler.reply(500, b"command failed")
            return
        with open(answer, "rb") as f:
            body = f.read()
    handler.reply(200, body, content_type)
