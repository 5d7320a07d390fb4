"""The scripted TDS server against FreeTDS `tsql` (TDSVER=7.4), run as a
black box: it must log in in every encryption mode and print exactly the
rows the scripts describe."""

import os
import re
import select
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Server, ServerTest, load_example, run_tsql

harness.require_tool("tsql")

ONE_ROW = {"result": {"columns": [{"name": "a", "type": "int"}, {"name": "b", "type": "nvarchar(10)"}],
                      "rows": [[1, "héllo"], [None, "x"], [3, None]]}}
ONE_ROW_TEXT = "a\tb\n1\théllo\nNULL\tx\n3\tNULL\n"

# Fragments tsql must print for row 1 and row 2 of examples/all_types.json,
# in this order (tsql prints dates in its own format).
ALL_TYPES_ROW1 = [
    "42\t-7\t255\t-32768\t9223372036854775807\t-9223372036854775808\t1\t0\t1.5\t-3.25e+100\t",
    "\t922337203685477.5807\t-12.3456\t-214748.3648\t-1234567890.12\t0.00001\t"
    "1234567890123456789012345678.0123456789\t-12345678901234567890.1234\t",
    "Jan 31 2024 12:34PM\tJan  1 1753 12:00AM\tJan 31 2024 12:34PM\t",
    "Dec 31 9999 12:00AM\t",
    "\tFeb 29 2024 01:02AM\tDec 31 1999 11:59PM\tFeb 29 2024 01:02AM\tJan  1 2024 12:30AM\t"
    "33221100-5544-7766-8899-AABBCCDDEEFF\tcafé €\tab   \t日本語テキスト\t中文字符\tПривет\tGrüße 😀\tabc\t"
    "00ff10\tdeadbeef\tline 0000 of a long varchar(max) value\n",
    "line 0299 of a long varchar(max) value\n\tünïcødé 😀 ünïcødé",
    "\t0102030405060708090a0b0c0d0e0f\t\t<a x=\"1\">b</a>\tlegacy text\tlegacy ntext ü\tcafebabe\t7\tvär\t-12.345\t",
]
ALL_TYPES_ROW2_START = "NULL\t-7\tNULL\tNULL\tNULL\t-9223372036854775808\tNULL\t0\tNULL\tNULL\t0.1"


class Encryption(ServerTest):
    @classmethod
    def setUpClass(cls):
        cls.certs = harness.Certs("localhost", "127.0.0.1")

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def run_mode(self, freetds_enc, server_enc, conf_extra="", host="127.0.0.1", certs=None):
        script = {"connections": [{"prelogin": {"encryption": server_enc},
                                   "login": {"expect": {"username": "sa", "password": "Secret-1"}},
                                   "steps": [{"expect": {"sql": "SELECT a, b FROM t"}, "reply": [ONE_ROW]}]}]}
        with Server(script, certs=certs or self.certs) as srv:
            rc, out, err, _ = run_tsql(srv.port, "SELECT a, b FROM t", encryption=freetds_enc,
                                       conf_extra=conf_extra, host=host)
        return srv, rc, out, err

    def test_every_encryption_mode(self):
        # (freetds.conf encryption, server's PRELOGIN answer, what the wire carries)
        cases = [
            ("off", "not_sup", "not_sup", "none"),
            ("off", "off", "not_sup", "login_only"),
            ("request", "off", "off", "login_only"),
            ("request", "on", "off", "full"),
            ("request", "req", "off", "full"),
            ("require", "on", "on", "full"),
            ("require", "req", "on", "full"),
            ("require", "off", "on", "login_only"),
        ]
        for freetds_enc, server_enc, client_sends, mode in cases:
            with self.subTest(freetds=freetds_enc, server=server_enc):
                srv, rc, out, err = self.run_mode(freetds_enc, server_enc)
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, ONE_ROW_TEXT)
                self.assertCleanLog(srv.log)
                c = srv.conn()
                self.assertEqual(c["prelogin"]["encryption"], client_sends)
                self.assertEqual(c["encryption"]["mode"], mode)
                if mode != "none":
                    self.assertEqual(c["tls"]["version"], "TLSv1.2")
                self.assertEqual(c["login"]["password"], "Secret-1")
                self.assertEqual(c["login"]["tds_version"], "0x74000004")

    def test_certificate_validated_by_name(self):
        conf = "\tca file = %s\n\tcheck certificate hostname = yes\n" % self.certs.ca
        srv, rc, out, err = self.run_mode("require", "on", conf, host="localhost")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, ONE_ROW_TEXT)
        self.assertEqual(srv.conn()["encryption"]["mode"], "full")

    def test_certificate_for_another_name_is_refused(self):
        other = harness.Certs("other.invalid")
        try:
            conf = "\tca file = %s\n\tcheck certificate hostname = yes\n" % other.ca
            script = {"connections": [{"prelogin": {"encryption": "on"}, "steps": []}]}
            with Server(script, certs=other) as srv:
                rc, out, err, _ = run_tsql(srv.port, "SELECT 1", encryption="require", conf_extra=conf,
                                           host="localhost")
            self.assertNotEqual(rc, 0)
            self.assertNotIn("login", srv.conn())
        finally:
            other.cleanup()

    def test_server_that_refuses_encryption_is_refused(self):
        script = {"connections": [{"prelogin": {"encryption": "not_sup"}, "steps": []}]}
        with Server(script) as srv:
            rc, out, err, _ = run_tsql(srv.port, "SELECT 1", encryption="require")
        self.assertNotEqual(rc, 0)
        self.assertNotIn("login", srv.conn())


