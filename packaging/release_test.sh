#!/usr/bin/env bash
# A release end to end: scripts/release builds version Y, signed with a key
# made by scripts/release --make-key, and the stand-in serves it on loopback.
# Executables of version X that trust that key, built by scripts/release for
# that loopback origin, update themselves from it:
#   amd64: the installed file holds pemblet-linux-amd64's bytes and prints Y,
#          the service restart runs a fake systemctl; a tampered list, a
#          signature by another key, a missing signature, a forged one
#          (R = identity, S = 0) and a version file that the signed list does
#          not name are refused, leaving the executable untouched and no
#          temporary file behind;
#   arm64: under qemu's user-mode emulation, the same update whole;
#   windows/amd64: under wine (a prefix made for the run, testkit/wine.sh),
#          the update and the refusals as for amd64, but for the service
#          restart; the old executable, renamed to .old while it runs, stays
#          beside the new one, and the next update clears an .old left
#          by an earlier one.
# Before any of that, the script refuses, without building: a key into a
# missing folder, a private key others can read, trusted keys that are
# malformed or of small order, and a channel folder that is a link to the
# key's folder. The key lives in a temporary folder and is removed at the end.
#
#   packaging/release_test.sh STANDIN [--platform OS/ARCH]... [--arch amd64|arm64]...
#
# (all three platforms unless some are named; --arch A is --platform linux/A)
# STANDIN is a pemblet-standin of this machine (e.g. build-test's). The
# builds go to build-release-test/ in the source tree (kept between runs, so
# that a second run builds only what changed).
set -euo pipefail
source "$(dirname "$0")/test_lib.sh"
source "$(dirname "$0")/../testkit/wine.sh"

usage="usage: release_test.sh STANDIN [--platform OS/ARCH]... [--arch amd64|arm64]..."
standin=${1:?$usage}
shift
platforms=()
while [ $# -gt 0 ]; do
  case $1 in
    --platform) platforms+=("${2:?--platform needs a value}"); shift 2 ;;
    --arch) platforms+=("linux/${2:?--arch needs a value}"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ ${#platforms[@]} -gt 0 ] || platforms=(linux/amd64 linux/arm64 windows/amd64)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# The name a platform's executable is published under, and a short label.
artefact_name() {
  case $1 in
    windows/*) echo "pemblet-windows-${1#*/}.exe" ;;
    *) echo "pemblet-${1%/*}-${1#*/}" ;;
  esac
}
label_of() {
  case $1 in windows/*) echo "windows" ;; *) echo "${1#*/}" ;; esac
}
wine_needed=false
[[ " ${platforms[*]} " == *" windows/"* ]] && wine_needed=true
builds=$source_dir/build-release-test
old_version=1.0.0-x
new_version=1.0.1-y

