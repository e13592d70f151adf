#!/bin/sh
# Times write_git_patch against Git writing the same patch itself, and measures the driver's peak
# resident memory.
#
#   bench/sidecar-git/run.sh <build dir> [work dir]
#
# Needs hyperfine and /usr/bin/time. Builds two repositories in the work directory (default: a new
# temporary directory, removed afterwards): one with about 240 MiB of staged text in four new
# files, one with a small modification and 600 small untracked files.
set -eu
build=$(cd "$1" && pwd)
driver=$(find "$build" -name sidecar_git_patch_driver -type f | head -n 1)
[ -x "$driver" ] || { echo "sidecar_git_patch_driver not built (configure with -DTOLVAR_BENCH=ON)" >&2; exit 1; }
work=${2:-$(mktemp -d)}
chmod 700 "$work"  # the driver takes the patch directory as its diff root
cleanup() { [ -n "${2:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
git=/usr/bin/git
diff_options="diff --no-ext-diff --no-color --binary"

new_repo() {
  rm -rf "$1" && mkdir -p "$1"
  $git -C "$1" init -q
  $git -C "$1" config user.name bench
  $git -C "$1" config user.email bench@example.com
  echo base > "$1/README"
  $git -C "$1" add README
  $git -C "$1" commit -q -m base
}

# Large staged diff: four files of random base64 text, 60 MiB each (kept when the work directory
# was given and already holds it).
big="$work/big"
if ! [ -f "$big/random-4.txt" ] || ! $git -C "$big" diff --cached --quiet -- README 2>/dev/null; then
  new_repo "$big"
  for i in 1 2 3 4; do
    head -c 47185920 /dev/urandom | base64 > "$big/random-$i.txt"
  done
  $git -C "$big" add -A
fi
$git -C "$big" $diff_options --cached -- > "$work/git.patch"
echo "staged patch: $(stat -c %s "$work/git.patch") bytes"

hyperfine --warmup 1 --runs 10 --export-markdown "$work/staged.md" \
  -n "git diff --cached --binary > file" \
  "$git -C $big $diff_options --cached -- > $work/git.patch" \
  -n "write_git_patch (staged)" \
  "$driver staged $big $work/sidecar.patch"
cmp "$work/git.patch" "$work/sidecar.patch" && echo "patches identical"
VORN_BENCH_REPORT_MEMORY=1 "$driver" staged "$big" "$work/sidecar.patch"
/usr/bin/time -v $git -C "$big" $diff_options --cached -- 2>&1 > "$work/git.patch" |
  grep -E "Maximum resident set size" | sed 's/^/git itself: /'

# Unstaged: one modified file and 600 small untracked files.
small="$work/small"
new_repo "$small"
echo changed >> "$small/README"
i=0
while [ $i -lt 600 ]; do
  printf 'untracked file %d\n' $i > "$small/u$i.txt"
  i=$((i + 1))
done
cat > "$work/shell-loop.sh" <<LOOP
#!/bin/sh
# The same Git commands as write_git_patch runs for an unstaged source, from a shell.
{
  $git -C $small $diff_options --
  $git -C $small ls-files --others --exclude-standard -z | head -z -n 512 |
    while IFS= read -r -d '' name; do
      $git -C $small $diff_options --no-index -- /dev/null "\$name"
    done
} > $work/loop.patch
exit 0
LOOP
chmod +x "$work/shell-loop.sh"
hyperfine --warmup 1 --runs 10 --export-markdown "$work/unstaged.md" \
  -n "shell loop of the same git commands" "bash $work/shell-loop.sh" \
  -n "write_git_patch (unstaged, 600 untracked)" "$driver unstaged $small $work/sidecar-small.patch"
cmp "$work/loop.patch" "$work/sidecar-small.patch" && echo "unstaged patches identical"
VORN_BENCH_REPORT_MEMORY=1 "$driver" unstaged "$small" "$work/sidecar-small.patch"
