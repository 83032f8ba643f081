"""Stand-in certificate validity SOAP 1.1 service.

POST /cv/<hex>   answers the operation's response whose "return" element
                 holds the text given in hex (so any text, Base64 or not)
POST /cv-b64/<hex head>/<hex unit>/<n>
                 answers with the Base64 of head followed by n units (for
                 answers too long to spell out in an address)
POST /cv-none    answers a response element without a "return" child
POST /fault      answers a SOAP fault with status 500
POST /cv500/<hex> answers like /cv/ but with status 500
POST /stall      reads the request and never answers

Every request is recorded as one tab-separated line in the --record file:
operation, its namespace, certBase64, whether certBase64 was qualified,
whether it had an xsi:type, the SOAPAction header, the Content-Type header.
"""
import argparse
import base64
import threading
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

import stub_common

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
SERVICE_NS = "http://validate.ws.tirvo.org/"
RECORD_LOCK = threading.Lock()


def split_name(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def envelope(inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<soap:Envelope xmlns:soap="%s"><soap:Body>%s</soap:Body></soap:Envelope>'
            % (SOAP_ENV, inner)).encode("utf-8")


class Handler(stub_common.QuietHandler):
    record_path = None

    def do_POST(self):
        body = self.read_body()
        op = self.record(body)
        path = urllib.parse.urlsplit(self.path).path
        if path == "/stall":
            self.stall()
        elif path == "/fault":
            self.reply(500, envelope("<soap:Fault><faultcode>soap:Server</faultcode>"
                                     "<faultstring>refused</faultstring></soap:Fault>"),
                       "text/xml; charset=utf-8")
        elif path == "/cv-none":
            self.answer(op, "")
        elif path.startswith("/cv-b64/"):
            head, unit, count = path[len("/cv-b64/"):].split("/")
            text = bytes.fromhex(head) + bytes.fromhex(unit) * int(count)
            self.answer(op, "<return>%s</return>" % base64.b64encode(text).decode())
        elif path.startswith("/cv500/"):
            text = bytes.fromhex(path[7:]).decode("utf-8")
            self.answer(op, "<return>%s</return>" % escape(text), 500)
        elif path.startswith("/cv/"):
            text = bytes.fromhex(path[4:]).decode("utf-8")
            self.answer(op, "<return>%s</return>" % escape(text))
        else:
            self.reply(404, b"")

    def answer(self, op, children, status=200):
        inner = '<ns1:%sResponse xmlns:ns1="%s">%s</ns1:%sResponse>' % (op, SERVICE_NS, children, op)
        self.reply(status, envelope(inner), "text/xml; charset=utf-8")

    def record(self, body):
        op, ns, cert, qualified, typed = "", "", "", "0", "0"
        try:
            root = ET.fromstring(body)
            request = root.find("{%s}Body" % SOAP_ENV)[0]
            ns, op = split_name(request.tag)
            child = request[0]
            cert = child.text or ""
            qualified = "1" if child.tag.startswith("{") else "0"
            typed = "1" if XSI_TYPE in child.attrib else "0"
        except (ET.ParseError, IndexError, TypeError):
            op = "unreadable"
        line = "\t".join([op, ns, cert, qualified, typed, self.headers.get("SOAPAction", "<none>"),
                          self.headers.get("Content-Type", "")])
        with RECORD_LOCK, open(self.record_path, "a", encoding="utf-8") as out:
            out.write(line + "\n")
        return op


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--lifetime", type=float, default=stub_common.DEFAULT_LIFETIME)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    Handler.record_path = args.record
    stub_common.serve(Handler, args.lifetime, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
