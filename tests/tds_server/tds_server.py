#!/usr/bin/env python3
"""Scripted TDS 7.4 test server.

Follows a JSON script of expected requests and replies, records what each
client sent into a JSON log, and can cut replies into packets of any size,
drop the connection at any step, speak TLS 1.2 (or 1.3) inside PRELOGIN
packets, stream large generated replies and answer attention packets.
See README.md beside this file for the script and log formats.

Standard library only.
"""

import argparse
import bisect
import json
import os
import re
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tds_wire as w  # noqa: E402


class ClientGone(Exception):
    """The client closed the connection or the socket failed."""


class Dropped(Exception):
    """The script asked to drop the connection."""


class SessionEnd(Exception):
    """The script asked to end the session (close after the last step)."""


# ---------------------------------------------------------------- transports

class PlainTransport:
    def __init__(self, sock):
        self.sock = sock

    def recv(self):
        try:
            data = self.sock.recv(65536)
        except OSError as e:
            raise ClientGone(str(e))
        return data

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise ClientGone(str(e))

    def has_pending(self):
        return False

    name = "plain"


class TlsTransport:
    """TLS records straight on the socket, over memory BIOs (the handshake
    itself travelled inside PRELOGIN packets)."""

    def __init__(self, sock, sslobj, incoming, outgoing):
        self.sock = sock
        self.obj = sslobj
        self.incoming = incoming
        self.outgoing = outgoing
        self.eof = False

    name = "tls"

    def _read_plain(self):
        out = bytearray()
        while True:
            try:
                chunk = self.obj.read(65536)
            except ssl.SSLWantReadError:
                break
            except ssl.SSLZeroReturnError:
                self.eof = True
                break
            except ssl.SSLError as e:
                raise ClientGone("TLS error: %s" % e)
            if not chunk:
                self.eof = True
                break
            out += chunk
        return bytes(out)

    def recv(self):
        while True:
            data = self._read_plain()
            if data:
                return data
            if self.eof:
                return b""
            try:
                raw = self.sock.recv(65536)
            except OSError as e:
                raise ClientGone(str(e))
            if not raw:
                return b""
            self.incoming.write(raw)

    def send(self, data):
        mv = memoryview(data)
        step = 16384 * 8
        for i in range(0, len(mv), step):
            self.obj.write(mv[i:i + step])
            out = self.outgoing.read()
            if out:
                try:
                    self.sock.sendall(out)
                except OSError as e:
                    raise ClientGone(str(e))

    def has_pending(self):
        return self.obj.pending() > 0 or self.incoming.pending > 0


# ---------------------------------------------------------------- shared log

class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.data = {"server": {"pid": os.getpid(), "started": time.time()}, "connections": [],
                     "mismatches": [], "errors": [], "finished": False}

    def write(self):
        if not self.path:
            return
        with self.lock:
            # Sessions add to their own entries while another thread writes;
            # a dict that grew during the dump is simply dumped again.
            for attempt in range(20):
                try:
                    text = json.dumps(self.data, indent=1, default=str)
                    break
                except RuntimeError:
                    time.sleep(0.001)
            else:
                return
            tmp = self.path + ".tmp"
            with open(tmp, "w") as f:
                f.write(text)
            os.replace(tmp, self.path)

    def add_connection(self, entry):
        with self.lock:
            self.data["connections"].append(entry)

    def mismatch(self, conn_index, text):
        with self.lock:
            self.data["mismatches"].append({"connection": conn_index, "text": text})

    def error(self, conn_index, text):
        with self.lock:
            self.data["errors"].append({"connection": conn_index, "text": text})


# ---------------------------------------------------------------- replies

class Reply:
    """One reply message: payload bytes, the offsets where it may be cut
    at a token boundary (for attention), and pauses at given offsets."""

    def __init__(self):
        self.parts = []
        self.boundaries = [0]
        self.pauses = []   # (offset, milliseconds)
        self.size = 0

    def add(self, data, inner_boundaries=None):
        base = self.size
        self.parts.append(data)
        self.size += len(data)
        if inner_boundaries:
            self.boundaries.extend(base + b for b in inner_boundaries)
        self.boundaries.append(self.size)

    def pause(self, ms):
        self.pauses.append((self.size, ms))

    def payload(self):
        if len(self.parts) == 1:
            return self.parts[0]
        return b"".join(self.parts)


