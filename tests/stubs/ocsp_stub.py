#!/usr/bin/python3
"""RFC 6960 OCSP responder for tests: `openssl ocsp` answering from a CA
index file, behind HTTP.

`openssl ocsp -port` listens on every interface; this stub serves on
127.0.0.1 instead (see stub_common) and hands each POSTed request to
`openssl ocsp -reqin ... -respout ...` (signed by the CA), over TLS with
--tls-cert and --tls-key, until its standard input closes or --lifetime
seconds have passed.
"""
import argparse

import stub_common


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--index", required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--lifetime", type=float, default=stub_common.DEFAULT_LIFETIME)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()

    class Handler(stub_common.QuietHandler):
        def do_POST(self):
            stub_common.answer_with_command(
                self, lambda q, r: ["openssl", "ocsp", "-index", args.index, "-CA", args.ca, "-rsigner", args.ca,
                                    "-rkey", args.key, "-reqin", q, "-respout", r, "-nmin", "5"],
                "application/ocsp-response")

    stub_common.serve(Handler, args.lifetime, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
