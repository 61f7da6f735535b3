#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what an installer
# and a library user see: the files in place, the executable and its manual
# page, the shared libraries it loads (no C++ runtime or libm where that is
# linked in), the systemd unit (systemd-analyze verify, where present), the
# sample configuration kept on a second install, the library's development
# files (quilla's headers alone, one static library whose only global
# symbols are quilla's, a CMake package that names no internal unit), and an
# outside project with a base:: and port:: of its own, built with
# find_package(quilla), that sends a message to the local stand-in service.
#
#   packaging/install_test.sh BUILD_DIR
#
# BUILD_DIR is a configured and fully built tree (release, not sanitized).
# PEMBLET_STANDIN may name the stand-in executable; by default the tree's.
set -euo pipefail
source "$(dirname "$0")/test_lib.sh"

build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
standin=${PEMBLET_STANDIN:-$build/tools/standin/pemblet-standin}
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'stop_standin; rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# Files in place.
for f in bin/pemblet share/man/man1/pemblet.1.gz lib/systemd/system/pemblet-agent.service \
  share/doc/pemblet/copyright include/quilla/client.h include/quilla/errors.h \
  include/quilla/context.h include/quilla/json.h "$libdir/libquilla.a" \
  "$libdir/cmake/quilla/quillaConfig.cmake" "$libdir/cmake/quilla/quillaConfigVersion.cmake" \
  "$libdir/cmake/quilla/quillaTargets.cmake"; do
  expect_file "$prefix/$f"
done
expect_absent "$prefix/include/base"
expect_absent "$prefix/include/net"
expect_quilla_development_files "$prefix" "$libdir"
expect_absent "$prefix/bin/pemblet-standin"

# The executable runs from its new place; the manual page renders cleanly.
version=$(sed -n 's/^PEMBLET_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
expect_eq "pemblet version" "pemblet $version" "$("$prefix/bin/pemblet" version)"
expect_clean_manual_page "$prefix/share/man/man1/pemblet.1.gz"

# A g++ build with the C++ runtime linked in (PEMBLET_STATIC_RUNTIME, no
# sanitizer) loads neither libstdc++ nor libm: every static library of the
# executable is linked before the static runtime, none left to bind to them.
static_runtime=$(sed -n 's/^PEMBLET_STATIC_RUNTIME:[A-Z]*=//p' "$build/CMakeCache.txt")
sanitize=$(sed -n 's/^PEMBLET_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
if grep -qs 'set(CMAKE_CXX_COMPILER_ID "GNU")' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake &&
  [ "$static_runtime" = ON ] && [ -z "$sanitize" ]; then
  needed=$(LC_ALL=C readelf -d "$prefix/bin/pemblet" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  expect_contains "pemblet loads libcurl" "$needed" "libcurl"
  expect_not_contains "pemblet does not load libstdc++" "$needed" "libstdc++"
  expect_not_contains "pemblet does not load libm" "$needed" "libm.so"
else
  note "not a g++ build with the runtime linked in: its shared libraries not checked"
fi

# The unit runs the installed executable with the installed configuration.
unit=$prefix/lib/systemd/system/pemblet-agent.service
full_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
expect_contains "unit ExecStart" "$(grep '^ExecStart=' "$unit")" \
  "ExecStart=$full_prefix/bin/pemblet watch --config "
expect_contains "unit key file" "$(grep '^EnvironmentFile=' "$unit")" "/pemblet/pemblet-agent.env"
expect_verified_unit "$unit" "$full_prefix" "$prefix"

# The sample configuration is installed once and never overwritten.
if [ -d "$source_dir/cmd/pemblet/config" ]; then
  config=$prefix/etc/pemblet/pemblet-agent.json
  expect_file "$config"
  expect_eq "sample = config example" "$("$prefix/bin/pemblet" config example)" "$(cat "$config")"
  expect_contains "sample validates" "$("$prefix/bin/pemblet" config validate --config "$config")" \
    "配置有效：8 个检查项，间隔 30s"
  printf '{"recipient_account": "1234567890", "checks": []}' >"$config"
  cmake --install "$build" --prefix "$prefix" >"$work/install2.log"
  expect_eq "edited configuration kept" '{"recipient_account": "1234567890", "checks": []}' "$(cat "$config")"
  expect_contains "install says it kept the file" "$(cat "$work/install2.log")" "Kept: $config"
else
  note "no config command yet: sample configuration not checked"
fi

# An outside project finds the library, builds and sends a real message.
expect_quilla_consumer "$prefix" "$work" "$cxx" "$standin"

finish
