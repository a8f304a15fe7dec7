#!/usr/bin/env bash
# Packs and extracts a realistic tree with our tools and with their peers, timing each as a whole
# command: medians of interleaved runs (every round runs each command once, in a shuffled order),
# each extraction into a fresh destination and checked against the tree byte for byte, with the
# peak memory (largest resident set of the command's processes).
#
#   packing:     qxpack create -6         zip -r -6, 7z a -tzip, tar -I pigz -cf
#   extracting:  the self-extractor        unzip, 7z x, tar -I pigz -xf
#   AES-256:     the encrypted one         7z x -p of an AES-256 zip (and the plain self-extractor)
#
# The tree (about 200 MB by default) is copied from files of this machine: C and C++ headers from
# /usr/include (source text), shared libraries from /usr/lib (binaries) and already-compressed
# files (.gz, .xz, .png, .jpg, .jar, .zip) from /usr/share and /usr/lib.
#
# Usage: bench/compare.sh [BUILD_DIR] [RUNS] [TREE_MB]     (defaults: build, 5, 200)
# The work folder is made below $TMPDIR (default /tmp); its file system is the one measured.
# Needs: zip, unzip, 7z (p7zip-full), pigz, tar, GNU time, python3 (./dev.sh bench installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
tree_mb=${3:-200}
for tool in "$build/qxpack" "$build/qxsfx"; do
  [ -x "$tool" ] || { echo "missing $tool: build it first (cmake --build $build)" >&2; exit 1; }
