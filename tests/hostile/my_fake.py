#!/usr/bin/env python3
"""A scripted MySQL server that misbehaves on purpose, for the hostile-server tests.

    my_fake.py PORT_FILE LOG_FILE

Listens on free loopback ports. The login depends on the port:
"native" logs in with mysql_native_password (any answer is taken), "clear" offers
mysql_clear_password in its greeting, "switch" asks to switch to it after the first answer.
The greeting comes before the user name, so each login has a port of its own: PORT_FILE holds
{"native": port, "clear": port, "switch": port}.
Every packet the client sends while logging in is appended to LOG_FILE (as Latin-1 text in one
JSON line), so a test can tell whether the password left in clear. The SQL text decides the
answer to a query:

    latin1      a column named in Latin-1 bytes
    wide        a result announcing 65,535 columns, followed by none of them
    long_error  an error of 60,000 characters
    rows:N      N rows of one BIGINT column
"""
import json
import os
import socket
import struct
import sys
import threading

port_file, log_file = sys.argv[1], sys.argv[2]
log_lock = threading.Lock()

CAPS = (0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x200000)


def log(entry):
    with log_lock, open(log_file, "a") as f:
        f.write(json.dumps(entry) + "\n")


class Link:
    def __init__(self, conn):
        self.conn = conn
        self.seq = 0

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read(self):
        head = self.recv_exact(4)
        length = head[0] | head[1] << 8 | head[2] << 16
        self.seq = (head[3] + 1) & 0xFF
        return self.recv_exact(length)

    def packet(self, payload):
        out = struct.pack("<I", len(payload))[:3] + bytes([self.seq]) + payload
        self.seq = (self.seq + 1) & 0xFF
        return out

    def send(self, *payloads):
        self.conn.sendall(b"".join(self.packet(p) for p in payloads))


def lenenc(data):
    return bytes([len(data)]) + data if len(data) < 251 else b"\xfc" + struct.pack("<H", len(data)) + data


OK = b"\x00\x00\x00\x02\x00\x00\x00"
EOF_PACKET = b"\xfe\x00\x00\x02\x00"


def column(name, kind, charset=45):
    return (lenenc(b"def") + lenenc(b"d") + lenenc(b"t") + lenenc(b"t") + lenenc(name) + lenenc(name) +
            b"\x0c" + struct.pack("<HIBHB", charset, 20, kind, 0, 0) + b"\0\0")


def greeting(plugin):
    scramble = b"abcdefghijklmnopqrst"
    return (b"\x0a" + b"5.7.0-fake\0" + struct.pack("<I", 7) + scramble[:8] + b"\0" +
            struct.pack("<HBHHB", CAPS & 0xFFFF, 45, 2, CAPS >> 16, 21) + b"\0" * 10 + scramble[8:] + b"\0" +
            plugin + b"\0")


def serve(conn, mode):
    link = Link(conn)
    try:
        link.send(greeting(b"mysql_clear_password" if mode == "clear" else b"mysql_native_password"))
        response = link.read()
        log({"mode": mode, "packet": response.decode("latin-1")})
        if mode == "switch":
            link.send(b"\xfe" + b"mysql_clear_password\0")
            try:
                log({"mode": mode, "packet": link.read().decode("latin-1")})
            except EOFError:
                return
        link.send(OK)
        while True:
            link.seq = 0
            request = link.read()
            command, body = request[0], request[1:]
            if command == 0x01:
                return
            if command != 0x03:
                link.send(OK)
                continue
            sql = body.decode("utf-8", "replace")
            if sql == "SELECT CONNECTION_ID()":
                link.send(b"\x01", column(b"CONNECTION_ID()", 0x08), EOF_PACKET, lenenc(b"7"), EOF_PACKET)
            elif sql == "latin1":
                link.send(b"\x01", column(b"caf\xe9", 0xfd), EOF_PACKET, lenenc(b"x"), EOF_PACKET)
            elif sql == "wide":
                link.send(b"\xfc\xff\xff", EOF_PACKET, EOF_PACKET)
            elif sql == "long_error":
                link.send(b"\xff" + struct.pack("<H", 1064) + b"#42000" + b"e" * 60000)
            elif sql.startswith("rows:"):
                count = int(sql[5:])
                link.send(b"\x01", column(b"v", 0x08), EOF_PACKET, *[lenenc(str(i).encode()) for i in range(count)],
                          EOF_PACKET)
            elif sql.startswith("sets:"):
                # That many one-row result sets in one reply, each but the last saying more follow.
                count = int(sql[5:])
                more = b"\xfe\x00\x00\x0a\x00"
                one = [b"\x01", column(b"v", 0x08), EOF_PACKET, lenenc(b"1")]
                link.send(*[p for i in range(count) for p in one + [more if i < count - 1 else EOF_PACKET]])
            else:
                link.send(OK)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


ports = {}
listeners = []
for server_mode_name in ("native", "clear", "switch"):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    ports[server_mode_name] = listener.getsockname()[1]
    listeners.append((server_mode_name, listener))


def accept_loop(mode, listener):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, mode), daemon=True).start()


for mode, listener in listeners:
    threading.Thread(target=accept_loop, args=(mode, listener), daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    json.dump(ports, f)
os.replace(port_file + ".tmp", port_file)
threading.Event().wait()
