#!/usr/bin/python3
"""RFC 3161 time-stamp authority for tests: `openssl ts -reply` behind HTTP.

Binds 127.0.0.1 on a free port, prints "PORT <n>" and serves POSTed
time-stamp queries until --requests have been answered or --seconds have
passed, then exits.
"""
import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import threading

CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {dir}
serial = {dir}/serial
crypto_device = builtin
signer_cert = {cert}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sm3
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--requests", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=60)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="tsa-stub-")
    conf = os.path.join(work, "tsa.cnf")
    with open(conf, "w") as f:
        f.write(CONFIG.format(dir=work, cert=os.path.abspath(args.cert), key=os.path.abspath(args.key)))
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("01\n")
    served = [0]
    done = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length <= 0 or length > 65536:
                self.send_error(400)
                return
            query = self.rfile.read(length)
            qpath = os.path.join(work, "q.der")
            rpath = os.path.join(work, "r.der")
            with open(qpath, "wb") as f:
                f.write(query)
            run = subprocess.run(["openssl", "ts", "-reply", "-config", conf, "-queryfile", qpath,
                                  "-out", rpath], capture_output=True, timeout=30)
            if run.returncode != 0:
                self.send_error(500)
            else:
                with open(rpath, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
