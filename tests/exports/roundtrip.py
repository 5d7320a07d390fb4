#!/usr/bin/env python3
"""Exports of real results read back by independent readers, and INSERT scripts run again.

    roundtrip.py DUNMARROW_INVOKE SERVERS_ENV UI_DIR      (inside scripts/with-keyring.sh)

Tables with awkward values (quotes, backslashes, a string that tries to end its literal, line
breaks, tabs, NUL, non-ASCII, JSON, exact decimals, dates, a column name holding a dot and a
double quote) are read through dunmarrow-invoke into the cells the page receives. The page's own
writers (vitest, test/exportRoundtrip.test.ts) turn them into CSV, JSON, XLSX and INSERT files.
Then: Python's csv module must read back the grid's texts, openpyxl the rows and their types,
and the INSERT script, run by the engine's own command-line client on an empty copy of the
table, must recreate the rows exactly.
"""
import csv
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

import openpyxl

invoke, env_file, ui_dir = sys.argv[1:4]
servers = dict(line.strip().split("=", 1) for line in open(env_file) if "=" in line)
failures = []
tmp = tempfile.mkdtemp(prefix="dunmarrow-export-roundtrip-")
os.chmod(tmp, 0o755)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def single(cmd, args):
    done = subprocess.run([invoke, cmd, json.dumps(args)], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"{cmd} failed: {done.stderr}")
    return json.loads(done.stdout)


def run_all(conn, statements):
    lines = "\n".join(json.dumps({"cmd": "execute_query", "args": {"id": conn, "sql": s}}) for s in statements) + "\n"
    done = subprocess.run([invoke, "--batch"], input=lines, capture_output=True, text=True, timeout=120)
    replies = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    for s, r in zip(statements, replies):
        if "ok" not in r or r["ok"]["error"] is not None:
            raise SystemExit(f"{s!r} failed: {r}")
    return [r["ok"]["results"] for r in replies]


INJECT = "back\\slash \\'); DROP TABLE ex_rt; --"
common = {"host": "127.0.0.1", "database": "dm_test", "username": "dm_user", "password": "dm_pass", "encrypt": False,
          "authMethod": "sql", "tenantId": "", "clientId": "", "filePath": None, "color": None}
pg = single("save_connection", {"req": dict(common, name="pg rt", kind="postgres", port=int(servers["PG_PORT"]))})["id"]
my = single("save_connection", {"req": dict(common, name="my rt", kind="mysql", port=int(servers["MY_PORT"]))})["id"]
lite_path = os.path.join(tmp, "rt.sqlite")
lite_db = sqlite3.connect(lite_path)
lite_db.executescript(
    'CREATE TABLE ex_rt(id INTEGER PRIMARY KEY, t TEXT, r REAL, "we""ird.col" TEXT);'
    'CREATE TABLE ex_rt_copy(id INTEGER PRIMARY KEY, t TEXT, r REAL, "we""ird.col" TEXT);')
lite_db.executemany("INSERT INTO ex_rt VALUES (?, ?, ?, ?)", [
    (1, "O'Brien", 1.5, "x.y"), (2, INJECT, -2.25, 'comma, "quote"'), (3, "line\nbreak\r\nand\ttab", None, "Grüße 😀"),
    (4, None, 0.1, None), (5, "x\\", 1e300, "'"), (6, "z" * 40000, None, None),
])
lite_db.commit()
lite_db.close()
lite = single("save_connection", {"req": dict(common, name="lite rt", kind="sqlite", host="", database="", username="",
                                              password="", filePath=lite_path)})["id"]

pg_table = 'CREATE TABLE {}(id int PRIMARY KEY, t text, n numeric(12,3), f double precision, b boolean, j jsonb, ' \
           'ts timestamptz, d date, "we""ird.col" text)'
run_all(pg, ["DROP TABLE IF EXISTS ex_rt", "DROP TABLE IF EXISTS ex_rt_copy", pg_table.format("ex_rt"), pg_table.format("ex_rt_copy"),
             "INSERT INTO ex_rt VALUES "
             "(1, 'O''Brien', 12.5, 1.5, true, '{\"b\": 1, \"a\": [1, 2]}', '2024-03-05 14:07:09+00', '2024-03-05', 'x.y'),"
             f"(2, E'{INJECT.replace(chr(92), chr(92) * 2).replace(chr(39), chr(92) + chr(39))}', -0.001, -2.25, false, '[1, 255]', NULL, NULL, 'comma, \"quote\"'),"
             "(3, E'line\\nbreak\\r\\nand\\ttab', NULL, NULL, NULL, '{\"s\": \"it''s \\\\ \\\"q\\\"\"}', NULL, NULL, 'Grüße 😀'),"
             "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"])
my_table = 'CREATE TABLE {}(id INT PRIMARY KEY, t TEXT, n DECIMAL(12,3), f DOUBLE, dt DATETIME, `we"ird.col` TEXT) DEFAULT CHARSET=utf8mb4'
run_all(my, ["DROP TABLE IF EXISTS ex_rt", "DROP TABLE IF EXISTS ex_rt_copy", my_table.format("ex_rt"), my_table.format("ex_rt_copy"),
             "INSERT INTO ex_rt VALUES "
             "(1, 'O''Brien', 12.5, 1.5, '2024-03-05 14:07:09', 'x.y'),"
             f"(2, '{INJECT.replace(chr(92), chr(92) * 2).replace(chr(39), chr(39) * 2)}', -0.001, -2.25, NULL, 'comma, \"quote\"'),"
             "(3, CONCAT('nul', CHAR(0), 'inside\\\\', '\\n', 'tab\\t'), NULL, NULL, NULL, 'Grüße 😀'),"
             "(4, 'x\\\\', NULL, NULL, NULL, NULL)"])

