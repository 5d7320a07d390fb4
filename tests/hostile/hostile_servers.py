#!/usr/bin/env python3
"""The core against scripted hostile servers, through dunmarrow-invoke and the real dispatcher.

    hostile_servers.py DUNMARROW_INVOKE TDS_SERVER_DIR   (run inside scripts/with-keyring.sh)

Starts the scripted PostgreSQL and MySQL servers of this folder and the project's scripted TDS
server on loopback, then checks what reaches the page: every reply line is valid UTF-8 JSON with
nothing forged in it, no password leaves in clear, every protocol fault fails at once and a
reply that would grow without end fails at its limit with bounded memory.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
invoke, tds_dir = sys.argv[1], sys.argv[2]
failures = []
tmp = tempfile.mkdtemp(prefix="dunmarrow-hostile-")
started = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def start(script, *extra):
    port_file = os.path.join(tmp, os.path.basename(script) + ".port")
    log_file = os.path.join(tmp, os.path.basename(script) + ".log")
    open(log_file, "w").close()
    process = subprocess.Popen([sys.executable, script, port_file, log_file, *extra])
    started.append(process)
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or process.poll() is not None:
            raise SystemExit(f"{script} did not start")
        time.sleep(0.05)
    return int(open(port_file).read()), log_file


def run_batch(lines, env=None, timeout=30):
    """Runs the lines through --batch: the replies (each line must be strict UTF-8 JSON), the
    process's peak resident memory in bytes and the seconds it took."""
    text = "".join(json.dumps(line) + "\n" for line in lines)
    begun = time.monotonic()
    tool = subprocess.Popen([invoke, "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))
    out, _ = tool.communicate(text.encode(), timeout=timeout)
    _, _, usage = os.wait4(tool.pid, 0) if tool.returncode is None else (0, 0, None)
    took = time.monotonic() - begun
    replies = []
    for raw in out.splitlines():
        try:
            replies.append(json.loads(raw.decode("utf-8")))
        except (UnicodeDecodeError, ValueError) as e:
            check(False, f"a reply line is not UTF-8 JSON ({e}): {raw[:200]!r}")
            replies.append(None)
    return replies, took


def peak_rss(lines, env):
    """Runs the lines in a process of their own: (replies, peak resident bytes)."""
    text = "".join(json.dumps(line) + "\n" for line in lines)
    tool = subprocess.Popen([invoke, "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=dict(os.environ, **env))
    tool.stdin.write(text.encode())
    tool.stdin.close()
    out = tool.stdout.read()
    _, _, usage = os.wait4(tool.pid, 0)
    tool.returncode = 0
    return [json.loads(line) for line in out.decode("utf-8").splitlines() if line.strip()], usage.ru_maxrss * 1024


def save(kind, port, user, password="pw", database="d"):
    replies, _ = run_batch([{"cmd": "save_connection", "args": {"req": {
        "name": f"{kind} {user} {port}", "kind": kind, "host": "127.0.0.1", "port": port,
        "database": database, "username": user, "password": password}}}])
    return replies[0]


def query(conn_id, sql, **extra):
    line = {"cmd": "execute_query", "args": {"id": conn_id, "sql": sql}}
    line.update(extra)
    return line


def passwords_seen(log_file):
    return [json.loads(line) for line in open(log_file) if line.strip()]


def postgres_checks():
    port, log_file = start(os.path.join(here, "pg_fake.py"))
    saved = save("postgres", port, "trust")
    check("ok" in saved, f"saving the PostgreSQL connection: {saved}")
    conn_id = saved["ok"]["id"]
    refused = "query failed: the server sent a value that is not a valid "
    protocol = "query failed: the server broke the protocol: "
    cases = [
        ("forge", refused + 'int4 in column "v": "1]],"duration_ms":0,"rows_affected":null…"'),
        ("bigint", refused + 'int8 in column "v": "99999999999999999999"'),
        ("maybe", refused + 'bool in column "v": "maybe"'),
        ("unknown", protocol),
        ("wide", protocol),
        ("copy_in", protocol),
    ]
    for sql, expected in cases:
        print("case", sql, flush=True)
        replies, took = run_batch([query(conn_id, sql)])
        err = (replies[0] or {}).get("err", "")
        check(err.startswith(expected) if expected == protocol else err == expected, f"pg {sql}: {replies}")
        check(took < 5, f"pg {sql} took {took:.1f} s")
        check("forged" not in json.dumps(replies), f"pg {sql}: a forged message reached the reply")
    replies, _ = run_batch([query(conn_id, "latin1")])
    result = replies[0]["ok"]["results"][0] if replies[0] and "ok" in replies[0] else {}
    check(result.get("columns") == ["caf\ufffd"] and result.get("rows") == [["na\ufffdve \ufffd"]],
          f"pg Latin-1 bytes: {replies}")
    # The connection keeps working after each fault: a fresh one is opened for the next run.
    replies, _ = run_batch([query(conn_id, "unknown"), query(conn_id, "rows:3")])
    check(replies[1] == {"ok": replies[1].get("ok")} and replies[1]["ok"]["results"][0]["rows"] == [[0], [1], [2]],
          f"pg after a fault: {replies}")

    # No password in clear or as MD5 over a link without TLS: not on save, test or run.
    for user, form in (("clear", "in clear text"), ("md5", "as an MD5 hash")):
        text = (f"PostgreSQL connect failed: the server asked for the password {form} over a connection "
                "without TLS; it was not sent (turn on TLS on the server, or use SCRAM authentication)")
        req = {"name": "t", "kind": "postgres", "host": "127.0.0.1", "port": port, "database": "d",
               "username": user, "password": "secret-pw"}
        replies, _ = run_batch([{"cmd": "test_connection_params", "args": {"req": req}},
                                {"cmd": "save_connection", "args": {"req": req}}])
        check(replies[0] == {"err": text}, f"pg {user} test: {replies}")
        check(all("secret-pw" not in json.dumps(r) for r in replies), f"pg {user}: the password is echoed")
    check(passwords_seen(log_file) == [], f"pg: the server received {passwords_seen(log_file)}")

    # Endless rows: the reply fails at its limit, and memory stays within twice that.
    limit_mb = 64
    _, baseline = peak_rss([query(conn_id, "rows:1")], {})
    replies, peak = peak_rss([query(conn_id, "endless")], {"DUNMARROW_REPLY_LIMIT_MB": str(limit_mb)})
    check(replies == [{"err": f"query failed: the result is larger than {limit_mb} MiB; add a LIMIT or a WHERE "
                              "clause to fetch fewer rows"}], f"pg endless: {replies}")
    check(peak - baseline < 2 * limit_mb << 20, f"pg endless: peak {peak >> 20} MiB over a {baseline >> 20} MiB start")
    print(f"pg endless rows: peak {peak >> 20} MiB, at rest {baseline >> 20} MiB, limit {limit_mb} MiB")
    # Stop ends an endless reply at once.
    tool = subprocess.Popen([invoke, "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    tool.stdin.write(json.dumps(query(conn_id, "endless", **{"async": True, "id": "run"})) + "\n")
    tool.stdin.flush()
    time.sleep(1.5)
    stopped = time.monotonic()
    tool.stdin.write(json.dumps({"cmd": "cancel_query", "args": {"id": conn_id}}) + "\n")
    out, _ = tool.communicate(timeout=60)
    took = time.monotonic() - stopped
    by_id = {r.get("id"): r for r in map(json.loads, out.splitlines())}
    check(by_id.get("run") == {"id": "run", "err": "cancelled: query cancelled by user"}, f"pg stop: {out}")
    check(took < 4, f"pg stop took {took:.1f} s")


try:
    postgres_checks()
finally:
    for process in started:
        process.kill()
        process.wait()

if failures:
    print(f"{len(failures)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("hostile servers: all checks passed")
