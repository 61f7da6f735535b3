#!/usr/bin/env bash
# Writes the per-request headers of the curl reference command to FILE:
# the API key (from PEMBLET_API_KEY) and a fresh idempotency key of the
# same form and length as the ones pemblet generates, so that every timed
# curl request is a new message to the stand-in, as pemblet's are.
# Run by run.sh before each timed run; keeps the key off command lines.
set -euo pipefail
file=${1:?usage: key-header.sh FILE}
printf -v key 'vessrin-%08x%08x%08x%08x' "$SRANDOM" "$SRANDOM" "$SRANDOM" "$SRANDOM"
printf 'X-API-Key: %s\nX-Idempotency-Key: %s\n' "${PEMBLET_API_KEY:?}" "$key" >"$file.tmp"
mv -f "$file.tmp" "$file"
