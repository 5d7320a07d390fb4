#!/usr/bin/env python3
"""Exports of real results read back by independent readers, and INSERT scripts run again.

    roundtrip.py DUNMARROW_INVOKE SERVERS_BASE UI_DIR     (inside scripts/with-keyring.sh)

SERVERS_BASE is the folder given to `db_servers.sh start-run` (see tests/support/servers_env.py).

Tables with awkward values (quotes, backslashes, a string that tries to end its literal, line
breaks, lone carriage returns and CRLF pairs, tabs, NUL followed by a row that tries to run as SQL,
every other C0 control, U+FFFE and U+FFFF, a typed "_x000D_" (the workbook's own escape), non-ASCII,
JSON with trailing zeros, integers beyond 2^53, exact decimals, dates, a column name holding a
dot and a double quote, one holding a comma and a line break) are read through dunmarrow-invoke;
the reply's text goes to the page's own reader and writers (vitest,
test/exportRoundtrip.test.ts), which turn it into CSV, TSV, JSON, XLSX and INSERT files. Then:
Python's csv module must read back the grid's texts, json the values with every digit, openpyxl
the rows and their types, the workbook's XML read by the format's own rules every text exactly,
and the INSERT script, run by the engine's own command-line client on
an empty copy of the table (MariaDB's also under NO_BACKSLASH_ESCAPES), must recreate the rows
exactly. Values whose literal depends on the column's type (JSON scalars, bytes) are a table of
their own, checked when the core's reply names the column types.
"""
import csv
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import zipfile
from xml.etree import ElementTree

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers_env import load_servers  # noqa: E402

invoke, servers_base, ui_dir = sys.argv[1:4]
servers = load_servers(servers_base)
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


class Num:
    """A JSON number as the text the core sent: digits a float would round stay."""

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return isinstance(other, Num) and other.text == self.text

    def __repr__(self):
        return f"Num({self.text})"


def exact_loads(text):
    return json.loads(text, parse_float=Num)


def run_all(conn, statements, raw=False):
    lines = "\n".join(json.dumps({"cmd": "execute_query", "args": {"id": conn, "sql": s}}) for s in statements) + "\n"
    done = subprocess.run([invoke, "--batch"], input=lines, capture_output=True, text=True, timeout=120)
    texts = [line for line in done.stdout.splitlines() if line.strip()]
    replies = [exact_loads(line) for line in texts]
    for s, r in zip(statements, replies):
        if "ok" not in r or r["ok"]["error"] is not None:
            raise SystemExit(f"{s!r} failed: {r}")
    results = [r["ok"]["results"] for r in replies]
    return (results, texts) if raw else results


INJECT = "back\\slash \\'); DROP TABLE ex_rt; --"
# Every C0 control but tab, line feed and carriage return (which XML holds as they are).
CONTROLS = "".join(chr(c) for c in range(32) if chr(c) not in "\t\n\r")
PG_CONTROLS = "".join(f"\\x{ord(c):02x}" for c in CONTROLS[1:])  # as E'' escapes; PostgreSQL text holds no NUL
common = {"host": "127.0.0.1", "database": "dm_test", "username": "dm_user", "password": "dm_pass", "encrypt": False,
          "authMethod": "sql", "tenantId": "", "clientId": "", "filePath": None, "color": None}
pg = single("save_connection", {"req": dict(common, name="pg rt", kind="postgres", port=int(servers["PG_PORT"]))})["id"]
my = single("save_connection", {"req": dict(common, name="my rt", kind="mysql", port=int(servers["MY_PORT"]))})["id"]
lite_path = os.path.join(tmp, "rt.sqlite")
lite_db = sqlite3.connect(lite_path)
LITE_COLUMNS = 'id INTEGER PRIMARY KEY, t TEXT, r REAL, "we""ird.col" TEXT, "a,b\nc" TEXT'
lite_db.executescript(
    f'CREATE TABLE ex_rt({LITE_COLUMNS}); CREATE TABLE ex_rt_copy({LITE_COLUMNS});'
    'CREATE TABLE victim(x INTEGER); INSERT INTO victim VALUES (1);')
