#!/usr/bin/env bash
# Whole-process benchmarks of pemblet against curl, measured side by side.
#
#   bench/run.sh                      # builds pemblet and pemblet-standin first
#   PEMBLET=... PEMBLET_STANDIN=... bench/run.sh
#
# Pairs (each one alternates between its two commands, run after run):
#   send     pemblet send ...  vs  curl posting the same request
#            a. median wall time, target pemblet/curl <= 1.1
#            b. median peak RSS,  target pemblet/curl <= 1.0
#   version  pemblet version   vs  curl --version
#            c. median wall time, target pemblet/curl <= 1.0
#
# Knobs (environment): BENCH_ROUNDS (alternating rounds per pair, 60),
# BENCH_WARMUP (discarded runs of each command before a pair, 5),
# BENCH_MEM_RUNS (peak-RSS runs of each command, 15), BENCH_BUILD_DIR
# (where to build, build-bench), BENCH_RESULTS (result file,
# bench/results/latest.txt).
#
# Everything stays on loopback: the stand-in listens on 127.0.0.1 on an
# ephemeral port. The script reports; it exits 0 whether or not the targets
# are met, and non-zero only when it cannot measure (a tool is missing, a
# command fails).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

rounds=${BENCH_ROUNDS:-60}
warmup=${BENCH_WARMUP:-5}
mem_runs=${BENCH_MEM_RUNS:-15}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench}
results=${BENCH_RESULTS:-$here/results/latest.txt}

die() { echo "run.sh: $*" >&2; exit 1; }

for tool in hyperfine curl jq; do
  command -v "$tool" >/dev/null || die "$tool is required"
done
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is required"

# --- the programs -----------------------------------------------------------

if [[ -z ${PEMBLET:-} || -z ${PEMBLET_STANDIN:-} ]]; then
  generator=()
  [[ -f $build_dir/CMakeCache.txt ]] || { command -v ninja >/dev/null && generator=(-G Ninja); }
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPEMBLET_BENCH=ON -DPEMBLET_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j2 --target pemblet pemblet-standin >&2
  PEMBLET=${PEMBLET:-$build_dir/cmd/pemblet/pemblet}
  PEMBLET_STANDIN=${PEMBLET_STANDIN:-$build_dir/tools/standin/pemblet-standin}
fi
[[ -x $PEMBLET ]] || die "not an executable: $PEMBLET"
[[ -x $PEMBLET_STANDIN ]] || die "not an executable: $PEMBLET_STANDIN"
PEMBLET=$(realpath "$PEMBLET")
CURL=$(command -v curl)

# --- a clean environment: no proxies, no defaults from the caller -----------

unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY \
  no_proxy NO_PROXY ftp_proxy FTP_PROXY PEMBLET_API_URL PEMBLET_RECIPIENT CURL_HOME
export PEMBLET_API_KEY=${BENCH_API_KEY:-pbl_live_bench_key}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pemblet-bench.XXXXXX")
standin_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ -n $standin_pid ]]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- the stand-in -------------------------------------------------------------

"$PEMBLET_STANDIN" --host 127.0.0.1 --port 0 >"$tmp/standin.out" 2>"$tmp/standin.err" &
standin_pid=$!
url=
for _ in $(seq 100); do  # up to 10 s for the start-up line
  url=$(sed -n 's/^pemblet-standin: listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' \
    "$tmp/standin.err")
  [[ -n $url ]] && break
  kill -0 "$standin_pid" 2>/dev/null || die "the stand-in exited: $(cat "$tmp/standin.err")"
  sleep 0.1
done
[[ -n $url ]] || die "the stand-in did not report its address"

# --- the commands -------------------------------------------------------------

# The exact body pemblet sends for this message (checked below).
body='{"recipient_account":"1234567890","title":"t","body":"b","level":"info"}'
# X-API-Key and a fresh X-Idempotency-Key, rewritten before every timed run
# of either command, so both sides pay for the same preparation.
curl_hdr=$tmp/curl.headers
keygen=$here/key-header.sh

