#!/usr/bin/env bash
# The check benchmark: `pemblet check` of 1,000 HTTP checks against a
# loopback server that answers every request after one second, against the
# same command with a single such check, run alternately in the same session.
#
#   bench/check_bench.sh               # builds into build-bench first
#   PEMBLET=... SLOW_SERVER=... bench/check_bench.sh
#
# Both commands start with a soft limit of 1,024 open descriptors (as from an
# ordinary shell or service). Targets: the 1,000 checks all healthy, and
# their median wall time at most 1.5 times that of the single check. The peak
# memory (GNU time, %M) of both is reported. Knobs: BENCH_ROUNDS (5),
# BENCH_CHECKS (1000), BENCH_BUILD_DIR, BENCH_RESULTS
# (bench/results/check-latest.txt).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
rounds=${BENCH_ROUNDS:-5}
checks=${BENCH_CHECKS:-1000}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench}
results=${BENCH_RESULTS:-$here/results/check-latest.txt}

die() { echo "check_bench.sh: $*" >&2; exit 1; }
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is required"
command -v jq >/dev/null || die "jq is required"

if [[ -z ${PEMBLET:-} || -z ${SLOW_SERVER:-} ]]; then
  generator=()
  [[ -f $build_dir/CMakeCache.txt ]] || { command -v ninja >/dev/null && generator=(-G Ninja); }
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPEMBLET_BENCH=ON -DPEMBLET_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j2 --target pemblet slow_http_server >&2
  PEMBLET=${PEMBLET:-$build_dir/cmd/pemblet/pemblet}
  SLOW_SERVER=${SLOW_SERVER:-$build_dir/bench/slow_http_server}
fi
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$SLOW_SERVER" 1000 >"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/server.log" && break
  sleep 0.05
done
url=$(sed -n 's/^listening on \(http:[^ ]*\)$/\1/p' "$work/server.log")
[[ -n $url ]] || die "the slow server did not start"

# Two configurations: one check, and $checks checks, each with a 30 s limit.
make_config() {
  jq -n --arg url "$url/" --argjson n "$1" \
    '{checks: [range($n) | {name: "web-\(.)", type: "http", target: $url, timeout: "30s"}]}'
}
make_config 1 >"$work/one.json"
make_config "$checks" >"$work/many.json"

# Runs one check command with a soft descriptor limit of 1024; appends
# "wall_seconds peak_kib user_seconds sys_seconds" to $2 and checks that every result is healthy.
run_one() {
  local config=$1 record=$2
  (
    ulimit -Sn 1024
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$PEMBLET" check --json --config "$config" \
      >"$work/out.json" 2>"$work/err" || true
  )
  local total healthy
  total=$(jq '.results | length' "$work/out.json")
  healthy=$(jq '[.results[] | select(.healthy)] | length' "$work/out.json")
  if [[ $total != "$healthy" ]]; then
    jq -c '[.results[] | select(.healthy | not)][0]' "$work/out.json" >&2
    die "$((total - healthy)) of $total checks unhealthy with $config"
  fi
  cat "$work/time" >>"$record"
}

: >"$work/one.times"
: >"$work/many.times"
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then
    run_one "$work/one.json" "$work/one.times"
    run_one "$work/many.json" "$work/many.times"
  else
    run_one "$work/many.json" "$work/many.times"
    run_one "$work/one.json" "$work/one.times"
  fi
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
one_t=$(cut -d' ' -f1 "$work/one.times" | median)
many_t=$(cut -d' ' -f1 "$work/many.times" | median)
one_m=$(cut -d' ' -f2 "$work/one.times" | median)
many_m=$(cut -d' ' -f2 "$work/many.times" | median)
one_c=$(awk '{print $3 + $4}' "$work/one.times" | median)
many_c=$(awk '{print $3 + $4}' "$work/many.times" | median)
ratio=$(awk -v a="$many_t" -v b="$one_t" 'BEGIN {printf "%.3f", a / b}')
verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.5) ? "PASS" : "FAIL"}')

mkdir -p "$(dirname "$results")"
{
  echo "pemblet check benchmark, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "host: $(uname -sm), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "pemblet: $("$PEMBLET" version) ($PEMBLET)"
  echo "server answers every request after 1 s; soft descriptor limit 1024 at start; $rounds alternating rounds"
  echo
  printf '%-34s %10s %10s\n' "measure" "1 check" "$checks checks"
  printf '%-34s %10s %10s\n' "median wall time (s)" "$one_t" "$many_t"
  printf '%-34s %10s %10s\n' "median peak RSS (KiB)" "$one_m" "$many_m"
  printf '%-34s %10s %10s\n' "median CPU, user+sys (s)" "$one_c" "$many_c"
  echo
  echo "all checks healthy in every run; wall-time ratio $ratio (target <= 1.5): $verdict"
} | tee "$results"
