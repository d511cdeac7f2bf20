#!/usr/bin/env python3
"""Reads a headless program's JSON lines on standard input and prints one readable line per
window state instead of every step of the bar:

    agent: setLaunchingRequestReceivedState | main "Launching..." | now "Running policy" | bar 10.0 -> 45.0 (7 steps)

A state's line is printed when the next state begins, or once the stream has been quiet
for a moment (the program keeps running after its last state). Alerts and errors get a
line of their own. Lines that are not JSON pass through unchanged.

    prog --headless | python3 scripts/headless_summary.py [--name agent]
"""
import argparse
import json
import os
import select
import sys

QUIET_SECONDS = 0.5
TEXTS = (("mainStateValue", "main"), ("currentStateValue", "now"), ("additionalInformationValue", "info"),
         ("titleLabel", "title"), ("messageLabel", "message"))
BARS = ("progressBarValue",)


class Summary:
    def __init__(self, name):
        self.name = name
        self.state = None
        self.texts = {}
        self.bar = []
        self.pending = False
        self.last = None

    def event(self, j):
        kind = j.get("event")
        if kind == "state":
            self.flush()
            self.state = j.get("name", "?")
            self.bar = []
            self.pending = True
        elif kind == "model":
            member = j.get("member")
            if member in BARS and isinstance(j.get("value"), (int, float)):
                self.bar.append(float(j["value"]))
                self.pending = True
            elif member in dict(TEXTS):
                self.texts[member] = j.get("value")
                self.pending = True
        elif kind == "alert":
            self.flush()
            answer = j.get("answer")
            print(f'{self.name}: alert "{j.get("message", "")}" {json.dumps(j.get("buttons", []), ensure_ascii=False)}'
                  + (f' -> {answer}' if answer else ''), flush=True)
        elif kind == "error":
            print(f'{self.name}: error {j.get("message", "")}', flush=True)

    def flush(self):
        if not self.pending:
            return
        self.pending = False
        parts = [self.state or "(before any state)"]
        for member, label in TEXTS:
            if self.texts.get(member):
                parts.append(f'{label} {json.dumps(self.texts[member], ensure_ascii=False)}')
        if self.bar:
            if len(self.bar) == 1:
                parts.append(f'bar {self.bar[0]:.1f}')
            else:
                parts.append(f'bar {self.bar[0]:.1f} -> {self.bar[-1]:.1f} ({len(self.bar)} steps)')
        line = f'{self.name}: ' + ' | '.join(parts)
        # A change that shows nothing new (a text emptied) prints no second line.
        if line != self.last:
            print(line, flush=True)
            self.last = line


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--name", default="agent", help="the program's name at the start of each line")
    args = parser.parse_args()
    summary = Summary(args.name)
    fd = sys.stdin.fileno()
    buffered = b""
    while True:
        ready, _, _ = select.select([fd], [], [], QUIET_SECONDS)
        if not ready:
            summary.flush()
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        buffered += chunk
        *complete, buffered = buffered.split(b"\n")
        for raw in complete:
            text = raw.decode("utf-8", "replace")
            try:
                j = json.loads(text)
            except ValueError:
                print(text, flush=True)
                continue
            if isinstance(j, dict):
                summary.event(j)
    summary.flush()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
