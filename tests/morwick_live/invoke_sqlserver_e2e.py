#!/usr/bin/env python3
"""SQL Server runs end to end: dunmarrow-invoke, the real Secret Service, the database layer,
the morwick client and the scripted TDS server over TLS with certificate validation.

    invoke_sqlserver_e2e.py DUNMARROW_INVOKE TDS_SERVER_PY GEN_CERTS   (inside scripts/with-keyring.sh)

The server's certificate is signed by a throwaway CA that the invoked program finds as its
system trust store (SSL_CERT_FILE), so the default validation path is the one exercised.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

invoke, server_py, gen_certs = sys.argv[1:4]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


tmp = tempfile.mkdtemp(prefix="morwick-e2e-")
subprocess.run(["bash", gen_certs, os.path.join(tmp, "tls"), "localhost", "127.0.0.1"], check=True,
               capture_output=True)
env = dict(os.environ, SSL_CERT_FILE=os.path.join(tmp, "tls", "ca.pem"))


def result(name, value):
    return {"result": {"columns": [{"name": name, "type": "int"}], "rows": [[value]]}}


def step(sql, reply, **extra):
    # Every batch, GO batches included, must travel as a SQL batch request: inside sp_executesql a
    # USE or a #temp table would end with the call.
    s = {"expect": {"type": "batch", "sql": sql}, "reply": reply}
    s.update(extra)
    return s


first = {
    "prelogin": {"encryption": "req"},
    "login": {"expect": {"username": "sa", "password": "s3cret", "database": "master"}},
    "steps": [
        step("SELECT 1; SELECT 2", [result("a", 1), result("b", 2)]),
        step("USE staging", [{"envchange": {"type": "database", "new": "staging", "old": "master"}},
                             {"info": {"number": 5701, "class": 0, "message": "Changed database context to 'staging'."}},
                             {"done": {"status": 0, "curcmd": 226}}]),
        step("DELETE FROM orders", [{"done": {"status": ["count"], "curcmd": 196, "rows": 3}}], repeat=2),
        step("SELECT 1/0", [{"error": {"number": 8134, "message": "Divide by zero error encountered."}},
                            {"done": {"status": ["error"]}}]),
        step("USE staging", [{"envchange": {"type": "database", "new": "staging", "old": "staging"}},
                             {"done": {"status": 0, "curcmd": 226}}]),
        step("SELECT slow", [{"result": {"columns": [{"name": "n", "type": "int"}], "rows": [[1]], "done": None}},
                             {"pause_ms": 30000}, {"done": {"status": 0}}]),
    ],
}
second = {
    "prelogin": {"encryption": "req"},
    "login": {"expect": {"database": "staging"}},
    "steps": [step("SELECT 1", [result("", 1)])],
}
script_path = os.path.join(tmp, "script.json")
with open(script_path, "w") as f:
    json.dump({"timeout": 90, "connections": [first, second]}, f)
port_file, log_path = os.path.join(tmp, "port"), os.path.join(tmp, "log.json")
server = subprocess.Popen(["/usr/bin/python3", server_py, "--script", script_path, "--port", "0",
                           "--port-file", port_file, "--log", log_path,
                           "--tls-cert", os.path.join(tmp, "tls", "server.pem"),
                           "--tls-key", os.path.join(tmp, "tls", "server.key")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
try:
    for _ in range(500):
        if os.path.exists(port_file):
            break
        time.sleep(0.02)
    port = int(open(port_file).read())

    def single(cmd, args):
        done = subprocess.run([invoke, cmd, json.dumps(args)], capture_output=True, text=True, timeout=60, env=env)
        if done.returncode != 0:
            raise SystemExit(f"{cmd} failed: {done.stderr}")
        return json.loads(done.stdout)

    conn = single("save_connection", {"req": {"name": "mssql e2e", "kind": "sqlserver", "host": "localhost",
                                              "port": port, "database": "master", "username": "sa",
                                              "password": "s3cret", "encrypt": True, "authMethod": "sql",
                                              "tenantId": "", "clientId": "", "filePath": None,
                                              "color": None}})["id"]

    def q(sql, **extra):
        line = {"cmd": "execute_query", "args": {"id": conn, "sql": sql}}
        line.update(extra)
        return line

    go_text = "USE staging\nGO\nDELETE FROM orders\nGO 2\nSELECT 1/0\nGO\nSELECT 'never'"
    # The current database is tracked from runs that succeed as a whole.
    lines = [q("SELECT 1; SELECT 2"), q(go_text), q("USE staging"), q("SELECT slow", **{"async": True, "id": "slow"}),
             {"sleep_ms": 1500}, {"cmd": "cancel_query", "args": {"id": conn}}, {"sleep_ms": 300}, q("SELECT 1")]
    started = time.monotonic()
    done = subprocess.run([invoke, "--batch"], input="\n".join(json.dumps(l) for l in lines) + "\n",
                          capture_output=True, text=True, timeout=120, env=env)
    took = time.monotonic() - started
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    by_id = {r.get("id"): r for r in replies if "id" in r}
    plain = [r for r in replies if "id" not in r]
    check(done.returncode == 0, f"batch exit {done.returncode}: {done.stderr}")
    check(len(plain) == 5, f"replies: {replies}")

    two = plain[0]["ok"]
    check([s["rows"] for s in two["results"]] == [[[1]], [[2]]] and two["error"] is None, f"two sets: {two}")

    go = plain[1]["ok"]
    msgs = [s["messages"] for s in go["results"]]
    check(msgs == [["Changed database context to 'staging'."], ["(3 rows affected)"], ["(3 rows affected)"]],
          f"GO messages: {go}")
    check([s["rows_affected"] for s in go["results"]] == [None, None, None], f"GO counts: {go}")
    check(go["error"] == "Batch 3 of 4 failed: query failed: Token error: 'Divide by zero error encountered.' on "
                        "server tds-test executing  on line 1 (code: 8134, state: 1, class: 16)", f"GO error: {go}")

    check(by_id.get("slow", {}).get("err", "").startswith("cancelled"), f"stop: {by_id}")
    check(plain[3] == {"ok": None}, f"cancel reply: {plain[3]}")
    check(plain[4].get("ok", {}).get("results", [{}])[0].get("rows") == [[1]], f"after stop: {plain[4]}")
    check(took < 15, f"the batch took {took:.1f} s")
finally:
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()

log = json.load(open(log_path))
shutil.rmtree(tmp, ignore_errors=True)
check(not log.get("mismatches"), f"server mismatches: {log.get('mismatches')}")
conns = log.get("connections", [])
check(len(conns) == 2, f"connections: {len(conns)}")
if len(conns) == 2:
    check(conns[0]["encryption"]["mode"] == "full", f"encryption: {conns[0]['encryption']}")
    check(conns[1]["login"]["database"] == "staging", f"reconnect database: {conns[1]['login']}")
    check(conns[0]["end"].startswith("client gone"), f"stop ended the session: {conns[0]['end']}")

if failures:
    sys.exit(1)
print("ok")
