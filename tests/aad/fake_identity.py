#!/usr/bin/env python3
"""A scripted stand-in for the identity platform's token endpoint, for the sign-in tests.

HTTPS on 127.0.0.1 (certificate given on the command line) answers every POST with the next
scripted reply and records what it was sent. A plain-HTTP control port on 127.0.0.1 scripts
the replies and hands out the records:
  POST /script    JSON list of {"status": int, "body": str, "delay": seconds, "truncate": bool}
  POST /reset     drops the script and the records
  GET  /requests  JSON list of {"method", "path", "content_type", "body", "pkce_ok"}
An authorization code of the form "pkce:<challenge>" is checked against the code_verifier of
the same request (base64url SHA-256, no padding); the record's "pkce_ok" tells the outcome.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse

LOCK = threading.Lock()
SCRIPT = []
RECORDS = []


def pkce_check(body):
    pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
    fields = dict(pairs)
    code = fields.get("code", "")
    if not code.startswith("pkce:"):
        return None
    verifier = fields.get("code_verifier", "")
    digest = hashlib.sha256(verifier.encode("ascii", "replace")).digest()
    challenge = base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")
    return challenge == code[len("pkce:"):] and len(verifier) == 43


class TokenHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length).decode("latin-1")
        with LOCK:
            RECORDS.append({
                "method": "POST",
                "path": self.path,
                "content_type": self.headers.get("content-type", ""),
                "body": body,
                "pkce_ok": pkce_check(body),
            })
            reply = SCRIPT.pop(0) if SCRIPT else {"status": 599, "body": '{"error":"unscripted_request"}'}
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        payload = reply.get("body", "").encode("utf-8") if isinstance(reply.get("body", ""), str) else bytes(reply["body"])
        if "body_hex" in reply:
            payload = bytes.fromhex(reply["body_hex"])
        self.send_response(int(reply.get("status", 200)))
        self.send_header("content-type", reply.get("content_type", "application/json"))
        if reply.get("truncate"):
            self.send_header("content-length", str(len(payload) + 100))
            self.send_header("connection", "close")
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header("content-length", str(len(payload)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value):
        payload = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(payload)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True

    def do_GET(self):
        if self.path == "/requests":
            with LOCK:
                self.answer(200, list(RECORDS))
        else:
            self.answer(404, {"error": "no such control"})

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length)
        if self.path == "/script":
            replies = json.loads(body or b"[]")
            with LOCK:
                SCRIPT.extend(replies)
            self.answer(200, {"queued": len(replies)})
        elif self.path == "/reset":
            with LOCK:
                SCRIPT.clear()
                RECORDS.clear()
            self.answer(200, {})
        else:
            self.answer(404, {"error": "no such control"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TokenHandler)
    tls.daemon_threads = True
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    control.daemon_threads = True

    threading.Thread(target=tls.serve_forever, daemon=True).start()
    threading.Thread(target=control.serve_forever, daemon=True).start()
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d %d\n" % (tls.server_address[1], control.server_address[1]))
    os.rename(temporary, args.port_file)
    # Ends with the test that started it, even when that test dies without stopping it.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