select = "SELECT * FROM {} ORDER BY id"
cases = []
originals = {}
for name, conn, engine in [("pg", pg, "postgres"), ("my", my, "mysql"), ("lite", lite, "sqlite")]:
    result = run_all(conn, [select.format("ex_rt")])[0][0]
    originals[name] = result
    cases.append({"name": name, "engine": engine, "table": "ex_rt_copy", "result": result})
check(any(INJECT in (r[1] or "") for r in originals["my"]["rows"]), f"MariaDB stored the injection text as data: {originals['my']['rows']}")
with open(os.path.join(tmp, "cases.json"), "w") as f:
    json.dump(cases, f)

done = subprocess.run(["npx", "vitest", "run", "test/exportRoundtrip.test.ts"], cwd=ui_dir, capture_output=True, text=True,
                      timeout=300, env=dict(os.environ, DUNMARROW_EXPORT_ROUNDTRIP_DIR=tmp, CI="true", NO_COLOR="1"))
if done.returncode != 0:
    raise SystemExit(f"the page's writers failed: {done.stdout}\n{done.stderr}")


def grid_text(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (dict, list)):
        return json.dumps(v, separators=(",", ":"), ensure_ascii=False)
    if isinstance(v, float) and v.is_integer() and abs(v) < 1e21:
        return str(int(v))
    return str(v)


for name, result in originals.items():
    with open(os.path.join(tmp, f"{name}.csv"), newline="", encoding="utf-8") as f:
        read = list(csv.reader(f))
    check(read == [result["columns"]] + [[grid_text(v) for v in row] for row in result["rows"]],
          f"{name}: CSV read back differs: {read}")
    with open(os.path.join(tmp, f"{name}.json"), encoding="utf-8") as f:
        objects = json.load(f)
    check(objects == [dict(zip(result["columns"], row)) for row in result["rows"]], f"{name}: JSON read back differs: {objects}")

    book = openpyxl.load_workbook(os.path.join(tmp, f"{name}.xlsx"))
    check(book.sheetnames == ["Results", "Query"], f"{name}: sheets {book.sheetnames}")
    sheet = [list(r) for r in book["Results"].iter_rows(values_only=True)]
    check(sheet[0] == result["columns"], f"{name}: XLSX header {sheet[0]}")
    check(len(sheet) == len(result["rows"]) + 1, f"{name}: XLSX rows {len(sheet)}")
    for got, want in zip(sheet[1:], result["rows"]):
        got = got + [None] * (len(want) - len(got))
        for g, w in zip(got, want):
            if isinstance(w, bool):
                ok = g is w
            elif isinstance(w, (int, float)):
                ok = isinstance(g, (int, float)) and not isinstance(g, bool) and g == w
            elif w is None:
                ok = g is None
            elif isinstance(w, str) and len(w) > 32767:
                # Longer than a cell holds: cut with a visible marker, so the file still opens.
                ok = isinstance(g, str) and len(g) <= 32767 and w.startswith(g[:32000]) and "truncated" in g[-60:]
            else:
                # XML keeps neither a carriage return before a line feed nor control characters.
                ok = g == "".join(ch for ch in grid_text(w).replace("\r\n", "\n") if ch >= " " or ch in "\t\n")
            check(ok, f"{name}: XLSX cell {g!r} for {w!r}")
    check(book["Query"]["A1"].value == "SELECT * FROM ex_rt_copy", f"{name}: query cell {book['Query']['A1'].value!r}")

# The INSERT scripts, run by each engine's own client.
script = lambda name: os.path.join(tmp, f"{name}.sql")
pg_run = subprocess.run([os.path.join(servers["PG_BIN"], "psql"), "-h", "127.0.0.1", "-p", servers["PG_PORT"], "-U", "dm_user",
                         "-d", "dm_test", "-v", "ON_ERROR_STOP=1", "-q", "-f", script("pg")],
                        capture_output=True, text=True, env=dict(os.environ, PGPASSWORD="dm_pass"))
check(pg_run.returncode == 0, f"psql: {pg_run.stderr}")
with open(script("my"), "rb") as f:
    my_run = subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", servers["MY_PORT"], "-u", "dm_user",
                             "-pdm_pass", "--default-character-set=utf8mb4", "dm_test"], stdin=f, capture_output=True)
check(my_run.returncode == 0, f"mariadb: {my_run.stderr}")
with open(script("lite"), "rb") as f:
    lite_run = subprocess.run(["sqlite3", "-bail", lite_path], stdin=f, capture_output=True)
check(lite_run.returncode == 0, f"sqlite3: {lite_run.stderr}")

for name, conn in [("pg", pg), ("my", my), ("lite", lite)]:
    again = run_all(conn, [select.format("ex_rt_copy")])[0][0]
    check(again["columns"] == originals[name]["columns"], f"{name}: copied columns {again['columns']}")
    check(again["rows"] == originals[name]["rows"], f"{name}: copied rows differ:\n{again['rows']}\n{originals[name]['rows']}")
run_all(pg, ["DROP TABLE ex_rt", "DROP TABLE ex_rt_copy"])
run_all(my, ["DROP TABLE ex_rt", "DROP TABLE ex_rt_copy"])

shutil.rmtree(tmp, ignore_errors=True)
if failures:
    sys.exit(1)
print("ok")
