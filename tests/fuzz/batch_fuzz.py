#!/usr/bin/env python3
"""Feeds mutated command lines to `dunmarrow-invoke --batch` for a given number of seconds.

    batch_fuzz.py DUNMARROW_INVOKE SECONDS [SEED]

Each round writes a few hundred lines (well-formed commands, then the same with bytes flipped,
lone surrogates, numbers out of range, values of the wrong type, deep nesting) to one batch
process in a configuration folder of its own. The tool must answer every line with one line of
valid UTF-8 JSON and exit 0: a crash, an abort or a lost line fails the run, which prints the
input that did it. Only commands that stay inside the folder are used (no keychain, no server).
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

invoke, seconds = sys.argv[1], float(sys.argv[2])
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time()))

COMMANDS = ["list_snippets", "save_snippet", "delete_snippet", "read_history", "write_history", "read_session",
            "write_session", "list_dir", "read_text_file", "write_text_file", "list_connections",
            "delete_connection", "close_connection", "cancel_query", "refresh_schema"]
ODD_VALUES = ['"\\ud800"', '"\\udc00x"', "1e400", "-1e400", '"\\u0000"', "18446744073709551616", "null", "true",
              "[]", "{}", '"' + "x" * 5000 + '"', "[" * 300 + "]" * 300, '{"a":' * 150 + "1" + "}" * 150,
              '"\\ud83d\\ude00"', "0.1e-400", '"yes"', "-0"]


def seed_line(folder):
    cmd = rng.choice(COMMANDS)
    args = {"path": os.path.join(folder, rng.choice(["a.sql", "sub", "none/x", ""])), "content": "SELECT 1",
            "state": "{}", "id": rng.choice(["x", "", "1"]),
            "req": {"abbreviation": "ab", "description": "d", "expansion": "SELECT 1"}}
    line = {"cmd": cmd, "args": args}
    if rng.random() < 0.2:
        line.update({"async": True, "id": str(rng.randrange(100))})
    return json.dumps(line)


def mutate(text):
    data = bytearray(text.encode())
    for _ in range(rng.randrange(1, 4)):
        choice = rng.random()
        at = rng.randrange(len(data) + 1)
        if choice < 0.3 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif choice < 0.7:
            # An odd value in the place of one, after a colon.
            colon = text.find(":", rng.randrange(len(text)))
            if colon >= 0:
                end = colon + 1
                depth = 0
                while end < len(text) and (depth or text[end] not in ",}"):
                    depth += text[end] in "[{"
                    depth -= text[end] in "]}"
                    end += 1
                data = bytearray((text[:colon + 1] + rng.choice(ODD_VALUES) + text[end:]).encode())
                text = data.decode(errors="replace")
        elif choice < 0.85:
            del data[at:at + rng.randrange(1, 8)]
        else:
            data[at:at] = rng.choice([b'"', b"\\", b"\xff", b"\xed\xa0\x80", b",", b"}", b"\x00"])
    return bytes(data).replace(b"\n", b" ")


rounds = lines_sent = 0
deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    with tempfile.TemporaryDirectory(prefix="dunmarrow-fuzz-") as home:
        folder = os.path.join(home, "files")
        os.makedirs(os.path.join(folder, "sub"))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        lines = [seed_line(folder).encode() for _ in range(60)]
        lines += [mutate(seed_line(folder)) for _ in range(240)]
        lines = [line for line in lines if line.strip(b" \t\r")]
        done = subprocess.run([invoke, "--batch"], input=b"\n".join(lines) + b"\n", capture_output=True,
                              env=env, timeout=120)
        answers = done.stdout.splitlines()
        problem = None
        if done.returncode != 0:
            problem = f"exit code {done.returncode}: {done.stderr[-2000:].decode(errors='replace')}"
        else:
            for answer in answers:
                try:
                    json.loads(answer.decode("utf-8"))
                except (UnicodeDecodeError, ValueError) as e:
                    problem = f"a reply line is not UTF-8 JSON ({e}): {answer[:300]!r}"
                    break
            if problem is None and len(answers) != len(lines):
                problem = f"{len(lines)} lines in, {len(answers)} answers out"
        if problem:
            path = os.path.join(tempfile.gettempdir(), f"dunmarrow-fuzz-input-{os.getpid()}.txt")
            with open(path, "wb") as f:
                f.write(b"\n".join(lines) + b"\n")
            print(f"batch fuzz: {problem}\nthe input is in {path}", file=sys.stderr)
            sys.exit(1)
        rounds += 1
        lines_sent += len(lines)
print(f"batch fuzz: {lines_sent} lines in {rounds} rounds, no crash")
