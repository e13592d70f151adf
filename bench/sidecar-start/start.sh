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
# `invalidRequest`, after the same start-up, diff root check and janitor as any request. Like a
# request that the host has written and closed before the read starts, it is read without a
# thread of the blocking pool. Before
# the timings, for each program: its shared libraries, the relocations in its file, the dynamic
# loader's relocation counts and the median of its own start-up time over 51 runs (LD_DEBUG), and
# the page faults of one `handshake`; and, when valgrind is installed, the instructions that one
# run of each command executes, loader included. These counts do not depend on how busy the
# machine is, unlike the times.
set -euo pipefail
(($#)) || set -- build/Native/DiffSidecar/vorn-diff-sidecar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "  instructions of <label>: <count>" for one run of the command after `label`.
count_instructions() {
  local label=$1
  shift
  command -v valgrind >/dev/null || return 0
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" </dev/null 2>&1 >/dev/null |
    sed -n "s|^==[0-9]*== Collected : *|  instructions of $label: |p"
}

commands=(--command-name /bin/true /bin/true)
echo "== /bin/true"
/usr/bin/time -f '  page faults: %R minor, %F major' /bin/true 2>&1
count_instructions /bin/true /bin/true
index=0
for sidecar in "$@"; do
  sidecar=$(realpath "$sidecar")
  index=$((index + 1))
  root="$work/root-$index"
  mkdir -m 0700 "$root"
  echo "== $index: $sidecar ($(du -h "$sidecar" | cut -f1))"
  ldd "$sidecar" | sed 's/ (0x[0-9a-f]*)$//'
  readelf -r "$sidecar" |
    sed -n -e "s/^Relocation section '\(.*\)' at offset .* contains/  \1:/p" -e 's/^ *\([0-9]* offsets\)$/    (\1)/p'
  LD_DEBUG=statistics "$sidecar" handshake 2>&1 >/dev/null |
    grep -E 'number of (relative )?relocations:' | sed 's/^ *[0-9]*:[[:space:]]*/  loader, /'
  for _ in $(seq 51); do
    LD_DEBUG=statistics "$sidecar" handshake 2>&1 >/dev/null |
      sed -n 's/.*total startup time in dynamic loader: *\([0-9]*\) cycles.*/\1/p'
  done | sort -n | sed -n '26s/^/  loader start-up, median of 51 runs: /p' | sed 's/$/ cycles/'
  /usr/bin/time -f '  page faults of one handshake: %R minor, %F major' "$sidecar" handshake \
    2>&1 >/dev/null
  count_instructions handshake "$sidecar" handshake
  count_instructions 'rpc start' "$sidecar" rpc --root "$root" --vorn /bin/false
  commands+=(--command-name "$index handshake" "$sidecar handshake")
  commands+=(--command-name "$index rpc (janitor, empty root)"
    "$sidecar rpc --root $root --vorn /bin/false")
done

hyperfine -N --warmup 50 --runs "${RUNS:-500}" --export-markdown "$work/table.md" "${commands[@]}" \
  >/dev/null
cat "$work/table.md"
