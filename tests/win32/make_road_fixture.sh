#!/usr/bin/env bash
# Makes the self-extractors that the Windows payload-road test extracts: a small tree with
# known contents, times and modes, packed by the Linux qxpack behind the Linux stub, once plain
# and once with a password; and the same tree packed for Windows with --target, which takes the
# Windows stub of this build from qxpack's folder (a copy of qxpack is put beside it). The test
# knows the same tree (payload_road_test.cpp).
# Usage: make_road_fixture.sh QXPACK STUB OUTDIR WINDOWS_STUB TARGET
set -euo pipefail
qxpack=$1 stub=$2 out=$3 windows_stub=$4 target=$5
rm -rf "$out"
mkdir -p "$out/tree/docs/empty" "$out/tree/sub"
printf 'hello from linux\n' >"$out/tree/readme.txt"
head -c 300000 /dev/zero | tr '\0' 'q' >"$out/tree/sub/big.bin"   # several deflate blocks
printf 'read only' >"$out/tree/docs/locked.txt"
printf 'secret' >"$out/tree/.hidden"
printf 'naïve ключ 日本' >"$out/tree/docs/naïve-ключ-日本.txt"
# Times the test expects to the second (UTC).
TZ=UTC touch -d '2001-02-03 04:05:06' "$out/tree/readme.txt"
TZ=UTC touch -d '2010-10-10 10:10:10' "$out/tree/sub/big.bin"
TZ=UTC touch -d '1999-12-31 23:59:58' "$out/tree/docs/locked.txt" "$out/tree/.hidden" \
  "$out/tree/docs/naïve-ключ-日本.txt"
chmod a-w "$out/tree/docs/locked.txt"
"$qxpack" create -q --stub "$stub" -o "$out/plain.run" "$out/tree"
"$qxpack" create -q --stub "$stub" --password road-pass -o "$out/encrypted.run" "$out/tree"
mkdir -p "$out/bin"
cp "$qxpack" "$out/bin/qxpack"
cp "$windows_stub" "$out/bin/qxsfx-$target.exe"
# The output name gets ".exe" from qxpack.
"$out/bin/qxpack" create -q --target "$target" -o "$out/windows" "$out/tree"
