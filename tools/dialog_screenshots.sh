#!/usr/bin/env bash
# Takes pictures of the Windows stub's three dialogs under Wine on a virtual X display (Xvfb)
# into docs/: the main dialog, the password dialog and the finished dialog. Needs the Linux
# build's qxpack and the i686 MinGW build's qxsfx.exe (./dev.sh test makes both), and the
# packages xvfb and imagemagick.
# Usage: tools/dialog_screenshots.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
qxpack=$PWD/build/qxpack
work=$(mktemp -d "${TMPDIR:-/tmp}/qxshots.XXXXXX")
display=:$((90 + RANDOM % 100))
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
export DISPLAY=$display
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX" "$work/tree" "$out"
wineserver -p
wineboot -i >/dev/null 2>&1
# Windows drawn by the X server itself, not by a window manager (there is none) nor inside a
# Wine desktop window.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
printf 'Hello from Quorvex.\n' >"$work/tree/readme.txt"

# A helper that presses a button (id $2) of the visible dialog titled $1, as a click does.
cat >"$work/press.c" <<'C'
#include <windows.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  HWND dialog = argc == 3 ? FindWindowA("#32770", argv[1]) : NULL;
  if (!dialog) return 1;
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(atoi(argv[2]), BN_CLICKED), 0);
  return 0;
}
C
i686-w64-mingw32-gcc -O2 -o "$work/press.exe" "$work/press.c"

# shot NAME PRESS QXPACK-OPTIONS...: packs the tree, starts the self-extractor, presses Unzip
# when PRESS is "unzip", and photographs the screen once its dialog has had time to appear.
shot() {
  local name=$1 press=$2; shift 2
  "$qxpack" create -q --target windows32 "$@" -o "$work/$name" "$work/tree"
  wine "$work/$name.exe" >/dev/null 2>&1 &
  local app=$!
  sleep 15
  if [ "$press" = unzip ]; then
    wine "$work/press.exe" "Quorvex demo" 1001
    sleep 5
  fi
  # Only the part of the screen the dialog uses.
  import -window root -trim +repage "$out/$name.png"
  kill "$app" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -p
}

shot dialog-main - --title "Quorvex demo" --caption "Unpacks the demo files into the folder below." \
  --default-dir 'C:\Demo'
# The password dialog comes when Unzip is pressed; the finished dialog at the end of a silent run.
printf 'demo\n' >"$work/pw.txt"
shot dialog-password unzip --title "Quorvex demo" --unzip-dir 'C:\Demo' \
  --password-file "$work/pw.txt"
shot dialog-finished - --no-interface --unzip-dir 'C:\Demo' --finish-notifier \
  --caption "The demo files are in C:\\Demo."
ls -l "$out"/dialog-*.png
