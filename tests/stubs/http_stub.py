"""Stand-in HTTP server for the HTTP client tests.

Paths:
  /text     200 with a UTF-8 text body
  /missing  404 with a page as body
  /failure  500 with a page as body
  /nobody   200 with an empty body
  /hangup   reads the request, then closes without any answer
  /slow     answers only when the stub stops (longer than any client limit)
  /trickle  sends a header announcing a large body, then one body byte a
            second until the client goes or the stub stops
  /truncated  200 announcing 100 bytes of body, sends 10, then closes
  /watch    never answers; when the client closes the connection, appends
            "closed <path with query>" to the --events file
  /count    200 with the number of requests served so far (this one not counted)
  /echo     200 with a JSON description of the request: method, path,
            query (parse_qs), content type, form (parse_qs of an url-encoded
            body), raw body, and the parts of a multipart body in order
"""
import argparse
import base64
import email.parser
import email.policy
import json
import socket
import threading
import urllib.parse

import stub_common

COUNT_LOCK = threading.Lock()
SERVED = [0]


def parse_parts(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return None
    parts = []
    for part in message.iter_parts():
        disposition = part.get("Content-Disposition")
        parts.append({
            "content_type": part.get("Content-Type"),
            "disposition": str(disposition) if disposition else None,
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "body_b64": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    return parts


class Handler(stub_common.QuietHandler):
    protocol_version = "HTTP/1.1"
    events_path = None

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        self.route(self.read_body())

    def route(self, body):
        path = urllib.parse.urlsplit(self.path).path
        with COUNT_LOCK:
            if path == "/count":
                self.reply(200, str(SERVED[0]).encode())
                return
            SERVED[0] += 1
        if path == "/text":
            self.reply(200, "证书已下载 ok".encode("utf-8"))
        elif path == "/missing":
            self.reply(404, b"<html>no such order</html>", "text/html")
        elif path == "/failure":
            self.reply(500, b"<html>server failure</html>", "text/html")
        elif path == "/nobody":
            self.reply(200, b"")
        elif path == "/hangup":
            self.close_connection = True
        elif path == "/slow":
            self.stall()
        elif path == "/trickle":
            self.trickle()
        elif path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/watch":
            self.watch_close()
        elif path == "/echo":
            self.reply(200, json.dumps(self.describe(body)).encode("utf-8"), "application/json")
        else:
            self.reply(404, b"")

    def trickle(self):
        self.close_connection = True
        try:
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n")
            self.wfile.flush()
            while not stub_common.STOP.wait(1.0):
                self.wfile.write(b"x")
                self.wfile.flush()
        except OSError:
            pass

    def watch_close(self):
        self.connection.settimeout(0.1)
        while not stub_common.STOP.is_set():
            try:
                if not self.connection.recv(4096):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        else:
            return
        if self.events_path:
            with open(self.events_path, "a") as out:
                out.write("closed %s\n" % self.path)
        self.close_connection = True

    def describe(self, body):
        split = urllib.parse.urlsplit(self.path)
        content_type = self.headers.get("Content-Type", "")
        info = {
            "method": self.command,
            "path": split.path,
            "raw_query": split.query,
            "query": urllib.parse.parse_qs(split.query, keep_blank_values=True),
            "content_type": content_type,
            "body": body.decode("utf-8", "replace"),
            "form": None,
            "parts": None,
        }
        if content_type.startswith("application/x-www-form-urlencoded"):
            info["form"] = urllib.parse.parse_qs(body.decode("ascii", "replace"), keep_blank_values=True)
        if content_type.startswith("multipart/"):
            info["parts"] = parse_parts(content_type, body)
        return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=stub_common.DEFAULT_LIFETIME)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--events")
    args = parser.parse_args()
    Handler.events_path = args.events
    stub_common.serve(Handler, args.lifetime, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