work=$(mktemp -d)
cleanup() {
  stop_standin
  if $wine_needed; then wine_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The channel is served through a link, so that each case can point it at
# another folder without restarting the server.
mkdir -p "$work/channels/empty"
ln -s "$work/channels/empty" "$work/served"
start_standin "$standin" --channel "$work/served"
port=${standin_url##*:}
origin="http://127.0.0.1:$port"
ok "stand-in serves the channel at $origin/downloads/pemblet/latest"

# The key pair, made as the README says.
public_key=$("$source_dir/scripts/release" --make-key "$work/release.key" 2>"$work/make-key.err")
expect_eq "private key mode" 600 "$(stat -c %a "$work/release.key")"
[[ $public_key =~ ^[A-Za-z0-9+/]{43}=$ ]] || fail "public key text: [$public_key]"
ok "make-key prints the public key as base64 of 32 bytes"
"$source_dir/scripts/release" --make-key "$work/other.key" >/dev/null 2>&1

# Refusals of the script itself: status 1, a message, nothing built.
refused() {
  local what=$1 want=$2
  shift 2
  status=0
  "$source_dir/scripts/release" "$@" >"$work/refused.out" 2>"$work/refused.err" || status=$?
  expect_eq "$what: status" 1 "$status"
  expect_contains "$what: message" "$(cat "$work/refused.err")" "$want"
  expect_not_contains "$what: nothing built" "$(cat "$work/refused.err")" "configuring"
}
refused "make-key into a missing folder" "the folder $work/no-such-folder does not exist" \
  --make-key "$work/no-such-folder/release.key"
expect_absent "$work/no-such-folder"
cp "$work/release.key" "$work/loose.key"
chmod 644 "$work/loose.key"
refused "a private key of mode 644" "can be read or written by others than its owner (mode 644)" \
  "$work/loose-out" --version 1.0.0 --key "$work/loose.key" --arch amd64
rm "$work/loose.key"
refused "a trusted key list ending in a comma" "empty key" \
  "$work/trust-out" --version 1.0.0 --trust "$public_key," --arch amd64
refused "a trusted key with its unused bits set" "is not the base64 text" \
  "$work/trust-out" --version 1.0.0 --trust "${public_key:0:42}B=" --arch amd64
refused "the all-zero trusted key" "is a point of small order" \
  "$work/trust-out" --version 1.0.0 --trust "$public_key,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" --arch amd64
refused "the identity as trusted key" "is a point of small order" \
  "$work/trust-out" --version 1.0.0 --trust "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" --arch amd64
ln -s "$work" "$work/channels/link-to-key-folder"
refused "a channel folder that links to the key's folder" "lies in the channel folder" \
  "$work/channels/link-to-key-folder" --version 1.0.0 --key "$work/release.key" --arch amd64
rm "$work/channels/link-to-key-folder"

# Version Y as published: the build's default origin, signed.
platform_args=()
for platform in "${platforms[@]}"; do platform_args+=(--platform "$platform"); done
PEMBLET_RELEASE_BUILD=$builds "$source_dir/scripts/release" "$work/channels/good" \
  --version "v$new_version" --key "$work/release.key" "${platform_args[@]}" 2>"$work/release-y.err" ||
  fail "scripts/release of $new_version" "$work/release-y.err"
# Its output is a file here: each step still said what it did.
expect_contains "release shows its steps in a file" "$(cat "$work/release-y.err")" "release: [1/"
expect_contains "release names the origin to serve at" "$(cat "$work/release-y.err")" \
  "only executables built for that origin update from it"
good=$work/channels/good
expect_eq "version.txt" "v$new_version" "$(cat "$good/version.txt")"
names=()
for platform in "${platforms[@]}"; do names+=("$(artefact_name "$platform")"); done
(cd "$good" && sha256sum "${names[@]}" version.txt) >"$work/expected-sums"
cmp -s "$work/expected-sums" "$good/sha256sums.txt" ||
  fail "sha256sums.txt differs from sha256sum's output: $(cat "$good/sha256sums.txt")"
ok "sha256sums.txt is sha256sum's output for the executables and version.txt"
openssl pkey -in "$work/release.key" -pubout -out "$work/release.pub"
base64 -d "$good/sha256sums.txt.sig" >"$work/sig.bin"
expect_eq "signature is one line of 64 bytes" "1 64" \
  "$(wc -l <"$good/sha256sums.txt.sig") $(wc -c <"$work/sig.bin")"
openssl pkeyutl -verify -pubin -inkey "$work/release.pub" -rawin -in "$good/sha256sums.txt" \
  -sigfile "$work/sig.bin" >/dev/null || fail "the signature does not verify with openssl"
ok "the signature verifies with openssl"
expect_absent "$good/release.key"
[ -z "$(find "$good" -name '.*')" ] || fail "hidden files left in the channel: $(ls -A "$good")"
ok "the channel holds no staging file"

# Version X: the same release settings, but the loopback origin, trusting the key.
PEMBLET_RELEASE_BUILD=$builds "$source_dir/scripts/release" "$work/x" --version "$old_version" \
  --origin "$origin" --trust "$public_key" "${platform_args[@]}" 2>"$work/release-x.err" ||
  fail "scripts/release of $old_version" "$work/release-x.err"
ok "built $old_version for $origin"

# Channels for the refusals: the list changed after signing, a signature by
# a key that the build does not trust, no signature at all.
cp -a "$good" "$work/channels/tampered"
# The first digest changes in its first digit, as if the executable had
# been swapped and its list line rewritten.
first=$(head -c1 "$good/sha256sums.txt")
replacement=0
[ "$first" = 0 ] && replacement=1
sed -i "1s/^./$replacement/" "$work/channels/tampered/sha256sums.txt"
cp -a "$good" "$work/channels/other-key"
openssl pkeyutl -sign -rawin -inkey "$work/other.key" -in "$good/sha256sums.txt" |
  base64 -w0 >"$work/channels/other-key/sha256sums.txt.sig"
echo >>"$work/channels/other-key/sha256sums.txt.sig"
cp -a "$good" "$work/channels/unsigned"
rm "$work/channels/unsigned/sha256sums.txt.sig"
# A forgery that fits any list under a small-order key: R = identity, S = 0.
cp -a "$good" "$work/channels/forged"
{ printf '\001'; head -c 63 /dev/zero; } | base64 -w0 >"$work/channels/forged/sha256sums.txt.sig"
echo >>"$work/channels/forged/sha256sums.txt.sig"
# The signed list replayed under another version text.
cp -a "$good" "$work/channels/version-changed"
echo "v9.9.9" >"$work/channels/version-changed/version.txt"

serve() { ln -sfn "$work/channels/$1" "$work/served"; }

# Runs the installed executable (through qemu for arm64, wine for windows)
# with PATH starting at the fake systemctl's folder; sets status, out and err.
run_installed() {
  local platform=$1 exe=$2
  shift 2
  local run=()
  case $platform in
    linux/arm64) run=(qemu-aarch64-static) ;;
    windows/*) run=("$wine_bin/wine64") ;;
  esac
  status=0
  PATH="$work/fakebin:$PATH" "${run[@]}" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# install PLATFORM CASE: a fresh copy of X, as a user installs it.
install_x() {
  local dir exe=pemblet
  dir=$work/install/$(label_of "$1")-$2
  [[ $1 == windows/* ]] && exe=pemblet.exe
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$work/x/$(artefact_name "$1")" "$dir/$exe"
  chmod 755 "$dir/$exe"
  echo "$dir/$exe"
}

# expect_no_leftovers EXE WHAT [NAME]: nothing beside EXE but NAME.
expect_no_leftovers() {
  local left
  left=$(find "$(dirname "$1")" -mindepth 1 ! -name "$(basename "$1")" ! -name "${3:-$(basename "$1")}")
  [ -z "$left" ] || fail "$2: files left beside the executable: $left"
  ok "$2: nothing left beside the executable${3:+ but $3}"
}

mkdir -p "$work/fakebin"
cat >"$work/fakebin/systemctl" <<EOF
#!/bin/sh
echo "\$*" >>"$work/systemctl.log"
EOF
chmod 755 "$work/fakebin/systemctl"

if $wine_needed; then
  wine_start
  ok "a wine prefix and server for the Windows executables"
fi

for platform in "${platforms[@]}"; do
  label=$(label_of "$platform")
  name=$(artefact_name "$platform")
  artefact=$good/$name
  run_installed "$platform" "$artefact" version
  expect_eq "$label: $name version" "pemblet $new_version" "$out"

  # The update, and the service restart for amd64 (the restart is the
  # same code on arm64; Windows refuses it).
  serve good
  exe=$(install_x "$platform" update)
  run_installed "$platform" "$exe" version
  expect_eq "$label: X prints its version" "pemblet $old_version" "$out"
  restart=()
  [ "$platform" = linux/amd64 ] && restart=(--restart-service)
  rm -f "$work/systemctl.log"
  run_installed "$platform" "$exe" update "${restart[@]}"
  [ "$status" = 0 ] || fail "$label: update ended with $status: $err"
  expect_contains "$label: update reports the versions" "$out" "更新完成：$old_version → $new_version"
  if [ "$platform" = linux/amd64 ]; then
    expect_contains "$label: restart reported" "$out" "pemblet-agent 已重启"
    expect_eq "$label: systemctl called once" "restart pemblet-agent" "$(cat "$work/systemctl.log")"
  fi
  cmp -s "$exe" "$artefact" || fail "$label: the installed file is not $name"
  ok "$label: the installed file holds $name's bytes"
  run_installed "$platform" "$exe" version
  expect_eq "$label: the installed file runs and prints Y" "pemblet $new_version" "$out"
  if [ "$label" = windows ]; then
    # The update ran from the old file, which Windows lets be renamed but
    # not removed: it stays as pemblet.exe.old.
    cmp -s "$exe.old" "$work/x/$name" || fail "$label: pemblet.exe.old is not X's executable"
    ok "$label: X, renamed while it ran, stays as pemblet.exe.old"
    expect_no_leftovers "$exe" "$label: update" pemblet.exe.old

    # The next update removes the .old that an earlier one left, and sets
    # aside the program that runs it in its place.
    exe=$(install_x "$platform" next-update)
    echo "left by an earlier update" >"$exe.old"
    run_installed "$platform" "$exe" update
    [ "$status" = 0 ] || fail "$label: update beside an earlier .old ended with $status: $err"
    cmp -s "$exe" "$artefact" || fail "$label: beside an earlier .old, the installed file is not $name"
    run_installed "$platform" "$exe" version
    expect_eq "$label: beside an earlier .old, the update installs Y" "pemblet $new_version" "$out"
    cmp -s "$exe.old" "$work/x/$name" ||
      fail "$label: pemblet.exe.old is not X's executable: $(head -c 40 "$exe.old")"
    ok "$label: the earlier .old is gone; pemblet.exe.old is the X that ran"
    expect_no_leftovers "$exe" "$label: the next update" pemblet.exe.old
  else
    expect_no_leftovers "$exe" "$label: update"
  fi

  # The refusals: status 1, the message, the executable untouched.
  for case in tampered other-key unsigned forged version-changed; do
    serve "$case"
    exe=$(install_x "$platform" "$case")
    run_installed "$platform" "$exe" update
    expect_eq "$label $case: refused with status 1" 1 "$status"
    case $case in
      unsigned) expect_contains "$label $case: message" "$err" "下载签名文件失败：HTTP 404" ;;
      version-changed)
        expect_contains "$label $case: message" "$err" "版本文件校验失败：期望 "
        expect_not_contains "$label $case: no version claimed" "$out" "9.9.9"
        run_installed "$platform" "$exe" update --check
        expect_eq "$label $case: --check refused with status 1" 1 "$status"
        expect_contains "$label $case: --check message" "$err" "版本文件校验失败：期望 " ;;
      *) expect_contains "$label $case: message" "$err" \
           "签名验证失败：sha256sums.txt 不是由受信任的密钥签名，或签名后已被改动" ;;
    esac
    cmp -s "$exe" "$work/x/$name" || fail "$label $case: the executable was changed"
    ok "$label $case: the executable is untouched"
    expect_no_leftovers "$exe" "$label $case"
  done
done

# The private key stays where it was made: the source tree ignores key files.
git -C "$source_dir" check-ignore -q "$source_dir/release.key" ||
  fail "git does not ignore a key file in the source tree"
ok "git ignores key files in the source tree"
finish
