"""The scripted TDS server against python3-tds (pytds), run as a black box:
it must log in and decode exactly the rows the scripts describe."""

import copy
import datetime
import decimal
import unittest
import uuid

import harness
from harness import Server, ServerTest, load_example

import tds_wire

try:
    import pytds
except ImportError as e:  # fail loudly, never skip
    raise AssertionError("python3-tds is not installed (scripts/deps/apt-tdsserver.txt): %s" % e)


def connect(port, **kw):
    # One attempt with the whole login timeout: pytds's retry loop gives its
    # first attempt only 8% of it (0.8 s per socket read), which a loaded
    # machine misses in the middle of the TLS handshake, and a retry can never
    # succeed here anyway (each script lists exactly the connections it takes).
    args = dict(server="127.0.0.1", port=port, user="sa", password="Secret-1", autocommit=True,
                login_timeout=10, timeout=10, disable_connect_retry=True)
    args.update(kw)
    return pytds.connect(**args)


def query_all(port, sql, **kw):
    with connect(port, **kw) as c:
        cur = c.cursor()
        cur.execute(sql)
        names = [d[0] for d in cur.description]
        return names, cur.fetchall()


def tz(minutes):
    return datetime.timezone(datetime.timedelta(minutes=minutes))


LONG_TEXT = "".join("line %04d of a long varchar(max) value\n" % i for i in range(300))
LONG_N = "ünïcødé 😀 " * 800

# What a client must decode from examples/all_types.json, row 1.
ALL_TYPES_ROW1 = {
    "c_int": 42, "c_int_nn": -7, "c_tinyint": 255, "c_smallint": -32768,
    "c_bigint": 9223372036854775807, "c_bigint_nn": -9223372036854775808,
    "c_bit": True, "c_bit_nn": False, "c_real": 1.5, "c_float": -3.25e100, "c_float_nn": 0.1,
    "c_money": decimal.Decimal("922337203685477.5807"), "c_money_nn": decimal.Decimal("-12.3456"),
    "c_smallmoney": decimal.Decimal("-214748.3648"),
    "c_decimal": decimal.Decimal("-1234567890.12"), "c_decimal5": decimal.Decimal("0.00001"),
    "c_numeric38": decimal.Decimal("1234567890123456789012345678.0123456789"),
    "c_numeric24": decimal.Decimal("-12345678901234567890.1234"),
    "c_datetime": datetime.datetime(2024, 1, 31, 12, 34, 56, 500000),
    "c_datetime_nn": datetime.datetime(1753, 1, 1),
    "c_smalldatetime": datetime.datetime(2024, 1, 31, 12, 34),
    "c_date": datetime.date(1, 1, 1), "c_date2": datetime.date(9999, 12, 31),
    "c_time": datetime.time(23, 59, 59, 123456), "c_time0": datetime.time(8, 0, 1),
    "c_time3": datetime.time(12, 0, 0, 250000),
    "c_datetime2": datetime.datetime(2024, 2, 29, 1, 2, 3, 456789),
    "c_datetime2_3": datetime.datetime(1999, 12, 31, 23, 59, 59, 999000),
    "c_dto": datetime.datetime(2024, 2, 29, 1, 2, 3, 456789, tzinfo=tz(120)),
    "c_dto_neg": datetime.datetime(2024, 1, 1, 0, 30, tzinfo=tz(-330)),
    "c_guid": uuid.UUID("33221100-5544-7766-8899-aabbccddeeff"),
    "c_varchar": "café €", "c_char": "ab   ", "c_varchar_ja": "日本語テキスト",
    "c_varchar_zh": "中文字符", "c_varchar_ru": "Привет", "c_nvarchar": "Grüße 😀", "c_nchar": "abc",
    "c_varbinary": b"\x00\xff\x10", "c_binary": b"\xde\xad\xbe\xef",
    "c_varchar_max": LONG_TEXT, "c_nvarchar_max": LONG_N,
    "c_varbinary_max": bytes(range(1, 16)), "c_nvarchar_max_empty": "",
    "c_xml": '<a x="1">b</a>', "c_text": "legacy text", "c_ntext": "legacy ntext ü",
    "c_image": b"\xca\xfe\xba\xbe",
    "c_variant_int": 7, "c_variant_nvarchar": "vär", "c_variant_decimal": decimal.Decimal("-12.345"),
    "c_variant_datetime2": datetime.datetime(2020, 5, 6, 7, 8, 9, 100000),
    "c_variant_varchar": "plain",
}
NOT_NULL = {"c_int_nn", "c_bigint_nn", "c_bit_nn", "c_float_nn", "c_money_nn", "c_datetime_nn"}


