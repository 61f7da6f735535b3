#!/usr/bin/env bash
# The check benchmark: `pemblet check` of many HTTP checks against a
# loopback server that answers every request after one second, and of many
# TCP checks against the same listener, each against the same command with
# a single such check, run alternately in the same session.
#
#   bench/check_bench.sh               # builds into build-bench first
#   PEMBLET=... SLOW_SERVER=... bench/check_bench.sh
#
# Every command starts with a soft limit of 1,024 open descriptors (as from
# an ordinary shell or service). Every result of every run must be healthy.
# Figures per size: median wall time as a ratio to the single check's of the
# same rounds, median CPU time (user + sys) and median peak RSS (GNU time,
# %M). Targets: 10,000 HTTP checks <= 1.5x, <= 1.0 s CPU, <= 100 MB; 1,000
# HTTP checks <= 1.1x; 10,000 TCP checks <= 1.0 s CPU, <= 100 MB. Knobs:
# BENCH_ROUNDS (5), BENCH_CHECKS (HTTP sizes, "1000 10000"), BENCH_TCP_CHECKS
# ("10000"; empty for none), BENCH_BUILD_DIR, BENCH_RESULTS
# (bench/results/check-latest.txt).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
rounds=${BENCH_ROUNDS:-5}
http_sizes=${BENCH_CHECKS-1000 10000}
tcp_sizes=${BENCH_TCP_CHECKS-10000}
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

# A configuration of $2 checks of kind $1, each with a 30 s limit, written
# compactly (10,000 checks stay below the 1 MiB that a configuration may take).
make_config() {
  local target=$url/
  [[ $1 == tcp ]] && target=${url#http://}
  jq -c -n --arg kind "$1" --arg target "$target" --argjson n "$2" \
    '{checks: [range($n) | {name: "c\(.)", type: $kind, target: $target, timeout: "30s"}]}'
}

# Runs one check command with a soft descriptor limit of 1024; appends
# "wall_seconds peak_kib user_seconds sys_seconds" to $2 and checks that every result is healthy.
run_one() {
  local config=$1 record=$2 want
  want=$(jq '.checks | length' "$config")
  (
    ulimit -Sn 1024
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$PEMBLET" check --json --config "$config" \
      >"$work/out.json" 2>"$work/err" || true
  )
  local total healthy
  total=$(jq '.results | length' "$work/out.json" 2>/dev/null || echo 0)
  if [[ $total != "$want" ]]; then
    head -c 500 "$work/err" >&2
    die "$total results of $want checks with $config"
  fi
  healthy=$(jq '[.results[] | select(.healthy)] | length' "$work/out.json")
  if [[ $total != "$healthy" ]]; then
    jq -c '[.results[] | select(.healthy | not)][0]' "$work/out.json" >&2
    die "$((total - healthy)) of $total checks unhealthy with $config"
  fi
  cat "$work/time" >>"$record"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# One size of one kind, alternating with the single check: prints
# "kind n ratio many_cpu many_rss_kib one_wall many_wall one_cpu one_rss_kib".
measure() {
  local kind=$1 n=$2
  make_config "$kind" 1 >"$work/one.json"
  make_config "$kind" "$n" >"$work/many.json"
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
  local one_t many_t one_m many_m one_c many_c
  one_t=$(cut -d' ' -f1 "$work/one.times" | median)
  many_t=$(cut -d' ' -f1 "$work/many.times" | median)
  one_m=$(cut -d' ' -f2 "$work/one.times" | median)
  many_m=$(cut -d' ' -f2 "$work/many.times" | median)
  one_c=$(awk '{print $3 + $4}' "$work/one.times" | median)
  many_c=$(awk '{print $3 + $4}' "$work/many.times" | median)
  echo "$kind $n $(awk -v a="$many_t" -v b="$one_t" 'BEGIN {printf "%.2f", a / b}') $many_c $many_m $one_t $many_t $one_c $one_m"
}

# Whether a figure meets its target ("-" where there is none).
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {if (t == "-") print ""; else print (v <= t) ? "PASS" : "FAIL"}'; }
target_ratio() { [[ $1 == http && $2 == 10000 ]] && echo 1.5 && return; [[ $1 == http && $2 == 1000 ]] && echo 1.1 && return; echo -; }
target_cpu() { [[ $2 == 10000 ]] && echo 1.0 && return; echo -; }
target_mb() { [[ $2 == 10000 ]] && echo 100 && return; echo -; }

rows=()
for n in $http_sizes; do rows+=("$(measure http "$n")"); done
for n in $tcp_sizes; do rows+=("$(measure tcp "$n")"); done

mkdir -p "$(dirname "$results")"
{
  echo "pemblet check benchmark, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "host: $(uname -sm), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "pemblet: $("$PEMBLET" version) ($PEMBLET)"
  echo "server answers every HTTP request after 1 s; soft descriptor limit 1024 at start;" \
    "$rounds rounds per size, alternating with one check"
  echo
  echo "| checks | kind | wall, x one check | CPU s | peak RSS | one check: wall s, CPU s, RSS |"
  echo "|---|---|---|---|---|---|"
  for row in "${rows[@]}"; do
    read -r kind n ratio cpu kib one_t many_t one_c one_m <<<"$row"
    mb=$(awk -v k="$kib" 'BEGIN {printf "%.0f", k / 1024}')
    printf '| %s | %s | %s× %s | %s %s | %s MB %s | %s, %s, %s MB |\n' \
      "$(printf "%'d" "$n")" "$kind" "$ratio" "$(verdict "$ratio" "$(target_ratio "$kind" "$n")")" \
      "$cpu" "$(verdict "$cpu" "$(target_cpu "$kind" "$n")")" \
      "$mb" "$(verdict "$mb" "$(target_mb "$kind" "$n")")" \
      "$one_t" "$one_c" "$(awk -v k="$one_m" 'BEGIN {printf "%.0f", k / 1024}')"
  done
  echo
  echo "all checks healthy in every run; targets: 10,000 HTTP <= 1.5x, <= 1.0 s, <= 100 MB;" \
    "1,000 HTTP <= 1.1x; 10,000 TCP <= 1.0 s, <= 100 MB"
} | tee "$results"