pemblet_send=("$PEMBLET" send --api-url "$url" --to 1234567890 --title t --body b)
curl_send=("$CURL" -sS -X POST "$url/ingest/v1/messages" -H 'Content-Type: application/json'
  -H "@$curl_hdr" --data-binary "$body")
pemblet_version=("$PEMBLET" version)
curl_version=("$CURL" --version)

# One command line for hyperfine -N, which splits it like a POSIX shell.
shjoin() {
  local out='' arg q="'"
  for arg; do out+="'${arg//$q/$q\\$q$q}' "; done
  printf '%s' "${out% }"
}

# Same request on both sides: the stand-in must accept both, and record the
# same message for both.
"$keygen" "$curl_hdr"
"${pemblet_send[@]}" >"$tmp/check.out" 2>&1 || die "pemblet send failed: $(cat "$tmp/check.out")"
status=$("${curl_send[@]}" -o /dev/null -w '%{http_code}') || die "curl failed"
[[ $status == 200 ]] || die "the stand-in answered curl with HTTP $status"
sent=$(jq -c 'del(.received_at, .message_id, .idempotency_key)' "$tmp/standin.out" | sort -u | wc -l)
[[ $sent == 1 ]] || die "pemblet and curl sent different messages: $(cat "$tmp/standin.out")"

# --- measuring ----------------------------------------------------------------

# measure_pair TAG PREPARE CMD_A CMD_B: alternating hyperfine runs, one run
# of each command per round, order swapped every round (A B, B A, A B, ...).
# Appends "name wall_s user_s sys_s" lines to $tmp/TAG.samples.
measure_pair() {
  local tag=$1 prepare=$2 cmd_a=$3 cmd_b=$4 i
  local -a prep=() common=(-N --style none --time-unit millisecond)
  [[ -n $prepare ]] && prep=(--prepare "$prepare")
  hyperfine "${common[@]}" "${prep[@]}" --warmup "$warmup" --runs 1 \
    -n pemblet "$cmd_a" -n curl "$cmd_b" --export-json "$tmp/$tag.warmup.json" >/dev/null
  : >"$tmp/$tag.samples"
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      hyperfine "${common[@]}" "${prep[@]}" --runs 1 -n pemblet "$cmd_a" -n curl "$cmd_b" \
        --export-json "$tmp/$tag.json" >/dev/null
    else
      hyperfine "${common[@]}" "${prep[@]}" --runs 1 -n curl "$cmd_b" -n pemblet "$cmd_a" \
        --export-json "$tmp/$tag.json" >/dev/null
    fi
    jq -r '.results[] | "\(.command) \(.times[0]) \(.user) \(.system)"' "$tmp/$tag.json" \
      >>"$tmp/$tag.samples"
  done
}

