#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists which of the benchmark's goals a run met and which it missed.

Reads the bench's printed output (bench-output.txt) and checks every figure
printed with a numeric goal beside it; prints the missed ones last. Exits 0
whatever it finds: goals are judged by a person reading a full run on a
quiet machine, never by a build.
"""
import argparse
import re
import sys

NUM = r"([0-9]+(?:\.[0-9]+)?)"


def checks(text):
    """(name, figure, goal text, met) for every goal found in the output."""
    found = []
    for m in re.finditer(r"geomean speedup vs (\S+): " + NUM + r"\s*\n\s*\(.*goal at least " + NUM, text):
        found.append((f"speed-up over {m[1]}", float(m[2]), f"at least {m[3]}", float(m[2]) >= float(m[3])))
    for m in re.finditer(r"parallel speedup (\d+) threads: " + NUM + r" \(goal at least " + NUM, text):
        found.append((f"parallel speed-up on {m[1]} threads", float(m[2]), f"at least {m[3]}",
                      float(m[2]) >= float(m[3])))
    for m in re.finditer(r"(\w+)\s+widget\s+" + NUM + r"%.*\(goal: widget under " + NUM + r"%\)", text):
        found.append((f"{m[1]} widget CPU %", float(m[2]), f"under {m[3]}", float(m[2]) < float(m[3])))
    for m in re.finditer(r"(\w+)\s+widget\s.*ratio " + NUM + r" \(goal: ratio at most " + NUM + r"\)", text):
        found.append((f"{m[1]} widget CPU against the engine's", float(m[2]), f"at most {m[3]}",
                      float(m[2]) <= float(m[3])))
    for m in re.finditer(r"lateness .*p99 " + NUM + r" ms.*drift at the end " + NUM
                         + r" ms.*\(goal: p99 under " + NUM + r" ms, drift under " + NUM + r" ms", text):
        found.append(("frame lateness p99 ms", float(m[1]), f"under {m[3]}", float(m[1]) < float(m[3])))
        found.append(("drift ms", float(m[2]), f"under {m[4]}", float(m[2]) < float(m[4])))
    for m in re.finditer(r"gui thread per frame p99: " + NUM + r" ms \(goal: under " + NUM + r" ms", text):
        found.append(("GUI thread per frame p99 ms", float(m[1]), f"under {m[2]}", float(m[1]) < float(m[2])))
    for m in re.finditer(r"seek p99( \S+)?: " + NUM + r" ms \(goal: at most " + NUM + r" ms", text):
        found.append((f"seek p99 ms{m[1] or ''}", float(m[2]), f"at most {m[3]}", float(m[2]) <= float(m[3])))
    for m in re.finditer(r"longest gap of a 5 ms timer " + NUM + r" ms playing, " + NUM
                         + r" ms after a 900 ms stall \(goal: each under " + NUM + r" ms", text):
        found.append(("timer gap while playing ms", float(m[1]), f"under {m[3]}", float(m[1]) < float(m[3])))
        found.append(("timer gap after a stall ms", float(m[2]), f"under {m[3]}", float(m[2]) < float(m[3])))
    for m in re.finditer(r"timer schedules in \d+ ms \(goal: none\): loaded and stopped (\d+), after stop\(\) (\d+), "
                         r"hidden (\d+), finished (\d+)", text):
        idle = sum(int(v) for v in m.groups())
        found.append(("timer schedules while idle", idle, "none", idle == 0))
    for m in re.finditer(r"image plugin decode: " + NUM + r" times Qt's \(goal at least " + NUM, text):
        found.append(("image plugin decode against Qt's", float(m[1]), f"at least {m[2]}",
                      float(m[1]) >= float(m[2])))
    for m in re.finditer(r"image plugin playback cpu: " + NUM + r" of Qt's \(goal at most " + NUM, text):
        found.append(("image plugin playback CPU against Qt's", float(m[1]), f"at most {m[2]}",
                      float(m[1]) <= float(m[2])))
    signed = r"(-?[0-9]+(?:\.[0-9]+)?)"
    for m in re.finditer(r"qml gui thread cpu per second: " + NUM + r" % \(AnimatedImage " + NUM
                         + r" %\) for ([^;]+);.*\(goal: gui thread at most " + NUM + r" of AnimatedImage's\)",
                         text):
        ratio = float(m[1]) / float(m[2]) if float(m[2]) > 0 else float("inf")
        found.append((f"qml gui thread CPU against AnimatedImage's, {m[3]}", round(ratio, 3), f"at most {m[4]}",
                      ratio <= float(m[4])))
    for m in re.finditer(r"qml peak memory: " + signed + r" MiB \(AnimatedImage " + signed
                         + r" MiB\) for ([^;]+);.*\(goal: at most " + NUM + r" of AnimatedImage's\)", text):
        ratio = float(m[1]) / float(m[2]) if float(m[2]) > 0 else float("inf")
        found.append((f"qml peak memory against AnimatedImage's, {m[3]}", round(ratio, 3), f"at most {m[4]}",
                      ratio <= float(m[4])))
    for m in re.finditer(r"per-file rss worst ratio: " + NUM + r" \((\S+):.*\(goal: at most " + NUM, text):
        found.append((f"per-file RSS against QMovie's (worst: {m[2]})", float(m[1]), f"at most {m[3]}",
                      float(m[1]) <= float(m[3])))
    for m in re.finditer(r"  (\S+\.gif) \(.*\n\s*cached playback: cpu " + NUM + r" % \(QMovie CacheAll " + NUM
                         + r" %\), rss \+" + signed + r" MiB \(QMovie CacheAll \+" + signed + r" MiB\)", text):
        found.append((f"cached playback CPU %, {m[1]}", float(m[2]), f"at most {m[3]}", float(m[2]) <= float(m[3])))
        found.append((f"cached playback RSS MiB, {m[1]}", float(m[4]), f"at most {float(m[5]) / 2:.1f}",
                      float(m[4]) <= float(m[5]) / 2))
    for line in text.splitlines():
        if "PROBLEM:" in line:
            found.append(("problem reported", line.strip()[:160], "none", False))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the bench's printed output")
    parser.add_argument("--ci", action="store_true", help="say that a CI run does not judge the goals")
    args = parser.parse_args()
    try:
        with open(args.output) as f:
            text = f.read()
    except OSError as error:
        print(f"goals: cannot read {args.output}: {error}")
        return 0
    found = checks(text)
    missed = [c for c in found if not c[3]]
    print()
    print(f"goals: {len(found)} checked, {len(found) - len(missed)} met, {len(missed)} missed")
    for name, figure, goal, _ in missed:
        print(f"  MISSED {name}: {figure} (goal {goal})")
    if args.ci:
        print("goals: CI does not fail on missed goals: figures from a short run on a shared 2-core "
              "machine are no evidence either way; `make bench` on a quiet machine is where they are judged.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
