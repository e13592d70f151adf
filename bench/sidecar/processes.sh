#!/usr/bin/env bash
# Whole-process timings of vorn-diff-sidecar with hyperfine, side by side with /bin/true:
# `handshake` mode, and one `rpc` exchange answering protocolHandshake in a temporary diff root
# of mode 0700.
#
#   bench/sidecar/processes.sh [path of vorn-diff-sidecar]
# Build it first with -DTOLVAR_BENCH=ON -DCMAKE_BUILD_TYPE=Release.
#
# The rpc exchange needs its request on standard input, which this hyperfine (1.15, no --input)
# can only arrange through a shell; so all three commands run through the shell, and hyperfine
# subtracts the shell's own start-up that it measures beforehand.
set -euo pipefail
sidecar=${1:-build/Native/DiffSidecar/vorn-diff-sidecar}
sidecar=$(realpath "$sidecar")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/root"
printf '%s' '{"id":"bench","version":1,"method":"protocolHandshake"}' >"$work/request.json"

hyperfine --warmup 20 --min-runs 300 --shell=sh \
  --command-name '/bin/true' '/bin/true' \
  --command-name 'handshake' "$sidecar handshake >/dev/null" \
  --command-name 'rpc protocolHandshake' \
  "$sidecar rpc --root $work/root --vorn /bin/false <$work/request.json >/dev/null"