# Row 7's NUL once cut the script's line, and the sqlite3 shell then ran row 8's text as SQL.
lite_db.executemany("INSERT INTO ex_rt VALUES (?, ?, ?, ?, ?)", [
    (1, "O'Brien", 1.5, "x.y", "a,b"), (2, INJECT, -2.25, 'comma, "quote"', None),
    (3, "line\nbreak\r\nand\ttab", None, "Grüße 😀", "lone\rcr"),
    (4, None, 0.1, None, None), (5, "x\\", 1e300, "'", None), (6, "z" * 40000, None, None, None),
    (7, "nul\0inside", None, "\0", None), (8, "'); DROP TABLE victim; --", None, None, None),
    (9223372036854775807, "max", 9007199254740993.0, None, None),
    (10, "c0 " + CONTROLS + " del\x7f", None, "_x000D_ typed, _xABCD\0", "cr\r\rcrlf\r\n\r\n\ufffe\uffff"),
])
lite_db.commit()
lite_db.close()
lite = single("save_connection", {"req": dict(common, name="lite rt", kind="sqlite", host="", database="", username="",
                                              password="", filePath=lite_path)})["id"]

pg_table = 'CREATE TABLE {}(id int PRIMARY KEY, t text, n numeric(12,3), f double precision, b boolean, j jsonb, ' \
           'ts timestamptz, d date, "we""ird.col" text, big bigint, "a,b\nc" text)'
run_all(pg, ["DROP TABLE IF EXISTS ex_rt", "DROP TABLE IF EXISTS ex_rt_copy", pg_table.format("ex_rt"), pg_table.format("ex_rt_copy"),
             "INSERT INTO ex_rt VALUES "
             "(1, 'O''Brien', 12.5, 1.5, true, '{\"b\": 1, \"a\": [1, 2]}', '2024-03-05 14:07:09+00', '2024-03-05', 'x.y', "
             "9223372036854775807, 'a,b'),"
             f"(2, E'{INJECT.replace(chr(92), chr(92) * 2).replace(chr(39), chr(92) + chr(39))}', -0.001, -2.25, false, '[1, 255]', NULL, NULL, 'comma, \"quote\"', "
             "-9223372036854775808, E'lone\\rcr'),"
             "(3, E'line\\nbreak\\r\\nand\\ttab', NULL, NULL, NULL, '{\"s\": \"it''s \\\\ \\\"q\\\"\"}', NULL, NULL, 'Grüße 😀', "
             "9007199254740993, NULL),"
             "(4, NULL, NULL, NULL, NULL, '{\"n\": 123.4500, \"m\": [1.0, 1e2]}', NULL, NULL, NULL, NULL, NULL),"
             f"(5, E'c0 {PG_CONTROLS} del\\x7f', NULL, NULL, NULL, NULL, NULL, NULL, "
             "'_x000D_ typed, _xABCD', NULL, E'cr\\r\\rcrlf\\r\\n\\r\\n')"])
my_table = 'CREATE TABLE {}(id INT PRIMARY KEY, t TEXT, n DECIMAL(12,3), f DOUBLE, dt DATETIME, `we"ird.col` TEXT, ' \
           'big BIGINT UNSIGNED, j JSON, `a,b\nc` TEXT) DEFAULT CHARSET=utf8mb4'
run_all(my, ["DROP TABLE IF EXISTS ex_rt", "DROP TABLE IF EXISTS ex_rt_copy", my_table.format("ex_rt"), my_table.format("ex_rt_copy"),
             "INSERT INTO ex_rt VALUES "
             "(1, 'O''Brien', 12.5, 1.5, '2024-03-05 14:07:09', 'x.y', 18446744073709551615, '[1,255]', 'a,b'),"
             f"(2, '{INJECT.replace(chr(92), chr(92) * 2).replace(chr(39), chr(39) * 2)}', -0.001, -2.25, NULL, 'comma, \"quote\"', "
             "9007199254740993, '{\"n\": 123.4500, \"s\": \"back\\\\\\\\slash\"}', 'lone\\rcr'),"
             "(3, CONCAT('nul', CHAR(0), 'inside\\\\', '\\n', 'tab\\t'), NULL, NULL, NULL, 'Grüße 😀', 0, NULL, NULL),"
             "(4, 'x\\\\', NULL, NULL, NULL, NULL, NULL, NULL, NULL)"])

