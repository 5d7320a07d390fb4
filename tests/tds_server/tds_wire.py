"""Encoders and decoders of the TDS 7.4 wire format, server side.

Everything the scripted test server writes (tokens, column metadata, cell
values) and everything it reads from a client (PRELOGIN, LOGIN7, SQL batch,
RPC, transaction-manager requests) lives here, so that tds_server.py only
deals with sockets, TLS and the script.  Standard library only.
"""

import datetime
import decimal
import fractions
import re
import struct
import uuid

# Decimals reach 38 digits: never let the default 28-digit context round them.
_DEC = decimal.Context(prec=80)

# Packet types.
PT_SQLBATCH = 0x01
PT_PRETDS7_LOGIN = 0x02
PT_RPC = 0x03
PT_REPLY = 0x04
PT_ATTENTION = 0x06
PT_BULK = 0x07
PT_FEDAUTH_TOKEN = 0x08
PT_TM = 0x0E
PT_LOGIN7 = 0x10
PT_SSPI = 0x11
PT_PRELOGIN = 0x12

PACKET_TYPE_NAMES = {
    PT_SQLBATCH: "batch", PT_PRETDS7_LOGIN: "pre_tds7_login", PT_RPC: "rpc",
    PT_REPLY: "reply", PT_ATTENTION: "attention", PT_BULK: "bulk",
    PT_FEDAUTH_TOKEN: "fedauth_token", PT_TM: "tm", PT_LOGIN7: "login7",
    PT_SSPI: "sspi", PT_PRELOGIN: "prelogin",
}

ENCRYPTION_NAMES = {0: "off", 1: "on", 2: "not_sup", 3: "req"}
ENCRYPTION_VALUES = {v: k for k, v in ENCRYPTION_NAMES.items()}

DONE_FLAGS = {
    "final": 0x0000, "more": 0x0001, "error": 0x0002, "inxact": 0x0004,
    "count": 0x0010, "attn": 0x0020, "rpcinbatch": 0x0080, "srverror": 0x0100,
}


class ScriptError(Exception):
    """A script asks for something that cannot be encoded."""


class WireError(Exception):
    """A client message that cannot be decoded."""


# ---------------------------------------------------------------- primitives

def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def i32(v):
    return struct.pack("<i", v)


def u64(v):
    return struct.pack("<Q", v)