class Rows(ServerTest):
    @classmethod
    def setUpClass(cls):
        cls.certs = harness.Certs("localhost", "127.0.0.1")

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def all_types_output(self, script, encryption="off"):
        with Server(script, certs=self.certs) as srv:
            rc, out, err, _ = run_tsql(srv.port, "SELECT * FROM all_types", encryption=encryption)
        self.assertEqual(rc, 0, err)
        self.assertCleanLog(srv.log)
        return out

    def test_every_column_type(self):
        out = self.all_types_output(load_example("all_types.json"))
        pos = 0
        for frag in ALL_TYPES_ROW1:
            i = out.find(frag, pos)
            self.assertNotEqual(i, -1, "missing %r after offset %d" % (frag, pos))
            pos = i + len(frag)
        self.assertIn("\n" + ALL_TYPES_ROW2_START, out)

    def test_one_byte_packets_and_writes_over_full_tls_print_the_same(self):
        plain = self.all_types_output(load_example("all_types.json"))
        script = load_example("all_types.json")
        conn = script["connections"][0]
        conn["prelogin"]["encryption"] = "on"
        conn["packet_payload"] = 1
        conn["login"] = {"packet_payload": 1}
        cut = self.all_types_output(script, encryption="require")
        self.assertEqual(cut, plain)
        script = load_example("all_types.json")
        script["connections"][0]["write_chunk"] = 1
        self.assertEqual(self.all_types_output(script), plain)

    def test_results_counts_messages_and_error(self):
        script = {"connections": [{"steps": [{"reply": [
            {"result": {"columns": [{"name": "a", "type": "int"}], "rows": [[1], [2]]}},
            {"done": {"status": ["more", "count"], "curcmd": 196, "rows": 3}},
            {"info": {"number": 50001, "class": 0, "message": "hello info"}},
            {"result": {"columns": [{"name": "c", "type": "varchar(10)"}], "rows": [["z"]]}},
            {"error": {"number": 8134, "class": 16, "state": 1, "message": "Divide by zero error encountered."}},
            {"done": {"status": ["error"], "curcmd": 193}}]}]}]}
        with Server(script) as srv:
            rc, out, err, _ = run_tsql(srv.port, "SELECT a; DELETE x; PRINT 'hello info'; SELECT c; SELECT 1/0")
        self.assertEqual(out, "a\n1\n2\nc\nz\n")
        self.assertIn('Msg 50001 (severity 0, state 1) from tds-test Line 1:\n\t"hello info"', err)
        self.assertIn('Msg 8134 (severity 16, state 1) from tds-test Line 1:\n\t"Divide by zero error encountered."',
                      err)
        self.assertCleanLog(srv.log)

    def test_procedure_reply_with_doneinproc(self):
        # What a server sends for EXEC of a procedure that selects: the
        # DONEINPROC carries DONE_MORE.
        script = {"connections": [{"steps": [{"reply": [
            {"result": {"columns": [{"name": "p", "type": "int"}], "rows": [[7], [8]], "done_token": "doneinproc",
                        "done": {"status": ["more", "count"], "rows": 2}}},
            {"returnstatus": 0},
            {"doneproc": {"status": 0, "curcmd": 224}},
            {"done": {"status": 0, "curcmd": 224}}]}]}]}
        with Server(script) as srv:
            rc, out, err, _ = run_tsql(srv.port, "EXEC p")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "p\n7\n8\n")
        self.assertCleanLog(srv.log)

    def test_packet_size_change_governs_requests(self):
        script = {"connections": [{"login": {"packet_size": 512}, "steps": [{"reply": [ONE_ROW]}]}]}
        sql = "SELECT a, b FROM t -- " + "y" * 1500
        with Server(script) as srv:
            rc, out, err, _ = run_tsql(srv.port, sql)
        self.assertEqual(out, ONE_ROW_TEXT)
        req = srv.conn()["requests"][0]
        self.assertEqual(req["sql"].rstrip("\n"), sql)
        lengths = req["packet"]["packet_lengths"]
        self.assertGreater(len(lengths), 5)
        self.assertTrue(all(n <= 512 for n in lengths), lengths)

    def test_client_that_goes_away_mid_reply_then_a_new_connection(self):
        # A Stop closes the socket while a long reply streams: the server
        # notes it and serves the next scripted connection.
        slow = {"generate": {"shape": "bench6", "rows": 200000}}
        script = {"connections": [
            {"write_chunk": 4096, "write_delay_ms": 2, "steps": [{"reply": [slow]}]},
            {"login": {"expect": {"username": "sa"}}, "steps": [{"reply": [ONE_ROW]}]}]}
        with Server(script) as srv:
            env = dict(os.environ, TDSVER="7.4", FREETDSCONF="/dev/null")
            p = subprocess.Popen(["tsql", "-H", "127.0.0.1", "-p", str(srv.port), "-U", "sa", "-P", "x", "-o", "q"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=env, text=True)
            p.stdin.write("SELECT * FROM big\ngo\n")
            p.stdin.flush()
            # Gone in the middle of the reply: once the first rows came out, however long that took.
            deadline = time.monotonic() + 60
            got = b""
            while not got and time.monotonic() < deadline:
                ready, _, _ = select.select([p.stdout], [], [], 0.1)
                if ready:
                    got = os.read(p.stdout.fileno(), 4096)
                    if not got:
                        break
            self.assertTrue(got, "tsql printed no rows")
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=10)
            p.stdout.close()
            rc, out, err, _ = run_tsql(srv.port, "SELECT a, b FROM t")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, ONE_ROW_TEXT)
        self.assertTrue(srv.conn(0)["end"].startswith("client gone"), srv.conn(0)["end"])
        self.assertEqual(srv.conn(1)["steps_done"], 1)
        self.assertEqual(srv.log["errors"], [])
        self.assertEqual(srv.log["mismatches"], [])

    def test_bsqldb_reads_the_classic_types(self):
        # db-lib's bsqldb (the other FreeTDS front end; it refuses the newer
        # date types and uniqueidentifier) over login-only TLS.
        bsqldb = harness.require_tool("bsqldb")
        cols = [{"name": "a", "type": "int"}, {"name": "s", "type": "varchar(10)"},
                {"name": "n", "type": "nvarchar(10)"}, {"name": "d", "type": "decimal(12,2)"},
                {"name": "t", "type": "datetime"}, {"name": "b", "type": "bit"}, {"name": "m", "type": "money"}]
        rows = [[1, "café", "Grüße", "-12.50", "2024-01-31 12:34:56", True, "1.2345"], [None] * 7]
        script = {"connections": [{"prelogin": {"encryption": "off"},
                                   "steps": [{"reply": [{"result": {"columns": cols, "rows": rows}}]}]}]}
        with tempfile.TemporaryDirectory() as d, Server(script, certs=self.certs) as srv:
            conf = os.path.join(d, "freetds.conf")
            with open(conf, "w") as f:
                f.write("[peer]\n\thost = 127.0.0.1\n\tport = %d\n\ttds version = 7.4\n\tencryption = request\n"
                        "\tclient charset = UTF-8\n" % srv.port)
            query = os.path.join(d, "q.sql")
            with open(query, "w") as f:
                f.write("SELECT * FROM t\ngo\n")
            p = subprocess.run([bsqldb, "-S", "peer", "-U", "sa", "-P", "Secret-1", "-i", query],
                               capture_output=True, text=True, env=dict(os.environ, FREETDSCONF=conf), timeout=20)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = [re.split(r"\s{2,}", line.strip()) for line in p.stdout.splitlines()]
        self.assertEqual(lines[0], ["1", "café", "Grüße", "-12.50", "Jan 31 2024 12:34:56:000PM", "1", "1.2345"])
        self.assertEqual(lines[1], ["NULL", "NULL", "NULL", "NULL", "NULL", "N", "NULL"])
        self.assertEqual(srv.conn()["encryption"]["mode"], "login_only")
        self.assertCleanLog(srv.log)

    def test_generated_rows(self):
        script = {"connections": [{"steps": [{"reply": [{"generate": {"shape": "bench6", "rows": 5000}}]}]}]}
        with Server(script) as srv:
            rc, out, err, _ = run_tsql(srv.port, "SELECT * FROM big")
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "id\tbig\tname\tamount\tstamp\tflag")
        self.assertEqual(len(lines), 5001)
        self.assertTrue(lines[3].startswith("3\t3000009\tname-3\t-370.35\t"), lines[3])
        self.assertTrue(lines[3].endswith("\t1"), lines[3])


if __name__ == "__main__":
    unittest.main()
