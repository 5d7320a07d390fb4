#!/usr/bin/env python3
"""Streams the generated 1,000,000 x 6 reply (int, bigint, nvarchar(50),
decimal(12,2), datetime2, bit) from the scripted TDS server and times
`dunmarrow-invoke execute_query` (whole JSON reply to /dev/null) against
FreeTDS on the same server, in one run. The FreeTDS side is `tsql -o q`:
FreeTDS's `bsqldb` refuses datetime2 columns ("type 42 not supported,
sorry"), so it is measured only with `--stamp datetime`, which sends the
stamp column as the legacy datetime to every client. Prints wall time and
peak RSS (from /usr/bin/time -v) of each and the ratios, and the ceiling:
bench/tds_raw_reader, which logs in the same way and reads the same reply
off the socket without decoding it.

Run through bench/tds.sh (it provides the Secret Service that
save_connection needs)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "tds_server"))
import harness  # noqa: E402

SQL = "SELECT id, big, name, amount, stamp, flag FROM bench6"


def timed(cmd, env=None, stdout=subprocess.DEVNULL):
    """Runs cmd under /usr/bin/time -v; returns (exit code, seconds, peak RSS in MiB, stderr)."""
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=stdout, stderr=subprocess.PIPE, text=True, env=env)
    err = p.stderr
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", err)
    secs = None
    if m:
        secs = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    r = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    rss = int(r.group(1)) / 1024.0 if r else None
    return p.returncode, secs, rss, err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--tls", action="store_true", help="full TLS instead of login-only TLS")
    ap.add_argument("--stamp", choices=("datetime2", "datetime"), default="datetime2",
                    help="type of the stamp column; with datetime FreeTDS bsqldb is measured too")
    args = ap.parse_args()

    for tool in ("/usr/bin/time", "tsql"):
        harness.require_tool(tool)
    invoke = os.path.join(args.build, "src", "tools", "dunmarrow-invoke")
    if not os.path.exists(invoke):
        found = [os.path.join(d, "dunmarrow-invoke") for d, _, files in os.walk(args.build) if "dunmarrow-invoke" in files]
        invoke = found[0] if found else None

    certs = harness.Certs("localhost", "127.0.0.1")
    work = tempfile.mkdtemp(prefix="tds_bench.")
    gen = {"shape": "bench6", "rows": args.rows, "stamp": args.stamp}
    probe = {"result": {"columns": [{"name": "", "type": "int"}], "rows": [[1]]}}
    script = {"timeout": 3600, "repeat_last": True, "connections": [{
        "prelogin": {"encryption": "req" if args.tls else "off"},
        "steps": [{"expect": {"sql_contains": "bench6"}, "reply": [{"generate": gen}], "repeat": "forever"}],
        "any_time": [{"expect": {"sql_re": r"(?i)^\s*select\s+1\s*;?\s*$"}, "reply": [probe]},
                     {"reply": [{"done": {"status": 0}}]}],
    }]}
    results = {}
    try:
        with harness.Server(script, certs=certs, timeout=3600) as srv:
            # FreeTDS: tsql always; bsqldb cannot print datetime2 columns
            # ("type 42 not supported, sorry"), so it only runs with --stamp datetime.
            conf = os.path.join(work, "freetds.conf")
            with open(conf, "w") as f:
                f.write("[global]\n\ttds version = 7.4\n\tencryption = %s\n"
                        % ("require" if args.tls else "request"))
            query = os.path.join(work, "query.sql")
            with open(query, "w") as f:
                f.write(SQL + "\ngo\nexit\n")
            env = dict(os.environ, FREETDSCONF=conf, TDSVER="7.4")
            env.pop("TDSDUMP", None)
            peer = ["sh", "-c", 'exec tsql -H 127.0.0.1 -p %d -U sa -P bench-pw -o q < "%s"' % (srv.port, query)]
            check = os.path.join(work, "tsql.out")
            with open(check, "w") as out:
                rc, _, _, err = timed(peer, env, stdout=out)
            lines = sum(1 for _ in open(check, errors="replace"))
            os.remove(check)
            if rc != 0 or lines != args.rows + 1:
                raise SystemExit("tsql failed (exit %d, %d lines): %s" % (rc, lines, err[-2000:]))
            results["tsql"] = [timed(peer, env) for _ in range(args.runs)]

            if args.stamp == "datetime":
                harness.require_tool("bsqldb")
                with open(conf, "a") as f:
                    f.write("[bench]\n\thost = 127.0.0.1\n\tport = %d\n" % srv.port)
                bquery = os.path.join(work, "bquery.sql")
                with open(bquery, "w") as f:
                    f.write(SQL + "\ngo\n")
                bsql = ["bsqldb", "-S", "bench", "-U", "sa", "-P", "bench-pw", "-i", bquery]
                check = os.path.join(work, "bsqldb.out")
                with open(check, "w") as out:
                    rc, _, _, err = timed(bsql, env, stdout=out)
                lines = sum(1 for _ in open(check, errors="replace"))
                os.remove(check)
                if rc != 0 or lines < args.rows:
                    raise SystemExit("bsqldb failed (exit %d, %d lines): %s" % (rc, lines, err[-2000:]))
                results["bsqldb"] = [timed(bsql, env) for _ in range(args.runs)]

            # The ceiling: the same login and reply, read off the socket and thrown away.
            raw = [p for p in (os.path.join(args.build, "bench", "tds_raw_reader"),) if os.path.exists(p)]
            if raw:
                ceiling = raw + ["127.0.0.1", str(srv.port), "sa", "bench-pw", SQL] + (["--tls"] if args.tls else [])
                cenv = dict(os.environ, SSL_CERT_FILE=certs.ca)  # validates as dunmarrow does
                p = subprocess.run(ceiling, capture_output=True, text=True, env=cenv)
                if p.returncode != 0:
                    raise SystemExit("tds_raw_reader failed: " + p.stderr.strip())
                results["ceiling"] = [timed(ceiling, cenv) for _ in range(args.runs)]

            # Dunmarrow
            note = None
            if invoke is None:
                note = "dunmarrow-invoke not found under %s (build it first)" % args.build
            else:
                req = {"req": {"name": "bench", "kind": "sqlserver", "host": "127.0.0.1", "port": srv.port,
                               "database": "master", "username": "sa", "password": "bench-pw",
                               "encrypt": bool(args.tls)}}
                # the client validates the server certificate against the default
                # trust store: let that store be the throwaway CA
                denv = dict(os.environ, SSL_CERT_FILE=certs.ca)
                p = subprocess.run([invoke, "save_connection", json.dumps(req)], capture_output=True, text=True,
                                   env=denv)
                if p.returncode != 0:
                    note = "save_connection failed: " + p.stderr.strip()
                else:
                    cid = json.loads(p.stdout)["id"]
                    run = [invoke, "execute_query", json.dumps({"id": cid, "sql": SQL})]
                    check = os.path.join(work, "invoke.out")
                    with open(check, "w") as out:
                        rc, _, _, err = timed(run, denv, stdout=out)
                    if rc != 0:
                        note = "execute_query failed: " + err.strip().splitlines()[0] if err.strip() else "exit %d" % rc
                    else:
                        with open(check, "rb") as f:
                            text = f.read()
                        if text.count(b"name-%d" % args.rows) != 1:
                            note = "execute_query reply does not hold the last row"
                        else:
                            results["dunmarrow"] = [timed(run, denv) for _ in range(args.runs)]
                    os.remove(check)
    finally:
        certs.cleanup()
        shutil.rmtree(work, ignore_errors=True)

    print("TDS bench: %d rows x 6 columns (stamp %s), %s, best of %d runs" %
          (args.rows, args.stamp, "full TLS" if args.tls else "login-only TLS", args.runs))
    best = {}
    for name, runs in results.items():
        ok = [r for r in runs if r[0] == 0 and r[1] is not None]
        if not ok:
            print("  %-10s failed: %s" % (name, runs[0][3][-500:]))
            continue
        t = min(r[1] for r in ok)
        rss = max(r[2] for r in ok)
        best[name] = (t, rss)
        print("  %-10s %8.2f s  %8.1f MiB peak RSS" % (name, t, rss))
    if "dunmarrow" in best:
        td, md = best["dunmarrow"]
        if "ceiling" in best:
            print("  time ratio dunmarrow/ceiling (raw reader): %.2f (target within 1.20)" % (td / best["ceiling"][0]))
        for peer in ("tsql", "bsqldb"):
            if peer in best:
                tb, mb = best[peer]
                print("  time ratio dunmarrow/FreeTDS %s: %.2f (target below 1.00)" % (peer, td / tb))
                print("  peak RSS ratio dunmarrow/FreeTDS %s: %.2f" % (peer, md / mb))
        return 0
    print("  dunmarrow: not measured: %s" % (note or "no result"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
