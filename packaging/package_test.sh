#!/usr/bin/env bash
# Checks the Debian packages made by scripts/package. pemblet: its control
# fields and conffiles, the files it holds (and does not hold), that it
# enables and starts nothing, lintian, the unit, and that the executable
# inside runs. libquilla-dev: its control fields, lintian, quilla's headers
# alone with a static library and a CMake package that names no internal
# unit, and an outside project built against it with find_package(quilla)
# (and, given the stand-in service in PEMBLET_STANDIN, sending a message).
#
#   packaging/package_test.sh DEB [DEV_DEB]
#
# DEV_DEB is by default the libquilla-dev package beside DEB. Given the
# standard error of the scripts/package run that made them in
# PEMBLET_PACKAGE_LOG (written to a pipe or file), it checks that it shows
# every step, and a line per finished build step.
set -euo pipefail
source "$(dirname "$0")/test_lib.sh"

deb=${1:?usage: package_test.sh DEB [DEV_DEB]}
dev_deb=${2:-$(ls "$(dirname "$deb")"/libquilla-dev_*.deb 2>/dev/null | head -n 1)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'stop_standin; rm -rf "$work"' EXIT
has_config=false
[ -d "$source_dir/cmd/pemblet/config" ] && has_config=true

# Progress in a log: each step of scripts/package, then ninja's lines, one per
# build step ("[3/91 12.345s] …"), all of them, or none when nothing was left
# to build.
if [ -n "${PEMBLET_PACKAGE_LOG:-}" ]; then
  log=$(cat "$PEMBLET_PACKAGE_LOG")
  for n in 1 2 3 4; do
    expect_contains "scripts/package shows step $n" "$log" "package: step $n/4: "
  done
  if ! grep -qx 'ninja: no work to do.' <<<"$log"; then
    total=$(grep -Eo '^\[[0-9]+/[0-9]+ [0-9.]+s\] ' <<<"$log" | head -n 1 | sed 's#^\[[0-9]*/\([0-9]*\) .*#\1#')
    [ -n "$total" ] || fail "scripts/package showed no build progress" "$PEMBLET_PACKAGE_LOG"
    expect_eq "scripts/package shows a line per build step" "$total" \
      "$(grep -Ec "^\[[0-9]+/$total [0-9.]+s\] " <<<"$log")"
  fi
fi

# Control fields: dependencies computed from the linked libraries.
info=$(dpkg-deb -I "$deb")
expect_contains "package name" "$info" "Package: pemblet"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libstdc++6; do
  expect_contains "depends on $lib" "$depends" "$lib ("
done

# Maintainer scripts: none on install, so nothing is enabled or started;
# postrm cleans up at a purge.
controls=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
for script in preinst postinst prerm; do
  expect_not_contains "no $script" "$controls" "$script"
done
dpkg-deb -e "$deb" "$work/control"
if $has_config; then
  expect_eq "conffiles" "/etc/pemblet/pemblet-agent.json" "$(cat "$work/control/conffiles")"
fi

# The purge step, in a root of its own (dpkg passes it as DPKG_ROOT): the key
# file, the state directory under DynamicUser and its link, and the metrics
# file go; a removal without purge and other files leave everything be.
purged=$work/purged
mkdir -p "$purged/etc/pemblet" "$purged/var/lib/private/pemblet" \
  "$purged/var/lib/prometheus/node-exporter"
echo 'PEMBLET_API_KEY=x' >"$purged/etc/pemblet/pemblet-agent.env"
echo '{}' >"$purged/etc/pemblet/pemblet-agent.json"
echo '{}' >"$purged/var/lib/private/pemblet/state.json"
ln -s private/pemblet "$purged/var/lib/pemblet"
echo 'x 1' >"$purged/var/lib/prometheus/node-exporter/pemblet.prom"
echo 'x 1' >"$purged/var/lib/prometheus/node-exporter/other.prom"
DPKG_ROOT=$purged "$work/control/postrm" remove
expect_eq "remove keeps the key file" "PEMBLET_API_KEY=x" "$(cat "$purged/etc/pemblet/pemblet-agent.env")"
DPKG_ROOT=$purged "$work/control/postrm" purge
left=$(cd "$purged" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
expect_eq "purge leaves only what is not the agent's" \
  "./etc ./etc/pemblet ./etc/pemblet/pemblet-agent.json ./var ./var/lib ./var/lib/private ./var/lib/prometheus ./var/lib/prometheus/node-exporter ./var/lib/prometheus/node-exporter/other.prom " \
  "$left"

# Contents.
contents="$(dpkg-deb -c "$deb")"$'\n'
for f in ./usr/bin/pemblet ./usr/share/man/man1/pemblet.1.gz \
  ./lib/systemd/system/pemblet-agent.service ./usr/share/doc/pemblet/copyright \
  ./usr/share/doc/pemblet/changelog.gz ./usr/share/doc/pemblet/README.Debian; do
  expect_contains "holds $f" "$contents" " $f"$'\n'
done
$has_config && expect_contains "holds the configuration" "$contents" " ./etc/pemblet/pemblet-agent.json"$'\n'
for f in pemblet-agent.env include/ libquilla pemblet-standin; do
  expect_not_contains "does not hold $f" "$contents" "$f"
done
expect_contains "unit is rw-r--r-- root" "$(grep pemblet-agent.service <<<"$contents")" "-rw-r--r-- root/root"

# lintian: no errors (warnings are shown, not fatal).
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian reports errors" "$work/lintian.log"
  sed 's/^/  lintian: /' "$work/lintian.log"
  ok "lintian reports no error"
else
  missing_tool lintian "package not checked by it"
fi

# The executable inside runs, with what the package's dependencies bring.
root=$work/root
dpkg-deb -x "$deb" "$root"
pemblet=$root/usr/bin/pemblet
version=$(dpkg-deb -f "$deb" Version)
expect_eq "pemblet version" "pemblet $version" "$("$pemblet" version)"
if [ -d "$source_dir/cmd/pemblet/update" ]; then
  # In a network namespace of its own: a build that tried to reach the
  # release channel would find no network at all.
  status=0
  unshare --net "$pemblet" update --check >"$work/update.out" 2>"$work/update.err" </dev/null || status=$?
  expect_eq "update refused in the package build" 2 "$status"
  expect_not_contains "update is known" "$(cat "$work/update.err")" "未知命令"
  [ -s "$work/update.err" ] || fail "update said nothing"
  ok "update explains itself"
  expect_contains "update help names the package manager" "$("$pemblet" update -h 2>&1)" \
    "此安装由系统的软件包管理器负责更新"
  expect_contains "command list names the package manager" "$("$pemblet" help)" \
    "pemblet update     已停用：此安装由软件包管理器更新"
fi
if $has_config; then
  expect_contains "packaged configuration validates" \
    "$("$pemblet" config validate --config "$root/etc/pemblet/pemblet-agent.json")" \
    "配置有效：8 个检查项，间隔 30s"
fi
expect_clean_manual_page "$root/usr/share/man/man1/pemblet.1.gz"
expect_contains "manual page names the key file" "$(zcat "$root/usr/share/man/man1/pemblet.1.gz")" \
  "/etc/pemblet/pemblet\\-agent.env"
expect_contains "README.Debian names the key file" "$(cat "$root/usr/share/doc/pemblet/README.Debian")" \
  "/etc/pemblet/pemblet-agent.env"

unit=$root/lib/systemd/system/pemblet-agent.service
expect_contains "unit runs the packaged executable" "$(cat "$unit")" \
  "ExecStart=/usr/bin/pemblet watch --config /etc/pemblet/pemblet-agent.json"
for line in StateDirectory=pemblet ReadWritePaths=-/var/lib/prometheus/node-exporter \
  ProtectSystem=strict; do
  expect_contains "unit has $line" "$(cat "$unit")" "$line"$'\n'
done
expect_contains "unit documents the metrics file" "$(cat "$unit")" \
  "# PEMBLET_METRICS_FILE=/var/lib/prometheus/node-exporter/pemblet.prom"
expect_verified_unit "$unit" /usr "$root/usr"

# ---------------------------------------------------------------- libquilla-dev
[ -n "$dev_deb" ] && [ -f "$dev_deb" ] || fail "no libquilla-dev package beside $deb"
expect_eq "development package name" "libquilla-dev" "$(dpkg-deb -f "$dev_deb" Package)"
expect_eq "development package section" "libdevel" "$(dpkg-deb -f "$dev_deb" Section)"
expect_eq "same version as pemblet" "$(dpkg-deb -f "$deb" Version)" "$(dpkg-deb -f "$dev_deb" Version)"
expect_contains "depends on libcurl's development files" "$(dpkg-deb -f "$dev_deb" Depends)" "libcurl4-openssl-dev"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$dev_deb" >"$work/lintian-dev.log" 2>&1 ||
    fail "lintian reports errors or warnings on libquilla-dev" "$work/lintian-dev.log"
  sed 's/^/  lintian: /' "$work/lintian-dev.log"
  ok "lintian reports no error or warning on libquilla-dev"
else
  missing_tool lintian "libquilla-dev not checked by it"
fi
dev_root=$work/dev-root
dpkg-deb -x "$dev_deb" "$dev_root"
cmake_dir=$(cd "$dev_root/usr" && find lib -path '*/cmake/quilla' -type d)
case "$cmake_dir" in
  lib/*-*/cmake/quilla) ok "CMake package under /usr/$cmake_dir" ;;
  *) fail "CMake package not under /usr/lib/<multiarch>/cmake/quilla: [$cmake_dir]" ;;
esac
expect_file "$dev_root/usr/share/doc/libquilla-dev/copyright"
expect_quilla_development_files "$dev_root/usr" "${cmake_dir%/cmake/quilla}"
if [ "$(dpkg-deb -f "$dev_deb" Architecture)" = "$(dpkg --print-architecture)" ]; then
  expect_quilla_consumer "$dev_root/usr" "$work" "${CXX:-c++}" "${PEMBLET_STANDIN:-}"
else
  note "libquilla-dev is for another architecture: the outside project is not built against it"
fi

finish
