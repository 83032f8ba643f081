#!/usr/bin/python3
"""RFC 6960 OCSP responder for tests: `openssl ocsp` answering from a CA
index file, behind HTTP.

`openssl ocsp -port` listens on every interface; this stub binds 127.0.0.1
on a free port instead, prints "PORT <n>", and hands each POSTed request to
`openssl ocsp -reqin ... -respout ...` (signed by the CA). It exits after
--requests answers or --seconds, whichever comes first.
"""
import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--index", required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--requests", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=60)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="ocsp-stub-")
    served = [0]
    done = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length <= 0 or length > 65536:
                self.send_error(400)
                return
            qpath = os.path.join(work, "q.der")
            rpath = os.path.join(work, "r.der")
            with open(qpath, "wb") as f:
                f.write(self.rfile.read(length))
            run = subprocess.run(["openssl", "ocsp", "-index", args.index, "-CA", args.ca, "-rsigner", args.ca,
                                  "-rkey", args.key, "-reqin", qpath, "-respout", rpath, "-nmin", "5"],
                                 capture_output=True, timeout=30)
            if run.returncode != 0:
                self.send_error(500)
            else:
                with open(rpath, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/ocsp-response")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            served[0] += 1
            if served[0] >= args.requests:
                done.set()

        def log_message(self, *a):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.timeout = 0.2
    print("PORT %d" % server.server_address[1], flush=True)
    timer = threading.Timer(args.seconds, done.set)
    timer.daemon = True
    timer.start()
    while not done.is_set():
        server.handle_request()
    server.server_close()
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
