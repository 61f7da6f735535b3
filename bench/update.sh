#!/usr/bin/env bash
# Whole-process benchmark of `pemblet update` against curl + sha256sum.
#
#   bench/update.sh                       # builds what it needs first
#   PEMBLET=... CHANNEL=... PORT=... bench/update.sh
#
# A release channel on 127.0.0.1 serves an artefact of 128 MiB (the largest
# accepted): the pemblet executable padded with zeros, so that it still runs
# after it has replaced itself. Compared in one run (hyperfine):
#   a. wall time of `pemblet update --force` (download, SHA-256, fsync,
#      install) versus `curl -o` of the same file followed by `sha256sum`;
#      target pemblet/reference <= 1.2
#   b. peak RSS of `pemblet update --force` (GNU time %M) for artefacts of
#      16 MiB and 128 MiB; target: independent of the size (ratio ~1.0)
#
# pemblet must be built with -DPEMBLET_SERVICE_ORIGIN=http://127.0.0.1:PORT:
# the update command reads the channel at the build's origin. The script
# builds such a pemblet (and the channel program) in BENCH_BUILD_DIR unless
# PEMBLET and CHANNEL are given. Knobs: BENCH_RUNS (hyperfine runs per
# command, 10), BENCH_MEM_RUNS (5), BENCH_DIR (where the files go; the
# default is a fresh folder under TMPDIR), BENCH_RESULTS (result file,
# bench/results/update-latest.txt).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
port=${PORT:-29431}
runs=${BENCH_RUNS:-10}
mem_runs=${BENCH_MEM_RUNS:-5}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench-update}
results=${BENCH_RESULTS:-$here/results/update-latest.txt}

die() { echo "update.sh: $*" >&2; exit 1; }
for tool in hyperfine curl jq sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is required"
done
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is required"

if [[ -z ${PEMBLET:-} || -z ${CHANNEL:-} ]]; then
  generator=()
  [[ -f $build_dir/CMakeCache.txt ]] || { command -v ninja >/dev/null && generator=(-G Ninja); }
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPEMBLET_BENCH=ON -DPEMBLET_TESTS=OFF \
    -DPEMBLET_SERVICE_ORIGIN="http://127.0.0.1:$port" >/dev/null
  cmake --build "$build_dir" -j2 --target pemblet pemblet-update-channel >&2
  PEMBLET=$build_dir/cmd/pemblet/pemblet
  CHANNEL=$build_dir/cmd/pemblet/update/pemblet-update-channel
fi
[[ -x $PEMBLET && -x $CHANNEL ]] || die "PEMBLET and CHANNEL must be executables"

unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY CURL_HOME
tmp=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pemblet-update-bench.XXXXXX")}
mkdir -p "$tmp/channel" "$tmp/bin"
channel_pid=
cleanup() {
  [[ -n $channel_pid ]] && { kill "$channel_pid" 2>/dev/null || true; wait "$channel_pid" 2>/dev/null || true; }
  [[ -n ${BENCH_DIR:-} ]] || rm -rf "$tmp"
}
trap cleanup EXIT

artefact=pemblet-linux-amd64
# The executable padded with zeros to $1 bytes: still a program that runs.
publish() {
  cp "$PEMBLET" "$tmp/channel/$artefact"
  truncate -s "$1" "$tmp/channel/$artefact"
  echo v9.9.9 >"$tmp/channel/version.txt"
  (cd "$tmp/channel" && sha256sum "$artefact" >sha256sums.txt)
  cp "$PEMBLET" "$tmp/bin/pemblet"
}

"$CHANNEL" "$tmp/channel" "$port" >"$tmp/url" &
channel_pid=$!
for _ in $(seq 50); do [[ -s $tmp/url ]] && break; sleep 0.1; done
base_url=$(cat "$tmp/url")
[[ $base_url == "http://127.0.0.1:$port/downloads/pemblet/latest" ]] || die "channel did not start"

publish $((128 << 20))
"$tmp/bin/pemblet" update --force >/dev/null || die "pemblet update failed"

update_cmd="$tmp/bin/pemblet update --force"
curl_cmd="curl -sS -o $tmp/curl-download $base_url/$artefact && sha256sum $tmp/curl-download"
hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$tmp/time.json" \
  -n pemblet "$update_cmd" -n curl+sha256sum "$curl_cmd" >&2

median() { jq -r ".results[] | select(.command == \"$1\") | .median" "$tmp/time.json"; }
t_pemblet=$(median pemblet)
t_ref=$(median curl+sha256sum)

peak() {  # median peak RSS in KiB of `pemblet update --force`
  local all=()
  for _ in $(seq "$mem_runs"); do
    all+=("$(/usr/bin/time -f %M "$tmp/bin/pemblet" update --force 2>&1 >/dev/null | tail -1)")
  done
  printf '%s\n' "${all[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
mem_128=$(peak)
publish $((16 << 20))
mem_16=$(peak)

{
  echo "pemblet update vs curl -o + sha256sum, 128 MiB artefact on loopback ($(date -u +%FT%TZ))"
  echo "host: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); files in $(df --output=fstype "$tmp" | tail -1 | tr -d ' ')"
  printf 'a. median wall time: pemblet %.3fs, curl+sha256sum %.3fs, ratio %.2f (target <= 1.2)\n' \
    "$t_pemblet" "$t_ref" "$(awk -v a="$t_pemblet" -v b="$t_ref" 'BEGIN {print a / b}')"
  printf 'b. median peak RSS: 16 MiB artefact %d KiB, 128 MiB artefact %d KiB, ratio %.2f (target ~1.0)\n' \
    "$mem_16" "$mem_128" "$(awk -v a="$mem_128" -v b="$mem_16" 'BEGIN {print a / b}')"
} | tee "$results"
