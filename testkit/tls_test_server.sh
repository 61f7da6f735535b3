#!/bin/sh
# TLS servers for the TLS tests of the Windows build, which run under wine
# and cannot link OpenSSL: the test (through tls_server_windows.h) starts
# this script of the build machine, which serves with `openssl s_server`.
# A Windows program under wine can start a Linux program but neither wait
# for it nor reach its standard streams: they talk through files in DIR, a
# directory that the test made.
#
#   tls_test_server.sh ca DIR
#       makes a test CA in DIR (ca.pem, ca.key), then the file DIR/ca.done
#   tls_test_server.sh serve DIR ID FROM TO SAN CN MODE
#       serves on 127.0.0.1 a certificate for CN valid from now+FROM to
#       now+TO (seconds), with subjectAltName SAN ("-" for none), issued by
#       the CA in DIR; writes the port to DIR/ID/port once it listens and
#       serves until DIR/ID/stop or DIR goes (at most ten minutes), then
#       removes DIR/ID. MODE: plain; self (the certificate signs itself);
#       tls11 (TLS 1.0 and 1.1 only); sni (this certificate only for a
#       client that sends the name CN, one for other.test otherwise)
set -eu

stamp() { date -u -d "@$(($(date +%s) + $1))" +%Y%m%d%H%M%SZ; }

# leaf DIR NAME FROM TO SAN CN: DIR/NAME.key and DIR/NAME.pem issued by the CA.
leaf() {
  d=$1 n=$2
  printf '[ca]\ndefault_ca = test\n[test]\ndatabase = %s/index.txt\nnew_certs_dir = %s\nrand_serial = yes\ndefault_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n' \
    "$d" "$d" >"$d/ca.cnf"
  : >"$d/index.txt"
  printf '[v3]\nbasicConstraints = CA:FALSE\n' >"$d/$n.ext"
  [ "$5" = - ] || printf 'subjectAltName = %s\n' "$5" >>"$d/$n.ext"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$6" \
    -keyout "$d/$n.key" -out "$d/$n.csr" 2>/dev/null
  openssl ca -batch -config "$d/ca.cnf" -cert "$ca/ca.pem" -keyfile "$ca/ca.key" -in "$d/$n.csr" \
    -out "$d/$n.pem" -startdate "$(stamp "$3")" -enddate "$(stamp "$4")" -extfile "$d/$n.ext" \
    -extensions v3 -notext >/dev/null 2>&1
}

case $1 in
ca)
  ca=$2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=pemblet test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null
  : >"$ca/ca.done"
  ;;
serve)
  ca=$2 work=$2/$3 from=$4 to=$5 san=$6 cn=$7 mode=$8
  mkdir "$work"
  server=
  trap 'if [ -n "$server" ]; then kill "$server" 2>/dev/null; fi; rm -rf "$work"' EXIT
  set --
  case $mode in
  self)
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$cn" \
      -days 100 -keyout "$work/leaf.key" -out "$work/leaf.pem" 2>/dev/null
    ;;
  sni)
    leaf "$work" leaf "$from" "$to" DNS:other.test other
    leaf "$work" named "$from" "$to" "$san" "$cn"
    set -- -servername "$cn" -cert2 "$work/named.pem" -key2 "$work/named.key"
    ;;
  tls11)
    leaf "$work" leaf "$from" "$to" "$san" "$cn"
    set -- -tls1_1 -cipher DEFAULT@SECLEVEL=0
    ;;
  *)
    leaf "$work" leaf "$from" "$to" "$san" "$cn"
    ;;
  esac
  openssl s_server -accept 127.0.0.1:0 -cert "$work/leaf.pem" -key "$work/leaf.key" -www \
    "$@" </dev/null >"$work/out" 2>&1 &
  server=$!
  while ! grep -q '^ACCEPT' "$work/out"; do
    kill -0 "$server" 2>/dev/null || exit 1
    sleep 0.05
  done
  sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$work/out" >"$work/port.tmp"
  mv "$work/port.tmp" "$work/port"
  left=12000
  while [ -d "$work" ] && [ ! -e "$work/stop" ] && [ $left -gt 0 ]; do
    sleep 0.05
    left=$((left - 1))
  done
  ;;
*)
  echo "usage: tls_test_server.sh ca DIR | serve DIR ID FROM TO SAN CN MODE" >&2
  exit 2
  ;;
esac