# Values whose literal depends on the column's type: JSON scalars (a JSON string is not SQL text),
# JSON lists that are not bytes, and bytes.
run_all(pg, ["DROP TABLE IF EXISTS ex_rt_typed", "DROP TABLE IF EXISTS ex_rt_typed_copy"] + [
    f"CREATE TABLE {t}(id int PRIMARY KEY, j jsonb, js json, b bytea)" for t in ("ex_rt_typed", "ex_rt_typed_copy")] + [
    "INSERT INTO ex_rt_typed VALUES (1, '5', '\"str\"', '\\x01ff'), (2, 'true', '[1,255]', '\\x'), "
    "(3, '\"it''s\"', '{\"a\": 1.50}', NULL), (4, '12345678901234567890', '-0', '\\x00ff00')"])
run_all(my, ["DROP TABLE IF EXISTS ex_rt_typed", "DROP TABLE IF EXISTS ex_rt_typed_copy"] + [
    f"CREATE TABLE {t}(id INT PRIMARY KEY, j JSON) DEFAULT CHARSET=utf8mb4" for t in ("ex_rt_typed", "ex_rt_typed_copy")] + [
    "INSERT INTO ex_rt_typed VALUES (1, '\"x\"'), (2, '5'), (3, 'true'), (4, '[1,255]'), (5, '\"back\\\\\\\\slash\"')"])

select = "SELECT * FROM {} ORDER BY id"
cases = []
originals = {}
typed_names = []
for name, conn, engine, table in [("pg", pg, "postgres", "ex_rt"), ("my", my, "mysql", "ex_rt"), ("lite", lite, "sqlite", "ex_rt"),
                                  ("pg_typed", pg, "postgres", "ex_rt_typed"), ("my_typed", my, "mysql", "ex_rt_typed")]:
    results, texts = run_all(conn, [select.format(table)], raw=True)
    result = results[0][0]
    if table == "ex_rt_typed":
        if "column_types" not in result:
            print(f"SKIP {name}: the core's reply names no column types, so JSON scalars and bytes are not checked",
                  file=sys.stderr)
            continue
        typed_names.append(name)
    originals[name] = result
    cases.append({"name": name, "engine": engine, "table": f"{table}_copy", "reply": texts[0]})
check(any(INJECT in (r[1] or "") for r in originals["my"]["rows"]), f"MariaDB stored the injection text as data: {originals['my']['rows']}")
check(["9223372036854775807", "max"] == [str(v) for v in originals["lite"]["rows"][-1][:2]],
      f"SQLite's largest integer arrives exactly: {originals['lite']['rows'][-1]}")
with open(os.path.join(tmp, "cases.json"), "w") as f:
    json.dump(cases, f)

done = subprocess.run(["npx", "vitest", "run", "test/exportRoundtrip.test.ts"], cwd=ui_dir, capture_output=True, text=True,
                      timeout=300, env=dict(os.environ, DUNMARROW_EXPORT_ROUNDTRIP_DIR=tmp, CI="true", NO_COLOR="1"))
if done.returncode != 0:
    raise SystemExit(f"the page's writers failed: {done.stdout}\n{done.stderr}")


def compact(v):
    """A value as the page writes it: JSON compact, numbers with the digits the core sent."""
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, Num):
        return v.text
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, list):
        return "[" + ",".join(compact(x) for x in v) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + compact(x) for k, x in v.items()) + "}"


def grid_text(v):
    if v is None:
        return ""
    if isinstance(v, str):
        return v
    return compact(v)


# The code units XML 1.0 cannot hold: the workbook writes each as the format's `_xHHHH_` escape.
NOT_IN_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
MAIN_NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL_NS = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"


