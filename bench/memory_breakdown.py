#!/usr/bin/env python3
"""Where a process's resident memory is, at its peak.

Runs a command, reads /proc/PID/smaps every few milliseconds for SECONDS
seconds, keeps the reading with the largest total Rss, then ends the command
with SIGTERM. Prints VmHWM and that reading by mapping: file-backed pages per
file (the executable, each shared library, locale files), anonymous pages
split into thread stacks (the mappings of the given stack size), malloc
arenas, [heap] and the rest.

  bench/memory_breakdown.py [--seconds 6] [--stack-kb 256] -- pemblet watch --dry-run -config c.json
  bench/memory_breakdown.py --blocked -- pemblet version

--blocked runs a short command with its standard output on a full pipe, so
that it stops at its first write and can be read at that point.
"""
import argparse
import collections
import os
import re
import signal
import subprocess
import time

FIELDS = ("Rss", "Anonymous", "Private_Dirty", "Private_Clean", "Shared_Clean")


def read_smaps(pid):
    maps, cur = [], None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split(None, 5)
                    lo, hi = (int(x, 16) for x in parts[0].split("-"))
                    cur = {"kb": (hi - lo) // 1024, "path": parts[5].strip() if len(parts) > 5 else ""}
                    maps.append(cur)
                else:
                    key, _, value = line.partition(":")
                    if value.strip().endswith(" kB"):
                        cur[key] = int(value.split()[0])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return maps


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def group(m, stack_kb):
    path = m["path"]
    if path.startswith("/"):
        return os.path.basename(path)
    if path:
        return path  # [heap], [stack], [vdso]...
    if m["kb"] == stack_kb:
        return f"thread stacks ({stack_kb} KiB each)"
    if m["kb"] >= 8192 and m["kb"] <= 8196:
        return "thread stacks (8 MiB default)"
    return "other anonymous (malloc arenas...)"


def report(maps, stack_kb):
    rows = collections.defaultdict(collections.Counter)
    for m in maps:
        key = group(m, stack_kb)
        for f in FIELDS:
            rows[key][f] += m.get(f, 0)
        if m.get("Rss", 0):
            rows[key]["n"] += 1
    total = sum(m.get("Rss", 0) for m in maps)
    anon = sum(m.get("Anonymous", 0) for m in maps)
    print(f"total Rss {total} kB: file-backed {total - anon} kB, anonymous {anon} kB")
    print(f"{'mapping':36s} {'n':>4s} {'Rss':>6s} {'Anon':>6s} {'PrivDirty':>9s} {'PrivClean':>9s} {'ShClean':>7s}")
    for key, c in sorted(rows.items(), key=lambda kv: -kv[1]["Rss"]):
        if c["Rss"]:
            print(f"{key:36s} {c['n']:4d} {c['Rss']:6d} {c['Anonymous']:6d} {c['Private_Dirty']:9d} "
                  f"{c['Private_Clean']:9d} {c['Shared_Clean']:7d}")


def peak_of(argv, seconds, interval):
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    best, hwm = None, -1
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        m = read_smaps(p.pid)
        if m is None:
            break
        if best is None or sum(x.get("Rss", 0) for x in m) > sum(x.get("Rss", 0) for x in best):
            best = m
        hwm = vm_hwm(p.pid)
        time.sleep(interval)
    p.send_signal(signal.SIGTERM)
    p.wait()
    return best, hwm


def blocked(argv):
    r, w = os.pipe()
    os.set_blocking(w, False)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    p = subprocess.Popen(argv, stdout=w, stderr=subprocess.DEVNULL)
    os.close(w)
    # Waits until the command sleeps in its first write to the full pipe.
    for _ in range(500):
        with open(f"/proc/{p.pid}/wchan") as f:
            if f.read().strip() in ("pipe_write", "pipe_wait"):
                break
        time.sleep(0.01)
    m, hwm = read_smaps(p.pid), vm_hwm(p.pid)
    os.close(r)
    p.wait()
    return m, hwm


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=6)
    ap.add_argument("--interval", type=float, default=0.01)
    ap.add_argument("--stack-kb", type=int, default=256)
    ap.add_argument("--blocked", action="store_true")
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()
    if args.blocked:
        maps, hwm = blocked(args.command)
    else:
        maps, hwm = peak_of(args.command, args.seconds, args.interval)
    print(f"VmHWM {hwm} kB; the largest reading:")
    report(maps, args.stack_kb)


if __name__ == "__main__":
    main()
