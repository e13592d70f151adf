#!/bin/sh
# Times an `rpc` start, whose janitor sweeps an empty diff root, against `handshake`, which does
# no janitor work, in one hyperfine run. Both answer a handshake; `rpc` reads it from standard
# input. When `vorn-diff-sidecar-no-janitor` (the same program with a sweep that does nothing)
# is given or built next to this script's build, its `rpc` start is timed as well, which shows
# the janitor's own share.
# Usage: janitor_start.sh [vorn-diff-sidecar [vorn-diff-sidecar-no-janitor]]
set -eu

build=${BUILD_DIR:-"$(dirname "$0")/../../build"}
sidecar=${1:-"$build/Native/DiffSidecar/vorn-diff-sidecar"}
no_janitor=${2:-"$build/bench/sidecar-janitor/vorn-diff-sidecar-no-janitor"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/root"
printf '%s' '{"id":"bench","version":1,"method":"protocolHandshake"}' > "$work/request.json"

# Without hyperfine's shell, whose start-up it cannot subtract precisely at these times; each
# command pays for one `sh` that `exec`s the sidecar with its standard input in place.
set --
if [ -x "$no_janitor" ]; then
  mkdir -m 700 "$work/root-no-janitor"
  set -- --command-name 'rpc (no janitor)' \
    "sh -c 'exec \"\$0\" rpc --root \"\$1\" --vorn /bin/false < \"\$2\"' '$no_janitor' '$work/root-no-janitor' '$work/request.json'"
fi
hyperfine -N --warmup 20 --runs 500 \
  --command-name handshake "sh -c 'exec \"\$0\" handshake < /dev/null' '$sidecar'" \
  --command-name 'rpc (janitor, empty diff root)' \
  "sh -c 'exec \"\$0\" rpc --root \"\$1\" --vorn /bin/false < \"\$2\"' '$sidecar' '$work/root' '$work/request.json'" \
  "$@"
