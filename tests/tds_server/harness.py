"""Runs the scripted TDS server for one test and collects its log; runs
FreeTDS `tsql` against it.  Used by the peer proofs (test_*.py)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "tds_server.py")
GEN_CERTS = os.path.join(HERE, "gen_certs.sh")
EXAMPLES = os.path.join(HERE, "examples")


def require_tool(path):
    """A missing peer fails loudly: the proofs never skip."""
    if shutil.which(path) is None:
        raise AssertionError("required tool not found: %s (install scripts/deps/apt-tdsserver.txt)" % path)
    return shutil.which(path)


def load_example(name):
    with open(os.path.join(EXAMPLES, name)) as f:
        return json.load(f)


class Certs:
    """A throwaway CA and a server certificate for localhost and 127.0.0.1."""

    def __init__(self, *names, self_signed=False):
        self.dir = tempfile.mkdtemp(prefix="tds_certs.")
        args = [GEN_CERTS] + (["--self-signed"] if self_signed else []) + [self.dir] + list(names or ("localhost", "127.0.0.1"))
        subprocess.run(args, check=True)
        self.cert = os.path.join(self.dir, "server.pem")
        self.key = os.path.join(self.dir, "server.key")
        self.ca = os.path.join(self.dir, "ca.pem") if not self_signed else self.cert

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Server:
    """Context manager: start the server with a script (dict), yield it,
    and on exit wait for it to end by itself (or stop it) and read the log."""

    def __init__(self, script, certs=None, timeout=120, port=0):
        self.script = script
        self.want_port = port
        self.certs = certs
        self.timeout = timeout
        self.dir = tempfile.mkdtemp(prefix="tds_server.")
        self.log = None
        self.port = None
        self.proc = None
        self.returncode = None

    def __enter__(self):
        path = os.path.join(self.dir, "script.json")
        with open(path, "w") as f:
            json.dump(self.script, f)
        self.port_file = os.path.join(self.dir, "port")
        self.log_file = os.path.join(self.dir, "log.json")
        cmd = [sys.executable, SERVER, "--script", path, "--port", str(self.want_port), "--port-file", self.port_file,
               "--log", self.log_file, "--timeout", str(self.timeout)]
        if self.certs:
            cmd += ["--tls-cert", self.certs.cert, "--tls-key", self.certs.key]
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(self.port_file):
                with open(self.port_file) as f:
                    self.port = int(f.read())
                return self
            if self.proc.poll() is not None:
                raise AssertionError("tds_server exited early: " + self.server_stderr())
            time.sleep(0.02)
        raise AssertionError("tds_server did not publish its port")

    def server_stderr(self):
        self.stderr.flush()
        with open(os.path.join(self.dir, "stderr.txt")) as f:
            return f.read()

    def finish(self, wait=10):
        if self.proc is None:
            return self.log
        try:
            self.returncode = self.proc.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.returncode = self.proc.wait(timeout=10)
        self.proc = None
        self.stderr.close()
        with open(self.log_file) as f:
            self.log = json.load(f)
        return self.log

    def __exit__(self, *exc):
        self.finish(wait=10 if exc[0] is None else 1)
        if os.environ.get("TDS_SERVER_KEEP") is None:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def conn(self, i=0):
        return self.log["connections"][i]


class ServerTest(unittest.TestCase):
    """Common checks of a finished server log."""

    def assertCleanLog(self, log, steps_all_done=True):
        self.assertEqual(log["mismatches"], [], "server saw unexpected requests")
        self.assertEqual(log["errors"], [], "server recorded errors")
        self.assertFalse(log.get("timed_out"), "server timed out")
        if steps_all_done:
            for c in log["connections"]:
                self.assertEqual(c["steps_done"], c["steps_total"], "not every scripted step was used")


def run_tsql(port, sql, encryption="off", conf_extra="", host="127.0.0.1", user="sa", password="Secret-1",
             dump=False, timeout=20):
    """Runs FreeTDS tsql with TDSVER=7.4 and a private freetds.conf; returns
    (exit code, stdout, stderr, dump text)."""
    tsql = require_tool("tsql")
    d = tempfile.mkdtemp(prefix="tsql.")
    try:
        conf = os.path.join(d, "freetds.conf")
        with open(conf, "w") as f:
            f.write("[global]\n\tencryption = %s\n%s\n" % (encryption, conf_extra))
        env = dict(os.environ, TDSVER="7.4", FREETDSCONF=conf, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("TDSDUMP", None)
        dump_path = os.path.join(d, "dump.txt")
        if dump:
            env["TDSDUMP"] = dump_path
        text = sql.rstrip("\n") + "\ngo\nexit\n"
        p = subprocess.run([tsql, "-H", host, "-p", str(port), "-U", user, "-P", password, "-o", "q"],
                           input=text, capture_output=True, text=True, env=env, timeout=timeout)
        dump_text = ""
        if dump and os.path.exists(dump_path):
            with open(dump_path, errors="replace") as f:
                dump_text = f.read()
        return p.returncode, p.stdout, p.stderr, dump_text
    finally:
        shutil.rmtree(d, ignore_errors=True)
