#!/usr/bin/env bash
# The Windows build as a user runs it, beside the Linux build: each command
# runs under both, and their standard output, standard error and exit status
# must be the same, but for times (a check's "(12ms)", libcurl's "after 0 ms",
# JSON's duration_ms and checked_at, whose fraction has the platform clock's
# digits) and the service's message ids.
#
#   testkit/wine_blackbox.sh LINUX_PEMBLET WINDOWS_PEMBLET_EXE STANDIN
#
# Needs a wine prefix and server (testkit/wine.sh's wine_start). Everything
# stays on loopback: the stand-in of the service and a static HTTP server.
set -euo pipefail
linux=$(realpath "$1") windows=$(realpath "$2") standin=$(realpath "$3")
wine=${wine_bin:-/usr/lib/wine}/wine64

unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  PEMBLET_API_URL PEMBLET_RECIPIENT PEMBLET_STATE_DIR PEMBLET_METRICS_FILE
export PEMBLET_API_KEY=pbl_live_blackbox_key

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pemblet-blackbox.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

"$standin" --host 127.0.0.1 --port 0 >"$tmp/standin.out" 2>"$tmp/standin.err" &
pids+=($!)
api=
for _ in $(seq 100); do
  api=$(sed -n 's/^pemblet-standin: listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' \
    "$tmp/standin.err")
  [ -n "$api" ] && break
  sleep 0.1
done
[ -n "$api" ] || { echo "blackbox: the stand-in did not start" >&2; exit 1; }

mkdir "$tmp/site"
echo hello >"$tmp/site/index.html"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$tmp/site" >"$tmp/site.out" 2>&1 &
pids+=($!)
site=
for _ in $(seq 100); do
  site=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$tmp/site.out")
  [ -n "$site" ] && break
  sleep 0.1
done
[ -n "$site" ] || { echo "blackbox: the HTTP server did not start" >&2; exit 1; }

cat >"$tmp/checks.json" <<JSON
{"recipient_accounts":[],"checks":[
 {"name":"web","type":"http","target":"http://127.0.0.1:$site/"},
 {"name":"missing","type":"http","target":"http://127.0.0.1:$site/nope"},
 {"name":"refused","type":"http","target":"http://127.0.0.1:1/"},
 {"name":"port","type":"tcp","target":"127.0.0.1:$site"},
 {"name":"stamp","type":"file","path":"$tmp/site/index.html"},
 {"name":"gone","type":"file","path":"$tmp/site/gone"}
]}
JSON
printf '{"checks":[]}' >"$tmp/empty.json"

normalise() {
  sed -E 's/\([0-9]+ms\)/(Nms)/g; s/after [0-9]+ ms/after N ms/g; s/"duration_ms":[0-9]+/"duration_ms":N/g
    s/"checked_at":"[^"]*"/"checked_at":T/g; s/msg_[0-9a-f]+/msg_ID/g' "$1"
}

failures=0
# compare NAME ARGS...: the command under both builds.
compare() {
  local name=$1 ls=0 ws=0
  shift
  (cd "$tmp" && "$linux" "$@" >"$tmp/l.out" 2>"$tmp/l.err" </dev/null) || ls=$?
  (cd "$tmp" && "$wine" "$windows" "$@" >"$tmp/w.out" 2>"$tmp/w.err" </dev/null) || ws=$?
  local bad=
  [ "$ls" = "$ws" ] || bad+=" status $ls/$ws"
  cmp -s <(normalise "$tmp/l.out") <(normalise "$tmp/w.out") || bad+=" stdout"
  cmp -s <(normalise "$tmp/l.err") <(normalise "$tmp/w.err") || bad+=" stderr"
  if [ -n "$bad" ]; then
    failures=$((failures + 1))
    echo "FAIL $name:$bad"
    diff <(normalise "$tmp/l.out"; echo "-- status $ls"; normalise "$tmp/l.err") \
      <(normalise "$tmp/w.out"; echo "-- status $ws"; normalise "$tmp/w.err") | head -20 || true
  else
    echo "ok   $name (status $ls)"
  fi
}

compare version version
compare help --help
compare unknown-command frob
compare check-help check --help
compare check check -config checks.json
compare check-json check -config checks.json -json
compare check-empty check -config empty.json
compare check-missing-config check -config nowhere.json
compare health health --api-url "$api"
compare send send --api-url "$api" --to 1234567890 --title "t" --body "b"
compare send-unicode send --api-url "$api" --to 1234567890 --title "磁盘告警" --body "第二行：中文，全角"
compare send-bad-account send --api-url "$api" --to 123 --title t --body b
compare send-refused send --api-url "http://127.0.0.1:1" --to 1234567890 --title t --body b

[ "$failures" = 0 ] || { echo "blackbox: $failures command(s) differ" >&2; exit 1; }
