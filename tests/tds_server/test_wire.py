"""The server's decoding of client messages, against byte layouts written
out by hand from the protocol (FEDAUTH logins cannot come from a peer here)."""

import struct
import unittest

import tds_wire as w


def scramble(pw):
    out = bytearray()
    for b in pw.encode("utf-16-le"):
        b = ((b & 0x0F) << 4) | (b >> 4)
        out.append(b ^ 0xA5)
    return bytes(out)


def login7(user="", password="", app="morwick", server="db.example", database="", fedauth=None):
    """LOGIN7 laid out by hand: fixed part, items in slot order, extension."""
    items = [("host", b""), ("user", user.encode("utf-16-le")), ("pw", scramble(password)),
             ("app", app.encode("utf-16-le")), ("server", server.encode("utf-16-le")), ("ext", b""),
             ("cltint", b""), ("lang", b""), ("db", database.encode("utf-16-le"))]
    offset = 94
    table = b""
    data = b""
    ext_slot = None
    for name, raw in items:
        if name == "ext":
            ext_slot = len(table)
            table += b"\x00\x00\x00\x00"
            continue
        table += struct.pack("<HH", offset + len(data), len(raw) // 2)
        data += raw
    table_tail = b"\x00\x00\x00\x00\x2a\x00" + struct.pack("<HH", offset + len(data), 0) + \
        struct.pack("<HH", offset + len(data), 0) + struct.pack("<HH", offset + len(data), 0) + b"\x00" * 4
    of3 = 0x08
    if fedauth is not None:
        of3 |= 0x10
        ext_at = offset + len(data)
        token = fedauth["token"].encode("utf-16-le")
        nonce = bytes.fromhex(fedauth["nonce"]) if fedauth.get("nonce") else b""
        feat = bytes([0x02]) + struct.pack("<I", 5 + len(token) + len(nonce)) + bytes([fedauth["options"]]) + \
            struct.pack("<I", len(token)) + token + nonce + b"\xff"
        data += struct.pack("<I", ext_at + 4) + feat
        table = table[:ext_slot] + struct.pack("<HH", ext_at, 4) + table[ext_slot + 4:]
    fixed = struct.pack("<IIIIIIBBBBiI", 0, 0x74000004, 4096, 0, 0, 0, 0x60, 0x03, 0x00, of3, 0, 0)
    msg = fixed + table + table_tail + data
    assert len(fixed + table + table_tail) == 94
    return struct.pack("<I", len(msg)) + msg[4:]


class Login7(unittest.TestCase):
    def test_sql_login_fields_and_password(self):
        rec = w.decode_login7(login7(user="sa", password="Pä55 wörd!", database="sales"))
        self.assertEqual(rec["username"], "sa")
        self.assertEqual(rec["password"], "Pä55 wörd!")
        self.assertEqual(rec["database"], "sales")
        self.assertEqual(rec["appname"], "morwick")
        self.assertEqual(rec["servername"], "db.example")
        self.assertEqual(rec["tds_version"], "0x74000004")
        self.assertEqual(rec["client_id"], "000000002a00")
        self.assertEqual(rec["features"], [])

    def test_empty_password_points_at_the_app_name(self):
        rec = w.decode_login7(login7(user="sa", password=""))
        self.assertEqual(rec["cch_password"], 0)
        self.assertEqual(rec["ib_password"], rec["ib_appname"])

    def test_fedauth_echo_is_the_lowest_option_bit(self):
        nonce = "11" * 32
        cases = [(0x03, True, nonce), (0x02, False, None)]
        for options, echo, n in cases:
            with self.subTest(options=options):
                rec = w.decode_login7(login7(fedauth={"token": "eyJ0b2tlbiJ9", "options": options, "nonce": n}))
                self.assertEqual(rec["option_flags3"], 0x18)
                self.assertEqual(rec["cb_extension"], 4)
                self.assertEqual(rec["feature_offset"], rec["ib_extension"] + 4)
                (fed,) = rec["features"]
                self.assertEqual(fed["name"], "fedauth")
                self.assertEqual(fed["echo"], echo)
                self.assertEqual(fed["library"], 1)
                self.assertEqual(fed["token"], "eyJ0b2tlbiJ9")
                self.assertEqual(fed["nonce"], n)


class Requests(unittest.TestCase):
    HEADERS = bytes.fromhex("16000000 12000000 0200 0102030405060708 01000000".replace(" ", ""))

    def test_sql_batch(self):
        rec = w.decode_batch(self.HEADERS + "SELECT 1 😀".encode("utf-16-le"))
        self.assertEqual(rec["sql"], "SELECT 1 😀")
        self.assertEqual(rec["headers"]["transaction_descriptor"], "0102030405060708")
        self.assertEqual(rec["headers"]["outstanding_requests"], 1)

    def test_sp_executesql_rpc(self):
        stmt = "SELECT @P1".encode("utf-16-le")
        body = self.HEADERS + bytes.fromhex("ffff0a000000")
        body += b"\x04" + "stmt".encode("utf-16-le") + b"\x00" + b"\xe7\x40\x1f" + b"\x00" * 5 + \
            struct.pack("<H", len(stmt)) + stmt
        body += b"\x06" + "params".encode("utf-16-le") + b"\x00" + b"\xe7\x40\x1f" + b"\x00" * 5 + b"\x00\x00"
        body += b"\x03" + "@P1".encode("utf-16-le") + b"\x00" + b"\x26\x04\x04" + struct.pack("<i", -5)
        body += b"\x00\x00" + b"\x6c\x05\x05\x03" + b"\x05\x01" + struct.pack("<I", 12345)
        rec = w.decode_rpc(body)
        self.assertEqual(rec["proc"], "sp_executesql")
        self.assertEqual(rec["proc_id"], 10)
        self.assertEqual([(p["name"], p["type"], p["value"]) for p in rec["params"]],
                         [("stmt", "nvarchar(4000)", "SELECT @P1"), ("params", "nvarchar(4000)", ""),
                          ("@P1", "int", -5), ("", "numeric(5,3)", "12.345")])


class Prelogin(unittest.TestCase):
    def test_request_with_fedauthrequired(self):
        # VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, FEDAUTHREQUIRED
        table = [(0, 6), (1, 1), (2, 1), (3, 4), (4, 1), (6, 1)]
        off = 5 * len(table) + 1
        head = b""
        for tok, ln in table:
            head += struct.pack(">BHH", tok, off, ln)
            off += ln
        data = bytes.fromhex("000c0300 0000".replace(" ", "")) + b"\x00" + b"\x00" + b"\x00\x00\x00\x00" + \
            b"\x00" + b"\x01"
        rec = w.decode_prelogin(head + b"\xff" + data)
        self.assertEqual(rec["encryption"], "off")
        self.assertTrue(rec["fedauthrequired"])
        self.assertEqual(rec["instance"], "")
        self.assertEqual(rec["options"], [0, 1, 2, 3, 4, 6])

    def test_reply_layout(self):
        reply = w.encode_prelogin_reply({"encryption": "req", "fedauthrequired": True, "nonce": "ab" * 32})
        rec = w.decode_prelogin(reply)
        self.assertEqual(rec["encryption"], "req")
        self.assertTrue(rec["fedauthrequired"])
        self.assertEqual(rec["nonce"], "ab" * 32)
        self.assertEqual(rec["version"], "16.0.1000")


if __name__ == "__main__":
    unittest.main()
