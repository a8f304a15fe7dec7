#!/usr/bin/env bash
# Packs the same tree with qxpack and with `zip -r -6`, then extracts it with the
# self-extractor (silent run) and with `unzip`, timing each as a whole command, and checks that
# both extractions give back the tree byte for byte. The tree: one file of mixed data (runs of
# random bytes, text and zeros; 100 MB by default) and a few thousand small text files.
#
# Usage: bench/pack_vs_zip.sh [BUILD_DIR] [LARGE_MB]      (defaults: build, 100)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
large_mb=${2:-100}
pack="$build/qxpack"
sfx="$build/qxsfx"
for tool in "$pack" "$sfx"; do
  [ -x "$tool" ] || { echo "missing $tool: build it first (cmake --build $build)" >&2; exit 1; }
done
for tool in zip unzip python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src="$work/tree"
mkdir -p "$src"

python3 - "$src" "$large_mb" <<'PY'
import os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
text = b"The quick brown fox jumps over the lazy dog. 0123456789\n" * 1200
with open(os.path.join(root, "large.bin"), "wb") as f:
    left, block = mb * 1000 * 1000, 0
    while left > 0:
        n = min(65536, left)
        kind = block % 3
        f.write(rng.randbytes(n) if kind == 0 else text[:n] if kind == 1 else bytes(n))
        left -= n
        block += 1
for d in range(40):
    sub = os.path.join(root, "small", "dir%02d" % d)
    os.makedirs(sub)
    for i in range(50):
        words = " ".join(rng.choice(["alpha", "beta", "gamma", "delta", "épsilon"]) for _ in range(rng.randint(10, 400)))
        with open(os.path.join(sub, "file%03d.txt" % i), "w", encoding="utf-8") as f:
            f.write(words + "\n")
PY

now() { date +%s.%N; }
timed() {  # timed VAR command...: runs the command, stores its wall time in seconds in VAR
  local var=$1; shift
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  printf -v "$var" '%.3f' "$(echo "$t1 - $t0" | bc -l)"
}
command -v bc >/dev/null || { echo "missing bc" >&2; exit 1; }

echo "Tree: $(du -sb "$src" | cut -f1) bytes in $(find "$src" -type f | wc -l) files; $(nproc) processors"

timed t_pack "$pack" create -q --no-interface --stub "$sfx" -o "$work/app.run" "$src"
timed t_zip bash -c "cd '$src' && zip -r -6 -q '$work/app.zip' ."

set +e
timed t_sfx "$work/app.run" -unzipDir "$work/out-sfx" </dev/null
set -e
timed t_unzip unzip -q "$work/app.zip" -d "$work/out-zip"

diff -r "$src" "$work/out-sfx" >/dev/null || { echo "self-extractor output differs" >&2; exit 1; }
diff -r "$src" "$work/out-zip" >/dev/null || { echo "unzip output differs" >&2; exit 1; }

s_pack=$(stat -c %s "$work/app.run")
s_stub=$(stat -L -c %s "$sfx")
s_zip=$(stat -c %s "$work/app.zip")
ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf '%-28s %10s %14s\n' "command" "seconds" "bytes"
printf '%-28s %10s %14s\n' "qxpack create" "$t_pack" "$s_pack"
printf '%-28s %10s %14s\n' "zip -r -6" "$t_zip" "$s_zip"
printf '%-28s %10s\n' "self-extractor (silent)" "$t_sfx"
printf '%-28s %10s\n' "unzip" "$t_unzip"
echo "pack time qxpack/zip:     $(ratio "$t_pack" "$t_zip")"
echo "extract time sfx/unzip:   $(ratio "$t_sfx" "$t_unzip")"
echo "size qxpack/zip:          $(ratio "$s_pack" "$s_zip") (payload without the $s_stub-byte stub: $(ratio "$((s_pack - s_stub))" "$s_zip"))"
echo "Both extractions match the tree byte for byte."
