#!/usr/bin/env bash
# Whole `sessionOpen` processes against Git's own commands on the same repositories:
#   1. a staged diff of about 256 MiB: the sidecar against `git diff --cached --binary > file`,
#      with the sidecar's peak resident memory;
#   2. an unstaged source with 600 small untracked files: the sidecar against the same Git
#      commands run in a shell loop.
# Usage: bench/sidecar-open/session_open.sh [build dir] [baseline build dir]   (needs hyperfine)
#   With a baseline build, every timing also runs the baseline's sidecar, so that two builds are
#   compared in one run on the same repositories and the same machine load. RUNS (default 5) sets
#   the number of timed runs of each command. ROUNDS (default 0) adds that many rounds for the
#   staged diff in which Git and the sidecars take turns in a rotating order, so that a machine
#   whose load drifts weighs on all of them alike; each command's median time and its median
#   ratio to Git within a round are printed.
set -euo pipefail
build=${1:-build}
sidecar=$(realpath "$build/Native/DiffSidecar/vorn-diff-sidecar")
baseline=${2:+$(realpath "$2/Native/DiffSidecar/vorn-diff-sidecar")}
runs=${RUNS:-5}
rounds=${ROUNDS:-0}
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

# The hyperfine arguments that time the sidecar (and the baseline's) on request file $2, named $1.
sidecar_commands() {  # name request
  local run="rpc --root $work/root --vorn /bin/false <$2 >/dev/null"
  printf '%s\0' -n "$1" "$sidecar $run"
  [ -z "$baseline" ] || printf '%s\0' -n "$1 (baseline)" "$baseline $run"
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

reset_root="rm -f $work/root/diff-session-* $work/root/.diff-session-temp-index; rm -rf $work/root/.diff-session-owners; printf '{\n  \"token\": \"$token\",\n  \"files\": []\n}' >$work/root/.manifest-$token.json"

echo "== staged diff of $(git -C "$big" diff --cached --binary | wc -c) bytes"
mapfile -d '' big_commands < <(sidecar_commands "sidecar sessionOpen" "$work/big.json")
hyperfine --warmup 1 --runs "$runs" --prepare "$reset_root" "${big_commands[@]}" \
  -n "git diff --cached --binary > file" "/usr/bin/git -C $big diff --no-ext-diff --no-color --binary --cached -- >$work/git.patch"

# Rounds of the staged diff, the commands taking turns; see ROUNDS above.
interleaved_rounds() {
  local labels=("git diff --cached --binary > file" "sidecar sessionOpen")
  local commands=("/usr/bin/git -C $big diff --no-ext-diff --no-color --binary --cached -- >$work/git.patch"
    "$sidecar rpc --root $work/root --vorn /bin/false <$work/big.json >/dev/null")
  if [ -n "$baseline" ]; then
    labels+=("sidecar sessionOpen (baseline)")
    commands+=("$baseline rpc --root $work/root --vorn /bin/false <$work/big.json >/dev/null")
  fi
  local count=${#commands[@]} round turn index start
  for ((round = 0; round < rounds; round++)); do
    for ((turn = 0; turn < count; turn++)); do
      index=$(((round + turn) % count))
      eval "$reset_root"
      start=$(date +%s%N)
      eval "${commands[$index]}"
      echo "$round $index $((($(date +%s%N) - start) / 1000000))"
    done
  done >"$work/rounds.txt"
  echo "== $rounds interleaved rounds of the staged diff (median ms; median ratio to git in a round)"
  for ((index = 0; index < count; index++)); do
    awk -v which="$index" -v label="${labels[$index]}" '
      function median(values, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
          if (values[j] < values[i]) { t = values[i]; values[i] = values[j]; values[j] = t }
        return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
      }
      $2 == 0 { git[$1] = $3 } $2 == which { own[$1] = $3 }
      END {
        for (r in own) { n++; times[n] = own[r]; ratios[n] = own[r] / git[r] }
        printf "%-40s %8.0f ms  %.3fx\n", label, median(times, n), median(ratios, n)
      }' "$work/rounds.txt"
  done
}
[ "$rounds" -eq 0 ] || interleaved_rounds

# The sidecar's own peak resident memory, sampled from /proc while it runs (a rusage figure
# would include its Git children).
peak_memory() {  # sidecar
  rm -f "$work"/root/diff-session-* "$work/root/.diff-session-temp-index"
  "$1" rpc --root "$work/root" --vorn /bin/false <"$work/big.json" >/dev/null &
  local pid=$! peak=0 hwm
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && peak=$hwm
    sleep 0.01
  done
  wait "$pid"
  echo "$peak"
}
echo "sidecar peak resident memory: $(peak_memory "$sidecar") KiB"
[ -z "$baseline" ] || echo "baseline sidecar peak resident memory: $(peak_memory "$baseline") KiB"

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
mapfile -d '' small_commands < <(sidecar_commands "sidecar sessionOpen (unstaged, 600 untracked)" "$work/small.json")
hyperfine --warmup 1 --runs "$runs" --prepare "$reset_root" "${small_commands[@]}" \
  -n "the same git commands in a shell loop" "bash $work/loop.sh"