class Certified(ServerTest):
    @classmethod
    def setUpClass(cls):
        cls.certs = harness.Certs("localhost", "127.0.0.1")

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()


class LoginAndEncryption(Certified):
    def test_plain_login_records_login_fields(self):
        script = {"connections": [{"prelogin": {"encryption": "not_sup"},
                                   "login": {"expect": {"username": "sa", "password": "Secret-1",
                                                        "database": "sales"}, "database": "sales"},
                                   "steps": [{"expect": {"sql": "SELECT 1"},
                                              "reply": [{"result": {"columns": [{"name": "", "type": "int"}],
                                                                    "rows": [[1]]}}]}]}]}
        with Server(script) as srv:
            names, rows = query_all(srv.port, "SELECT 1", database="sales", appname="peer-proof")
        self.assertEqual(rows, [(1,)])
        self.assertCleanLog(srv.log)
        c = srv.conn()
        self.assertEqual(c["encryption"]["mode"], "none")
        self.assertEqual(c["prelogin"]["encryption"], "not_sup")
        self.assertEqual(c["login"]["appname"], "peer-proof")
        self.assertEqual(c["login"]["tds_version"], "0x74000004")
        self.assertEqual(c["requests"][0]["headers"]["transaction_descriptor"], "0000000000000000")

    def test_every_encryption_outcome(self):
        # (server's answer, client options, expected mode on the wire)
        cases = [
            ("off", dict(cafile=None), "none"),
            ("off", dict(enc_login_only=True), "login_only"),
            ("on", dict(), "full"),
            ("req", dict(), "full"),
            ("on", dict(enc_login_only=True), "full"),
        ]
        for server_enc, opts, mode in cases:
            with self.subTest(server=server_enc, opts=opts):
                kw = dict(cafile=self.certs.ca, validate_host=True, server="localhost")
                kw.update(opts)
                if kw["cafile"] is None:
                    del kw["cafile"]
                script = {"connections": [{"prelogin": {"encryption": server_enc if mode != "none" else "not_sup"},
                                           "login": {"expect": {"password": "Secret-1"}},
                                           "steps": [{"reply": [{"result": {
                                               "columns": [{"name": "v", "type": "nvarchar(10)"}],
                                               "rows": [["ok"]]}}]}]}]}
                with Server(script, certs=self.certs) as srv:
                    _, rows = query_all(srv.port, "SELECT v", **kw)
                self.assertEqual(rows, [("ok",)])
                self.assertCleanLog(srv.log)
                c = srv.conn()
                self.assertEqual(c["encryption"]["mode"], mode)
                if mode != "none":
                    self.assertEqual(c["tls"]["version"], "TLSv1.2")

    def test_certificate_for_another_name_is_refused(self):
        other = harness.Certs("other.invalid")
        try:
            script = {"connections": [{"prelogin": {"encryption": "on"}, "steps": []}]}
            with Server(script, certs=other) as srv:
                with self.assertRaisesRegex(pytds.tds_base.Error, "Certificate does not match host name 'localhost'"):
                    connect(srv.port, server="localhost", cafile=other.ca, validate_host=True)
            self.assertIn("tls", srv.conn())
            self.assertNotIn("login", srv.conn())
        finally:
            other.cleanup()

    def test_login_failure(self):
        script = {"connections": [{"login": {"reply": "failed"}, "steps": []}]}
        with Server(script) as srv:
            with self.assertRaises(pytds.tds_base.Error) as ctx:
                connect(srv.port)
        self.assertIn("Login failed for user 'sa'.", str(ctx.exception))
        self.assertCleanLog(srv.log)

    def test_routing_envchange_is_followed(self):
        # pytds follows a routing ENVCHANGE to the new address: both
        # connections come to this server, the second one gets the query.
        # The server routes to its own port ("self"): no port is picked and let go before use.
        script = {"connections": [
            {"login": {"routing": {"host": "127.0.0.1", "port": "self"}}, "steps": []},
            {"steps": [{"reply": [{"result": {"columns": [{"name": "n", "type": "int"}], "rows": [[2]]}}]}]}]}
        with Server(script) as srv:
            _, rows = query_all(srv.port, "SELECT n")
        log = srv.log
        self.assertEqual(rows, [(2,)])
        self.assertEqual(len(log["connections"]), 2)
        self.assertCleanLog(log)