class ReplyBuilder:
    """Turns the script's token list into a Reply.  Columns of the last
    COLMETADATA are kept per connection, as a real server's client would."""

    def __init__(self, default_collation, generated_cache):
        self.columns = None
        self.default_collation = default_collation
        self.cache = generated_cache

    def build(self, tokens, login_ctx=None):
        reply = Reply()
        tokens = list(tokens)
        for idx, tok in enumerate(tokens):
            if not isinstance(tok, dict) or len(tok) != 1:
                raise w.ScriptError("a token is an object with exactly one key: %r" % (tok,))
            kind, arg = next(iter(tok.items()))
            more_follows = idx + 1 < len(tokens)
            self._one(reply, kind, arg, more_follows, login_ctx)
        return reply

    def _one(self, reply, kind, a, more_follows, login_ctx):
        if kind == "colmetadata":
            self.columns = [w.Column(c, self.default_collation) for c in a]
            reply.add(w.colmetadata(self.columns))
        elif kind in ("row", "nbcrow"):
            if self.columns is None:
                raise w.ScriptError("%s before any colmetadata" % kind)
            fn = w.row if kind == "row" else w.nbcrow
            reply.add(fn(self.columns, a))
        elif kind == "result":
            self.columns = [w.Column(c, self.default_collation) for c in a["columns"]]
            reply.add(w.colmetadata(self.columns))
            nbc = a.get("nbc", "auto")
            for r in a.get("rows", []):
                use_nbc = nbc is True or (nbc == "auto" and any(v is None for v in r))
                reply.add((w.nbcrow if use_nbc else w.row)(self.columns, r))
            d = a.get("done", {})
            if d is not None:
                kind_done = a.get("done_token", "done")
                status = d.get("status")
                if status is None:
                    status = ["count"] + (["more"] if more_follows else [])
                reply.add(w.done(kind_done, status, d.get("curcmd", 0xC1),
                                 d.get("rows", len(a.get("rows", [])))))
        elif kind in ("done", "doneinproc", "doneproc"):
            a = a or {}
            reply.add(w.done(kind, a.get("status", 0), a.get("curcmd", 0), a.get("rows", 0)))
        elif kind in ("info", "error"):
            reply.add(w.message_token(kind, a))
        elif kind == "envchange":
            reply.add(w.envchange(a))
        elif kind == "loginack":
            reply.add(w.loginack(a or {}))
        elif kind == "featureextack":
            reply.add(w.featureextack(a))
        elif kind == "returnstatus":
            reply.add(b"\x79" + w.i32(int(a)))
        elif kind == "returnvalue":
            reply.add(w.returnvalue(a, self.default_collation))
        elif kind == "order":
            reply.add(b"\xa9" + w.u16(2 * len(a)) + b"".join(w.u16(c) for c in a))
        elif kind == "raw":
            reply.add(w.parse_hex(a))
        elif kind == "pause_ms":
            reply.pause(int(a))
        elif kind == "generate":
            key = json.dumps(a, sort_keys=True)
            if key not in self.cache:
                self.cache[key] = generate(a)
            payload, bounds = self.cache[key]
            self.columns = [w.Column(c, None) for c in w.bench6_columns(a.get("stamp", "datetime2"))]
            if not a.get("done", True):
                # caller adds its own DONE: cut the generated DONE off
                payload = payload[:bounds[-2]]
                bounds = bounds[:-1]
            reply.add(payload, bounds)
        elif kind == "login_ok":
            for t in default_login_tokens(a or {}, login_ctx):
                self._one(reply, *next(iter(t.items())), more_follows, login_ctx)
        else:
            raise w.ScriptError("unknown token kind: " + kind)


def generate(a):
    shape = a.get("shape", "bench6")
    if shape != "bench6":
        raise w.ScriptError("unknown generated shape: " + shape)
    rows = int(a.get("rows", 1000))
    cache_dir = a.get("cache_dir") or os.environ.get("TDS_SERVER_CACHE")
    if cache_dir:
        path = os.path.join(cache_dir, "bench6-%s-%d.bin" % (a.get("stamp", "datetime2"), rows))
        if os.path.exists(path):
            with open(path, "rb") as f:
                payload = f.read()
            return payload, _bench6_bounds(payload)
    payload, bounds = w.generate_bench6(rows, stamp=a.get("stamp", "datetime2"))
    if cache_dir:
        os.makedirs(cache_dir, exist_ok=True)
        tmp = path + ".tmp%d" % os.getpid()
        with open(tmp, "wb") as f:
            f.write(payload)
        os.replace(tmp, path)
    return payload, bounds


