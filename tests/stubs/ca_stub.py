"""Stand-in for the certificate authority's HTTPS services (monitor tests).

Serves HTTPS on 127.0.0.1 with the given server certificate. Every request
is appended to --log as one JSON line {"path", "query", "body"} with the
exact body text. What it answers is read, at each request, from the JSON
file --behaviour (missing members take the defaults below):

  order            object: the reply to "getapply" (as it stands)
  download         "ok" | "no-signsn" | "bad-p7b" | "not-json" | "drop" (the
                   connection closed without an answer) | "expired" |
                   "not-yet-valid" | "other-subject" | "short-serial" (the
                   serial sent without its leading zero) | "skewed" (valid
                   from 60 s ahead) | "short-lived" (ends in 2 s) |
                   "other-ca" (issued by another CA of the same name)
  callback         "ok" | "empty" (an answer without a body)
  version          object: the reply to "updateclient"
  notice           text: the reply to params=TIRVO_NOTICE
  net              text: the reply to params=TIRVO_BSS_NET
  pad              number: that many bytes of filler in a member "pad" of
                   every JSON reply (and appended to notice and net texts)

"downcert" issues the two requests ("p10" signing, "doublep10" encryption)
with the CA of --ca-cert/--ca-key through the openssl command and answers
certs-only PKCS#7 bundles and the serial numbers.
"""
import argparse
import base64
import json
import os
import subprocess
import tempfile
import threading
import time
import urllib.parse

import stub_common

LOCK = threading.Lock()
ARGS = None
SERIAL = [0x5A000000]


def behaviour():
    try:
        with open(ARGS.behaviour, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def issue(p10_b64, usage, work, mode="ok"):
    with LOCK:
        SERIAL[0] += 1
        serial = SERIAL[0]
    if mode == "short-serial":
        serial = 0x0ABCDE00 + (serial & 0xFF)
    req = os.path.join(work, usage + ".p10")
    with open(req, "wb") as f:
        f.write(base64.b64decode(p10_b64))
    ext = os.path.join(work, usage + ".ext")
    with open(ext, "w") as f:
        f.write("keyUsage=critical,%s\n" % ("digitalSignature,nonRepudiation" if usage == "sign"
                                             else "keyEncipherment,dataEncipherment"))
    cert = os.path.join(work, usage + ".pem")
    cmd = ["openssl", "x509", "-req", "-inform", "DER", "-in", req, "-CA", ARGS.ca_cert,
           "-CAkey", ARGS.ca_key, "-set_serial", "0x%X" % serial, "-days", "30", "-extfile", ext,
           "-out", cert]
    if mode in WRONG or mode in DATED:
        cmd = wrong_cert_command(req, ext, serial, mode, work, cert)
    elif mode == "other-ca":
        other_cert, other_key = other_ca(work)
        cmd[cmd.index(ARGS.ca_cert)] = other_cert
        cmd[cmd.index(ARGS.ca_key)] = other_key
    if behaviour().get("sm2"):
        cmd[3:3] = ["-vfyopt", "distid:1234567812345678"]
    subprocess.run(cmd, check=True, capture_output=True, timeout=30)
    p7 = os.path.join(work, usage + ".p7b")
    subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", cert, "-outform", "DER", "-out", p7],
                   check=True, capture_output=True, timeout=30)
    with open(p7, "rb") as f:
        return base64.b64encode(f.read()).decode(), "%X" % serial


# Certificates that must not be installed: dates or subject other than asked.
WRONG = {
    "expired": ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"],
    "not-yet-valid": ["-startdate", "20400101000000Z", "-enddate", "20410101000000Z"],
    "other-subject": ["-days", "30", "-subj", "/CN=王五/O=Other Org", "-utf8"],
}


# Dates relative to now: the authority's clock a minute ahead, and a
# certificate that ends almost at once.
DATED = {
    "skewed": (60, 30 * 86400),
    "short-lived": (-3600, 2),
}


def stamp(offset):
    return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + offset))