class Types(Certified):
    def check_all_types(self, script, **kw):
        decimal.getcontext().prec = 60   # pytds computes decimals in the caller's context
        with Server(script, certs=self.certs) as srv:
            names, rows = query_all(srv.port, "SELECT * FROM all_types", **kw)
        self.assertCleanLog(srv.log)
        self.assertEqual(len(rows), 2)
        self.assertEqual(set(names), set(ALL_TYPES_ROW1))
        for name, got, got_null in zip(names, rows[0], rows[1]):
            with self.subTest(column=name):
                self.assertEqual(got, ALL_TYPES_ROW1[name])
                self.assertEqual(got_null, ALL_TYPES_ROW1[name] if name in NOT_NULL else None)
        return srv

    def test_every_column_type(self):
        self.check_all_types(load_example("all_types.json"))

    def test_every_column_type_in_small_writes_over_tls(self):
        # pytds cannot read a COLMETADATA header or a surrogate pair that
        # straddles two packets (FreeTDS can: test_freetds cuts the same
        # reply into 1-byte packets); here the TCP writes are 7 bytes.
        script = load_example("all_types.json")
        conn = script["connections"][0]
        conn["prelogin"]["encryption"] = "on"
        conn["write_chunk"] = 7
        srv = self.check_all_types(script, server="localhost", cafile=self.certs.ca)
        self.assertEqual(srv.conn()["encryption"]["mode"], "full")

    def test_nbcrow_and_row_forms_decode_alike(self):
        # The same rows sent as NBCROW and as ROW must decode to the same values; the example's
        # own second row (with its NULLs) goes as NBCROW and its first row must match too.
        base = load_example("all_types.json")
        decimal.getcontext().prec = 60

        def decoded(nbc, rows):
            script = copy.deepcopy(base)
            res = script["connections"][0]["steps"][0]["reply"][0]["result"]
            res["nbc"] = nbc
            if rows is not None:
                res["rows"] = rows(res["rows"])
            with Server(script) as srv:
                _, got = query_all(srv.port, "SELECT * FROM all_types")
            self.assertCleanLog(srv.log)
            self.assertEqual(len(got), 2)
            return [tuple(r) for r in got]

        twice_first = lambda rows: rows[:1] + [rows[0]]
        as_nbc = decoded(True, twice_first)
        as_row = decoded(False, twice_first)
        self.assertEqual(as_nbc, as_row)
        self.assertEqual(as_row[0], as_row[1])
        with_nulls = decoded(True, None)
        self.assertEqual(with_nulls[0], as_row[0])
        self.assertNotEqual(with_nulls[1], as_row[0])

    def test_generated_bench6_rows(self):
        script = {"connections": [{"packet_payload": 4088, "steps": [
            {"reply": [{"generate": {"shape": "bench6", "rows": 20000}}]}]}]}
        with Server(script) as srv:
            names, rows = query_all(srv.port, "SELECT * FROM big")
        self.assertCleanLog(srv.log)
        self.assertEqual(names, ["id", "big", "name", "amount", "stamp", "flag"])
        self.assertEqual(len(rows), 20000)
        for i in (1, 2, 3, 13, 9999, 19999, 20000):
            exp = tds_wire.bench6_values(i)
            got = rows[i - 1]
            self.assertEqual(list(got[:3]), exp[:3])
            self.assertEqual(got[3], decimal.Decimal(exp[3]))
            self.assertEqual(got[4].strftime("%Y-%m-%d %H:%M:%S.%f"), exp[4][:-1])
            self.assertEqual(got[5], exp[5])


