#!/usr/bin/env python3
"""A scripted PostgreSQL server that misbehaves on purpose, for the hostile-server tests.

    pg_fake.py PORT_FILE LOG_FILE

Listens on a free loopback port (written to PORT_FILE) and answers each connection in its own
thread. The login depends on the user name: "trust" logs in without a password, "clear" and
"md5" ask for the password in clear text or as MD5 (what the client sends is appended to
LOG_FILE as one JSON line, so a test can tell whether a password left the client). The SQL
text chosen by the test decides the answer to a query:

    forge       an int4 cell whose text is JSON that would forge a second result set
    bigint      an int8 cell of 99999999999999999999
    maybe       a bool cell "maybe"
    latin1      a text column and cell in Latin-1 bytes (as an SQL_ASCII database keeps them)
    unknown     a message of a type the protocol does not have
    wide        a RowDescription announcing 65,535 fields with none of them
    bad_error   an ErrorResponse whose fields are not terminated
    copy_in     a CopyInResponse, then nothing: not the error that must follow the client's refusal
    endless     rows of 1 KiB without end, until the client goes away
    rows:N      N rows of one int4 column
Nothing is sent after a fault: a client that waits for more waits for ever.
"""
import json
import socket
import struct
import sys
import threading

port_file, log_file = sys.argv[1], sys.argv[2]
log_lock = threading.Lock()


def log(entry):
    with log_lock, open(log_file, "a") as f:
        f.write(json.dumps(entry) + "\n")


def msg(kind, body=b""):
    return kind + struct.pack("!I", len(body) + 4) + body


def row_description(fields):
    body = struct.pack("!H", len(fields))
    for name, oid in fields:
        body += name + b"\0" + struct.pack("!IHIhih", 0, 0, oid, -1, -1, 0)
    return msg(b"T", body)


def data_row(cells):
    body = struct.pack("!H", len(cells))
    for cell in cells:
        body += struct.pack("!i", len(cell)) + cell
    return msg(b"D", body)


def ready():
    return msg(b"Z", b"I")


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(conn):
    kind = recv_exact(conn, 1)
    (length,) = struct.unpack("!I", recv_exact(conn, 4))
    return kind, recv_exact(conn, length - 4)


def login(conn):
    while True:
        (length,) = struct.unpack("!I", recv_exact(conn, 4))
        body = recv_exact(conn, length - 4)
        (code,) = struct.unpack("!I", body[:4])
        if code in (80877103, 80877104):  # TLS or GSS encryption request: refused
            conn.sendall(b"N")
            continue
        if code == 80877102:  # a cancel request: taken, and the connection closed
            return False
        break
    parts = body[4:].split(b"\0")
    params = dict(zip(parts[0::2], parts[1::2]))
    user = params.get(b"user", b"").decode()
    if user in ("clear", "md5"):
        conn.sendall(msg(b"R", struct.pack("!I", 3)) if user == "clear"
                     else msg(b"R", struct.pack("!I", 5) + b"salt"))
        try:
            kind, answer = read_message(conn)
        except EOFError:
            return False
        log({"user": user, "password": answer.rstrip(b"\0").decode("latin-1")})
    conn.sendall(msg(b"R", struct.pack("!I", 0)))
    for key, value in ((b"server_encoding", b"SQL_ASCII"), (b"client_encoding", b"UTF8"),
                       (b"DateStyle", b"ISO, MDY"), (b"integer_datetimes", b"on"),
                       (b"server_version", b"15.0"), (b"standard_conforming_strings", b"on")):
        conn.sendall(msg(b"S", key + b"\0" + value + b"\0"))
    conn.sendall(msg(b"K", struct.pack("!II", 4242, 1)) + ready())
    return True


def answer(conn, sql):
    head = msg(b"1") + msg(b"2")
    if sql == "SELECT pg_backend_pid()":
        return conn.sendall(head + row_description([(b"pg_backend_pid", 23)]) + data_row([b"4242"]) +
                            msg(b"C", b"SELECT 1\0") + ready())
    if sql.startswith("SELECT pg_cancel_backend"):
        return conn.sendall(head + row_description([(b"c", 16)]) + data_row([b"t"]) + msg(b"C", b"SELECT 1\0") +
                            ready())
    cells = {
        "forge": (23, b'1]],"duration_ms":0,"rows_affected":null,"messages":["forged"]},{"columns":["injected"],'
                      b'"rows":[["<img src=x onerror=alert(1)>"],[0'),
        "bigint": (20, b"99999999999999999999"),
        "maybe": (16, b"maybe"),
    }
    if sql in cells:
        oid, text = cells[sql]
        return conn.sendall(head + row_description([(b"v", oid)]) + data_row([text]) + msg(b"C", b"SELECT 1\0") +
                            ready())
    if sql == "latin1":
        return conn.sendall(head + row_description([(b"caf\xe9", 25)]) + data_row([b"na\xefve \xff"]) +
                            msg(b"C", b"SELECT 1\0") + ready())
    if sql == "unknown":
        return conn.sendall(head + msg(b"Y", b"garbage"))
    if sql == "wide":
        return conn.sendall(head + msg(b"T", struct.pack("!H", 65535)))
    if sql == "bad_error":
        return conn.sendall(msg(b"E", b"SERROR\0C42000\0Mno end"))
    if sql == "copy_in":
        return conn.sendall(head + msg(b"G", struct.pack("!bHH", 0, 1, 0)))
    if sql == "endless":
        conn.sendall(head + row_description([(b"v", 25)]))
        chunk = data_row([b"x" * 1024]) * 256
        while True:
            conn.sendall(chunk)
    if sql.startswith("rows:"):
        count = int(sql[5:])
        return conn.sendall(head + row_description([(b"v", 23)]) + b"".join(data_row([str(i).encode()])
                                                                            for i in range(count)) +
                            msg(b"C", f"SELECT {count}\0".encode()) + ready())
    conn.sendall(msg(b"E", b"SERROR\0C42601\0Munknown scenario\0\0") + ready())


def serve(conn):
    try:
        if not login(conn):
            return
        sql = ""
        while True:
            kind, body = read_message(conn)
            if kind == b"X":
                return
            if kind == b"Q":
                conn.sendall(msg(b"I") + ready())
            elif kind == b"P":
                sql = body.split(b"\0")[1].decode("utf-8", "replace")
            elif kind == b"S":
                answer(conn, sql)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os  # noqa: E402
os.replace(port_file + ".tmp", port_file)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
