#!/usr/bin/env python3
"""Opening a SQL Server connection that does not answer, end to end through dunmarrow-invoke:
a Stop (cancel_query) or a close of the connection ends an open that hangs in its login or in
its check query at once, with the open's own failure text.

    invoke_sqlserver_open_e2e.py DUNMARROW_INVOKE TDS_SERVER_PY GEN_CERTS   (inside scripts/with-keyring.sh)
"""
import json
import os
import shutil
import socket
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


tmp = tempfile.mkdtemp(prefix="morwick-open-e2e-")
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "config"))
subprocess.run(["bash", gen_certs, "--self-signed", os.path.join(tmp, "tls"), "localhost"], check=True,
               capture_output=True)


def single(cmd, args):
    done = subprocess.run([invoke, cmd, json.dumps(args)], capture_output=True, text=True, timeout=60, env=env)
    if done.returncode != 0:
        raise SystemExit(f"{cmd} failed: {done.stderr}")
    return json.loads(done.stdout)


def saved(port, name):
    return single("save_connection", {"req": {"name": name, "kind": "sqlserver", "host": "127.0.0.1", "port": port,
                                              "database": "master", "username": "sa", "password": "pw",
                                              "encrypt": False, "authMethod": "sql", "tenantId": "",
                                              "clientId": "", "filePath": None, "color": None}})["id"]


def open_then(conn, stop_cmd):
    """open_connection in the background, then stop_cmd on the same id; the open's reply and
    how long the whole batch took."""
    # The stop is repeated: on a busy machine the open may not have begun when the first one
    # comes (a stop of nothing is a no-op).
    lines = [{"cmd": "open_connection", "args": {"id": conn}, "async": True, "id": "open"}]
    for _ in range(3):
        lines += [{"sleep_ms": 700}, {"cmd": stop_cmd, "args": {"id": conn}}]
    started = time.monotonic()
    done = subprocess.run([invoke, "--batch"], input="\n".join(json.dumps(l) for l in lines) + "\n",
                          capture_output=True, text=True, timeout=120, env=env)
    took = time.monotonic() - started
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    opened = next((r for r in replies if r.get("id") == "open"), {})
    return opened, took


server = None
try:
    # 1. A port that accepts TCP and never answers: the open hangs in its login.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    conn = saved(silent.getsockname()[1], "silent")
    for stop_cmd in ("cancel_query", "close_connection"):
        opened, took = open_then(conn, stop_cmd)
        check(opened.get("err") == "connection check failed: cancelled", f"login, {stop_cmd}: {opened}")
        check(took < 8, f"login, {stop_cmd}: the batch took {took:.1f} s")
    silent.close()

    # 2. A server that logs in and never answers the check query.
    hang = {"prelogin": {"encryption": "off"},
            "steps": [{"expect": {"type": "any"}, "reply": [{"pause_ms": 60000}, {"done": {"status": 0}}]}]}
    script_path = os.path.join(tmp, "script.json")
    with open(script_path, "w") as f:
        json.dump({"timeout": 90, "connections": [hang, hang]}, f)
    port_file, log_path = os.path.join(tmp, "port"), os.path.join(tmp, "log.json")
    server = subprocess.Popen(["/usr/bin/python3", server_py, "--script", script_path, "--port", "0",
                               "--port-file", port_file, "--log", log_path,
                               "--tls-cert", os.path.join(tmp, "tls", "server.pem"),
                               "--tls-key", os.path.join(tmp, "tls", "server.key")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not os.path.exists(port_file) and time.monotonic() < deadline:
        time.sleep(0.02)
    conn = saved(int(open(port_file).read()), "hangs")
    for stop_cmd in ("cancel_query", "close_connection"):
        opened, took = open_then(conn, stop_cmd)
        check(opened.get("err") == "connection check failed: cancelled", f"check, {stop_cmd}: {opened}")
        check(took < 8, f"check, {stop_cmd}: the batch took {took:.1f} s")
finally:
    if server:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
    if os.environ.get("TDS_SERVER_KEEP"):
        print("kept", tmp, file=sys.stderr)
    else:
        shutil.rmtree(tmp, ignore_errors=True)

if failures:
    sys.exit(1)
print("ok")
