#!/usr/bin/env python3
"""A TCP fault proxy on loopback for the database tests.

    fault_proxy.py TARGET_HOST TARGET_PORT

Prints its listening port on the first line of stdout, then reads commands from stdin, one a
line, and answers each with "ok":
    pass                      forward everything (the start mode)
    blackhole                 new connections are accepted but nothing is forwarded either way
    reset MARKER [N]          the next N (default 1) client messages containing MARKER reset
                              their connection (RST) instead of reaching the server
    cut MARKER BYTES [N]      the next N messages containing MARKER are forwarded, and after
                              BYTES bytes of the reply the connection is closed (FIN) mid-reply
    reset-all                 resets every open connection
    accepted                  answers "ok N": the connections accepted so far (any mode)
The proxy exits when stdin closes.
"""
import socket
import struct
import sys
import threading

lock = threading.Lock()
mode = "pass"
rules = []  # [kind, marker, remaining, bytes]
conns = set()
accepted = 0


def rst(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def close_pair(a, b):
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            s.close()
        except OSError:
            pass


class Pair:
    def __init__(self, client, server):
        self.client = client
        self.server = server
        self.cut_after = None  # bytes of reply still allowed through
        self.done = False

    def reset(self):
        self.done = True
        rst(self.client)
        try:
            self.server.close()
        except OSError:
            pass

    def upstream(self):
        try:
            while not self.done:
                data = self.client.recv(65536)
                if not data:
                    break
                action = None
                with lock:
                    for rule in rules:
                        if rule[2] > 0 and rule[1].encode() in data:
                            rule[2] -= 1
                            action = rule
                            break
                if action and action[0] == "reset":
                    self.reset()
                    return
                if action and action[0] == "cut":
                    self.cut_after = action[3]
                self.server.sendall(data)
        except OSError:
            pass
        if not self.done:
            try:
                self.server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def downstream(self):
        try:
            while not self.done:
                data = self.server.recv(65536)
                if not data:
                    break
                if self.cut_after is not None:
                    part = data[: self.cut_after]
                    if part:
                        self.client.sendall(part)
                    self.cut_after -= len(part)
                    if self.cut_after <= 0:
                        self.done = True
                        close_pair(self.client, self.server)
                        return
                    continue
                self.client.sendall(data)
        except OSError:
            pass
        if not self.done:
            try:
                self.client.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def serve(listener, target):
    global accepted
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        with lock:
            accepted += 1
            current = mode
        if current == "blackhole":
            with lock:
                conns.add(("hole", client))
            continue
        try:
            server = socket.create_connection(target)
        except OSError:
            rst(client)
            continue
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pair = Pair(client, server)
        with lock:
            conns.add(pair)
        threading.Thread(target=pair.upstream, daemon=True).start()
        threading.Thread(target=pair.downstream, daemon=True).start()


def main():
    global mode, accepted
    target = (sys.argv[1], int(sys.argv[2]))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=serve, args=(listener, target), daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            if words[0] in ("pass", "blackhole"):
                mode = words[0]
            elif words[0] == "reset":
                rules.append(["reset", words[1], int(words[2]) if len(words) > 2 else 1, 0])
            elif words[0] == "cut":
                rules.append(["cut", words[1], int(words[3]) if len(words) > 3 else 1, int(words[2])])
            elif words[0] == "reset-all":
                for c in list(conns):
                    if isinstance(c, Pair):
                        c.reset()
                    else:
                        rst(c[1])
                conns.clear()
            elif words[0] == "accepted":
                print(f"ok {accepted}", flush=True)
                continue
        print("ok", flush=True)
    listener.close()


if __name__ == "__main__":
    main()
