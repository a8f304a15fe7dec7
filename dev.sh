#!/usr/bin/env bash
# Developer entry point: ./dev.sh test | asan | windows | demo | bench | fuzz-smoke | fuzz
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make zlib1g-dev libbz2-dev libgtest-dev libgmock-dev libssl-dev libbenchmark-dev python3
          zip unzip p7zip-full nettle-dev libdeflate-dev)
# The Windows builds: MinGW-w64 (both triples), static zlib for it, GoogleTest's sources, Wine
# with its 32-bit half (i386 architecture), the locale tools for the second ANSI code page and
# dpkg-dev for fetching the bzip2 sources.
WINDOWS_PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64
  libz-mingw-w64-dev googletest wine wine64 wine32:i386 locales dpkg-dev)
# Pictures of the Windows stub's dialogs: a virtual X display and ImageMagick's import.
SCREENSHOT_PACKAGES=(xvfb imagemagick)
# The system's own target is tested by `test`; `windows` adds the 64-bit build.
TRIPLES=(i686-w64-mingw32)

sudo_cmd() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() { # install_missing [--no-install-recommends] PACKAGE...
  local opts=()
  if [ "${1:-}" = --no-install-recommends ]; then opts+=("$1"); shift; fi
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      sudo_cmd dpkg --add-architecture i386
    fi
    sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive sudo_cmd apt-get install -y -qq "${opts[@]}" "${missing[@]}"
  fi
}

build() { # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

run_tests() { # run_tests DIR
  (cd "$1" && ctest -j "$(nproc)" --output-on-failure)
}

# Windows: both triples built with MinGW and their tests run under Wine, in a prefix of their
# own in a temporary folder with one persistent server (a Wine start per test would cost
# seconds). The payload-road test packs its fixtures with the Linux build's qxpack.
windows() {
  # Wine's recommendations (fonts, sound, printing, ...) are not needed to run test programs.
  install_missing --no-install-recommends "${WINDOWS_PACKAGES[@]}"
  tools/fetch_bzip2.sh
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/qxwine.XXXXXX")
  # The second ANSI code page (1251) needs a Russian glibc locale; it goes into a private folder.
  mkdir -p "$work/locale"
  localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8"
  # Wine names Unix files in the locale's character set: a UTF-8 locale (code page 1252).
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  # The persistent server first: once wineboot has started one, a second start fails.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  # Expanded now: the trap runs after this function's locals are gone.
  trap "wineserver -k 2>/dev/null || true; rm -rf '$work'" EXIT
  wineboot -i >/dev/null 2>&1
  # No display: the null graphics driver, so no program waits for a desktop that cannot start.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  local triple
  for triple in "${TRIPLES[@]}"; do
    echo "== Windows build and tests: $triple"
    build "build-$triple" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$triple.cmake -DQX_WERROR=ON \
      -DQX_BUILD_BENCH=OFF -DQX_WINE_LOCPATH="$work/locale" \
      -DQX_HOST_QXPACK="$PWD/build/qxpack" -DQX_HOST_QXSFX="$PWD/build/qxsfx"
    # Under load a Wine process now and then dies before or after its test ran (seen on
    # tests that touch nothing shared, never reproduced alone): a test gets three starts.
    (cd "build-$triple" && ctest -j "$(nproc)" --output-on-failure --repeat until-pass:3)
  done
}

# ---- Fuzzing (libFuzzer under clang, with ASan and UBSan; targets in fuzz/) ----

FUZZ_PACKAGES=(clang libclang-rt-14-dev)
FUZZ_TARGETS=(inflate base64 codepage bzip2 xstring payload scanner cmdline crypto pipeline)

fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DQX_FUZZ=ON \
    -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF -DQX_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$(nproc)"
}

# "cov: C ft: F" of the first line of a libFuzzer log that holds WORD, as "C F".
fuzz_figures() { # fuzz_figures LOG WORD
  grep -m1 -E "[[:space:]]$2 " "$1" | sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/'
}

# fuzz_run TARGET SECONDS CORPUS [grow]: runs one target for SECONDS on CORPUS (new inputs are
# kept there), starting from CORPUS and the committed seeds. Fails on a crash, leak or sanitizer
# report (the input is kept in build-fuzz/artifacts/), and with "grow" also when the run did not
# reach code paths (features) beyond those of its starting corpus.
fuzz_run() {
  local target=$1 seconds=$2 corpus=$3 grow=${4:-}
  local log=build-fuzz/logs/$target.log
  mkdir -p "$corpus" build-fuzz/artifacts build-fuzz/logs
  if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 \
      -dict="fuzz/dict/$target.dict" -artifact_prefix="build-fuzz/artifacts/$target-" \
      -print_final_stats=1 "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz_$target: FAILED (log: $log)" >&2
    return 1
  fi
  local start end runs
  read -r -a start <<<"$(fuzz_figures "$log" INITED)"
  read -r -a end <<<"$(fuzz_figures "$log" DONE)"
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  echo "fuzz_$target: $runs runs in ${seconds}s; edges ${start[0]} -> ${end[0]}," \
    "features ${start[1]} -> ${end[1]}"
  if [ "$grow" = grow ] && ((end[1] <= start[1])); then
    echo "fuzz_$target: coverage did not grow beyond the starting corpus" >&2
    return 1
  fi
}

