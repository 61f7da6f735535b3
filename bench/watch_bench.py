#!/usr/bin/env python3
"""Benchmarks of the monitoring agent, `pemblet watch`, as a whole process.

  1. `watch --dry-run` with 100 HTTP checks and a 1 s interval over CYCLES
     cycles (default 110): peak resident memory (VmHWM), resident memory at
     cycle 10 and at the last cycle (and the medians of ten cycles at each
     end, which the growth verdict uses), descriptors and threads at both,
     CPU time per cycle between them.
  2. Stop latency: SIGTERM while a cycle waits on checks that never get an
     answer, to the exit of the process; ROUNDS rounds (default 20).
  3. With --files: the cost of keeping the state file and the metrics file
     (PEMBLET_STATE_DIR, PEMBLET_METRICS_FILE). `watch --dry-run` with 1,000
     checks (HTTP against the stand-in, and file checks, the cheapest kind,
     where the files weigh most), FILES_CYCLES cycles (default 40) with and
     without the settings, in alternating runs (FILES_PAIRS pairs, default 2):
     CPU time per cycle from cycle 10 on, and the medians of resident memory
     of ten cycles from cycle 10 and of the last ten. Target: the files add
     at most 5% to the CPU time of a cycle, and no memory growth beyond what
     the same runs without them show.

Beside the watch, in the same run, `curl_floor` (bench/curl_floor.cc: libcurl
alone, 100 concurrent GETs of the same URL on one multi handle every second,
against a stand-in of its own) gives the reference: its peak resident memory
and CPU time per cycle, and the ratios pemblet / reference.

Targets: peak RSS < 10 MB; no growth from cycle 10 to the last; stop
latency <= 100 ms. Everything stays on 127.0.0.1: the stand-in's /healthz is
the HTTP target, and a listener that accepts and never answers is the slow
one.

  PEMBLET=build/cmd/pemblet/pemblet PEMBLET_STANDIN=build/tools/standin/pemblet-standin \
    CURL_FLOOR=build/bench/curl_floor bench/watch_bench.py [--cycles N] [--rounds N]
"""
import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime + stime


def count(path):
    return len(os.listdir(path))


def clean_env():
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy") and not k.startswith("PEMBLET_")}
    env["LANG"] = "C.UTF-8"
    return env


