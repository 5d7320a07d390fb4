#!/usr/bin/env python3
"""Estimated-plan batches on SQL Server end to end: dunmarrow-invoke, the database layer, the
morwick client and the scripted TDS server.

    invoke_plan_e2e.py DUNMARROW_INVOKE TDS_SERVER_PY GEN_CERTS   (inside scripts/with-keyring.sh)

The page sends SET SHOWPLAN_ALL ON, the statement and SET SHOWPLAN_ALL OFF as three raw batches.
The statement must reach the connection that turned SHOWPLAN on or no server at all: on another
connection it would really run. No other run may come between the batches, and a session whose
SHOWPLAN could not be turned off is not used again.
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
tmp = tempfile.mkdtemp(prefix="dunmarrow-plan-e2e-")
# Unencrypted connections still sign in over TLS; the self-signed certificate is accepted then.
subprocess.run(["bash", gen_certs, "--self-signed", os.path.join(tmp, "tls"), "localhost"], check=True, capture_output=True)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def step(sql, reply=None, **extra):
    s = {"expect": {"type": "batch", "sql": sql}, "reply": reply or [{"done": {"status": 0}}]}
    s.update(extra)
    return s


def one(value):
    return [{"result": {"columns": [{"name": "n", "type": "int"}], "rows": [[value]]}}]


SHOWPLAN = [{"result": {"columns": [{"name": "StmtText", "type": "nvarchar"}, {"name": "NodeId", "type": "int"},
                                    {"name": "Parent", "type": "int"}, {"name": "PhysicalOp", "type": "nvarchar"}],
                        "rows": [["DELETE FROM orders", 1, 0, None], ["|--Delete", 2, 1, "Clustered Index Delete"]]}}]
ON, OFF, STATEMENT = "SET SHOWPLAN_ALL ON;", "SET SHOWPLAN_ALL OFF;", "DELETE FROM orders"


def scenario(name, connections, lines):
    """Runs one batch against a server scripted with these connections; returns replies and log."""
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    script = os.path.join(folder, "script.json")
    with open(script, "w") as f:
        json.dump({"timeout": 60, "connections": [{"prelogin": {"encryption": "off"}, **c} for c in connections]}, f)
    port_file, log_path = os.path.join(folder, "port"), os.path.join(folder, "log.json")
    server = subprocess.Popen(["/usr/bin/python3", server_py, "--script", script, "--port", "0",
                               "--port-file", port_file, "--log", log_path,
                               "--tls-cert", os.path.join(tmp, "tls", "server.pem"),
                               "--tls-key", os.path.join(tmp, "tls", "server.key")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.02)
        port = int(open(port_file).read())
        saved = subprocess.run([invoke, "save_connection", json.dumps({"req": {
            "name": name, "kind": "sqlserver", "host": "localhost", "port": port, "database": "master",
            "username": "sa", "password": "pw", "encrypt": False, "authMethod": "sql", "tenantId": "",
            "clientId": "", "filePath": None, "color": None}})], capture_output=True, text=True, timeout=60)
        conn = json.loads(saved.stdout)["id"]
        text = "\n".join(json.dumps(l) for l in lines(conn)) + "\n"
        done = subprocess.run([invoke, "--batch"], input=text, capture_output=True, text=True, timeout=120)
        check(done.returncode == 0, f"{name}: batch exit {done.returncode}: {done.stderr}")
        replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
    return replies, json.load(open(log_path))


def raw(conn, sql):
    return {"cmd": "execute_query_raw", "args": {"id": conn, "sql": sql}}


def run(conn, sql, **extra):
    return {"cmd": "execute_query", "args": {"id": conn, "sql": sql}, **extra}


def first_rows(reply):
    results = (reply.get("ok") or {}).get("results") or [{}]
    return results[0].get("rows")


def sent(log):
    return [[r.get("sql") for r in c.get("requests", [])] for c in log.get("connections", [])]


# A Stop between the batches drops the connection that holds SHOWPLAN: the statement must not be
# sent to the fresh connection the next run opens.
replies, log = scenario("dropped", [{"steps": [step(ON)]}, {"steps": [step("SELECT 1", one(1))]}],
                        lambda c: [raw(c, ON), {"cmd": "cancel_query", "args": {"id": c}}, raw(c, STATEMENT),
                                   raw(c, OFF), run(c, "SELECT 1")])
check([r.get("err") for r in replies[2:4]] == ["connection lost", "connection lost"], f"dropped: {replies}")
check(first_rows(replies[4]) == [[1]], f"dropped, next run: {replies[4]}")
check(not log.get("mismatches"), f"dropped: mismatches {log.get('mismatches')}")
check(all(STATEMENT not in s for s in sent(log)), f"dropped: the statement reached a server: {sent(log)}")

# SHOWPLAN OFF fails: the session that still plans is dropped and the next run gets a new one.
fail = [{"error": {"number": 50000, "message": "cannot switch"}}, {"done": {"status": ["error"]}}]
replies, log = scenario("off_fails", [{"steps": [step(ON), step(STATEMENT, SHOWPLAN), step(OFF, fail)]},
                                      {"steps": [step("SELECT 1", one(1))]}],
                        lambda c: [raw(c, ON), raw(c, STATEMENT), raw(c, OFF), run(c, "SELECT 1")])
check(((replies[1].get("ok") or [{}])[0]).get("columns") == ["StmtText", "NodeId", "Parent", "PhysicalOp"], f"plan rows: {replies[1]}")
check("err" in replies[2], f"off_fails: the OFF batch reply: {replies[2]}")
check(first_rows(replies[3]) == [[1]], f"off_fails, next run: {replies[3]}")
check(not log.get("mismatches"), f"off_fails: mismatches {log.get('mismatches')}")
check(sent(log) == [[ON, STATEMENT, OFF], ["SELECT 1"]], f"off_fails: requests {sent(log)}")

# A run started while SHOWPLAN is on waits for the sequence to end, then runs for real.
replies, log = scenario("between", [{"steps": [step(ON), step(STATEMENT, SHOWPLAN), step(OFF), step("SELECT 1", one(1))]}],
                        lambda c: [raw(c, ON), run(c, "SELECT 1", **{"async": True, "id": "other"}), {"sleep_ms": 400},
                                   raw(c, STATEMENT), raw(c, OFF)])
by_id = {r.get("id"): r for r in replies if "id" in r}
check(first_rows(by_id.get("other", {})) == [[1]], f"between: {replies}")
check(not log.get("mismatches"), f"between: mismatches {log.get('mismatches')}")
check(sent(log) == [[ON, STATEMENT, OFF, "SELECT 1"]], f"between: requests {sent(log)}")

shutil.rmtree(tmp, ignore_errors=True)
if failures:
    sys.exit(1)
print("ok")
