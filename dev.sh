#!/usr/bin/env bash
# Developer entry point: ./dev.sh test | asan | demo | bench
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make zlib1g-dev libbz2-dev libgtest-dev libgmock-dev libssl-dev libbenchmark-dev python3
  libdeflate-dev)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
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
  asan    the same with AddressSanitizer and UndefinedBehaviorSanitizer
  bench   build and run the benchmarks
  demo    build, pack examples/hello into a self-extractor and run it
TXT
}

case "${1:-}" in
  test)
    install_missing
    build build -DQX_WERROR=ON
    run_tests build
    ;;
  asan)
    install_missing
    build build-asan -DQX_SANITIZE=ON -DQX_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    ;;
  bench)
    PACKAGES+=(libdeflate-dev)
    install_missing
    build build -DQX_WERROR=ON
    for b in build/*_bench; do "$b"; done
    ;;
  demo)
    install_missing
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