def _bench6_bounds(payload):
    # A cached payload lost its row offsets: allow cutting only before the DONE.
    return [len(payload) - 13, len(payload)]


LISTEN_PORT = None  # the port serve() listens on


def default_login_tokens(opts, ctx):
    """What a real server answers to a good LOGIN7."""
    ctx = ctx or {}
    db = opts.get("database", ctx.get("database") or "master")
    size = int(opts.get("packet_size", ctx.get("packet_size", 4096)))
    toks = [
        {"envchange": {"type": "database", "new": db, "old": "master" if db != "master" else ""}},
        {"info": {"number": 5701, "state": 2, "class": 0,
                  "message": "Changed database context to '%s'." % db}},
        {"envchange": {"type": "collation", "new": opts.get("collation", w.DEFAULT_COLLATION), "old": None}},
        {"envchange": {"type": "language", "new": "us_english", "old": ""}},
        {"info": {"number": 5703, "state": 1, "class": 0,
                  "message": "Changed language setting to us_english."}},
        {"loginack": {"tds_version": opts.get("tds_version", "0x74000004"),
                      "prog_name": opts.get("prog_name", "Microsoft SQL Server"),
                      "prog_version": opts.get("prog_version", "16.0.1000")}},
    ]
    fed = ctx.get("fedauth")
    if fed is not None and opts.get("featureextack", True):
        toks.append({"featureextack": [{"id": 2, "data": fed.get("nonce") or ""}]})
    if "routing" in opts:
        # "self" routes to this server's own port, known only once it listens.
        port = opts["routing"]["port"]
        toks.append({"envchange": {"type": "routing", "host": opts["routing"]["host"],
                                   "port": LISTEN_PORT if port == "self" else port}})
    toks.append({"envchange": {"type": "packet_size", "new": str(size), "old": str(ctx.get("client_packet_size", 4096))}})
    toks.append({"done": {"status": 0}})
    return toks


def login_failed_tokens(opts, ctx):
    user = (ctx or {}).get("username", "")
    return [
        {"error": {"number": opts.get("number", 18456), "state": 1, "class": 14,
                   "message": opts.get("message", "Login failed for user '%s'." % user)}},
        {"done": {"status": ["error"]}},
    ]


# ---------------------------------------------------------------- one connection