def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    data = ucs2(text)
    if len(data) // 2 > 255:
        raise ScriptError("B_VARCHAR text longer than 255 code units")
    return u8(len(data) // 2) + data


def us_varchar(text):
    data = ucs2(text)
    return u16(len(data) // 2) + data


def b_varbyte(data):
    return u8(len(data)) + data


def packet_header(ptype, status, length, spid, packet_id):
    return struct.pack(">BBHHBB", ptype, status, length, spid, packet_id & 0xFF, 0)


def hexstr(data):
    return bytes(data).hex()


def parse_hex(text):
    return bytes.fromhex(re.sub(r"[\s:]", "", text))


# ---------------------------------------------------------------- collations

# name -> (lcid, comparison flags, sort id, python codec)
NAMED_COLLATIONS = {
    "SQL_Latin1_General_CP1_CI_AS": (0x0409, 0x0D, 52, "cp1252"),
    "SQL_Latin1_General_CP1_CS_AS": (0x0409, 0x0C, 51, "cp1252"),
    "Latin1_General_CI_AS": (0x0409, 0x0D, 0, "cp1252"),
    "Latin1_General_BIN": (0x0409, 0x10, 0, "cp1252"),
    "Japanese_CI_AS": (0x0411, 0x0D, 0, "cp932"),
    "Chinese_PRC_CI_AS": (0x0804, 0x0D, 0, "gb18030"),
    "Chinese_Taiwan_Stroke_CI_AS": (0x0404, 0x0D, 0, "cp950"),
    "Korean_Wansung_CI_AS": (0x0412, 0x0D, 0, "cp949"),
    "Cyrillic_General_CI_AS": (0x0419, 0x0D, 0, "cp1251"),
    "Greek_CI_AS": (0x0408, 0x0D, 0, "cp1253"),
    "Polish_CI_AS": (0x0415, 0x0D, 0, "cp1250"),
    "Turkish_CI_AS": (0x041F, 0x0D, 0, "cp1254"),
    "Hebrew_CI_AS": (0x040D, 0x0D, 0, "cp1255"),
    "Arabic_CI_AS": (0x0401, 0x0D, 0, "cp1256"),
    "Estonian_CI_AS": (0x0425, 0x0D, 0, "cp1257"),
    "Vietnamese_CI_AS": (0x042A, 0x0D, 0, "cp1258"),
    "Thai_CI_AS": (0x041E, 0x0D, 0, "cp874"),
}

DEFAULT_COLLATION = "SQL_Latin1_General_CP1_CI_AS"


class Collation:
    def __init__(self, raw, codec):
        self.raw = raw          # the five wire bytes
        self.codec = codec      # python codec for non-Unicode text

    @staticmethod
    def parse(given):
        if given is None:
            given = DEFAULT_COLLATION
        if isinstance(given, str):
            if given not in NAMED_COLLATIONS:
                raise ScriptError("unknown collation name: " + given)
            lcid, flags, sort_id, codec = NAMED_COLLATIONS[given]
            return Collation(u32(lcid | (flags << 20)) + u8(sort_id), codec)
        if isinstance(given, dict):
            codec = given.get("codec", "cp1252")
            if "hex" in given:
                raw = parse_hex(given["hex"])
                if len(raw) != 5:
                    raise ScriptError("a collation is five bytes")
                return Collation(raw, codec)
            lcid = int(given.get("lcid", 0x0409))
            flags = int(given.get("flags", 0x0D))
            version = int(given.get("version", 0))
            sort_id = int(given.get("sort_id", 0))
            info = (lcid & 0xFFFFF) | ((flags & 0xFF) << 20) | ((version & 0xF) << 28)
            return Collation(u32(info) + u8(sort_id), codec)
        raise ScriptError("a collation is a name or an object")


# ---------------------------------------------------------------- types

_TYPE_RE = re.compile(r"^\s*([a-z0-9_]+)\s*(?:\(\s*([0-9a-z]+)\s*(?:,\s*([0-9]+)\s*)?\))?\s*$")

FIXED_TYPES = {
    # name: (nullable type byte, nullable length, fixed type byte, data length)
    "tinyint": (0x26, 1, 0x30, 1),
    "smallint": (0x26, 2, 0x34, 2),
    "int": (0x26, 4, 0x38, 4),
    "bigint": (0x26, 8, 0x7F, 8),
    "bit": (0x68, 1, 0x32, 1),
    "real": (0x6D, 4, 0x3B, 4),
    "float": (0x6D, 8, 0x3E, 8),
    "smallmoney": (0x6E, 4, 0x7A, 4),
    "money": (0x6E, 8, 0x3C, 8),
    "smalldatetime": (0x6F, 4, 0x3A, 4),
    "datetime": (0x6F, 8, 0x3D, 8),
}


def decimal_length(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


def time_length(scale):
    if scale <= 2:
        return 3
    if scale <= 4:
        return 4
    return 5


EPOCH_1900 = datetime.date(1900, 1, 1).toordinal()

_DT_RE = re.compile(
    r"^\s*(?:(-?\d{4})-(\d{2})-(\d{2}))?(?:[ T]?(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?"
    r"\s*(?:([+-])(\d{2}):?(\d{2})|Z)?\s*$")


def parse_datetime_text(text):
    """'YYYY-MM-DD[ HH:MM[:SS[.fffffff]]][ +HH:MM]' -> (ordinal day or None,
    seconds since midnight as Fraction or None, offset minutes or None)."""
    m = _DT_RE.match(text)
    if not m or text.strip() == "":
        raise ScriptError("cannot read date/time value: " + text)
    y, mo, d, hh, mi, ss, frac, sign, oh, om = m.groups()
    day = None
    if y is not None:
        day = datetime.date(int(y), int(mo), int(d)).toordinal()
    secs = None
    if hh is not None:
        secs = fractions.Fraction(int(hh) * 3600 + int(mi) * 60 + int(ss or 0))
        if frac:
            secs += fractions.Fraction(int(frac), 10 ** len(frac))
    offset = None
    if sign is not None:
        offset = (int(oh) * 60 + int(om)) * (1 if sign == "+" else -1)
    elif text.strip().endswith("Z"):
        offset = 0
    return day, secs, offset


class TypeSpec:
    """One SQL type as the server describes it in COLMETADATA and encodes
    its values in ROW, NBCROW and sql_variant."""

    def __init__(self, text, nullable=True, collation=None, plp_chunk=None,
                 plp_unknown_length=False, table=None, xml_schema=None):
        m = _TYPE_RE.match(text.lower())
        if not m:
            raise ScriptError("cannot read type: " + text)
        self.text = text
        self.name, a, b = m.group(1), m.group(2), m.group(3)
        self.nullable = nullable
        self.plp_chunk = plp_chunk
        self.plp_unknown_length = plp_unknown_length
        self.table = table if table is not None else ["dbo", "t"]
        self.xml_schema = xml_schema
        self.collation = None
        self.is_max = a == "max"
        self.length = None
        self.precision = None
        self.scale = None
        n = self.name
        if n in FIXED_TYPES:
            pass
        elif n in ("decimal", "numeric"):
            self.precision = int(a) if a else 18
            self.scale = int(b) if b else 0
            if not 1 <= self.precision <= 38 or self.scale > self.precision:
                raise ScriptError("bad decimal precision/scale: " + text)
        elif n in ("time", "datetime2", "datetimeoffset"):
            self.scale = int(a) if a else 7
            if self.scale > 7:
                raise ScriptError("bad time scale: " + text)
        elif n in ("date", "uniqueidentifier", "xml", "text", "ntext", "image", "sql_variant", "null"):
            pass
        elif n in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
            if self.is_max:
                if n in ("char", "nchar", "binary"):
                    raise ScriptError("max is only for var types: " + text)
            else:
                self.length = int(a) if a else 1
        else:
            raise ScriptError("unknown type: " + text)
        if n in ("varchar", "char", "nvarchar", "nchar", "text", "ntext"):
            self.collation = Collation.parse(collation)

    # -- classification
    @property
    def is_plp(self):
        return self.is_max or self.name == "xml"

    @property
    def is_unicode(self):
        return self.name in ("nvarchar", "nchar", "ntext", "xml")

    @property
    def is_fixed(self):
        return self.name in FIXED_TYPES and not self.nullable

    # -- TYPE_INFO
    def type_info(self):
        n = self.name
        if n == "null":
            return u8(0x1F)
        if n in FIXED_TYPES:
            vtype, vlen, ftype, _ = FIXED_TYPES[n]
            return u8(ftype) if not self.nullable else u8(vtype) + u8(vlen)
        if n in ("decimal", "numeric"):
            return u8(0x6A if n == "decimal" else 0x6C) + u8(decimal_length(self.precision)) + \
                u8(self.precision) + u8(self.scale)
        if n == "date":
            return u8(0x28)
        if n == "time":
            return u8(0x29) + u8(self.scale)
        if n == "datetime2":
            return u8(0x2A) + u8(self.scale)
        if n == "datetimeoffset":
            return u8(0x2B) + u8(self.scale)
        if n == "uniqueidentifier":
            return u8(0x24) + u8(16)
        if n in ("varchar", "char", "nvarchar", "nchar"):
            tb = {"varchar": 0xA7, "char": 0xAF, "nvarchar": 0xE7, "nchar": 0xEF}[n]
            if self.is_max:
                ln = 0xFFFF
            else:
                ln = self.length * (2 if n in ("nvarchar", "nchar") else 1)
            return u8(tb) + u16(ln) + self.collation.raw
        if n in ("varbinary", "binary"):
            tb = 0xA5 if n == "varbinary" else 0xAD
            return u8(tb) + u16(0xFFFF if self.is_max else self.length)
        if n == "xml":
            if self.xml_schema:
                s = self.xml_schema
                return u8(0xF1) + u8(1) + b_varchar(s.get("db", "")) + b_varchar(s.get("owner", "")) + \
                    us_varchar(s.get("collection", ""))
            return u8(0xF1) + u8(0)
        if n in ("text", "ntext", "image"):
            tb = {"text": 0x23, "ntext": 0x63, "image": 0x22}[n]
            out = u8(tb) + i32(0x7FFFFFFF if n != "ntext" else 0x7FFFFFFE)
            if self.collation is not None:
                out += self.collation.raw
            out += u8(len(self.table)) + b"".join(us_varchar(p) for p in self.table)
            return out
        if n == "sql_variant":
            return u8(0x62) + i32(8009)
        raise ScriptError("no type info for " + n)

    # -- value bytes without any length prefix
    def data(self, v):
        n = self.name
        try:
            if n in ("tinyint", "smallint", "int", "bigint"):
                fmt = {"tinyint": "<B", "smallint": "<h", "int": "<i", "bigint": "<q"}[n]
                return struct.pack(fmt, int(v))
            if n == "bit":
                return u8(1 if v else 0)
            if n == "real":
                return struct.pack("<f", float(v))
            if n == "float":
                return struct.pack("<d", float(v))
            if n in ("money", "smallmoney"):
                units = int(_DEC.multiply(decimal.Decimal(str(v)), 10000).to_integral_value(decimal.ROUND_HALF_EVEN))
                if n == "smallmoney":
                    return i32(units)
                return struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
            if n == "datetime":
                day, secs, _ = parse_datetime_text(str(v))
                ticks = round((secs or 0) * 300)
                days = day - EPOCH_1900
                if ticks >= 300 * 86400:
                    ticks -= 300 * 86400
                    days += 1
                return struct.pack("<iI", days, ticks)
            if n == "smalldatetime":
                day, secs, _ = parse_datetime_text(str(v))
                minutes = round((secs or 0) / 60)
                return struct.pack("<HH", day - EPOCH_1900, minutes)
            if n in ("decimal", "numeric"):
                dv = decimal.Decimal(str(v))
                unscaled = int(dv.scaleb(self.scale, _DEC).to_integral_value(decimal.ROUND_HALF_EVEN, _DEC))
                mag = abs(unscaled)
                ln = decimal_length(self.precision) - 1
                if mag >= 1 << (8 * ln):
                    raise ScriptError("decimal value too large: " + str(v))
                return u8(0 if unscaled < 0 else 1) + mag.to_bytes(ln, "little")
            if n == "date":
                day, _, _ = parse_datetime_text(str(v))
                return (day - 1).to_bytes(3, "little")
            if n in ("time", "datetime2", "datetimeoffset"):
                day, secs, offset = parse_datetime_text(str(v))
                if n == "time":
                    day = 1
                secs = secs or fractions.Fraction(0)
                if n == "datetimeoffset":
                    offset = offset or 0
                    total = (day - 1) * 86400 + secs - offset * 60
                    day = int(total // 86400) + 1
                    secs = total - (day - 1) * 86400
                inc = int(secs * 10 ** self.scale)
                out = inc.to_bytes(time_length(self.scale), "little")
                if n in ("datetime2", "datetimeoffset"):
                    out += (day - 1).to_bytes(3, "little")
                if n == "datetimeoffset":
                    out += struct.pack("<h", offset)
                return out
            if n == "uniqueidentifier":
                return uuid.UUID(str(v)).bytes_le
            if n in ("varchar", "char", "text"):
                if isinstance(v, dict):
                    return parse_hex(v["hex"])
                return str(v).encode(self.collation.codec)
            if n in ("nvarchar", "nchar", "ntext", "xml"):
                if isinstance(v, dict):
                    return parse_hex(v["hex"])
                return ucs2(str(v))
            if n in ("varbinary", "binary", "image"):
                if isinstance(v, dict):
                    return parse_hex(v["hex"])
                return parse_hex(str(v))
        except (ValueError, TypeError, struct.error, OverflowError, decimal.InvalidOperation,
                UnicodeEncodeError) as e:
            raise ScriptError("cannot encode %r as %s: %s" % (v, self.text, e))
        raise ScriptError("no value encoding for " + n)

    # -- value as sent in ROW / NBCROW (with its length prefix)
    def cell(self, v):
        n = self.name
        if n == "null":
            return b""
        if self.is_fixed:
            if v is None:
                raise ScriptError("NULL in a NOT NULL %s column" % self.text)
            return self.data(v)
        if n in FIXED_TYPES or n in ("decimal", "numeric", "date", "time", "datetime2",
                                     "datetimeoffset", "uniqueidentifier"):
            if v is None:
                return b"\x00"
            d = self.data(v)
            return u8(len(d)) + d
        if self.is_plp:
            if v is None:
                return b"\xff" * 8
            d = self.data(v)
            return self.plp(d)
        if n in ("varchar", "char", "nvarchar", "nchar", "varbinary", "binary"):
            if v is None:
                return b"\xff\xff"
            d = self.data(v)
            if len(d) > 0xFFFE:
                raise ScriptError("value too long for " + self.text)
            return u16(len(d)) + d
        if n in ("text", "ntext", "image"):
            if v is None:
                return b"\x00"
            d = self.data(v)
            return u8(16) + b"\x00" * 15 + b"\x01" + b"\x00" * 8 + u32(len(d)) + d
        if n == "sql_variant":
            if v is None:
                return u32(0)
            inner = variant_inner(v)
            return u32(len(inner)) + inner
        raise ScriptError("no cell encoding for " + n)

    def plp(self, d):
        total = 0xFFFFFFFFFFFFFFFE if self.plp_unknown_length else len(d)
        out = [u64(total)]
        chunk = self.plp_chunk or max(len(d), 1)
        for i in range(0, len(d), chunk):
            part = d[i:i + chunk]
            out.append(u32(len(part)))
            out.append(part)
        out.append(u32(0))
        return b"".join(out)


VARIANT_BASE = {
    "tinyint": 0x30, "smallint": 0x34, "int": 0x38, "bigint": 0x7F, "bit": 0x32,
    "real": 0x3B, "float": 0x3E, "money": 0x3C, "smallmoney": 0x7A,
    "datetime": 0x3D, "smalldatetime": 0x3A, "uniqueidentifier": 0x24, "date": 0x28,
    "time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B, "decimal": 0x6A,
    "numeric": 0x6C, "varbinary": 0xA5, "binary": 0xAD, "varchar": 0xA7, "char": 0xAF,
    "nvarchar": 0xE7, "nchar": 0xEF,
}


def variant_inner(v):
    """sql_variant value {"type": "int", "value": 5} -> base type, properties, data."""
    if not isinstance(v, dict) or "type" not in v:
        raise ScriptError("a sql_variant value is {\"type\": ..., \"value\": ...}")
    sql_type = TypeSpec(v["type"], nullable=False, collation=v.get("collation"))
    if sql_type.name not in VARIANT_BASE or sql_type.is_max:
        raise ScriptError("type not allowed in sql_variant: " + v["type"])
    base = VARIANT_BASE[sql_type.name]
    n = sql_type.name
    props = b""
    if n in ("time", "datetime2", "datetimeoffset"):
        props = u8(sql_type.scale)
    elif n in ("decimal", "numeric"):
        props = u8(sql_type.precision) + u8(sql_type.scale)
    elif n in ("varbinary", "binary"):
        props = u16(sql_type.length)
    elif n in ("varchar", "char", "nvarchar", "nchar"):
        props = sql_type.collation.raw + u16(sql_type.length * (2 if n in ("nvarchar", "nchar") else 1))
    return u8(base) + u8(len(props)) + props + sql_type.data(v["value"])


# ---------------------------------------------------------------- tokens

class Column:
    def __init__(self, spec_obj, default_collation):
        if not isinstance(spec_obj, dict) or "type" not in spec_obj:
            raise ScriptError("a column is {\"name\": ..., \"type\": ...}")
        self.name = spec_obj.get("name", "")
        nullable = bool(spec_obj.get("nullable", True))
        self.sql_type = TypeSpec(spec_obj["type"], nullable=nullable,
                             collation=spec_obj.get("collation", default_collation),
                             plp_chunk=spec_obj.get("plp_chunk"),
                             plp_unknown_length=bool(spec_obj.get("plp_unknown_length", False)),
                             table=spec_obj.get("table"), xml_schema=spec_obj.get("xml_schema"))
        self.flags = int(spec_obj.get("flags", 0x0001 if nullable else 0x0000))
        self.usertype = int(spec_obj.get("usertype", 0))

    def metadata(self):
        return u32(self.usertype) + u16(self.flags) + self.sql_type.type_info() + b_varchar(self.name)


def colmetadata(columns):
    if not columns:
        return u8(0x81) + u16(0xFFFF)
    return u8(0x81) + u16(len(columns)) + b"".join(c.metadata() for c in columns)


def row(columns, values):
    if len(values) != len(columns):
        raise ScriptError("row has %d values for %d columns" % (len(values), len(columns)))
    return u8(0xD1) + b"".join(c.sql_type.cell(v) for c, v in zip(columns, values))


def nbcrow(columns, values):
    if len(values) != len(columns):
        raise ScriptError("row has %d values for %d columns" % (len(values), len(columns)))
    bitmap = bytearray((len(columns) + 7) // 8)
    body = []
    for i, (c, v) in enumerate(zip(columns, values)):
        if v is None:
            bitmap[i // 8] |= 1 << (i % 8)
        else:
            body.append(c.sql_type.cell(v))
    return u8(0xD2) + bytes(bitmap) + b"".join(body)


def done_status(status):
    if status is None:
        return 0
    if isinstance(status, int):
        return status
    if isinstance(status, str):
        status = [status]
    value = 0
    for name in status:
        if name not in DONE_FLAGS:
            raise ScriptError("unknown DONE flag: " + str(name))
        value |= DONE_FLAGS[name]
    return value


def done(kind, status=0, curcmd=0, rows=0):
    tok = {"done": 0xFD, "doneproc": 0xFE, "doneinproc": 0xFF}[kind]
    return u8(tok) + u16(done_status(status)) + u16(curcmd) + u64(rows)


def message_token(kind, m):
    body = i32(int(m.get("number", 50000))) + u8(int(m.get("state", 1))) + \
        u8(int(m.get("class", 16 if kind == "error" else 0))) + us_varchar(m.get("message", "")) + \
        b_varchar(m.get("server", "tds-test")) + b_varchar(m.get("proc", "")) + \
        i32(int(m.get("line", 1)))
    return u8(0xAA if kind == "error" else 0xAB) + u16(len(body)) + body


ENVCHANGE_TYPES = {
    "database": 1, "language": 2, "charset": 3, "packet_size": 4, "sort_lid": 5,
    "sort_cfl": 6, "collation": 7, "begin_tran": 8, "commit_tran": 9, "rollback_tran": 10,
    "enlist_dtc": 11, "defect_tran": 12, "mirror_partner": 13, "promote_tran": 15,
    "tran_manager_address": 16, "tran_ended": 17, "reset_connection": 18, "user_name": 19,
    "routing": 20,
}


def envchange(e):
    t = e.get("type")
    code = ENVCHANGE_TYPES.get(t, t)
    if not isinstance(code, int):
        raise ScriptError("unknown ENVCHANGE type: " + str(t))
    if "raw" in e:
        body = u8(code) + parse_hex(e["raw"])
    elif code in (1, 2, 3, 5, 6, 13, 19):
        body = u8(code) + b_varchar(str(e.get("new", ""))) + b_varchar(str(e.get("old", "")))
    elif code == 4:
        body = u8(code) + b_varchar(str(e.get("new", 4096))) + b_varchar(str(e.get("old", 4096)))
    elif code == 7:
        new = Collation.parse(e["new"]).raw if e.get("new") is not None else b""
        old = Collation.parse(e["old"]).raw if e.get("old") is not None else b""
        body = u8(code) + b_varbyte(new) + b_varbyte(old)
    elif code in (8, 11):
        body = u8(code) + b_varbyte(parse_hex(e.get("descriptor", "0100000000000000"))) + b_varbyte(b"")
    elif code in (9, 10, 12, 17):
        old = parse_hex(e["descriptor"]) if "descriptor" in e else b""
        body = u8(code) + b_varbyte(b"") + b_varbyte(old)
    elif code == 18:
        body = u8(code) + b_varbyte(b"") + b_varbyte(b"")
    elif code == 20:
        value = u8(int(e.get("protocol", 0))) + u16(int(e["port"])) + us_varchar(e["host"])
        body = u8(code) + u16(len(value)) + value + u16(0)
    else:
        body = u8(code) + b_varbyte(parse_hex(e.get("new_hex", ""))) + b_varbyte(parse_hex(e.get("old_hex", "")))
    return u8(0xE3) + u16(len(body)) + body


def parse_version4(text):
    parts = [int(p) for p in str(text).split(".")]
    while len(parts) < 3:
        parts.append(0)
    major, minor, build = parts[:3]
    return bytes([major & 0xFF, minor & 0xFF, (build >> 8) & 0xFF, build & 0xFF])


def loginack(a):
    tds = int(str(a.get("tds_version", "0x74000004")), 0)
    body = u8(int(a.get("interface", 1))) + struct.pack(">I", tds) + \
        b_varchar(a.get("prog_name", "Microsoft SQL Server")) + parse_version4(a.get("prog_version", "16.0.1000"))
    return u8(0xAD) + u16(len(body)) + body


def featureextack(features):
    out = u8(0xAE)
    for f in features:
        data = parse_hex(f.get("data", ""))
        out += u8(int(f["id"])) + u32(len(data)) + data
    return out + u8(0xFF)


def returnvalue(r, default_collation):
    col = Column(dict(r.get("column", {"type": "int"}), name=""), default_collation)
    return u8(0xAC) + u16(int(r.get("ordinal", 1))) + b_varchar(r.get("name", "")) + \
        u8(int(r.get("status", 1))) + u32(col.usertype) + u16(col.flags) + col.sql_type.type_info() + \
        col.sql_type.cell(r.get("value"))


# ---------------------------------------------------------------- generated replies

BENCH6_COLUMNS = [
    {"name": "id", "type": "int", "nullable": False},
    {"name": "big", "type": "bigint", "nullable": True},
    {"name": "name", "type": "nvarchar(50)", "nullable": True},
    {"name": "amount", "type": "decimal(12,2)", "nullable": True},
    {"name": "stamp", "type": "datetime2(7)", "nullable": True},
    {"name": "flag", "type": "bit", "nullable": True},
]

BENCH6_BASE_DAY = datetime.date(2024, 1, 1).toordinal() - 1


def bench6_values(i):
    """The values of generated row i (1-based) as a client should decode them."""
    day = BENCH6_BASE_DAY + (i // 86400)
    secs = i % 86400
    ticks = secs * 10_000_000 + (i * 7919) % 10_000_000
    d = datetime.date.fromordinal(day + 1)
    stamp = "%s %02d:%02d:%02d.%07d" % (d.isoformat(), ticks // 36_000_000_000, (ticks // 600_000_000) % 60,
                                        (ticks // 10_000_000) % 60, ticks % 10_000_000)
    unscaled = (i * 12345) % 100_000_000_000
    sign = "-" if i % 10 == 3 else ""
    amount = "%s%d.%02d" % (sign, unscaled // 100, unscaled % 100)
    return [i, i * 1_000_003, "name-%d" % i, amount, stamp, i % 2 == 1]


def bench6_columns(stamp="datetime2"):
    """The six columns; stamp "datetime" swaps datetime2(7) for the legacy
    datetime, for clients that cannot read the newer type (db-lib)."""
    cols = [dict(c) for c in BENCH6_COLUMNS]
    if stamp == "datetime":
        cols[4]["type"] = "datetime"
    elif stamp != "datetime2":
        raise ScriptError("stamp is datetime2 or datetime")
    return cols


def bench6_legacy_stamp(i):
    """Row i's stamp as datetime: the same second, plus (i*7919 mod 300)/300 s."""
    day = BENCH6_BASE_DAY + (i // 86400) - (EPOCH_1900 - 1)
    return day, (i % 86400) * 300 + (i * 7919) % 300


def generate_bench6(rows, boundary_every=256, stamp="datetime2"):
    """COLMETADATA + rows x (int, bigint, nvarchar(50), decimal(12,2),
    datetime2(7), bit) + DONE(COUNT).  Returns (payload, safe cut offsets).
    Built from precomputed fragments: about a second per million rows."""
    cols = [Column(c, None) for c in bench6_columns(stamp)]
    legacy = stamp == "datetime"
    out = bytearray(colmetadata(cols))
    boundaries = [len(out)]
    pack_head = struct.Struct("<BiBq").pack        # ROW, int, len 8, bigint
    pack_stamp = struct.Struct("<B").pack
    for i in range(1, rows + 1):
        name = ("name-%d" % i).encode("utf-16-le")
        unscaled = (i * 12345) % 100_000_000_000
        day = BENCH6_BASE_DAY + (i // 86400)
        ticks = (i % 86400) * 10_000_000 + (i * 7919) % 10_000_000
        out += pack_head(0xD1, i, 8, i * 1_000_003)
        out += len(name).to_bytes(2, "little")
        out += name
        out += b"\x09" + (b"\x00" if i % 10 == 3 else b"\x01") + unscaled.to_bytes(8, "little")
        if legacy:
            out += struct.pack("<BiI", 8, *bench6_legacy_stamp(i))
        else:
            out += pack_stamp(8) + ticks.to_bytes(5, "little") + day.to_bytes(3, "little")
        out += b"\x01\x01" if i % 2 == 1 else b"\x01\x00"
        if i % boundary_every == 0:
            boundaries.append(len(out))
    boundaries.append(len(out))
    out += done("done", ["count"], 0xC1, rows)
    boundaries.append(len(out))
    return bytes(out), boundaries


# ---------------------------------------------------------------- client messages

def _utf16(data):
    return bytes(data).decode("utf-16-le", errors="replace")


def decode_prelogin(p):
    out = {"options": []}
    pos = 0
    entries = []
    while pos < len(p) and p[pos] != 0xFF:
        if pos + 5 > len(p):
            raise WireError("PRELOGIN option table cut short")
        tok, off, ln = struct.unpack(">BHH", p[pos:pos + 5])
        entries.append((tok, off, ln))
        pos += 5
    for tok, off, ln in entries:
        val = bytes(p[off:off + ln])
        out["options"].append(tok)
        if tok == 0x00 and len(val) >= 6:
            ver = struct.unpack(">I", val[:4])[0]
            out["version"] = "%d.%d.%d" % (ver >> 24, (ver >> 16) & 0xFF, ver & 0xFFFF)
            out["version_hex"] = val[:4].hex()
            out["sub_build"] = struct.unpack(">H", val[4:6])[0]
        elif tok == 0x01 and ln >= 1:
            out["encryption_byte"] = val[0]
            out["encryption"] = ENCRYPTION_NAMES.get(val[0], "unknown")
        elif tok == 0x02:
            out["instance"] = val.split(b"\x00")[0].decode("latin-1")
        elif tok == 0x03:
            out["threadid"] = struct.unpack(">I", val)[0] if ln == 4 else None
        elif tok == 0x04:
            out["mars"] = bool(val[0]) if ln else None
        elif tok == 0x05:
            out["traceid"] = val.hex()
        elif tok == 0x06:
            out["fedauthrequired"] = bool(val[0]) if ln else None
        elif tok == 0x07:
            out["nonce"] = val.hex()
        else:
            out.setdefault("unknown", {})[str(tok)] = val.hex()
    out["raw"] = bytes(p).hex()
    return out


def encode_prelogin_reply(opts):
    """Server PRELOGIN reply from a script object."""
    if "raw" in opts:
        return parse_hex(opts["raw"])
    items = []
    items.append((0x00, parse_version4(opts.get("version", "16.0.1000")) + struct.pack(">H", 0)))
    enc = opts.get("encryption", "not_sup")
    items.append((0x01, u8(ENCRYPTION_VALUES[enc] if isinstance(enc, str) else int(enc))))
    items.append((0x02, opts.get("instance", "").encode("latin-1") + b"\x00"))
    if opts.get("threadid") is not None:
        items.append((0x03, struct.pack(">I", int(opts["threadid"]))))
    else:
        items.append((0x03, b""))
    items.append((0x04, u8(1 if opts.get("mars") else 0)))
    if opts.get("fedauthrequired") is not None:
        items.append((0x06, u8(1 if opts["fedauthrequired"] else 0)))
    if opts.get("nonce"):
        items.append((0x07, parse_hex(opts["nonce"])))
    head_len = 5 * len(items) + 1
    table = b""
    data = b""
    for tok, val in items:
        table += struct.pack(">BHH", tok, head_len + len(data), len(val))
        data += val
    return table + b"\xff" + data


def unscramble_password(data):
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out)


FEATURE_NAMES = {0x01: "sessionrecovery", 0x02: "fedauth", 0x04: "columnencryption",
                 0x05: "globaltransactions", 0x08: "azuresqlsupport", 0x09: "dataclassification",
                 0x0A: "utf8_support", 0x0B: "azuresqldnscaching"}


def decode_features(p, pos):
    feats = []
    while pos < len(p):
        fid = p[pos]
        if fid == 0xFF:
            break
        if pos + 5 > len(p):
            raise WireError("feature extension cut short")
        ln = struct.unpack("<I", p[pos + 1:pos + 5])[0]
        data = bytes(p[pos + 5:pos + 5 + ln])
        f = {"id": fid, "name": FEATURE_NAMES.get(fid, "unknown"), "length": ln}
        if fid == 0x02 and ln >= 1:
            opt = data[0]
            f["options_byte"] = opt
            f["echo"] = bool(opt & 0x01)
            f["library"] = opt >> 1
            if f["library"] == 0x01 and ln >= 5:
                tl = struct.unpack("<I", data[1:5])[0]
                f["token"] = _utf16(data[5:5 + tl])
                rest = data[5 + tl:]
                f["nonce"] = rest[:32].hex() if len(rest) >= 32 else None
                if len(rest) > 32:
                    f["trailing"] = rest[32:].hex()
            elif f["library"] == 0x02 and ln >= 2:
                f["workflow"] = data[1]
        else:
            f["data"] = data.hex()
        feats.append(f)
        pos += 5 + ln
    return feats


def decode_login7(p):
    if len(p) < 94:
        raise WireError("LOGIN7 shorter than its fixed part")
    (length, tds, psize, progver, pid, connid, of1, of2, tf, of3, tz, lcid) = \
        struct.unpack("<IIIIIIBBBBiI", p[:36])
    out = {
        "length": length, "tds_version": "0x%08x" % tds, "packet_size": psize,
        "client_prog_ver": "0x%08x" % progver, "client_pid": pid, "connection_id": connid,
        "option_flags1": of1, "option_flags2": of2, "type_flags": tf, "option_flags3": of3,
        "client_timezone": tz, "client_lcid": lcid,
    }

    def text(at, scramble=False):
        ib, cch = struct.unpack("<HH", p[at:at + 4])
        raw = bytes(p[ib:ib + 2 * cch])
        if scramble:
            raw = unscramble_password(raw)
        return _utf16(raw), ib, cch

    out["hostname"] = text(36)[0]
    out["username"] = text(40)[0]
    out["password"], out["ib_password"], out["cch_password"] = text(44, True)
    out["appname"], out["ib_appname"], _ = text(48)
    out["servername"] = text(52)[0]
    ib_ext, cb_ext = struct.unpack("<HH", p[56:60])
    out["ib_extension"], out["cb_extension"] = ib_ext, cb_ext
    out["cltintname"] = text(60)[0]
    out["language"] = text(64)[0]
    out["database"] = text(68)[0]
    out["client_id"] = bytes(p[72:78]).hex()
    ib_sspi, cb_sspi = struct.unpack("<HH", p[78:82])
    out["sspi"] = bytes(p[ib_sspi:ib_sspi + cb_sspi]).hex()
    out["atchdbfile"] = text(82)[0]
    out["changepassword"] = text(86, True)[0]
    out["features"] = []
    if of3 & 0x10 and cb_ext >= 4:
        feat_off = struct.unpack("<I", p[ib_ext:ib_ext + 4])[0]
        out["feature_offset"] = feat_off
        out["features"] = decode_features(p, feat_off)
    return out


def decode_all_headers(p):
    if len(p) < 4:
        return {}, 0
    total = struct.unpack("<I", p[:4])[0]
    if total < 4 or total > len(p):
        # No ALL_HEADERS (pre-7.2 style): the whole payload is the body.
        return {"present": False}, 0
    out = {"present": True, "total_length": total, "headers": []}
    pos = 4
    while pos + 6 <= total:
        hl, ht = struct.unpack("<IH", p[pos:pos + 6])
        data = bytes(p[pos + 6:pos + hl])
        h = {"type": ht, "length": hl}
        if ht == 2 and len(data) >= 12:
            h["transaction_descriptor"] = data[:8].hex()
            h["outstanding_requests"] = struct.unpack("<I", data[8:12])[0]
            out["transaction_descriptor"] = h["transaction_descriptor"]
            out["outstanding_requests"] = h["outstanding_requests"]
        else:
            h["data"] = data.hex()
        out["headers"].append(h)
        if hl < 6:
            break
        pos += hl
    return out, total


def decode_batch(p):
    headers, pos = decode_all_headers(p)
    return {"headers": headers, "sql": _utf16(p[pos:])}


PROC_NAMES = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
              5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch",
              8: "sp_cursoroption", 9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare",
              12: "sp_execute", 13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}


class _Reader:
    def __init__(self, data, pos=0):
        self.d = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.d):
            raise WireError("value runs past the end of the message")
        v = bytes(self.d[self.pos:self.pos + n])
        self.pos += n
        return v

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def at_end(self):
        return self.pos >= len(self.d)


def _read_type_info(r):
    t = r.u8()
    ti = {"byte": t}
    fixed = {0x1F: ("null", 0), 0x30: ("tinyint", 1), 0x32: ("bit", 1), 0x34: ("smallint", 2),
             0x38: ("int", 4), 0x3A: ("smalldatetime", 4), 0x3B: ("real", 4), 0x3C: ("money", 8),
             0x3D: ("datetime", 8), 0x3E: ("float", 8), 0x7A: ("smallmoney", 4), 0x7F: ("bigint", 8)}
    if t in fixed:
        ti["kind"] = "fixed"
        ti["name"], ti["len"] = fixed[t]
        return ti
    if t in (0x24, 0x26, 0x68, 0x6D, 0x6E, 0x6F):
        ti["kind"] = "bytelen"
        ti["len"] = r.u8()
        ti["name"] = {0x24: "uniqueidentifier", 0x26: "intn", 0x68: "bitn", 0x6D: "floatn",
                      0x6E: "moneyn", 0x6F: "datetimen"}[t]
        return ti
    if t in (0x6A, 0x6C, 0x37, 0x3F):
        ti["kind"] = "decimal"
        ti["len"] = r.u8()
        ti["precision"] = r.u8()
        ti["scale"] = r.u8()
        ti["name"] = "decimal" if t in (0x6A, 0x37) else "numeric"
        return ti
    if t == 0x28:
        ti.update(kind="date", name="date")
        return ti
    if t in (0x29, 0x2A, 0x2B):
        ti.update(kind="time", name={0x29: "time", 0x2A: "datetime2", 0x2B: "datetimeoffset"}[t], scale=r.u8())
        return ti
    if t in (0xA7, 0xAF, 0xE7, 0xEF, 0xA5, 0xAD):
        ti["len"] = r.u16()
        ti["name"] = {0xA7: "varchar", 0xAF: "char", 0xE7: "nvarchar", 0xEF: "nchar",
                      0xA5: "varbinary", 0xAD: "binary"}[t]
        if t in (0xA7, 0xAF, 0xE7, 0xEF):
            ti["collation"] = r.take(5).hex()
        ti["kind"] = "plp" if ti["len"] == 0xFFFF else "ushortlen"
        return ti
    if t in (0x23, 0x63, 0x22):
        ti["len"] = r.u32()
        ti["name"] = {0x23: "text", 0x63: "ntext", 0x22: "image"}[t]
        if t != 0x22:
            ti["collation"] = r.take(5).hex()
        ti["kind"] = "longlen"
        return ti
    if t == 0xF1:
        ti.update(kind="plp", name="xml")
        if r.u8() == 1:
            ti["schema"] = [r.take(2 * r.u8()).decode("utf-16-le"), r.take(2 * r.u8()).decode("utf-16-le"),
                            r.take(2 * r.u16()).decode("utf-16-le")]
        return ti
    if t == 0x62:
        ti.update(kind="variant", name="sql_variant", len=r.u32())
        return ti
    raise WireError("unsupported parameter type 0x%02x" % t)


def _type_label(ti):
    n = ti["name"]
    if n in ("intn",):
        return {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}.get(ti["len"], "intn")
    if n == "bitn":
        return "bit"
    if n == "floatn":
        return "real" if ti["len"] == 4 else "float"
    if n == "moneyn":
        return "smallmoney" if ti["len"] == 4 else "money"
    if n == "datetimen":
        return "smalldatetime" if ti["len"] == 4 else "datetime"
    if ti["kind"] == "decimal":
        return "%s(%d,%d)" % (n, ti["precision"], ti["scale"])
    if ti["kind"] == "time":
        return "%s(%d)" % (n, ti["scale"])
    if n in ("varchar", "char", "varbinary", "binary"):
        return "%s(%s)" % (n, "max" if ti["len"] == 0xFFFF else ti["len"])
    if n in ("nvarchar", "nchar"):
        return "%s(%s)" % (n, "max" if ti["len"] == 0xFFFF else ti["len"] // 2)
    return n


def _fmt_day(days_since_0001):
    try:
        return datetime.date.fromordinal(days_since_0001 + 1).isoformat()
    except (ValueError, OverflowError):
        return "day+%d" % days_since_0001


def _fmt_time(inc, scale):
    total = inc * 10 ** (7 - scale)
    s, frac = divmod(total, 10_000_000)
    return "%02d:%02d:%02d.%07d" % (s // 3600, (s // 60) % 60, s % 60, frac)


def _value_from_data(name, data, ti):
    """Decoded JSON form of a value's data bytes (without length prefix)."""
    if name in ("tinyint",):
        return data[0]
    if name in ("smallint", "int", "bigint", "intn"):
        return int.from_bytes(data, "little", signed=True)
    if name in ("bit", "bitn"):
        return bool(data[0])
    if name in ("real", "float", "floatn"):
        return struct.unpack("<f" if len(data) == 4 else "<d", data)[0]
    if name in ("money", "smallmoney", "moneyn"):
        if len(data) == 4:
            units = struct.unpack("<i", data)[0]
        else:
            hi, lo = struct.unpack("<iI", data)
            units = (hi << 32) | lo
        return str(decimal.Decimal(units).scaleb(-4, _DEC))
    if name in ("datetime", "smalldatetime", "datetimen"):
        if len(data) == 4:
            days, mins = struct.unpack("<HH", data)
            return "%s %02d:%02d" % (_fmt_day(EPOCH_1900 - 1 + days), mins // 60, mins % 60)
        days, ticks = struct.unpack("<iI", data)
        ms = fractions.Fraction(ticks, 300)
        return "%s %s" % (_fmt_day(EPOCH_1900 - 1 + days), _fmt_time(int(ms * 10_000_000), 7))
    if name == "uniqueidentifier":
        return str(uuid.UUID(bytes_le=bytes(data)))
    if name in ("decimal", "numeric"):
        mag = int.from_bytes(data[1:], "little")
        v = decimal.Decimal(mag if data[0] else -mag).scaleb(-ti["scale"], _DEC)
        return str(v)
    if name == "date":
        return _fmt_day(int.from_bytes(data[:3], "little"))
    if name in ("time", "datetime2", "datetimeoffset"):
        sc = ti["scale"]
        tl = time_length(sc)
        t = _fmt_time(int.from_bytes(data[:tl], "little"), sc)
        if name == "time":
            return t
        d = _fmt_day(int.from_bytes(data[tl:tl + 3], "little"))
        if name == "datetime2":
            return d + " " + t
        off = struct.unpack("<h", data[tl + 3:tl + 5])[0]
        return "%s %s (UTC) %+03d:%02d" % (d, t, int(off / 60), abs(off) % 60)
    if name in ("nvarchar", "nchar", "ntext", "xml"):
        return _utf16(data)
    if name in ("varchar", "char", "text"):
        return bytes(data).decode("cp1252", errors="replace")
    return bytes(data).hex()


def _read_value(r, ti):
    k = ti["kind"]
    name = ti["name"]
    if k == "fixed":
        if name == "null":
            return None
        return _value_from_data(name, r.take(ti["len"]), ti)
    if k in ("bytelen", "decimal", "date", "time"):
        ln = r.u8()
        if ln == 0:
            return None
        return _value_from_data(name, r.take(ln), ti)
    if k == "ushortlen":
        ln = r.u16()
        if ln == 0xFFFF:
            return None
        return _value_from_data(name, r.take(ln), ti)
    if k == "plp":
        total = r.u64()
        if total == 0xFFFFFFFFFFFFFFFF:
            return None
        parts = []
        while True:
            cl = r.u32()
            if cl == 0:
                break
            parts.append(r.take(cl))
        return _value_from_data(name, b"".join(parts), ti)
    if k == "longlen":
        ptr = r.u8()
        if ptr == 0:
            return None
        r.take(ptr)
        r.take(8)
        ln = r.u32()
        return _value_from_data(name, r.take(ln), ti)
    if k == "variant":
        ln = r.u32()
        if ln == 0:
            return None
        raw = r.take(ln)
        return {"variant_hex": raw.hex()}
    raise WireError("cannot read value of kind " + k)


def decode_rpc(p):
    headers, pos = decode_all_headers(p)
    r = _Reader(p, pos)
    calls = []
    while not r.at_end():
        call = {}
        nl = r.u16()
        if nl == 0xFFFF:
            pid = r.u16()
            call["proc_id"] = pid
            call["proc"] = PROC_NAMES.get(pid, "proc#%d" % pid)
        else:
            call["proc"] = r.take(2 * nl).decode("utf-16-le")
        call["option_flags"] = r.u16()
        params = []
        while not r.at_end() and r.d[r.pos] not in (0x80, 0xFF):
            start = r.pos
            name = r.take(2 * r.u8()).decode("utf-16-le")
            status = r.u8()
            ti = _read_type_info(r)
            prm = {"name": name, "status": status, "type": _type_label(ti), "type_byte": ti["byte"]}
            if "collation" in ti:
                prm["collation"] = ti["collation"]
            prm["value"] = _read_value(r, ti)
            prm["raw"] = bytes(p[start:r.pos]).hex()
            params.append(prm)
        call["params"] = params
        calls.append(call)
        if not r.at_end():
            call["separator"] = r.u8()
    out = {"headers": headers}
    if calls:
        out.update(calls[0])
    if len(calls) > 1:
        out["calls"] = calls
    return out


TM_REQUEST_NAMES = {0: "get_dtc_address", 1: "propagate_xact", 5: "begin_xact", 6: "promote_xact",
                    7: "commit_xact", 8: "rollback_xact", 9: "save_xact"}


def decode_tm(p):
    headers, pos = decode_all_headers(p)
    out = {"headers": headers}
    if pos + 2 <= len(p):
        rt = struct.unpack("<H", p[pos:pos + 2])[0]
        out["request_type"] = rt
        out["request"] = TM_REQUEST_NAMES.get(rt, "unknown")
        out["data"] = bytes(p[pos + 2:]).hex()
    return out