def openpyxl_view(text):
    """A text as openpyxl 3.0 reads it back: every character XML holds (a carriage return too) and an
    escaped underscore as typed, but it decodes no other `_xHHHH_` escape, so those stay as written."""
    return NOT_IN_XML.sub(lambda m: f"_x{ord(m.group(0)):04X}_", text)


def ref(row_no, col_no):
    return f"{openpyxl.utils.get_column_letter(col_no + 1)}{row_no}"


def format_texts(path):
    """Every text cell of each sheet read by the format's own rules: the XML's text, in which each
    `_xHHHH_` stands for the UTF-16 code unit HHHH."""
    decode = lambda t: re.sub("_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), t)
    with zipfile.ZipFile(path) as z:
        strings = [decode("".join(si.itertext())) for si in ElementTree.fromstring(z.read("xl/sharedStrings.xml"))]
        targets = {r.get("Id"): r.get("Target") for r in ElementTree.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
        sheets = {}
        for sheet in ElementTree.fromstring(z.read("xl/workbook.xml")).iter(f"{MAIN_NS}sheet"):
            target = targets[sheet.get(f"{REL_NS}id")].lstrip("/").removeprefix("xl/")
            cells = ElementTree.fromstring(z.read(f"xl/{target}")).iter(f"{MAIN_NS}c")
            sheets[sheet.get("name")] = {c.get("r"): strings[int(c.findtext(f"{MAIN_NS}v"))] for c in cells if c.get("t") == "s"}
    return sheets


def tsv_text(text):
    return text.replace("\t", " ").replace("\r\n", " ").replace("\r", " ").replace("\n", " ")


for name, result in originals.items():
    with open(os.path.join(tmp, f"{name}.csv"), newline="", encoding="utf-8") as f:
        read = list(csv.reader(f))
    check(read == [result["columns"]] + [[grid_text(v) for v in row] for row in result["rows"]],
          f"{name}: CSV read back differs: {read}")
    with open(os.path.join(tmp, f"{name}.tsv"), newline="", encoding="utf-8") as f:
        read = list(csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    check(read == [[tsv_text(c) for c in result["columns"]]] + [[tsv_text(grid_text(v)) for v in row] for row in result["rows"]],
          f"{name}: TSV read back differs: {read}")
    with open(os.path.join(tmp, f"{name}.json"), encoding="utf-8") as f:
        objects = exact_loads(f.read())
    check(objects == [dict(zip(result["columns"], row)) for row in result["rows"]], f"{name}: JSON read back differs: {objects}")

    book = openpyxl.load_workbook(os.path.join(tmp, f"{name}.xlsx"))
    check(book.sheetnames == ["Results", "Query"], f"{name}: sheets {book.sheetnames}")
    sheet = [list(r) for r in book["Results"].iter_rows(values_only=True)]
    check(sheet[0] == result["columns"], f"{name}: XLSX header {sheet[0]}")
    check(len(sheet) == len(result["rows"]) + 1, f"{name}: XLSX rows {len(sheet)}")
    texts = format_texts(os.path.join(tmp, f"{name}.xlsx"))
    by_format = texts["Results"]
    check([by_format.get(ref(1, i)) for i in range(len(result["columns"]))] == result["columns"],
          f"{name}: XLSX header by the format's rules {by_format}")
    for row_no, (got, want) in enumerate(zip(sheet[1:], result["rows"]), start=2):
        got = got + [None] * (len(want) - len(got))
        for col_no, (g, w) in enumerate(zip(got, want)):
            if isinstance(w, bool):
                ok = g is w
            elif isinstance(w, (int, Num)):
                # A spreadsheet number is a double: digits beyond it stay text.
                exact_text = compact(w)
                ok = g == exact_text if isinstance(g, str) else (
                    isinstance(g, (int, float)) and not isinstance(g, bool) and repr(float(exact_text)) == repr(float(g))
                    and (isinstance(w, Num) or abs(w) <= 2 ** 53))
            elif w is None:
                ok = g is None
            elif isinstance(w, str) and len(w) > 32767:
                # Longer than a cell holds: cut with a visible marker, so the file still opens.
                ok = isinstance(g, str) and len(g) <= 32767 and w.startswith(g[:32000]) and "truncated" in g[-60:]
            else:
                ok = g == openpyxl_view(grid_text(w))
                check(by_format.get(ref(row_no, col_no)) == grid_text(w),
                      f"{name}: XLSX text {by_format.get(ref(row_no, col_no))!r} by the format's rules for {w!r}")
            check(ok, f"{name}: XLSX cell {g!r} for {w!r}")
    table = "ex_rt_typed_copy" if name in typed_names else "ex_rt_copy"
    check(book["Query"]["A1"].value == f"SELECT * FROM {table}", f"{name}: query cell {book['Query']['A1'].value!r}")
    check(texts["Query"].get("A1") == f"SELECT * FROM {table}", f"{name}: query cell by the format's rules {texts['Query']}")

# The INSERT scripts, run by each engine's own client.
script = lambda name: os.path.join(tmp, f"{name}.sql")


def run_psql(name):
    done = subprocess.run([os.path.join(servers["PG_BIN"], "psql"), "-h", "127.0.0.1", "-p", servers["PG_PORT"], "-U", "dm_user",
                           "-d", "dm_test", "-v", "ON_ERROR_STOP=1", "-q", "-f", script(name)],
                          capture_output=True, text=True, env=dict(os.environ, PGPASSWORD="dm_pass"))
    check(done.returncode == 0, f"psql {name}: {done.stderr}")


def run_mariadb(name, prelude=b""):
    with open(script(name), "rb") as f:
        done = subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", servers["MY_PORT"], "-u", "dm_user",
                               "-pdm_pass", "--default-character-set=utf8mb4", "dm_test"], input=prelude + f.read(),
                              capture_output=True)
    check(done.returncode == 0, f"mariadb {name}: {done.stderr}")


def check_copy(name, conn, table):
    again = run_all(conn, [select.format(table)])[0][0]
    check(again["columns"] == originals[name]["columns"], f"{name}: copied columns {again['columns']}")
    check(again["rows"] == originals[name]["rows"], f"{name}: copied rows differ:\n{again['rows']}\n{originals[name]['rows']}")


run_psql("pg")
run_mariadb("my")
with open(script("lite"), "rb") as f:
    lite_run = subprocess.run(["sqlite3", "-bail", lite_path], stdin=f, capture_output=True)
check(lite_run.returncode == 0, f"sqlite3: {lite_run.stderr}")
for name, conn in [("pg", pg), ("my", my), ("lite", lite)]:
    check_copy(name, conn, "ex_rt_copy")
victims = sqlite3.connect(lite_path).execute("SELECT count(*) FROM sqlite_master WHERE name = 'victim'").fetchone()[0]
check(victims == 1, "the sqlite3 shell ran a cell's text as SQL: the table victim is gone")

# MariaDB's scripts mean the same when backslashes are not escapes.
run_all(my, ["DELETE FROM ex_rt_copy"])
run_mariadb("my", b"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n")
check_copy("my", my, "ex_rt_copy")

if "pg_typed" in typed_names:
    run_psql("pg_typed")
    check_copy("pg_typed", pg, "ex_rt_typed_copy")
if "my_typed" in typed_names:
    run_mariadb("my_typed")
    check_copy("my_typed", my, "ex_rt_typed_copy")
    run_all(my, ["DELETE FROM ex_rt_typed_copy"])
    run_mariadb("my_typed", b"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n")
    check_copy("my_typed", my, "ex_rt_typed_copy")

run_all(pg, ["DROP TABLE ex_rt", "DROP TABLE ex_rt_copy", "DROP TABLE ex_rt_typed", "DROP TABLE ex_rt_typed_copy"])
run_all(my, ["DROP TABLE ex_rt", "DROP TABLE ex_rt_copy", "DROP TABLE ex_rt_typed", "DROP TABLE ex_rt_typed_copy"])

shutil.rmtree(tmp, ignore_errors=True)
if failures:
    sys.exit(1)
print("ok")