shown() { # shown COMMAND...: prints the command as it could be typed, then runs it
  printf '$'
  printf ' %q' "$@"
  echo
  "$@"
}

usage() {
  cat <<TXT
Usage: ./dev.sh COMMAND
  test    install missing packages, build (Release, assertions on) and run every test
          (Linux, then the i686 Windows build under Wine)
  asan    the same with AddressSanitizer and UndefinedBehaviorSanitizer (Linux)
  windows build for i686-w64-mingw32 and x86_64-w64-mingw32 and run their tests under Wine
  bench   build and run the benchmarks (bench/compare.sh then compares whole commands)
  demo    build, pack examples/hello into a self-extractor and run it
  screenshots       after \`test\`: pictures of the Windows stub's dialogs into docs/
  fuzz-smoke        build the fuzz targets (clang) and run each for 30 seconds from its seeds
  fuzz TARGET [S]   run one fuzz target for S seconds (default 1800), keeping its corpus in
                    build-fuzz/corpus/TARGET; targets: ${FUZZ_TARGETS[*]}
TXT
}

case "${1:-}" in
  test)
    install_missing "${PACKAGES[@]}"
    build build -DQX_WERROR=ON
    run_tests build
    windows
    ;;
  windows)
    TRIPLES+=(x86_64-w64-mingw32)
    install_missing "${PACKAGES[@]}"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=ON >/dev/null
    cmake --build build -j "$(nproc)" --target qxpack qxsfx
    windows
    ;;
  asan)
    install_missing "${PACKAGES[@]}"
    build build-asan -DQX_SANITIZE=ON -DQX_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    ;;
  bench)
    # Peers of the benchmarks and of bench/compare.sh.
    PACKAGES+=(libdeflate-dev pigz p7zip-full zip unzip time)
    install_missing "${PACKAGES[@]}"
    build build -DQX_WERROR=ON
    for b in build/*_bench; do "$b"; done
    ;;
  demo)
    install_missing "${PACKAGES[@]}"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j "$(nproc)" --target qxpack qxsfx
    work=$(mktemp -d "${TMPDIR:-/tmp}/qxdemo.XXXXXX")
    app="$work/hello.run"
    echo
    echo "== Packing examples/hello into $app"
    shown build/qxpack create -o "$app" -v --title "Hello from Quorvex" \
      --caption "Unpacks the hello example and runs its setup script." \
      --setup setup.sh --setup-params "first second" \
      --no-interface --unzip-dir "$work/unpacked" examples/hello
    echo
    echo "== What it holds (qxpack list)"
    shown build/qxpack list "$app"
    echo
    echo "== Running the self-extractor silently"
    set +e
    shown "$app" </dev/null
    rc=$?
    set -e
    if [ "$rc" -ne 1 ]; then
      echo "The self-extractor ended with exit code $rc; a silent run ends with 1." >&2
      exit 1
    fi
    echo
    echo "== Exit code 1, the silent run's success. It extracted into $work/unpacked:"
    (cd "$work/unpacked" && find . | sort | sed 's/^/  /')
    echo
    echo "Done. Try it yourself: $app -unzipDir /some/folder   (remove $work when finished)"
    ;;
  screenshots)
    install_missing --no-install-recommends "${SCREENSHOT_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    tools/dialog_screenshots.sh docs
    ;;
  fuzz-smoke)
    install_missing "${PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    fuzz_build
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/qxfuzz.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    failed=0
    for t in "${FUZZ_TARGETS[@]}"; do
      fuzz_run "$t" 30 "$scratch/$t" grow || failed=1
    done
    exit "$failed"
    ;;
  fuzz)
    target=${2:?"usage: ./dev.sh fuzz TARGET [SECONDS]"}
    install_missing "${PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    fuzz_build
    fuzz_run "$target" "${3:-1800}" "build-fuzz/corpus/$target"
    ;;
  -h|--help|help)
    usage
    ;;
  *)
    if [ -n "${1:-}" ]; then
      echo "dev.sh: unknown command '$1'" >&2
    else
      echo "dev.sh: no command given" >&2
    fi
    usage >&2
    exit 2
    ;;
esac
