# Helpers shared by the install and package tests (sourced, not run).
# Every check prints one line; `finish` prints the tally and sets the status.

passed=0
standin_pid=
standin_url=
standin_out=

ok() {
  passed=$((passed + 1))
  echo "ok: $1"
}

note() { echo "note: $1"; }

# missing_tool TOOL WHAT: TOOL is not installed, so WHAT is not checked: a
# note, or a failure where every tool must be present (PEMBLET_REQUIRE_TOOLS=1,
# which scripts/test sets after installing them).
missing_tool() {
  [ "${PEMBLET_REQUIRE_TOOLS:-0}" = 1 ] && fail "$1 not installed: $2 (scripts/setup test installs it)"
  note "$1 not installed: $2"
}

# fail MESSAGE [LOG]: prints the message (and the log), the tally, and exits 1.
fail() {
  echo "FAIL: $1" >&2
  if [ $# -gt 1 ] && [ -f "$2" ]; then tail -n 40 "$2" >&2; fi
  echo "$passed passed, 1 failed"
  exit 1
}

finish() { echo "$passed passed, 0 failed"; }

expect_file() {
  [ -f "$1" ] || fail "missing file: $1"
  ok "file $1"
}

expect_absent() {
  [ ! -e "$1" ] || fail "should not exist: $1"
  ok "absent $1"
}

expect_eq() {
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
  ok "$1"
}

expect_contains() {
  case "$2" in
    *"$3"*) ok "$1" ;;
    *) fail "$1: [$2] does not contain [$3]" ;;
  esac
}

expect_not_contains() {
  case "$2" in
    *"$3"*) fail "$1: [$2] contains [$3]" ;;
    *) ok "$1" ;;
  esac
}

# The manual page renders without a single warning from man or groff.
expect_clean_manual_page() {
  if ! command -v man >/dev/null; then
    missing_tool man "manual page not rendered"
    return
  fi
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page warnings: $warnings"
  ok "manual page renders cleanly"
}

# expect_verified_unit UNIT RUN_PREFIX ROOT: systemd-analyze verify reports
# nothing for UNIT, with the paths under RUN_PREFIX (where the unit expects the
# files at run time) found under ROOT (where they are now).
expect_verified_unit() {
  if ! command -v systemd-analyze >/dev/null; then
    missing_tool systemd-analyze "unit not verified"
    return
  fi
  local dir report
  dir=$(mktemp -d)
  sed "s#^ExecStart=$2/#ExecStart=$3/#" "$1" >"$dir/pemblet-agent.service"
  report=$(cd "$dir" && MANPATH="$3/share/man" \
    systemd-analyze verify "$dir/pemblet-agent.service" 2>&1) ||
    { rm -rf "$dir"; fail "systemd-analyze verify: $report"; }
  rm -rf "$dir"
  [ -z "$report" ] || fail "systemd-analyze verify: $report"
  ok "systemd-analyze verify reports nothing"
}

# start_standin PROGRAM [ARGUMENT...]: starts the stand-in service on a free
# loopback port, with the further arguments (e.g. --channel DIR), and sets
# standin_url and standin_out (the file of accepted messages).
start_standin() {
  local fifo line
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  standin_out=$(mktemp)
  "$1" --port 0 "${@:2}" >"$standin_out" 2>"$fifo" &
  standin_pid=$!
  exec 3<"$fifo"
  rm -f "$fifo"
  IFS= read -r line <&3 || fail "the stand-in did not start"
  standin_url=${line##*listening on }
  case "$standin_url" in
    http://127.0.0.1:*) ;;
    *) fail "the stand-in said: $line" ;;
  esac
}

stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=
    exec 3<&-
  fi
  if [ -n "$standin_out" ]; then rm -f "$standin_out"; fi
}