def start_standin(standin):
    p = subprocess.Popen([standin, "--port", "0"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    line = p.stderr.readline()
    m = re.search(r"listening on (http://\S+)", line)
    if not m:
        p.kill()
        sys.exit(f"stand-in did not start: {line}")
    return p, m.group(1)


def write_config(directory, checks, name="agent.json"):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        json.dump({"recipient_account": "1234567890", "interval": "1s", "checks": checks}, f)
    return path


def start_reference(floor, standin, cycles):
    """Starts curl_floor against a stand-in of its own; None without one."""
    if not floor:
        return None
    sp, url = start_standin(standin)
    p = subprocess.Popen([floor, url + "/healthz", "100", str(cycles), "--stop"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=clean_env())
    return {"standin": sp, "process": p, "rss_kb": [], "started": time.monotonic()}


def finish_reference(ref, cycles):
    """Waits for curl_floor to stop itself after its last cycle, reads its
    peak RSS and CPU time there, and lets it end."""
    try:
        pid = ref["process"].pid
        _, status = os.waitpid(pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            err = ref["process"].stderr.read().decode().strip()
            sys.exit(f"curl_floor ended early (wait status {status}): {err}")
        result = {
            "peak_rss_kb": status_kb(pid, "VmHWM"),
            "rss_kb": ref["rss_kb"],
            # Start-up included (a few ms in all).
            "cpu_ms_per_cycle": 1000 * cpu_seconds(pid) / cycles,
            "seconds_per_cycle": (time.monotonic() - ref["started"]) / cycles,
        }
        os.kill(pid, signal.SIGCONT)
        if ref["process"].wait() != 0:
            sys.exit(f"curl_floor ended with status {ref['process'].returncode}")
        return result
    finally:
        ref["standin"].send_signal(signal.SIGTERM)
        ref["standin"].wait()


def cycles_bench(pemblet, standin, floor, cycles, workdir):
    sp, url = start_standin(standin)
    ref = None
    try:
        checks = [{"name": f"c{i:03d}", "type": "http", "target": url + "/healthz", "timeout": "5s"}
                  for i in range(100)]
        config = write_config(workdir, checks)
        p = subprocess.Popen([pemblet, "watch", "--dry-run", "-config", config],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=clean_env())
        # The reference runs alongside, through the same cycles, so that both
        # see the same machine.
        ref = start_reference(floor, standin, cycles)
        samples = {}
        rss_by_cycle = {}
        done = 0
        lines = 0
        for raw in p.stdout:
            if b"c099\xef\xbc\x9a" in raw:  # the last result line of a cycle
                done += 1
                if not raw.startswith("[正常]".encode()):
                    print(f"warning: cycle {done}: {raw.decode().strip()}", file=sys.stderr)
                rss_by_cycle[done] = status_kb(p.pid, "VmRSS")
                if ref is not None and ref["process"].poll() is None:
                    ref["rss_kb"].append(status_kb(ref["process"].pid, "VmRSS"))
                if done == 10 or done == cycles:
                    samples[done] = {
                        "rss_kb": rss_by_cycle[done],
                        "hwm_kb": status_kb(p.pid, "VmHWM"),
                        "cpu_s": cpu_seconds(p.pid),
                        "fds": count(f"/proc/{p.pid}/fd"),
                        "threads": count(f"/proc/{p.pid}/task"),
                        "time": time.monotonic(),
                    }
                if done == cycles:
                    break
            lines += 1
        peak = status_kb(p.pid, "VmHWM")
        p.send_signal(signal.SIGTERM)
        rest = p.stdout.read()
        status = p.wait()
        reference = finish_reference(ref, cycles) if ref is not None else None
        ref = None
        first, last = samples[10], samples[cycles]
        # One reading is taken at whatever point the process has reached when
        # a cycle's last line arrives (threads still ending, buffers not yet
        # freed): the medians of ten cycles from cycle 10 and of the last ten
        # compare like with like.
        def median(values):
            values = sorted(values)
            return values[len(values) // 2]
        span = min(10, (cycles - 10) // 2 + 1)
        if reference is not None:
            # Read at the same moments as pemblet's, while it still ran.
            r = reference["rss_kb"]
            reference["rss_kb_median_from10"] = median(r[9:9 + span]) if len(r) > 9 else -1
            reference["rss_kb_median_last"] = median(r[-span:]) if r else -1
        return {
            "cycles": cycles,
            "peak_rss_kb": peak,
            "hwm_kb_cycle10": first["hwm_kb"],
            "rss_kb_median_from10": median([rss_by_cycle[c] for c in range(10, 10 + span)]),
            "rss_kb_median_last": median([rss_by_cycle[c] for c in range(cycles - span + 1, cycles + 1)]),
            "rss_kb_cycle10": first["rss_kb"],
            "rss_kb_last": last["rss_kb"],
            "fds_cycle10": first["fds"], "fds_last": last["fds"],
            "threads_cycle10": first["threads"], "threads_last": last["threads"],
            "cpu_ms_per_cycle": 1000 * (last["cpu_s"] - first["cpu_s"]) / (cycles - 10),
            "seconds_per_cycle": (last["time"] - first["time"]) / (cycles - 10),
            "exit_status": status,
            "stopped_line": "佩布列监控已停止" in rest.decode(),
            "reference": reference,
        }
    finally:
        if ref is not None:
            for q in (ref["process"], ref["standin"]):
                q.kill()
                q.wait()
        sp.send_signal(signal.SIGTERM)
        sp.wait()


class SilentListener:
    """Accepts connections on 127.0.0.1 and never answers them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.accepted = threading.Condition()
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.accepted:
                self.conns.append(c)
                self.accepted.notify_all()

    def wait_for(self, n, limit=20):
        with self.accepted:
            return self.accepted.wait_for(lambda: len(self.conns) >= n, limit)

    def close(self):
        self.stopping = True
        self.sock.close()
        for c in self.conns:
            c.close()


def files_run(pemblet, checks, cycles, workdir, with_files):
    """One `watch --dry-run` over `cycles` cycles of `checks`; the files kept
    when `with_files`. Returns CPU ms per cycle from cycle 10 on and the RSS
    medians of ten cycles from cycle 10 and of the last ten."""
    config = write_config(workdir, checks, "files.json")
    env = clean_env()
    state_dir = os.path.join(workdir, "state")
    metrics = os.path.join(workdir, "pemblet.prom")
    for path in (os.path.join(state_dir, "state.json"), metrics):
        if os.path.exists(path):
            os.remove(path)
    if with_files:
        os.makedirs(state_dir, exist_ok=True)
        env["PEMBLET_STATE_DIR"] = state_dir
        env["PEMBLET_METRICS_FILE"] = metrics
    last = (checks[-1]["name"] + "：").encode()
    p = subprocess.Popen([pemblet, "watch", "--dry-run", "-config", config],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    done, rss, cpu = 0, {}, {}
    for raw in p.stdout:
        if last in raw:
            done += 1
            # The files of a cycle are written after its results: read the
            # figures of the cycle before, whose files are surely written.
            rss[done] = status_kb(p.pid, "VmRSS")
            cpu[done] = cpu_seconds(p.pid)
            if done == cycles:
                break
    p.send_signal(signal.SIGTERM)
    p.stdout.read()
    err = p.stderr.read().decode()
    p.wait()
    if err:
        print(f"warning: watch said: {err.strip()}", file=sys.stderr)
    if with_files and not (os.path.exists(metrics) and os.path.exists(os.path.join(state_dir, "state.json"))):
        sys.exit("the files were not written")
    span = min(10, (cycles - 10) // 2 + 1)
    med = lambda cs: sorted(rss[c] for c in cs)[len(cs) // 2]
    return {
        "cpu_ms_per_cycle": 1000 * (cpu[cycles] - cpu[10]) / (cycles - 10),
        "rss_from10": med(list(range(10, 10 + span))),
        "rss_last": med(list(range(cycles - span + 1, cycles + 1))),
        "state_bytes": os.path.getsize(os.path.join(state_dir, "state.json")) if with_files else 0,
        "metrics_bytes": os.path.getsize(metrics) if with_files else 0,
    }


def files_bench(pemblet, standin, cycles, pairs, workdir, only=None):
    sp, url = start_standin(standin)
    watched = os.path.join(workdir, "watched")
    with open(watched, "w") as f:
        f.write("x")
    kinds = {
        "http": [{"name": f"web {i:04d} \"主页\"", "type": "http", "target": url + "/healthz",
                  "timeout": "5s"} for i in range(1000)],
        "file": [{"name": f"file {i:04d} \"日志\"", "type": "file", "path": watched}
                 for i in range(1000)],
    }
    results = {}
    try:
        for kind, checks in kinds.items():
            if only and kind != only:
                continue
            runs = {False: [], True: []}
            for _ in range(pairs):
                for with_files in (False, True):
                    runs[with_files].append(files_run(pemblet, checks, cycles, workdir, with_files))
            results[kind] = runs
    finally:
        sp.send_signal(signal.SIGTERM)
        sp.wait()
    return results


def stop_latency_bench(pemblet, rounds, workdir):
    latencies = []
    for _ in range(rounds):
        slow = SilentListener()
        checks = [{"name": f"slow{i}", "type": "http",
                   "target": f"http://127.0.0.1:{slow.port}/", "timeout": "60s"} for i in range(10)]
        config = write_config(workdir, checks, "slow.json")
        p = subprocess.Popen([pemblet, "watch", "--dry-run", "-config", config],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=clean_env())
        if not slow.wait_for(10):
            p.kill()
            sys.exit("the slow checks never connected")
        time.sleep(0.05)  # let the requests go out; the cycle is waiting now
        t0 = time.monotonic()
        p.send_signal(signal.SIGTERM)
        status = p.wait()
        latencies.append((time.monotonic() - t0) * 1000)
        slow.close()
        if status != 0:
            sys.exit(f"watch ended with status {status}")
    latencies.sort()
    return {"rounds": rounds, "median_ms": latencies[len(latencies) // 2],
            "max_ms": latencies[-1], "min_ms": latencies[0]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cycles", type=int, default=110)
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--skip-cycles", action="store_true")
    ap.add_argument("--files", action="store_true",
                    help="only the cost of the state and metrics files, 1,000 checks")
    ap.add_argument("--files-cycles", type=int, default=40)
    ap.add_argument("--files-pairs", type=int, default=2)
    ap.add_argument("--files-kind", choices=["http", "file"], help="one kind of checks only")
    args = ap.parse_args()
    pemblet = os.environ.get("PEMBLET", "build/cmd/pemblet/pemblet")
    standin = os.environ.get("PEMBLET_STANDIN", "build/tools/standin/pemblet-standin")
    floor = os.environ.get("CURL_FLOOR", "build/bench/curl_floor")
    if not os.access(floor, os.X_OK):
        print(f"warning: no reference at {floor} (build curl_floor with -DPEMBLET_BENCH=ON)",
              file=sys.stderr)
        floor = None
    with tempfile.TemporaryDirectory() as workdir:
        if args.files:
            print_files_bench(files_bench(pemblet, standin, args.files_cycles, args.files_pairs, workdir,
                                          args.files_kind),
                              args.files_cycles)
            return
        stop = stop_latency_bench(pemblet, args.rounds, workdir)
        print(f"stop latency over {stop['rounds']} rounds: median {stop['median_ms']:.1f} ms, "
              f"max {stop['max_ms']:.1f} ms, min {stop['min_ms']:.1f} ms  "
              f"[target max <= 100 ms: {'PASS' if stop['max_ms'] <= 100 else 'FAIL'}]")
        if args.skip_cycles:
            return
        c = cycles_bench(pemblet, standin, floor, args.cycles, workdir)
        growth = c["rss_kb_median_last"] - c["rss_kb_median_from10"]
        peak_growth = c["peak_rss_kb"] - c["hwm_kb_cycle10"]
        print(f"watch --dry-run, 100 HTTP checks, 1s interval, {c['cycles']} cycles:")
        print(f"  peak RSS {c['peak_rss_kb']} KB  [target < 10240 KB: "
              f"{'PASS' if c['peak_rss_kb'] < 10240 else 'FAIL'}]")
        print(f"  RSS at cycle 10 {c['rss_kb_cycle10']} KB, at cycle {c['cycles']} {c['rss_kb_last']} KB; "
              f"peak by cycle 10 {c['hwm_kb_cycle10']} KB, by the end {c['peak_rss_kb']} KB "
              f"(+{peak_growth} KB)")
        print(f"  median RSS of ten cycles from cycle 10 {c['rss_kb_median_from10']} KB, of the last ten "
              f"{c['rss_kb_median_last']} KB (growth {growth} KB)  "
              f"[target no growth: {'PASS' if growth <= 0 else 'FAIL'}]")
        print(f"  descriptors {c['fds_cycle10']} -> {c['fds_last']}, threads "
              f"{c['threads_cycle10']} -> {c['threads_last']}")
        print(f"  CPU time per cycle {c['cpu_ms_per_cycle']:.2f} ms; wall time per cycle "
              f"{c['seconds_per_cycle']:.3f} s")
        print(f"  stopped by SIGTERM: status {c['exit_status']}, stop line "
              f"{'printed' if c['stopped_line'] else 'MISSING'}")
        r = c["reference"]
        if r is None:
            print("reference: not run (set CURL_FLOOR to bench/curl_floor's path)")
            return
        print(f"reference, curl_floor: libcurl alone, 100 GETs on one multi handle every second, "
              f"{c['cycles']} cycles:")
        print(f"  peak RSS {r['peak_rss_kb']} KB  [target < 10240 KB: "
              f"{'PASS' if r['peak_rss_kb'] < 10240 else 'FAIL'}]")
        print(f"  median RSS of ten cycles from cycle 10 {r['rss_kb_median_from10']} KB, of the last "
              f"ten {r['rss_kb_median_last']} KB (growth "
              f"{r['rss_kb_median_last'] - r['rss_kb_median_from10']} KB)")
        print(f"  CPU time per cycle {r['cpu_ms_per_cycle']:.2f} ms (start-up included); wall time "
              f"per cycle {r['seconds_per_cycle']:.3f} s")
        print(f"pemblet / reference: peak RSS {c['peak_rss_kb'] / r['peak_rss_kb']:.2f} "
              f"(+{c['peak_rss_kb'] - r['peak_rss_kb']} KB), CPU per cycle "
              f"{c['cpu_ms_per_cycle'] / max(r['cpu_ms_per_cycle'], 0.01):.2f}")


def print_files_bench(results, cycles):
    for kind, runs in results.items():
        print(f"watch --dry-run, 1000 {kind} checks, 1s interval, {cycles} cycles, "
              f"{len(runs[False])} runs each, alternating:")
        for with_files in (False, True):
            label = "state + metrics files" if with_files else "no files            "
            for r in runs[with_files]:
                extra = (f", state {r['state_bytes']} B, metrics {r['metrics_bytes']} B"
                         if with_files else "")
                print(f"  {label}: CPU {r['cpu_ms_per_cycle']:.2f} ms/cycle, RSS median from cycle 10 "
                      f"{r['rss_from10']} KB, last ten {r['rss_last']} KB "
                      f"(growth {r['rss_last'] - r['rss_from10']} KB){extra}")
        # Medians of the runs: one run slowed by the rest of a busy machine
        # does not decide. The means are shown beside them.
        def median(values):
            values = sorted(values)
            n = len(values)
            return (values[(n - 1) // 2] + values[n // 2]) / 2
        without = median([r["cpu_ms_per_cycle"] for r in runs[False]])
        with_ = median([r["cpu_ms_per_cycle"] for r in runs[True]])
        mean_without = sum(r["cpu_ms_per_cycle"] for r in runs[False]) / len(runs[False])
        mean_with = sum(r["cpu_ms_per_cycle"] for r in runs[True]) / len(runs[True])
        added = 100 * (with_ - without) / without
        # The process grows a little over its first minutes with or without
        # the files (the C library's per-thread caches); what the files must
        # not add is growth of their own.
        grows = {w: sum(r["rss_last"] - r["rss_from10"] for r in runs[w]) / len(runs[w])
                 for w in (False, True)}
        level = {w: sum(r["rss_from10"] for r in runs[w]) / len(runs[w]) for w in (False, True)}
        added_growth = grows[True] - grows[False]
        print(f"  CPU per cycle, median of the runs: {without:.2f} ms without, {with_:.2f} ms with: "
              f"{added:+.1f}%  [target <= +5%: {'PASS' if added <= 5 else 'FAIL'}]; means "
              f"{mean_without:.2f} and {mean_with:.2f} ms ({100 * (mean_with - mean_without) / mean_without:+.1f}%)")
        print(f"  resident memory from cycle 10: {level[False]:.0f} KB without, {level[True]:.0f} KB with "
              f"({level[True] - level[False]:+.0f} KB, the files' buffers)")
        print(f"  mean RSS growth from cycle 10 to the end: {grows[False]:.0f} KB without, "
              f"{grows[True]:.0f} KB with: the files add {added_growth:+.0f} KB  "
              f"[target no growth of their own (<= one 64 KB arena step): "
              f"{'PASS' if added_growth <= 64 else 'FAIL'}]")


if __name__ == "__main__":
    main()
