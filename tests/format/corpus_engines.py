#!/usr/bin/env python3
"""Format never changes a result: the format corpus run before and after Format on the engines.

    corpus_engines.py SERVERS_BASE UI_DIR

SERVERS_BASE is the folder given to `db_servers.sh start-run` (see tests/support/servers_env.py).
The page's own Format (vitest, test/formatCorpus.test.ts) writes each corpus statement with its
formatted text. Each engine's own client (sqlite3, psql, mariadb) then runs all originals as one
script and all formatted texts as another, on the two tables the corpus reads; every statement
must succeed both times and print the same rows, column names included.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers_env import load_servers  # noqa: E402

servers_base, ui_dir = sys.argv[1:3]
servers = load_servers(servers_base)
tmp = tempfile.mkdtemp(prefix="dunmarrow-format-corpus-")
# Objects of this run only: a PostgreSQL schema and a MariaDB database named by the process.
space = f"fmt_corpus_{os.getpid()}"
failures = []

ROWS_A = "(1, 'ant', 1, 1.50), (2, 'bee', 2, 2.50), (3, 'cat', 3, 3.50), (4, 'x y', 2, NULL)"
ROWS_B = "(1, 1, 'xa'), (2, 2, NULL), (3, 2, 'bx'), (4, 3, 'cx')"
TABLES = ("CREATE TABLE fmt_a (id INT PRIMARY KEY, name VARCHAR(20), qty INT, price DECIMAL(10,2));\n"
          "CREATE TABLE fmt_b (id INT PRIMARY KEY, a_id INT, note VARCHAR(20));\n"
          f"INSERT INTO fmt_a VALUES {ROWS_A};\nINSERT INTO fmt_b VALUES {ROWS_B};\n")

done = subprocess.run(["npx", "vitest", "run", "test/formatCorpus.test.ts"], cwd=ui_dir, capture_output=True, text=True,
                      timeout=240, env=dict(os.environ, DUNMARROW_FORMAT_CORPUS_DIR=tmp, CI="true", NO_COLOR="1"))
if done.returncode != 0:
    raise SystemExit(f"the page's Format failed on its corpus:\n{done.stdout}\n{done.stderr}")

psql = [os.path.join(servers["PG_BIN"], "psql"), "-X", "-q", "-A", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
        "-p", servers["PG_PORT"], "-U", "dm_user", "-d", "dm_test"]
pg_env = dict(os.environ, PGPASSWORD="dm_pass")
mariadb = ["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", servers["MY_PORT"], "-u", "dm_user", "-pdm_pass",
           "--default-character-set=utf8mb4", "-B"]
lite_file = os.path.join(tmp, "corpus.sqlite")


def run(engine, script):
    if engine == "postgres":
        return subprocess.run(psql, input=script, capture_output=True, text=True, env=pg_env, timeout=120)
    if engine == "mysql":
        return subprocess.run(mariadb + [space], input=script, capture_output=True, text=True, timeout=120)
    return subprocess.run(["sqlite3", "-bail", "-header", lite_file], input=script, capture_output=True, text=True,
                          timeout=120)


def marker(engine, k):
    return f"\\echo '==== {k}'" if engine == "postgres" else f"SELECT '==== {k}' AS marker;"


def prologue(engine):
    if engine == "postgres":
        return f"SET client_min_messages = warning;\nSET search_path TO {space};\n"
    return ""


def sections(out):
    """Output per statement, keyed by the statement's number."""
    found = {}
    current = None
    for line in out.splitlines():
        m = re.fullmatch(r"(?:marker\n)?==== (\d+)", line)
        if m:
            current = int(m.group(1))
            found[current] = []
        elif current is not None and line != "marker":
            found[current].append(line)
    return found


# The tables, once per engine, in this run's own space.
setup = {
    "postgres": f"DROP SCHEMA IF EXISTS {space} CASCADE;\nCREATE SCHEMA {space};\nSET search_path TO {space};\n" + TABLES,
    "mysql": TABLES,
    "sqlite": TABLES,
}
made = subprocess.run(mariadb, input=f"DROP DATABASE IF EXISTS {space}; CREATE DATABASE {space};", capture_output=True,
                      text=True, timeout=60)
if made.returncode != 0:
    raise SystemExit(f"mariadb: {made.stderr}")

try:
    for engine in ["sqlite", "postgres", "mysql"]:
        ready = run(engine, setup[engine])
        if ready.returncode != 0:
            raise SystemExit(f"{engine}: the tables could not be made: {ready.stderr}")
        with open(os.path.join(tmp, f"{engine}.json"), encoding="utf-8") as f:
            corpus = json.load(f)
        if len(corpus) < 200:
            failures.append(f"{engine}: only {len(corpus)} corpus statements")
        results = {}
        for side in ["sql", "formatted"]:
            script = prologue(engine) + "".join(f"{marker(engine, k)}\n{c[side]}\n" for k, c in enumerate(corpus))
            ran = run(engine, script)
            got = sections(ran.stdout)
            if ran.returncode != 0 or ran.stderr.strip():
                last = max(got) if got else None
                statement = corpus[last][side] if last is not None else "(before the first statement)"
                failures.append(f"{engine} ({'before' if side == 'sql' else 'after'} Format) stopped at statement {last}:\n"
                                f"{statement}\n{ran.stderr.strip()}")
            results[side] = got
        before, after = results["sql"], results["formatted"]
        if len(before) != len(corpus):
            failures.append(f"{engine}: {len(before)} of {len(corpus)} statements ran before Format")
        for k, c in enumerate(corpus):
            if k in before and before.get(k) != after.get(k):
                failures.append(f"{engine}: statement {k} gives another result after Format\n--- before:\n{c['sql']}\n"
                                f"--- after:\n{c['formatted']}\n--- rows before: {before.get(k)}\n--- rows after: {after.get(k)}")
        print(f"{engine}: {len(corpus)} statements, {sum(1 for c in corpus if c['sql'] != c['formatted'])} changed by Format, "
              f"{sum(1 for k in before if before[k] == after.get(k))} with the same result")
finally:
    subprocess.run(psql, input=f"DROP SCHEMA IF EXISTS {space} CASCADE;", capture_output=True, text=True, env=pg_env,
                   timeout=60)
    subprocess.run(mariadb, input=f"DROP DATABASE IF EXISTS {space};", capture_output=True, text=True, timeout=60)
    shutil.rmtree(tmp, ignore_errors=True)

for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