class Session:
    def __init__(self, server, sock, peer, index, script):
        self.server = server
        self.sock = sock
        self.index = index
        self.script = script or {}
        self.transport = PlainTransport(sock)
        self.rbuf = bytearray()
        self.spid = int(self.script.get("spid", 55))
        self.packet_size = 4096
        self.out_packet_id = 1
        self.builder = ReplyBuilder(self.script.get("collation", w.DEFAULT_COLLATION), server.generated)
        self.entry = {"index": index, "peer": "%s:%d" % peer[:2], "started": time.time(),
                      "requests": [], "events": [], "steps_total": len(self.script.get("steps", [])),
                      "steps_done": 0, "end": None}
        self.step_index = 0
        self.step_repeats = 0
        self.login_ctx = {}
        server.log.add_connection(self.entry)

    # -- logging
    def event(self, what, **kw):
        e = {"t": round(time.time() - self.entry["started"], 4), "event": what}
        e.update(kw)
        self.entry["events"].append(e)
        self.server.log.write()

    def mismatch(self, text):
        self.entry.setdefault("mismatches", []).append(text)
        self.server.log.mismatch(self.index, text)
        self.event("mismatch", text=text)

    # -- reading
    def fill(self):
        data = self.transport.recv()
        if not data:
            raise ClientGone("client closed the connection")
        self.rbuf += data

    def read_packet(self):
        while len(self.rbuf) < 8:
            self.fill()
        ptype, status, length = self.rbuf[0], self.rbuf[1], int.from_bytes(self.rbuf[2:4], "big")
        pid = self.rbuf[6]
        if length < 8:
            raise ClientGone("client sent a packet length below 8")
        while len(self.rbuf) < length:
            self.fill()
        payload = bytes(self.rbuf[8:length])
        del self.rbuf[:length]
        return ptype, status, length, pid, payload

    def read_message(self):
        ptype, status, length, pid, payload = self.read_packet()
        info = {"packet_type": ptype, "packet_ids": [pid], "packet_lengths": [length],
                "statuses": [status]}
        parts = [payload]
        while not status & 0x01:
            t2, status, length, pid, payload = self.read_packet()
            info["packet_ids"].append(pid)
            info["packet_lengths"].append(length)
            info["statuses"].append(status)
            if t2 != ptype:
                info.setdefault("type_changes", []).append(t2)
            parts.append(payload)
        return ptype, b"".join(parts), info

    def readable(self):
        if self.rbuf or self.transport.has_pending():
            return True
        r, _, _ = select.select([self.sock], [], [], 0)
        return bool(r)

    # -- writing
    def send_message(self, ptype, reply, opts, stage):
        """Cut a Reply into packets and send it; watch for attention."""
        payload = reply.payload() if isinstance(reply, Reply) else reply
        boundaries = reply.boundaries if isinstance(reply, Reply) else [0, len(payload)]
        pauses = list(reply.pauses) if isinstance(reply, Reply) else []
        max_payload = int(opts.get("packet_payload") or self.script.get("packet_payload")
                          or (self.packet_size - 8))
        max_payload = max(1, min(max_payload, 65535 - 8))
        chunk = opts.get("write_chunk") or self.script.get("write_chunk")
        delay = (opts.get("write_delay_ms") or self.script.get("write_delay_ms") or 0) / 1000.0
        drop_after = opts.get("drop_after_wire_bytes")
        status_override = opts.get("packet_status")
        wire_sent = 0
        pos = 0
        total = len(payload)
        mv = memoryview(payload)
        batch = bytearray()
        attention_at = None
        # only a reply to a request can be cancelled; during the PRELOGIN and
        # login replies the client's next message may already be arriving
        watch = ptype == w.PT_REPLY and stage == "step"

        def flush_batch():
            nonlocal wire_sent, batch
            if not batch:
                return
            data = bytes(batch)
            batch = bytearray()
            if drop_after is not None and wire_sent + len(data) >= drop_after:
                self.transport.send(data[:max(0, drop_after - wire_sent)])
                wire_sent = drop_after
                self.event("dropped", stage=stage, after_wire_bytes=drop_after)
                raise Dropped()
            if chunk:
                for i in range(0, len(data), int(chunk)):
                    self.transport.send(data[i:i + int(chunk)])
                    if delay:
                        time.sleep(delay)
            else:
                self.transport.send(data)
                if delay:
                    time.sleep(delay)
            wire_sent += len(data)

        def add_packet(n):
            nonlocal pos, batch
            last = pos + n >= total
            status = 0x01 if last else 0x00
            if status_override is not None:
                status = int(status_override)
            batch += w.packet_header(ptype, status, n + 8, self.spid, self.out_packet_id)
            batch += mv[pos:pos + n]
            self.out_packet_id = (self.out_packet_id + 1) & 0xFF
            pos += n

        ends = [p for p, _ in pauses] + [total]
        if total == 0:
            add_packet(0)
            flush_batch()
        for seg, seg_end in enumerate(ends):
            while pos < seg_end and not attention_at:
                add_packet(min(max_payload, seg_end - pos))
                if len(batch) >= 262144 or delay or chunk:
                    flush_batch()
                    if watch and self.readable():
                        attention_at = self.check_attention()
            flush_batch()
            if attention_at:
                break
            if seg < len(pauses):
                ms = pauses[seg][1]
                deadline = time.time() + ms / 1000.0
                self.event("pause", stage=stage, offset=pos, ms=ms)
                while time.time() < deadline and not attention_at:
                    r, _, _ = select.select([self.sock], [], [], min(0.05, max(0, deadline - time.time())))
                    if watch and (r or self.readable()):
                        attention_at = self.check_attention()
                if attention_at:
                    break
        if attention_at:
            # finish the token that is on the wire, then acknowledge
            i = bisect.bisect_left(boundaries, pos)
            cut = boundaries[i] if i < len(boundaries) else total
            rest = bytes(mv[pos:cut]) + w.done("done", ["attn"], 0, 0)
            self.event("attention", stage=stage, at_offset=pos, cut_at=cut, reply_size=total)
            self.entry["requests"].append({"type": "attention", "during_reply": True, **attention_at})
            for i in range(0, len(rest), max_payload):
                part = rest[i:i + max_payload]
                last = i + max_payload >= len(rest)
                self.transport.send(w.packet_header(ptype, 0x01 if last else 0x00, len(part) + 8,
                                                    self.spid, self.out_packet_id) + part)
                self.out_packet_id = (self.out_packet_id + 1) & 0xFF
            return "attention"
        return "sent"

    def check_attention(self):
        """Something is readable while a reply is going out: only an
        attention packet may legitimately arrive.  Returns its info or None."""
        try:
            ptype, payload, info = self.read_message()
        except ClientGone:
            raise
        if ptype == w.PT_ATTENTION:
            return {"packet_ids": info["packet_ids"], "packet_lengths": info["packet_lengths"]}
        self.mismatch("request of packet type %d arrived while a reply was being sent" % ptype)
        self.pending_message = (ptype, payload, info)
        return None

    def close(self, how="close"):
        try:
            if how == "reset":
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    # -- main sequence
    def run(self):
        self.pending_message = None
        end = "client closed"
        try:
            if self.script.get("drop") == "on_accept":
                self.event("dropped", stage="accept")
                raise Dropped()
            self.prelogin_and_login()
            self.serve_requests()
            end = "script done"
        except ClientGone as e:
            end = "client gone: %s" % e
        except Dropped:
            end = "dropped by script"
        except SessionEnd:
            end = "closed by script"
        except (w.WireError, w.ScriptError) as e:
            end = "error: %s" % e
            self.server.log.error(self.index, str(e))
        except Exception as e:  # keep the server alive, record the fault
            end = "internal error: %s" % e
            self.server.log.error(self.index, traceback.format_exc())
        finally:
            self.close(self.script.get("close_how", "close"))
            self.entry["end"] = end
            self.entry["ended"] = time.time()
            self.server.log.write()

    def prelogin_and_login(self):
        pre = self.script.get("prelogin", {})
        ptype, payload, info = self.read_message()
        if ptype != w.PT_PRELOGIN:
            self.mismatch("first message has packet type %d, not PRELOGIN" % ptype)
        rec = w.decode_prelogin(payload)
        rec.update(packet=info)
        self.entry["prelogin"] = rec
        self.event("prelogin received")
        if pre.get("drop") == "before_reply":
            self.event("dropped", stage="prelogin")
            raise Dropped()
        if pre.get("fedauthrequired") is None and rec.get("fedauthrequired") is not None:
            pre = dict(pre, fedauthrequired=rec["fedauthrequired"])
        reply = w.encode_prelogin_reply(pre)
        self.entry["prelogin_reply"] = reply.hex()
        # only prelogin.packet_payload cuts this reply: clients expect it whole
        self.send_message(w.PT_REPLY, reply, dict(pre, packet_payload=pre.get("packet_payload") or 4088,
                                                  write_chunk=pre.get("write_chunk")), "prelogin")
        if pre.get("drop") == "after_reply":
            self.event("dropped", stage="after prelogin")
            raise Dropped()
        server_enc = pre.get("encryption", "not_sup")
        client_enc = rec.get("encryption", "not_sup")
        enc = {"client": client_enc, "server": server_enc}
        self.entry["encryption"] = enc

        ptype, payload, info = self.read_message()
        tls_cfg = self.script.get("tls", {})
        if ptype == w.PT_PRELOGIN and payload[:1] == b"\x16":
            if tls_cfg.get("drop") == "on_client_hello":
                self.event("dropped", stage="tls client hello")
                raise Dropped()
            self.tls_handshake(payload, tls_cfg)
            after = tls_cfg.get("after_login", "auto")
            # A server that answers ENCRYPT_OFF encrypts only the login,
            # whatever the client asked for.
            login_only = (after == "plain") or (after == "auto" and server_enc == "off")
            enc["mode"] = "login_only" if login_only else "full"
            ptype, payload, info = self.read_message()
            if login_only:
                leftover = self.transport.has_pending()
                self.transport = PlainTransport(self.sock)
                if leftover:
                    self.mismatch("client sent more than the LOGIN7 inside TLS in login-only mode")
                self.event("tls removed after login")
        else:
            enc["mode"] = "none"
            if server_enc in ("on", "req") and not tls_cfg.get("allow_plain"):
                self.mismatch("client went on without TLS although the server asked for encryption")
                self.server.log.error(self.index, "client skipped TLS")
                raise Dropped()
        if ptype != w.PT_LOGIN7:
            self.mismatch("expected LOGIN7, got packet type %d" % ptype)
            raise Dropped()
        login = w.decode_login7(payload)
        login["packet"] = info
        self.entry["login"] = login
        fed = next((f for f in login["features"] if f["id"] == 2), None)
        self.login_ctx = {"fedauth": fed, "username": login["username"],
                          "database": login["database"] or None,
                          "client_packet_size": login["packet_size"]}
        self.event("login received")
        lopts = self.script.get("login", {})
        for key, want in (lopts.get("expect") or {}).items():
            got = login.get(key)
            if key == "fedauth_token":
                got = fed and fed.get("token")
            if got != want:
                self.mismatch("login field %s is %r, expected %r" % (key, got, want))
        if lopts.get("drop") == "before_reply":
            self.event("dropped", stage="login")
            raise Dropped()
        if lopts.get("delay_ms"):
            time.sleep(lopts["delay_ms"] / 1000.0)
        kind = lopts.get("reply", "ok")
        if kind == "ok":
            tokens = [{"login_ok": lopts}]
        elif kind == "failed":
            tokens = login_failed_tokens(lopts, self.login_ctx)
        else:
            tokens = kind
        reply = self.builder.build(tokens, self.login_ctx)
        # the connection's packet_payload is for replies to requests; a login
        # reply is cut only when login.packet_payload asks for it
        self.send_message(w.PT_REPLY, reply, dict(lopts, packet_payload=lopts.get("packet_payload") or 4088),
                          "login")
        # a packet-size ENVCHANGE in the reply governs everything after it
        new_size = None
        for t in tokens:
            if "login_ok" in t:
                new_size = int(t["login_ok"].get("packet_size", 4096))
            env = t.get("envchange") if isinstance(t, dict) else None
            if env and env.get("type") == "packet_size":
                new_size = int(env.get("new", 4096))
        if new_size and 512 <= new_size <= 32767:
            self.packet_size = new_size
        self.event("login reply sent", packet_size=self.packet_size)
        if lopts.get("drop") == "after_reply":
            self.event("dropped", stage="after login")
            raise Dropped()

    def tls_handshake(self, first_payload, cfg):
        ctx = self.server.tls_context(cfg.get("version", "1.2"), int(cfg.get("tickets") or 0))
        if ctx is None:
            self.server.log.error(self.index, "client started TLS but the server has no certificate (--tls-cert)")
            raise Dropped()
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(incoming, outgoing, server_side=True)
        incoming.write(first_payload)
        records = 1
        while True:
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            except ssl.SSLError as e:
                data = outgoing.read()
                if data:
                    self.send_tls_flight(data, cfg)
                self.event("tls handshake failed", reason=str(e))
                self.entry["tls"] = {"error": str(e)}
                raise ClientGone("TLS handshake failed: %s" % e)
            data = outgoing.read()
            if data:
                self.send_tls_flight(data, cfg)
            if done:
                break
            ptype, payload, info = self.read_message()
            if ptype != w.PT_PRELOGIN:
                self.mismatch("TLS handshake packet has type %d, not PRELOGIN" % ptype)
            incoming.write(payload)
            records += 1
        if self.rbuf:
            incoming.write(bytes(self.rbuf))
            self.rbuf.clear()
        self.entry["tls"] = {"version": obj.version(), "cipher": obj.cipher()[0],
                             "handshake_messages": records}
        self.event("tls handshake done", version=obj.version())
        self.transport = TlsTransport(self.sock, obj, incoming, outgoing)

    def send_tls_flight(self, data, cfg):
        opts = {"packet_payload": cfg.get("packet_payload") or 65535 - 8}
        saved = self.out_packet_id
        self.out_packet_id = 0
        self.send_message(w.PT_PRELOGIN, data, opts, "tls")
        self.out_packet_id = saved

    # -- requests after login
    def next_message(self):
        if self.pending_message:
            m, self.pending_message = self.pending_message, None
            return m
        return self.read_message()

    def record_request(self, ptype, payload, info):
        kind = w.PACKET_TYPE_NAMES.get(ptype, "type%d" % ptype)
        rec = {"type": kind, "packet": info}
        try:
            if ptype == w.PT_SQLBATCH:
                rec.update(w.decode_batch(payload))
            elif ptype == w.PT_RPC:
                rec.update(w.decode_rpc(payload))
            elif ptype == w.PT_TM:
                rec.update(w.decode_tm(payload))
            else:
                rec["payload"] = payload.hex()
        except w.WireError as e:
            rec["decode_error"] = str(e)
            rec["payload"] = payload.hex()
            self.mismatch("cannot decode %s request: %s" % (kind, e))
        self.entry["requests"].append(rec)
        return rec

    def matches(self, expect, rec):
        if not expect:
            return True
        t = expect.get("type", "any")
        if t != "any" and t != rec["type"]:
            return False
        text = rec.get("sql")
        if rec["type"] == "rpc":
            params = rec.get("params", [])
            text = params[0]["value"] if params and isinstance(params[0].get("value"), str) else None
            if "proc" in expect and expect["proc"] not in (rec.get("proc"), rec.get("proc_id")):
                return False
        if "sql" in expect and (text or "").strip() != expect["sql"].strip():
            return False
        if "sql_contains" in expect and expect["sql_contains"] not in (text or ""):
            return False
        if "sql_re" in expect:
            if not re.search(expect["sql_re"], text or "", re.S):
                return False
        return True

    def find_step(self, rec):
        steps = self.script.get("steps", [])
        i = self.step_index
        while i < len(steps):
            st = steps[i]
            if self.matches(st.get("expect"), rec):
                return i, st
            if not st.get("optional"):
                break
            i += 1
        for st in self.script.get("any_time", []):
            if self.matches(st.get("expect"), rec):
                return None, st
        return -1, None

    def serve_requests(self):
        steps = self.script.get("steps", [])
        while True:
            if self.step_index >= len(steps) and self.script.get("on_end", "wait") == "close":
                self.event("closing after last step")
                raise SessionEnd()
            ptype, payload, info = self.next_message()
            rec = self.record_request(ptype, payload, info)
            if ptype == w.PT_ATTENTION:
                idx, st = self.find_step(rec)
                if st is None:
                    self.event("attention while idle")
                    self.send_message(w.PT_REPLY, w.done("done", ["attn"]), {}, "attention")
                    continue
            else:
                idx, st = self.find_step(rec)
            if st is None:
                text = rec.get("sql") or (rec.get("params") or [{}])[0].get("value") or rec["type"]
                self.mismatch("unexpected %s request at step %d: %s" % (rec["type"], self.step_index, text))
                err = self.builder.build([
                    {"error": {"number": 50000, "class": 16, "state": 1,
                               "message": "tds_server: unexpected request: %s" % text}},
                    {"done": {"status": ["error"]}}])
                self.send_message(w.PT_REPLY, err, {}, "mismatch")
                continue
            rec["step"] = idx
            if idx is not None:
                self.step_index = idx
                self.step_repeats += 1
                rep = st.get("repeat", 1)
                if rep != "forever" and self.step_repeats >= int(rep):
                    self.step_index = idx + 1
                    self.step_repeats = 0
                self.entry["steps_done"] = self.step_index
            self.event("request", type=rec["type"], step=idx)
            self.run_step(st, ptype)

    def run_step(self, st, ptype):
        if st.get("delay_ms"):
            time.sleep(st["delay_ms"] / 1000.0)
        if st.get("drop") == "before_reply":
            self.event("dropped", stage="before reply")
            raise Dropped()
        reply_spec = st.get("reply", [{"done": {"status": 0}}])
        if "raw_wire" in st:
            self.transport.send(w.parse_hex(st["raw_wire"]))
        else:
            if ptype == w.PT_ATTENTION and reply_spec == [{"done": {"status": 0}}]:
                reply_spec = [{"done": {"status": ["attn"]}}]
            reply = self.builder.build(reply_spec, self.login_ctx)
            self.send_message(w.PT_REPLY, reply, st, "step")
        if st.get("drop") == "after_reply":
            self.event("dropped", stage="after reply")
            raise Dropped()
        if st.get("close"):
            raise SessionEnd()


