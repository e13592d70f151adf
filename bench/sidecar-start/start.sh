#!/usr/bin/env bash
# What a start of vorn-diff-sidecar costs, next to /bin/true, in one hyperfine run: `handshake`
# (no diff root, nothing read) and an `rpc` start whose janitor sweeps an empty diff root, for
# each program given, e.g. a build from before a change and one from after it:
#
#   bench/sidecar-start/start.sh build-base/Native/DiffSidecar/vorn-diff-sidecar \
#                                build/Native/DiffSidecar/vorn-diff-sidecar
#
# hyperfine runs each command without a shell (-N), so nothing but the process itself is timed.
# Its standard input is then the null device: the `rpc` start reads an empty request and answers
# `invalidRequest`, after the same start-up, diff root check and janitor as any request. Before
# the timings, each program's shared libraries and the dynamic loader's own statistics (one run)
# are printed.
set -euo pipefail
(($#)) || set -- build/Native/DiffSidecar/vorn-diff-sidecar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands=(--command-name /bin/true /bin/true)
index=0
for sidecar in "$@"; do
  sidecar=$(realpath "$sidecar")
  index=$((index + 1))
  root="$work/root-$index"
  mkdir -m 0700 "$root"
  echo "== $index: $sidecar ($(du -h "$sidecar" | cut -f1))"
  ldd "$sidecar" | sed 's/ (0x[0-9a-f]*)$//'
  LD_DEBUG=statistics "$sidecar" handshake 2>&1 >/dev/null |
    grep -E 'total startup|time needed for relocation|number of (relative )?relocations:' |
    sed 's/^ *[0-9]*:[[:space:]]*/  /'
  commands+=(--command-name "$index handshake" "$sidecar handshake")
  commands+=(--command-name "$index rpc (janitor, empty root)"
    "$sidecar rpc --root $root --vorn /bin/false")
done

hyperfine -N --warmup 50 --runs "${RUNS:-500}" --export-markdown "$work/table.md" "${commands[@]}" \
  >/dev/null
cat "$work/table.md"
