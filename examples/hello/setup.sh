#!/bin/sh
# The demo's setup program: the self-extractor starts it in the folder it extracted to, with
# the parameters packed as setupParams. It shows what it received and where it runs.
echo "setup.sh: running in $(pwd)"
echo "setup.sh: received $# parameter(s):"
for p in "$@"; do echo "  [$p]"; done
echo "setup.sh: the extracted files:"
find . -type f | sort | sed 's/^/  /'
date -u "+setup.sh ran at %Y-%m-%d %H:%M:%S UTC" > setup-ran.txt
