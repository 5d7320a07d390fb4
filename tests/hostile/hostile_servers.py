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
import struct
import subprocess
import sys
import tempfile
import threading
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
    return json.loads(open(port_file).read()), log_file


def run_batch(lines, env=None, timeout=20):
    """Runs the lines through --batch: the replies (each line must be strict UTF-8 JSON) and the
    seconds it took."""
    text = "".join(json.dumps(line) + "\n" for line in lines)
    begun = time.monotonic()
    tool = subprocess.Popen([invoke, "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))
    try:
        out, _ = tool.communicate(text.encode(), timeout=timeout)
    except subprocess.TimeoutExpired:
        # A reply that never comes is a fault too: counted, and the tool ended.
        tool.kill()
        tool.communicate()
        check(False, f"no reply within {timeout} s to {text[:200]!r}")
        return [None] * len(lines), time.monotonic() - begun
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
    """Runs the lines in a process of their own: (replies, peak resident bytes). The peak is
    measured by /usr/bin/time around the tool: a child's own figure from here would start from
    this script's size at the fork."""
    text = "".join(json.dumps(line) + "\n" for line in lines)
    figure = os.path.join(tmp, "peak.txt")
    tool = subprocess.Popen(["/usr/bin/time", "-o", figure, "-f", "%M", invoke, "--batch"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=dict(os.environ, **env))

    # A reply that grows without end must not take the machine with it: past 2 GiB or 120 s the
    # tool is ended (and the check on its reply fails).
    def resident_kb(pid):
        total = 0
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                for child in f.read().split():
                    total += resident_kb(int(child))
        except (OSError, ValueError):
            pass
        return total

    def watch():
        begun = time.monotonic()
        while tool.poll() is None:
            if time.monotonic() - begun > 120 or resident_kb(tool.pid) > 2 << 20:
                try:
                    with open(f"/proc/{tool.pid}/task/{tool.pid}/children") as f:
                        for child in f.read().split():
                            os.kill(int(child), 9)
                except OSError:
                    pass
                return
            time.sleep(0.1)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    out, _ = tool.communicate(text.encode())
    watcher.join()
    peak_kb = int(open(figure).read().split()[-1]) if os.path.exists(figure) else 0
    return [json.loads(line) for line in out.decode("utf-8", "replace").splitlines() if line.strip()], peak_kb * 1024


def within_twice(what, replies, peak, baseline, count):
    """The reply has `count` sets and its working memory (peak over the process at rest) stays
    within twice its JSON."""
    ok = replies and replies[0] and "ok" in replies[0]
    size = len(json.dumps(replies[0]["ok"], separators=(",", ":"))) if ok else 0
    check(size > 0 and len(replies[0]["ok"]["results"]) == count, f"{what}: {str(replies)[:300]}")
    check(peak - baseline <= 2 * size, f"{what}: peak {peak / 2**20:.1f} MiB over {baseline / 2**20:.1f} MiB at rest, "
                                       f"more than twice the reply's {size / 2**20:.1f} MiB")
    print(f"{what}: reply {size / 2**20:.1f} MiB, peak {peak / 2**20:.1f} MiB, at rest {baseline / 2**20:.1f} MiB, "
          f"working memory {(peak - baseline) / max(size, 1):.2f}x the reply")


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
        ("bad_error", protocol),
    ]
    for sql, expected in cases:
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
    # One set of many rows: memory within twice the reply.
    replies, peak = peak_rss([query(conn_id, "rows:1000000")], {})
    within_twice("pg one set of 1,000,000 rows", replies, peak, baseline, 1)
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


def mysql_checks():
    ports, log_file = start(os.path.join(here, "my_fake.py"))
    saved = save("mysql", ports["native"], "native")
    check("ok" in saved, f"saving the MySQL connection: {saved}")
    conn_id = saved["ok"]["id"]
    replies, took = run_batch([query(conn_id, "latin1"), query(conn_id, "wide"), query(conn_id, "long_error"),
                               query(conn_id, "rows:2")])
    latin1, wide, long_error, rows = replies
    check(latin1 and latin1.get("ok", {}).get("results", [{}])[0].get("columns") == ["caf\ufffd"],
          f"my Latin-1 column name: {latin1}")
    check(wide == {"err": "query failed: the server broke the protocol: its reply could not be read"},
          f"my 65,535 columns: {wide}")
    err = (long_error or {}).get("err", "")
    check(err.startswith("query failed: ") and 100 < len(err) <= 4001, f"my long error: {len(err)} characters")
    check(rows and rows.get("ok", {}).get("results", [{}])[0].get("rows") == [[0], [1]], f"my rows: {rows}")
    check(took < 10, f"my faults took {took:.1f} s")
    # Many one-row sets: memory within twice the reply.
    _, baseline = peak_rss([query(conn_id, "rows:1")], {})
    replies, peak = peak_rss([query(conn_id, "sets:200000")], {})
    within_twice("my 200000 one-row sets", replies, peak, baseline, 200000)
    replies, peak = peak_rss([query(conn_id, "rows:1000000")], {})
    within_twice("my one set of 1,000,000 rows", replies, peak, baseline, 1)

    # No password in clear: neither offered in the greeting nor asked for by a switch.
    for mode in ("clear", "switch"):
        req = {"name": "t", "kind": "mysql", "host": "127.0.0.1", "port": ports[mode], "database": "d",
               "username": "u", "password": "secret-pw"}
        replies, _ = run_batch([{"cmd": "test_connection_params", "args": {"req": req}}])
        err = (replies[0] or {}).get("err", "")
        check(err.startswith("MySQL connect failed: the server asked for the password in clear text") and
              "it was not sent" in err, f"my {mode}: {replies}")
    sent = [entry for entry in passwords_seen(log_file) if "secret-pw" in entry["packet"]]
    check(sent == [], f"my: the password left in clear: {sent}")

    # A refused port is told at once.
    for kind in ("postgres", "mysql"):
        probe = __import__("socket").socket()
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
        probe.close()
        req = {"name": "t", "kind": kind, "host": "127.0.0.1", "port": closed, "database": "d",
               "username": "u", "password": "pw"}
        replies, took = run_batch([{"cmd": "test_connection_params", "args": {"req": req}}])
        check("Connection refused" in (replies[0] or {}).get("err", "") and took < 5,
              f"{kind} refused port: {replies} after {took:.1f} s")


# COLMETADATA of one int column "c", and one ROW of it.
TDS_INT_META = bytes([0x81]) + struct.pack("<HIH", 1, 0, 0) + bytes([0x38, 1]) + "c".encode("utf-16-le")
TDS_INT_ROW = bytes([0xD1]) + struct.pack("<i", 1)


def tds_sets(count):
    """`count` result sets of one row each, in one reply: COLMETADATA (one int column), ROW, DONE."""
    one = TDS_INT_META + TDS_INT_ROW + bytes([0xFD]) + struct.pack("<HHQ", 0x11, 0xC1, 1)
    return one * count + bytes([0xFD]) + struct.pack("<HHQ", 0, 0xC1, 0)


def tds_rows(count):
    """One result set of `count` one-int rows: COLMETADATA, the ROWs, DONE with their count."""
    return TDS_INT_META + TDS_INT_ROW * count + bytes([0xFD]) + struct.pack("<HHQ", 0x10, 0xC1, count)


def tds_endless_cell():
    """An nvarchar(max) cell whose first chunk announces 2 GiB."""
    meta = (bytes([0x81]) + struct.pack("<HIH", 1, 0, 1) + bytes([0xE7]) + struct.pack("<H", 0xFFFF) +
            bytes.fromhex("0904d00034") + bytes([1]) + "c".encode("utf-16-le"))
    return meta + bytes([0xD1]) + struct.pack("<QI", 0xFFFFFFFFFFFFFFFE, 0x7FFFFFFF) + b"ab" * 1000


def tds_checks():
    tls = os.path.join(tmp, "tls")
    subprocess.run(["bash", os.path.join(tds_dir, "gen_certs.sh"), "--self-signed", tls, "localhost"], check=True,
                   capture_output=True)
    sets = 200000
    script = os.path.join(tmp, "tds.json")
    with open(script, "w") as f:
        json.dump({"timeout": 600, "repeat_last": True, "connections": [{
            "prelogin": {"encryption": "off"}, "steps": [],
            "any_time": [
                {"expect": {"type": "any", "sql_contains": "hostile_sets"}, "reply": [{"raw": tds_sets(sets).hex()}]},
                {"expect": {"type": "any", "sql_contains": "hostile_rows"}, "reply": [{"raw": tds_rows(1000000).hex()}]},
                {"expect": {"type": "any", "sql_contains": "hostile_cell"}, "reply": [{"raw": tds_endless_cell().hex()}]},
                {"expect": {"type": "any", "sql_contains": "hostile_one"}, "reply": [{"raw": tds_sets(1).hex()}]},
                {"expect": {"type": "any"}, "reply": [{"done": {"status": 0}}]}]}]}, f)
    port_file, log = os.path.join(tmp, "tds.port"), os.path.join(tmp, "tds.log")
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(tds_dir, "tds_server.py"), "--script", script,
                               "--port", "0", "--port-file", port_file, "--log", log,
                               "--tls-cert", os.path.join(tls, "server.pem"), "--tls-key", os.path.join(tls, "server.key")],
                              stdout=subprocess.DEVNULL)
    started.append(server)
    deadline = time.monotonic() + 60
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or server.poll() is not None:
            raise SystemExit("the TDS server did not start")
        time.sleep(0.05)
    port = int(open(port_file).read())
    saved = run_batch([{"cmd": "save_connection", "args": {"req": {
        "name": "tds", "kind": "sqlserver", "host": "localhost", "port": port, "database": "master",
        "username": "sa", "password": "pw"}}}])[0][0]
    check("ok" in saved, f"saving the SQL Server connection: {saved}")
    conn_id = saved["ok"]["id"]

    # Many one-row sets, and one set of many rows: memory within twice the reply (what each set
    # and each cell costs beside its JSON included), and the limit holds.
    _, baseline = peak_rss([query(conn_id, "SELECT 1 /*hostile_one*/")], {})
    replies, peak = peak_rss([query(conn_id, "SELECT 1 /*hostile_sets*/")], {})
    within_twice(f"tds {sets} one-row sets", replies, peak, baseline, sets)
    # The raw run answers the same sets (its durations aside).
    raw, _ = run_batch([{"cmd": "execute_query_raw", "args": {"id": conn_id, "sql": "SELECT 1 /*hostile_sets*/"}}],
                       timeout=60)
    plain = replies[0]["ok"]["results"] if replies and replies[0] and "ok" in replies[0] else None
    raw = raw[0]["ok"] if raw[0] and "ok" in raw[0] else None
    for sets_of in (plain, raw):
        for one in sets_of or []:
            one.pop("duration_ms", None)
    check(raw is not None and raw == plain, f"tds raw sets: {len(raw or [])} sets, not the run's {len(plain or [])}")
    replies, peak = peak_rss([query(conn_id, "SELECT 1 /*hostile_rows*/")], {})
    within_twice("tds one set of 1,000,000 rows", replies, peak, baseline, 1)
    # What the sets hold counts against the limit, so memory stays bounded by it.
    limit_mb = 8
    replies, peak = peak_rss([query(conn_id, "SELECT 1 /*hostile_sets*/")], {"DUNMARROW_REPLY_LIMIT_MB": str(limit_mb)})
    check(replies == [{"ok": {"results": [], "error": f"query failed: the result is larger than {limit_mb} MiB; add a "
                                                      "LIMIT or a WHERE clause to fetch fewer rows"}}],
          f"tds sets over the limit: {str(replies)[:300]}")
    check(peak - baseline < 2 * limit_mb << 20, f"tds sets over the limit: peak {peak >> 20} MiB over {baseline >> 20}")
    print(f"tds one-row sets past a limit of {limit_mb} MiB: peak {peak >> 20} MiB, at rest {baseline >> 20} MiB")
    # A cell that announces more than a value may hold fails at once, not after reading it.
    replies, took = run_batch([query(conn_id, "SELECT 1 /*hostile_cell*/")])
    check(replies == [{"ok": {"results": [], "error": "query failed: Protocol error: a value is larger than 1 GiB"}}]
          and took < 10, f"tds endless cell: {replies} after {took:.1f} s")


try:
    postgres_checks()
    mysql_checks()
    tds_checks()
finally:
    for process in started:
        process.kill()
        process.wait()

if failures:
    print(f"{len(failures)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("hostile servers: all checks passed")