done
for tool in zip unzip 7z pigz tar python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (./dev.sh bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qxcompare.XXXXXX")
trap 'rm -rf "$work"' EXIT

exec python3 - "$build" "$runs" "$tree_mb" "$work" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time

build, runs, tree_mb, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
pack, sfx = os.path.abspath(os.path.join(build, "qxpack")), os.path.abspath(os.path.join(build, "qxsfx"))
tree = os.path.join(work, "tree")
password = "compare-secret"

# ---- The tree -------------------------------------------------------------------------------

def collect(roots, want, budget, dest, rng):
    """Copies regular files below roots that pass want() into dest, keeping their relative
    paths, in a shuffled but fixed order, until budget bytes are copied."""
    files = []
    for root in roots:
        for d, _, names in os.walk(root):
            for n in names:
                p = os.path.join(d, n)
                if not os.path.islink(p) and os.path.isfile(p) and want(p):
                    files.append(p)
    files.sort()
    rng.shuffle(files)
    total = 0
    for p in files:
        size = os.path.getsize(p)
        if size == 0 or total + size > budget:
            continue
        target = os.path.join(dest, p.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            shutil.copyfile(p, target)
        except OSError:
            continue
        total += size
    return total

rng = random.Random(2026)
mb = 1000 * 1000
compressed = (".gz", ".xz", ".bz2", ".png", ".jpg", ".jar", ".zip", ".zst")
parts = [
    ("source text", ["/usr/include"], lambda p: p.endswith((".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".tcc")) or "/c++/" in p, 0.40),
    ("shared libraries", ["/usr/lib"], lambda p: ".so" in os.path.basename(p) and not p.endswith(compressed), 0.40),
    ("compressed files", ["/usr/share", "/usr/lib"], lambda p: p.endswith(compressed), 0.20),
]
for name, roots, want, share in parts:
    got = collect(roots, want, int(tree_mb * mb * share), tree, rng)
    print(f"  {name}: {got / mb:.1f} MB")
tree_files = sum(len(f) for _, _, f in os.walk(tree))
tree_bytes = sum(os.path.getsize(os.path.join(d, n)) for d, _, f in os.walk(tree) for n in f)
print(f"Tree: {tree_bytes / mb:.1f} MB in {tree_files} files; {os.cpu_count()} processors; "
      f"{runs} interleaved runs; work folder {work}")

# ---- Measuring ------------------------------------------------------------------------------

def run(cmd, cwd=None, stdin=None):
    """Runs cmd; returns (wall seconds, peak resident KB of its largest process, exit code,
    standard error). GNU time measures the memory: a child forked from this script would count
    the script's own pages."""
    report = os.path.join(work, "time.txt")
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, cwd=cwd,
                       input=stdin.encode() if stdin else None,
                       stdin=None if stdin else subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return wall, peak, p.returncode, p.stderr.decode(errors="replace")

def same_tree(a, b):
    return subprocess.run(["diff", "-r", "-q", a, b], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0

A = lambda name: os.path.join(work, name)
# Packing commands: name -> (command, cwd, output file, exit codes that mean success).
packers = {
    "qxpack create -6": ([pack, "create", "-q", "--no-interface", "--level", "6", "--stub", sfx,
                          "-o", A("app.run"), tree], None, A("app.run"), {0}),
    "zip -r -6": (["zip", "-r", "-6", "-q", A("tree.zip"), "."], tree, A("tree.zip"), {0}),
    "7z a -tzip": (["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0", A("tree7.zip"), "."], tree,
                   A("tree7.zip"), {0}),
    "tar -I pigz -cf": (["tar", "-I", "pigz", "-cf", A("tree.tgz"), "."], tree, A("tree.tgz"), {0}),
}
# Made once, untimed: the encrypted archives.
print("Making the encrypted archives ...")
# A payload that asks for a password runs its dialogs; with standard input piped they read the
# folder and then the password from it.
for cmd, cwd in (([pack, "create", "-q", "--password", password, "--key-bits", "256", "--stub",
                   sfx, "-o", A("aes.run"), tree], None),
                 (["7z", "a", "-tzip", "-bd", "-bso0", "-bsp0", "-p" + password, "-mem=AES256",
                   A("aes.zip"), "."], tree)):
    _, _, code, err = run(cmd, cwd)
    if code != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{err}")

out = A("out")
# Extraction commands: name -> (command, stdin, exit codes that mean success). Each writes to out.
extractors = {
    "self-extractor": ([A("app.run"), "-unzipDir", out], None, {1}),
    "unzip": (["unzip", "-q", A("tree.zip"), "-d", out], None, {0}),
    "7z x": (["7z", "x", "-bd", "-bso0", "-bsp0", "-o" + out, A("tree7.zip")], None, {0}),
    "tar -I pigz -xf": (["tar", "-I", "pigz", "-xf", A("tree.tgz"), "-C", out], None, {0}),
    "AES-256 self-extractor": ([A("aes.run")], out + "\n" + password + "\n", {0}),
    "7z x -p (AES-256 zip)": (["7z", "x", "-bd", "-bso0", "-bsp0", "-p" + password, "-o" + out,
                               A("aes.zip")], None, {0}),
}

times = {k: [] for k in list(packers) + list(extractors)}
peaks = {k: 0 for k in times}

def record(name, wall, peak):
    times[name].append(wall)
    peaks[name] = max(peaks[name], peak)

for r in range(runs):
    order = list(packers)
    random.Random(r).shuffle(order)
    for name in order:
        cmd, cwd, target, ok = packers[name]
        if os.path.exists(target):
            os.remove(target)
        wall, peak, code, err = run(cmd, cwd)
        if code not in ok:
            sys.exit(f"{name} failed ({code}): {err}")
        record(name, wall, peak)
    order = list(extractors)
    random.Random(100 + r).shuffle(order)
    for name in order:
        cmd, stdin, ok = extractors[name]
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        wall, peak, code, err = run(cmd, None, stdin)
        if code not in ok:
            sys.exit(f"{name} failed ({code}): {err}")
        if not same_tree(tree, out):
            sys.exit(f"{name}: the extracted tree differs from the original")
        record(name, wall, peak)
    print(f"  round {r + 1} of {runs} done")
shutil.rmtree(out, ignore_errors=True)

# ---- Table ----------------------------------------------------------------------------------

med = {k: statistics.median(v) for k, v in times.items()}
sizes = {name: os.path.getsize(spec[2]) for name, spec in packers.items()}
stub = os.path.getsize(sfx)

def row(name, ours=None, size=None):
    ratio = f"{med[ours] / med[name]:.2f}" if ours and ours != name else ""
    size_text = f"{size:,}" if size is not None else ""
    print(f"{name:<26} {med[name]:>9.3f} {peaks[name] / 1024:>9.1f} {size_text:>14} {ratio:>14}")

print()
print(f"{'command':<26} {'median s':>9} {'peak MB':>9} {'bytes':>14} {'ours / this':>14}")
print("-- packing")
for name in packers:
    row(name, "qxpack create -6", sizes[name])
print("-- extracting")
for name in ("self-extractor", "unzip", "7z x", "tar -I pigz -xf"):
    row(name, "self-extractor")
print("-- AES-256")
for name in ("AES-256 self-extractor", "7z x -p (AES-256 zip)", "self-extractor"):
    row(name, "AES-256 self-extractor")
print()
print(f"qxpack output without its {stub:,}-byte stub: {sizes['qxpack create -6'] - stub:,} bytes")
print("Every extraction matched the tree byte for byte.")
PY
