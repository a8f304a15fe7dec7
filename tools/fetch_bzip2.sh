#!/usr/bin/env bash
# Fetches the bzip2 sources from the Debian archive this machine already uses, for the Windows
# builds (MinGW has no libbz2 package). The sources are unpacked into DEST (default
# .cache/bzip2) and never committed; CMake compiles the library files from there.
# Usage: tools/fetch_bzip2.sh [DEST]
set -euo pipefail
dest=${1:-"$(cd "$(dirname "$0")/.." && pwd)/.cache/bzip2"}
[ -f "$dest/bzlib.h" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs a deb-src entry for the archive the binary packages come from: mirror
# each "deb" entry as "deb-src", once.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -q 'debian' "$f" || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" | $sudo tee "/etc/apt/sources.list.d/qx-src-$(basename "$f")" >/dev/null
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list |
      $sudo tee /etc/apt/sources.list.d/qx-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi
command -v dpkg-source >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq dpkg-dev

work=$(mktemp -d)
chmod 755 "$work"  # apt hands the download to its own unprivileged user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq bzip2 >/dev/null)
srcdir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'bzip2-*' | head -n 1)
[ -f "$srcdir/bzlib.h" ] || { echo "bzip2 sources not found" >&2; exit 1; }
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
cp -r "$srcdir" "$dest"
