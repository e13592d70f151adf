#!/usr/bin/env bash
# Whole `sessionOpen` processes against Git's own commands on the same repositories:
#   1. a staged diff of about 256 MiB: the sidecar against `git diff --cached --binary > file`,
#      with the sidecar's peak resident memory;
#   2. an unstaged source with 600 small untracked files: the sidecar against the same Git
#      commands run in a shell loop.
# Usage: bench/sidecar-open/session_open.sh [build dir]   (needs hyperfine)
set -euo pipefail
build=${1:-build}
sidecar=$(realpath "$build/Native/DiffSidecar/vorn-diff-sidecar")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-open-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
token=bench-token-0123456789

make_diff_root() {  # repo
  local root=$work/root
  rm -rf "$root"
  mkdir -m 0700 "$root"
  printf '{"token":"%s","groupID":"b","allowedRepoRoots":["%s"]}' "$token" "$1" \
    >"$root/.branch-session-b.json"
  printf '{\n  "token": "%s",\n  "files": []\n}' "$token" >"$root/.manifest-$token.json"
}

request() {  # kind repo
  printf '{"id":"b","version":1,"method":"sessionOpen","params":{"source":{"kind":"%s","repoRoot":"%s"},"capabilityToken":"%s"}}' \
    "$1" "$2" "$token"
}

# 1. A large staged diff: text files of random words, staged as new files.
big=$work/big
git init -q -b main "$big"
git -C "$big" config user.name Bench
git -C "$big" config user.email bench@example.invalid
git -C "$big" commit -q --allow-empty -m empty
for i in 1 2 3 4; do
  # base64 ends by SIGPIPE once head has its bytes.
  { base64 -w 76 </dev/urandom || true; } | head -c $((64 * 1024 * 1024)) >"$big/data-$i.txt"
done
git -C "$big" add -A
make_diff_root "$big"
request staged "$big" >"$work/big.json"

echo "== staged diff of $(git -C "$big" diff --cached --binary | wc -c) bytes"
hyperfine --warmup 1 --runs 5 \
  --prepare "rm -f $work/root/diff-session-* $work/root/.diff-session-temp-index; rm -rf $work/root/.diff-session-owners; printf '{\n  \"token\": \"$token\",\n  \"files\": []\n}' >$work/root/.manifest-$token.json" \
  -n "sidecar sessionOpen" "$sidecar rpc --root $work/root --vorn /bin/false <$work/big.json >/dev/null" \
  -n "git diff --cached --binary > file" "/usr/bin/git -C $big diff --no-ext-diff --no-color --binary --cached -- >$work/git.patch"

# The sidecar's own peak resident memory, sampled from /proc while it runs (a rusage figure
# would include its Git children).
rm -f "$work"/root/diff-session-* "$work/root/.diff-session-temp-index"
"$sidecar" rpc --root "$work/root" --vorn /bin/false <"$work/big.json" >/dev/null &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$hwm" ] && peak=$hwm
  sleep 0.01
done
wait "$pid"
echo "sidecar peak resident memory: $peak KiB"

# 2. Unstaged changes with 600 small untracked files.
small=$work/small
git init -q -b main "$small"
git -C "$small" config user.name Bench
git -C "$small" config user.email bench@example.invalid
echo one >"$small/tracked.txt"
git -C "$small" add -A
git -C "$small" commit -q -m first
echo two >>"$small/tracked.txt"
for i in $(seq 1 600); do echo "untracked $i" >"$small/new-$i.txt"; done
make_diff_root "$small"
request unstaged "$small" >"$work/small.json"
cat >"$work/loop.sh" <<LOOP
/usr/bin/git -C $small diff --no-ext-diff --no-color --binary -- >$work/loop.patch
/usr/bin/git -C $small ls-files --others --exclude-standard -z | head -z -n 512 |
  while IFS= read -r -d '' name; do
    /usr/bin/git -C $small diff --no-ext-diff --no-color --binary --no-index -- /dev/null "\$name" >>$work/loop.patch || true
  done
LOOP

echo "== unstaged source with 600 untracked files"
hyperfine --warmup 1 --runs 5 \
  --prepare "rm -f $work/root/diff-session-* $work/root/.diff-session-temp-index; rm -rf $work/root/.diff-session-owners; printf '{\n  \"token\": \"$token\",\n  \"files\": []\n}' >$work/root/.manifest-$token.json" \
  -n "sidecar sessionOpen (unstaged, 600 untracked)" "$sidecar rpc --root $work/root --vorn /bin/false <$work/small.json >/dev/null" \
  -n "the same git commands in a shell loop" "bash $work/loop.sh"