class Replies(ServerTest):
    def test_messages_results_and_counts(self):
        script = {"connections": [{"steps": [{"expect": {"type": "batch"}, "reply": [
            {"info": {"number": 5701, "class": 0, "message": "Changed database context to 'staging'."}},
            {"envchange": {"type": "database", "new": "staging", "old": "master"}},
            {"done": {"status": ["more"], "curcmd": 226}},
            {"result": {"columns": [{"name": "a", "type": "int"}], "rows": [[1], [2]]}},
            {"done": {"status": ["more", "count"], "curcmd": 196, "rows": 3}},
            {"result": {"columns": [{"name": "b", "type": "nvarchar(5)"}], "rows": [["x"]]}}]}]}]}
        with Server(script) as srv:
            with connect(srv.port) as c:
                cur = c.cursor()
                cur.execute("USE staging; SELECT a; DELETE x; SELECT b")
                sets = []
                while True:
                    if cur.description:
                        sets.append(cur.fetchall())
                    if not cur.nextset():
                        break
        self.assertEqual([s for s in sets if s], [[(1,), (2,)], [("x",)]])
        self.assertCleanLog(srv.log)

    def test_server_error_after_rows(self):
        script = {"connections": [{"steps": [{"reply": [
            {"result": {"columns": [{"name": "a", "type": "int"}], "rows": [[1]]}},
            {"error": {"number": 8134, "class": 16, "state": 1, "message": "Divide by zero error encountered."}},
            {"done": {"status": ["error"], "curcmd": 193}}]}]}]}
        with Server(script) as srv:
            with connect(srv.port) as c:
                cur = c.cursor()
                with self.assertRaises(pytds.tds_base.Error) as ctx:
                    cur.execute("SELECT a; SELECT 1/0")
                    cur.fetchall()
                    cur.nextset()
        self.assertIn("Divide by zero error encountered.", str(ctx.exception))
        self.assertCleanLog(srv.log)

    def test_rpc_parameters_and_doneinproc_sequence(self):
        script = {"connections": [{"steps": [{"expect": {"type": "rpc", "proc": "sp_executesql",
                                                         "sql_contains": "@P1"}, "reply": [
            {"result": {"columns": [{"name": "a", "type": "bigint"}, {"name": "b", "type": "nvarchar(10)"}],
                        "rows": [[5, "x"]], "done_token": "doneinproc",
                        "done": {"status": ["more", "count"], "rows": 1}}},
            {"returnstatus": 0},
            {"doneproc": {"status": 0, "curcmd": 224}}]}]}]}
        with Server(script) as srv:
            with connect(srv.port) as c:
                cur = c.cursor()
                cur.execute("SELECT %s AS a, %s AS b", (5, "x"))
                rows = cur.fetchall()
        self.assertEqual(rows, [(5, "x")])
        self.assertCleanLog(srv.log)
        req = srv.conn()["requests"][0]
        self.assertEqual(req["proc"], "sp_executesql")
        values = [p["value"] for p in req["params"]]
        self.assertIn(5, values)
        self.assertIn("x", values)
        self.assertIn("@P1", values[0])

    def test_packet_size_change_governs_requests(self):
        script = {"connections": [{"login": {"packet_size": 512}, "steps": [
            {"reply": [{"result": {"columns": [{"name": "n", "type": "int"}], "rows": [[1]]}}]}]}]}
        sql = "SELECT 1 -- " + "x" * 2000
        with Server(script) as srv:
            _, rows = query_all(srv.port, sql)
        self.assertEqual(rows, [(1,)])
        self.assertCleanLog(srv.log)
        req = srv.conn()["requests"][0]
        self.assertEqual(req["sql"], sql)
        self.assertGreater(len(req["packet"]["packet_lengths"]), 8)
        self.assertTrue(all(n <= 512 for n in req["packet"]["packet_lengths"]))

    def test_drop_in_the_middle_of_a_row(self):
        script = {"connections": [{"steps": [{"drop_after_wire_bytes": 60, "reply": [
            {"result": {"columns": [{"name": "s", "type": "nvarchar(100)"}], "rows": [["a" * 90]]}}]}]}]}
        with Server(script) as srv:
            with connect(srv.port) as c:
                with self.assertRaises(pytds.tds_base.ClosedConnectionError):
                    cur = c.cursor()
                    cur.execute("SELECT s")
                    cur.fetchall()
        self.assertEqual(srv.conn()["end"], "dropped by script")

    def test_attention_after_timeout(self):
        # pytds cancels a query that outlives its timeout with an attention
        # packet and waits for DONE(ATTN); the next query on the same
        # connection must work.
        script = {"connections": [{"steps": [
            {"reply": [{"colmetadata": [{"name": "a", "type": "int"}]}, {"pause_ms": 4000},
                       {"row": [1]}, {"done": {"status": ["count"], "rows": 1}}]},
            {"expect": {"sql": "SELECT 2"},
             "reply": [{"result": {"columns": [{"name": "b", "type": "int"}], "rows": [[2]]}}]}]}]}
        with Server(script) as srv:
            with connect(srv.port, timeout=1) as c:
                cur = c.cursor()
                with self.assertRaises(TimeoutError):
                    cur.execute("SELECT 1")
                    cur.fetchall()
                cur = c.cursor()
                cur.execute("SELECT 2")
                rows = cur.fetchall()
        self.assertEqual(rows, [(2,)])
        self.assertCleanLog(srv.log)
        kinds = [r["type"] for r in srv.conn()["requests"]]
        self.assertEqual(kinds, ["batch", "attention", "batch"])


if __name__ == "__main__":
    unittest.main()