# expect_quilla_development_files PREFIX LIBDIR: what a user of the library
# finds under PREFIX (an install prefix, or usr/ of an unpacked package):
# quilla's headers alone, each including nothing but the standard library
# and quilla's own; one static library; a CMake package that names no
# internal unit and no JSON library.
expect_quilla_development_files() {
  local prefix=$1 libdir=$2 files f bad cmake_files
  files=$(cd "$prefix/include" && find . -type f | sort)
  expect_contains "headers installed" "$files" "./quilla/client.h"
  while IFS= read -r f; do
    case "$f" in
      ./quilla/*.h) ;;
      *) fail "installed header outside quilla/: $f" ;;
    esac
    bad=$(grep -E '^[[:space:]]*#[[:space:]]*include' "$prefix/include/$f" |
      grep -Ev '^[[:space:]]*#[[:space:]]*include[[:space:]]*(<[a-z_]+>|"quilla/[a-z_]+\.h")[[:space:]]*$' || true)
    [ -z "$bad" ] || fail "$f includes more than quilla and the standard library: $bad"
  done <<<"$files"
  ok "only quilla/ headers, including only the standard library and quilla"
  expect_eq "one static library" "./libquilla.a" "$(cd "$prefix/$libdir" && find . -maxdepth 1 -name '*.a' | sort)"
  expect_only_quilla_symbols "$prefix/$libdir/libquilla.a"
  cmake_files=$(cat "$prefix/$libdir"/cmake/quilla/*.cmake)
  for word in nlohmann quilla::base quilla::net quilla::port quilla_base quilla_net quilla_port /base/ /net/ /port/; do
    expect_not_contains "CMake package names no $word" "$cmake_files" "$word"
  done
  expect_contains "CMake package links libcurl" "$cmake_files" "CURL::libcurl"
}

# expect_only_quilla_symbols ARCHIVE: every symbol that ARCHIVE defines with
# global, weak or unique binding is quilla's, by its mangled name: a function
# or datum in namespace quilla (_ZN6quilla, _ZNK6quilla), a vtable, typeinfo
# object, typeinfo name or VTT of a quilla type (_ZTV, _ZTI, _ZTS, _ZTT
# before N6quilla), or a static local of a quilla function or its guard
# (_ZZN, _ZZNK, _ZGVN, _ZGVZN, _ZGVZNK before 6quilla), and names no type of
# the internal base or port (no N4base, N4port). No exception, the C++
# runtime's templates included. readelf reads the archive of any
# architecture.
expect_only_quilla_symbols() {
  local symbols others
  symbols=$(LC_ALL=C readelf -sW "$1" |
    awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") { print $8 }')
  grep -q '^_ZN6quilla9NewClient' <<<"$symbols" || fail "libquilla.a does not define quilla::NewClient"
  others=$(grep -Ev '^_Z(N|NK|TVN|TIN|TSN|TTN|ZN|ZNK|GVN|GVZN|GVZNK)6quilla' <<<"$symbols"
    grep -E 'N4(base|port)' <<<"$symbols" || true)
  [ -z "$others" ] || fail "libquilla.a defines symbols outside quilla:: ($(wc -l <<<"$others")): $(head -n 20 <<<"$others" | c++filt | tr '\n' ' ')"
  ok "libquilla.a defines no global symbol outside quilla::"
}

# expect_quilla_consumer PREFIX_PATH WORK CXX [STANDIN]: the outside project
# (packaging/consumer), a C++17 project with a base:: and a port:: of its
# own, configures with find_package(quilla) under PREFIX_PATH, is told that
# quilla makes its targets C++20, builds with CXX, and, given the stand-in
# service, checks that its own base:: and port:: answer and sends a real
# message through quilla.
expect_quilla_consumer() {
  local prefix_path=$1 work=$2 cxx=$3 standin=${4:-} message_id
  local source_dir
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cmake -S "$source_dir/packaging/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix_path" \
    >"$work/consumer-configure.log" 2>&1 || fail "outside project does not configure" "$work/consumer-configure.log"
  ninja -C "$work/consumer" >"$work/consumer-build.log" 2>&1 ||
    fail "outside project does not build" "$work/consumer-build.log"
  ok "outside project builds with find_package(quilla)"
  ok "outside project links its own base:: and port:: beside quilla's internals"
  expect_contains "the package says a C++17 project gets C++20" "$(cat "$work/consumer-configure.log")" \
    "quilla needs C++20: targets that link quilla::quilla are compiled as C++20, not as C++17"
  expect_contains "the consumer is compiled as C++20" \
    "$(grep '"command"' "$work/consumer/compile_commands.json" | grep main.cc)" "++20"
  if [ -z "$standin" ]; then
    note "no stand-in service given (PEMBLET_STANDIN): the outside project is not run"
    return
  fi
  start_standin "$standin"
  message_id=$(PEMBLET_API_KEY=pbl_live_installed_consumer \
    "$work/consumer/quilla-consumer" "$standin_url" 1234567890) || fail "quilla-consumer failed"
  [ -n "$message_id" ] || fail "quilla-consumer printed no message id"
  # The stand-in writes each accepted message before it answers.
  expect_contains "stand-in got the message" "$(cat "$standin_out")" "\"recipient_account\":\"1234567890\""
  expect_contains "stand-in message id" "$(cat "$standin_out")" "\"message_id\":\"$message_id\""
  expect_contains "stand-in title" "$(cat "$standin_out")" '"title":"installed quilla"'
  expect_contains "stand-in metadata" "$(cat "$standin_out")" \
    '"metadata":{"attempt":1,"source":"consumer","tags":["a",true]}'
  stop_standin
}