# ---------------------------------------------------------------- server

class Server:
    def __init__(self, args, script):
        self.args = args
        self.script = script
        self.log = Log(args.log)
        self.generated = {}
        self.contexts = {}
        self.sessions = []
        self.stop = threading.Event()

    def tls_context(self, version, tickets=0):
        if not self.args.tls_cert:
            return None
        key = (version, tickets)
        if key not in self.contexts:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(self.args.tls_cert, self.args.tls_key)
            if version == "1.2":
                ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            elif version == "1.3":
                ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_3
            else:
                ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            # No session tickets unless the script asks: with TLS 1.3 they follow the
            # handshake, sent (as real servers do) inside PRELOGIN packets.
            try:
                ctx.num_tickets = tickets
            except (AttributeError, ValueError):
                pass
            self.contexts[key] = ctx
        return self.contexts[key]

    def prebuild(self):
        """Build generated replies before the port is published, so timing
        a client excludes the generation."""
        for conn in self.script.get("connections", []):
            for st in conn.get("steps", []) + conn.get("any_time", []):
                for tok in st.get("reply", []) if isinstance(st.get("reply"), list) else []:
                    if isinstance(tok, dict) and "generate" in tok:
                        key = json.dumps(tok["generate"], sort_keys=True)
                        if key not in self.generated:
                            self.generated[key] = generate(tok["generate"])
        # dry-run every reply so script errors surface before a client connects
        for conn in self.script.get("connections", []):
            b = ReplyBuilder(conn.get("collation", w.DEFAULT_COLLATION), self.generated)
            for st in conn.get("steps", []):
                if isinstance(st.get("reply"), list):
                    b.build(st["reply"], {})
            lg = conn.get("login", {})
            if isinstance(lg.get("reply"), list):
                b.build(lg["reply"], {})

    def script_for(self, index):
        conns = self.script.get("connections", [])
        if index < len(conns):
            return conns[index]
        if self.script.get("repeat_last") and conns:
            return conns[-1]
        return None

    def serve(self):
        host = self.args.host
        fam = socket.AF_INET6 if ":" in host else socket.AF_INET
        ls = socket.socket(fam, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind((host, self.args.port))
        ls.listen(16)
        ls.settimeout(0.1)
        port = ls.getsockname()[1]
        global LISTEN_PORT
        LISTEN_PORT = port
        self.log.data["server"]["port"] = port
        self.log.write()
        if self.args.port_file:
            tmp = self.args.port_file + ".tmp"
            with open(tmp, "w") as f:
                f.write("%d\n" % port)
            os.replace(tmp, self.args.port_file)
        print("PORT %d" % port, flush=True)

        timeout = float(self.script.get("timeout", self.args.timeout))
        deadline = time.time() + timeout
        conns = self.script.get("connections", [])
        expected = len(conns)
        index = 0
        threads = []
        timed_out = False
        while not self.stop.is_set():
            if time.time() > deadline:
                timed_out = True
                break
            finished = [t for t in threads if not t.is_alive()]
            if (not self.script.get("repeat_last") and index >= expected
                    and len(finished) == len(threads)):
                break
            try:
                sock, peer = ls.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            sock.setblocking(True)
            sock.settimeout(float(self.script.get("io_timeout", 30)))
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            script = self.script_for(index)
            if script is None:
                self.log.error(index, "unscripted connection %d refused" % index)
                sock.close()
                index += 1
                continue
            sess = Session(self, sock, peer, index, script)
            index += 1
            t = threading.Thread(target=sess.run, daemon=True)
            t.start()
            threads.append(t)
        ls.close()
        for t in threads:
            t.join(timeout=1.0 if timed_out or self.stop.is_set() else 5.0)
        self.log.data["finished"] = True
        self.log.data["timed_out"] = timed_out
        self.log.data["connections_accepted"] = index
        self.log.write()
        if timed_out:
            return 3
        if self.log.data["mismatches"] or self.log.data["errors"]:
            return 1
        return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description="Scripted TDS 7.4 test server")
    ap.add_argument("--script", required=True, help="JSON script file ('-' for standard input)")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", help="written (atomically) with the bound port once listening")
    ap.add_argument("--log", help="JSON log of everything the clients sent")
    ap.add_argument("--tls-cert", help="server certificate (PEM)")
    ap.add_argument("--tls-key", help="server private key (PEM)")
    ap.add_argument("--timeout", type=float, default=60.0, help="exit after this many seconds (default 60)")
    args = ap.parse_args(argv)
    if args.tls_cert and not args.tls_key:
        args.tls_key = args.tls_cert
    with (sys.stdin if args.script == "-" else open(args.script)) as f:
        script = json.load(f)
    server = Server(args, script)
    try:
        server.prebuild()
    except w.ScriptError as e:
        print("tds_server: script error: %s" % e, file=sys.stderr)
        return 2

    def on_signal(signum, frame):
        server.stop.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    return server.serve()


if __name__ == "__main__":
    sys.exit(main())
