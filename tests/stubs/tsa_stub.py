#!/usr/bin/python3
"""RFC 3161 time-stamp authority for tests: `openssl ts -reply` behind HTTP.

Serves POSTed time-stamp queries on 127.0.0.1 (see stub_common), over TLS
with --tls-cert and --tls-key, until its standard input closes or
--lifetime seconds have passed.
"""
import argparse
import os
import tempfile
import threading

import stub_common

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
    ap.add_argument("--lifetime", type=float, default=stub_common.DEFAULT_LIFETIME)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="tsa-stub-") as work:
        conf = os.path.join(work, "tsa.cnf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(dir=work, cert=os.path.abspath(args.cert), key=os.path.abspath(args.key)))
        with open(os.path.join(work, "serial"), "w") as f:
            f.write("01\n")
        serial_lock = threading.Lock()  # one `openssl ts -reply` at a time moves the serial file

        class Handler(stub_common.QuietHandler):
            def do_POST(self):
                with serial_lock:
                    stub_common.answer_with_command(
                        self, lambda q, r: ["openssl", "ts", "-reply", "-config", conf, "-queryfile", q, "-out", r],
                        "application/timestamp-reply")

        stub_common.serve(Handler, args.lifetime, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
