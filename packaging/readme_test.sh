#!/usr/bin/env bash
# The README's commands for a newcomer, run as written:
#   - "try it yourself" (the lines scripts/quickstart ends by printing), in a
#     copy of the repository root's layout whose build/ holds the executable,
#     with no pemblet on PATH beforehand: the sample configuration is
#     written, the dry-run agent starts, cycles and stops at Ctrl+C's signal,
#     and nothing but pemblet-agent.json is left, which git ignores (as it
#     does a release's out/);
#   - "Running on many hosts": the line that adds the metrics file to the
#     key file (its paths moved into a temporary folder), after which the
#     agent, given the key file's settings, writes the metrics there; the
#     prometheus.yml and rules file given, checked by promtool;
#   - scripts/setup's groups: lintian and man only where the checks run.
# Name lookups go to the getaddrinfo stand-in of the build (every name
# fails), never to a real resolver.
#
#   packaging/readme_test.sh BUILD_DIR      (a build with tests: build-test)
set -euo pipefail
source "$(dirname "$0")/test_lib.sh"

build=$(cd "${1:?usage: readme_test.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
readme=$source_dir/README.md
pemblet=$build/cmd/pemblet/pemblet
stub=$build/testkit/libgetaddrinfo_stub.so
[ -x "$pemblet" ] || fail "no executable at $pemblet"
[ -f "$stub" ] || fail "no getaddrinfo stand-in at $stub"
work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill -KILL -- "-$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
no_resolver=(env LD_PRELOAD="$stub" PEMBLET_STUB_HOSTS='*=fail')

# block_after PATTERN: the first ```sh block after the first README line
# that matches PATTERN (an extended regular expression), without its fences.
block_after() {
  awk -v pattern="$1" '
    !found && $0 ~ pattern { found = 1; next }
    found && !inside && /^[[:space:]]*```sh$/ { inside = 1; next }
    inside && /^[[:space:]]*```$/ { exit }
    inside { print }' "$readme"
}

# section TITLE: the README's "## TITLE" section.
section() {
  awk -v title="## $1" '
    $0 == title { inside = 1; next }
    inside && /^## / { exit }
    inside { print }' "$readme"
}

# wait_for FILE TEXT PID: waits up to 30 s for TEXT to appear in FILE, while
# the process PID runs.
wait_for() {
  for _ in $(seq 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.1
  done
  grep -qF -- "$2" "$1" 2>/dev/null && return 0
  fail "no [$2] in $1" "$1"
}

# ---------------------------------------------------------------- try it yourself
try=$(block_after 'try it yourself')
[ -n "$try" ] || fail "no sh block after \"try it yourself\" in the README"
expect_contains "the lines give the executable's place" "$try" 'build/cmd/pemblet'
while IFS= read -r line; do
  grep -qxF -- "$line" "$source_dir/scripts/quickstart" ||
    fail "scripts/quickstart does not print the README's line: $line"
done <<<"$try"
ok "scripts/quickstart prints the README's lines"

root=$work/root
mkdir -p "$root/build/cmd/pemblet"
ln -s "$pemblet" "$root/build/cmd/pemblet/pemblet"
# A shell of its own session, stopped as Ctrl+C stops the foreground job:
# SIGINT to its whole process group.
(cd "$root" && exec setsid "${no_resolver[@]}" PATH=/usr/local/bin:/usr/bin:/bin \
  bash -euo pipefail -c "$try") >"$work/try.out" 2>&1 </dev/null &
agent_pid=$!
wait_for "$work/try.out" "佩布列监控已启动" "$agent_pid"
last_check=$(jq -r '.checks[-1].name' "$root/pemblet-agent.json")
wait_for "$work/try.out" " $last_check：" "$agent_pid"
kill -INT -- "-$agent_pid"
status=0
wait "$agent_pid" || status=$?
agent_pid=
[ "$status" = 0 ] || fail "the try-it-yourself lines ended with status $status" "$work/try.out"
expect_contains "the agent stopped at Ctrl+C" "$(cat "$work/try.out")" "佩布列监控已停止"
expect_not_contains "pemblet was found" "$(cat "$work/try.out")" "command not found"
expect_contains "the sample configuration was written and validates" \
  "$("$pemblet" config validate --config "$root/pemblet-agent.json")" "配置有效：8 个检查项"
expect_eq "nothing else is left at the root" "build pemblet-agent.json" \
  "$(cd "$root" && ls -A | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  for path in pemblet-agent.json out/pemblet-linux-amd64 out/version.txt; do
    git -C "$source_dir" check-ignore -q "$path" || fail "git does not ignore $path"
  done
  ok "git ignores pemblet-agent.json and a release's out/"
else
  note "$source_dir is not a git work tree: ignored files not checked"
fi

# ---------------------------------------------------------------- many hosts
hosts=$(section "Running on many hosts")
[ -n "$hosts" ] || fail "no section \"Running on many hosts\" in the README"
expect_contains "curl is installed before it is used" \
  "$(grep -F 'sudo apt install prometheus-node-exporter' <<<"$hosts")" " curl"
# The lines that add the metrics file to the key file, as given, with the
# paths moved under $work and sudo doing nothing more than running them.
add_metrics=$(awk '/PEMBLET_METRICS_FILE=/ && /\|$/ { print; getline; print; exit }' <<<"$hosts")
expect_contains "the key file gets the metrics setting" "$add_metrics" "sudo tee -a /etc/pemblet/pemblet-agent.env"
mkdir -p "$work/etc/pemblet" "$work/textfile"
echo 'PEMBLET_API_KEY=pbl_live_readme_test' >"$work/etc/pemblet/pemblet-agent.env"
add_metrics=${add_metrics//\/etc\/pemblet/$work/etc/pemblet}
add_metrics=${add_metrics//\/var\/lib\/prometheus\/node-exporter/$work/textfile}
(sudo() { "$@"; }; eval "$add_metrics")
expect_eq "the key file's lines" \
  "PEMBLET_API_KEY=pbl_live_readme_test PEMBLET_METRICS_FILE=$work/textfile/pemblet.prom" \
  "$(tr '\n' ' ' <"$work/etc/pemblet/pemblet-agent.env" | sed 's/ $//')"
cat >"$work/agent.json" <<'JSON'
{"recipient_account": "1234567890", "interval": "1s",
 "checks": [{"name": "内存", "type": "memory", "max_percent": 100}]}
JSON
(
  set -a
  source "$work/etc/pemblet/pemblet-agent.env"
  set +a
  exec "${no_resolver[@]}" "$pemblet" watch --dry-run --config "$work/agent.json"
) >"$work/watch.out" 2>&1 </dev/null &
watch_pid=$!
wait_for "$work/textfile/pemblet.prom" 'pemblet_check_healthy{check="内存",type="memory"} 1' "$watch_pid"
kill -TERM "$watch_pid"
wait "$watch_pid" || fail "watch with the key file's settings failed" "$work/watch.out"
ok "the agent writes the metrics file the key file names"

if command -v promtool >/dev/null; then
  mkdir -p "$work/prometheus"
  yaml_block() {
    awk -v key="$1" '
      /^```yaml$/ { inside = 1; text = ""; next }
      inside && /^```$/ { inside = 0; if (index(text, key)) { printf "%s", text; exit } ; next }
      inside { text = text $0 "\n" }' <<<"$hosts"
  }
  yaml_block "scrape_configs:" >"$work/prometheus/prometheus.yml"
  yaml_block "groups:" >"$work/prometheus/pemblet.rules.yml"
  expect_contains "prometheus.yml reads the rules file" "$(cat "$work/prometheus/prometheus.yml")" \
    "pemblet.rules.yml"
  expect_contains "prometheus.yml scrapes node_exporter" "$(cat "$work/prometheus/prometheus.yml")" ":9100"
  promtool check config "$work/prometheus/prometheus.yml" >"$work/promtool.log" 2>&1 ||
    fail "promtool check config" "$work/promtool.log"
  expect_contains "promtool read the rules" "$(cat "$work/promtool.log")" "SUCCESS: 2 rules found"
else
  missing_tool promtool "the README's Prometheus configuration not checked"
fi

# ---------------------------------------------------------------- setup groups
package_group=$("$source_dir/scripts/setup" --list package)
test_group=$("$source_dir/scripts/setup" --list test)
for p in lintian man-db; do
  grep -qx "$p" <<<"$package_group" && fail "scripts/setup package installs $p"
  grep -qx "$p" <<<"$test_group" || fail "scripts/setup test does not install $p"
done
ok "lintian and man-db come with the checks (test), not with scripts/package"
for p in dpkg-dev file; do
  grep -qx "$p" <<<"$package_group" || fail "scripts/setup package does not install $p"
done
ok "scripts/package's group has dpkg-dev and file"

finish