def other_ca(work):
    """A CA with the same name as the real one and a key of its own."""
    key, csr, cert = (os.path.join(work, n) for n in ("other.key", "other.csr", "other.pem"))
    if not os.path.exists(cert):
        for cmd in (["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                    ["openssl", "x509", "-x509toreq", "-in", ARGS.ca_cert, "-signkey", key, "-out", csr],
                    ["openssl", "x509", "-req", "-in", csr, "-signkey", key, "-days", "30", "-out", cert]):
            subprocess.run(cmd, check=True, capture_output=True, timeout=60)
    return cert, key


def wrong_cert_command(req, ext, serial, mode, work, cert):
    # "openssl ca" sets any dates and subject; it reads PEM requests.
    pem = req + ".pem"
    subprocess.run(["openssl", "req", "-inform", "DER", "-in", req, "-out", pem], check=True,
                   capture_output=True, timeout=30)
    config = os.path.join(work, "ca.cnf")
    with open(config, "w") as f:
        f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = %s\nnew_certs_dir = %s\nserial = %s\n"
                "default_md = sha256\npolicy = p\nunique_subject = no\n[p]\n"
                % (os.path.join(work, "index.txt"), work, os.path.join(work, "serial")))
    open(os.path.join(work, "index.txt"), "w").close()
    with open(os.path.join(work, "serial"), "w") as f:
        f.write("%08X\n" % serial)
    return ["openssl", "ca", "-batch", "-config", config, "-in", pem, "-cert", ARGS.ca_cert,
            "-keyfile", ARGS.ca_key, "-notext", "-preserveDN", "-extfile", ext, "-out", cert] + (
                WRONG[mode] if mode in WRONG
                else ["-startdate", stamp(DATED[mode][0]), "-enddate", stamp(DATED[mode][1])])


class Handler(stub_common.QuietHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.read_body()
        parts = urllib.parse.urlsplit(self.path)
        with LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": parts.path, "query": parts.query,
                                    "body": body.decode("utf-8", "replace")}) + "\n")
        rules = behaviour()
        query = urllib.parse.parse_qs(parts.query)
        if "params" in query:
            key = "notice" if query["params"] == ["TIRVO_NOTICE"] else "net"
            text = rules.get(key, "TIRVO_BSS_NET" if key == "net" else "")
            self.send_padded(text.encode("utf-8"), rules)
            return
        try:
            request = json.loads(body.decode("utf-8"))
        except ValueError:
            self.reply(400, b"bad json")
            return
        action = request.get("action")
        if action == "getapply":
            answer = rules.get("order", {"resultCode": "0"})
        elif action == "downcert":
            mode = rules.get("download", "ok")
            if mode == "drop":
                self.close_connection = True
                return
            if mode == "not-json":
                self.reply(200, b"<html>busy</html>")
                return
            with tempfile.TemporaryDirectory(prefix="ca-stub-") as work:
                sign_p7, sign_sn = issue(request["p10"], "sign", work, mode)
                enc_p7, enc_sn = issue(request["doublep10"], "enc", work, mode)
            answer = {"resultCode": "0", "signP7b": sign_p7, "kmcP7b": enc_p7, "signCertSn": sign_sn,
                      "kmcCertSn": enc_sn, "sessionKey": "", "privateKey": "", "sessionKeyType": "SM4"}
            if mode == "no-signsn":
                del answer["signCertSn"]
            elif mode == "bad-p7b":
                answer["signP7b"] = base64.b64encode(b"this is no certificate bundle").decode()
        elif action == "backwrite":
            if rules.get("callback", "ok") == "empty":
                self.reply(200, b"")
                return
            answer = {"resultCode": "0", "resultDesc": "ok"}
        elif action == "updateclient":
            answer = rules.get("version", {"errcode": 0, "version": "4.0.0.1"})
        else:
            self.reply(404, b"unknown action")
            return
        if rules.get("pad"):
            answer = dict(answer, pad="")
        self.send_padded(json.dumps(answer, ensure_ascii=False).encode("utf-8"), rules, "application/json")

    def send_padded(self, body, rules, content_type="text/plain; charset=utf-8"):
        # The filler goes inside the last member's quotes (or at the end of
        # a text) and is streamed, so the stub never holds it whole.
        pad = int(rules.get("pad", 0))
        head, tail = (body[:-2], body[-2:]) if pad and body.endswith(b'""}') else (body, b"")
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) + pad))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(head)
            chunk = b"x" * 65536
            left = pad
            while left > 0:
                self.wfile.write(chunk[:min(left, len(chunk))])
                left -= len(chunk)
            self.wfile.write(tail)
        except OSError:
            pass  # the client stopped reading


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca-cert", required=True)
    parser.add_argument("--ca-key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--behaviour", required=True)
    parser.add_argument("--lifetime", type=float, default=stub_common.DEFAULT_LIFETIME)
    ARGS = parser.parse_args()
    stub_common.serve(Handler, ARGS.lifetime, tls_cert=ARGS.cert, tls_key=ARGS.key)


if __name__ == "__main__":
    main()
