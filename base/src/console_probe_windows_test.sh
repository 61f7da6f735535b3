#!/bin/sh
# The standard streams, arguments and stop signals of a Windows program
# under wine, seen from outside: console_probe_windows_test.sh WINE_RUN
# CONSOLE_PROBE.exe (console_probe_windows.cc). The wine prefix and server
# come from the environment (testkit/wine.sh).
set -u
run=$1
probe=$2
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Arguments beyond ASCII, with blanks, quotes and empty ones, reach the
# program as UTF-8; a pipe gets the bytes written, line feeds without
# carriage returns.
"$run" "$probe" 'héllo' 'a b' 'x"y' '' '你好' 'C:\dir\' >"$tmp/out" </dev/null ||
  fail "arguments: status $?"
printf 'héllo\na b\nx"y\n\n你好\nC:\\dir\\\n' >"$tmp/want"
cmp "$tmp/out" "$tmp/want" || fail "arguments: $(od -c "$tmp/out")"

# On a terminal wine gives the program a console: the text written in two
# pieces, cut within a character, is whole in the console's buffer.
if command -v script >/dev/null; then
  LANG=C.UTF-8 script -qec "'$run' '$probe' console 2>'$tmp/console'" /dev/null </dev/null \
    >/dev/null || fail "console: status $? $(cat "$tmp/console")"
  printf 'hé 你😀\n' >"$tmp/want"
  cmp "$tmp/console" "$tmp/want" || fail "console: $(od -c "$tmp/console")"
else
  echo "no script(1): the console is not tried"
fi

# The machine's name is its DNS host name, which wine takes from the
# system it runs on.
"$run" "$probe" hostname >"$tmp/host" </dev/null || fail "hostname: status $?"
uname -n | cut -d. -f1 >"$tmp/want"
cmp "$tmp/host" "$tmp/want" || fail "hostname: $(cat "$tmp/host")"

# SIGINT reaches the program as Ctrl+C: the stop signals cancel their
# context with the interrupt's number, and the program ends as it chooses.
"$run" "$probe" stop >"$tmp/stop" 2>&1 </dev/null &
pid=$!
i=0
until grep -q '^ready$' "$tmp/stop"; do
  i=$((i + 1))
  [ "$i" -le 600 ] || fail "stop: never ready: $(cat "$tmp/stop")"
  kill -0 "$pid" 2>/dev/null || fail "stop: ended early: $(cat "$tmp/stop")"
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "stop: status $status: $(cat "$tmp/stop")"
printf 'ready\nstopped 2\n' >"$tmp/want"
cmp "$tmp/stop" "$tmp/want" || fail "stop: $(cat "$tmp/stop")"
echo ok