# measure_rss TAG CMD_A... -- CMD_B...: peak RSS (KiB) of MEM_RUNS runs of
# each, alternating; writes "name kib" lines to $tmp/TAG.rss.
measure_rss() {
  local tag=$1 i
  shift
  local -a a=() b=()
  while [[ $1 != -- ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  : >"$tmp/$tag.rss"
  for ((i = 0; i < mem_runs; i++)); do
    local order=(pemblet curl)
    ((i % 2)) && order=(curl pemblet)
    local name
    for name in "${order[@]}"; do
      "$keygen" "$curl_hdr"
      if [[ $name == pemblet ]]; then
        /usr/bin/time -f %M -o "$tmp/rss.one" "${a[@]}" >/dev/null 2>>"$tmp/rss.log"
      else
        /usr/bin/time -f %M -o "$tmp/rss.one" "${b[@]}" >/dev/null 2>>"$tmp/rss.log"
      fi
      echo "$name $(tail -n 1 "$tmp/rss.one")" >>"$tmp/$tag.rss"
    done
  done
}

# field FILE NAME FIELD: the values of one field for one command.
field() { awk -v n="$2" -v f="$3" '$1 == n { print $f }' "$1"; }
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# cpu FILE NAME: median user+system seconds.
cpu() { awk -v n="$2" '$1 == n { print $3 + $4 }' "$1" | median; }

echo "measuring: send (${rounds} alternating rounds)..." >&2
measure_pair send "$(shjoin "$keygen" "$curl_hdr")" \
  "$(shjoin "${pemblet_send[@]}")" "$(shjoin "${curl_send[@]}")"
echo "measuring: peak RSS of send and version (${mem_runs} runs each)..." >&2
measure_rss send "${pemblet_send[@]}" -- "${curl_send[@]}"
measure_rss version "${pemblet_version[@]}" -- "${curl_version[@]}"
echo "measuring: version (${rounds} alternating rounds)..." >&2
measure_pair version "" "$(shjoin "${pemblet_version[@]}")" "$(shjoin "${curl_version[@]}")"

# --- report -------------------------------------------------------------------

send_p=$(field "$tmp/send.samples" pemblet 2 | median)
send_c=$(field "$tmp/send.samples" curl 2 | median)
rss_p=$(field "$tmp/send.rss" pemblet 2 | median)
rss_c=$(field "$tmp/send.rss" curl 2 | median)
rss_ver_p=$(field "$tmp/version.rss" pemblet 2 | median)
rss_ver_c=$(field "$tmp/version.rss" curl 2 | median)
ver_p=$(field "$tmp/version.samples" pemblet 2 | median)
ver_c=$(field "$tmp/version.samples" curl 2 | median)
cpu_send_p=$(cpu "$tmp/send.samples" pemblet)
cpu_send_c=$(cpu "$tmp/send.samples" curl)
cpu_ver_p=$(cpu "$tmp/version.samples" pemblet)
cpu_ver_c=$(cpu "$tmp/version.samples" curl)
accepted=$(wc -l <"$tmp/standin.out")

# row LABEL PEMBLET CURL SCALE UNIT TARGET: one line of the table; TARGET
# empty for an informative row.
row() {
  awk -v l="$1" -v p="$2" -v c="$3" -v s="$4" -v u="$5" -v t="$6" 'BEGIN {
    r = p / c
    verdict = (t == "") ? "(info)" : (r <= t + 0 ? "PASS" : "FAIL")
    target = (t == "") ? "-" : "<= " t
    printf "%-30s %10.2f %10.2f %-4s %7.3f  %-8s %s\n", l, p * s, c * s, u, r, target, verdict
  }'
}

{
  echo "pemblet whole-process benchmark, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "host: $(uname -sm), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "pemblet: $("$PEMBLET" version) ($PEMBLET)"
  echo "curl:    $("$CURL" --version | head -n 1 | cut -d' ' -f1-3) ($CURL)"
  echo "sizes:   pemblet $(($(stat -c %s "$PEMBLET") / 1024)) KiB, curl $(($(stat -c %s "$CURL") / 1024)) KiB;" \
    "shared objects loaded: pemblet $(ldd "$PEMBLET" | wc -l), curl $(ldd "$CURL" | wc -l)"
  echo "runs: ${rounds} alternating rounds per pair after ${warmup} warm-up runs each;" \
    "${mem_runs} peak-RSS runs each; stand-in at $url accepted ${accepted} messages"
  echo
  printf "%-30s %10s %10s %-4s %7s  %-8s %s\n" measure pemblet curl unit ratio target result
  row "a. send: median wall time" "$send_p" "$send_c" 1000 ms 1.1
  row "b. send: median peak RSS" "$rss_p" "$rss_c" 1 KiB 1.0
  row "c. version: median wall time" "$ver_p" "$ver_c" 1000 ms 1.0
  row "send: median CPU (user+sys)" "$cpu_send_p" "$cpu_send_c" 1000 ms ""
  row "version: median CPU (user+sys)" "$cpu_ver_p" "$cpu_ver_c" 1000 ms ""
  row "version: median peak RSS" "$rss_ver_p" "$rss_ver_c" 1 KiB ""
  echo
  echo "ratio = pemblet / curl; wall times and RSS are medians over all runs."
} >"$tmp/report.txt"

mkdir -p "$(dirname "$results")"
cp "$tmp/report.txt" "$results"
cat "$tmp/report.txt"
exit 0
