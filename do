#!/usr/bin/env bash
# The project's one entry point. ./do help lists the verbs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
ASAN_BUILD="${QV_ASAN_BUILD_DIR:-$ROOT/build-asan}"
FUZZ_BUILD="${QV_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
WIN_BUILD="${QV_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
JOBS="${QV_JOBS:-$(nproc)}"

# Debian packages the project needs (build, tests, oracles, fonts).
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev sqlite3 libpq-dev postgresql-15 postgresql-client-15
  unixodbc-dev unixodbc tdsodbc odbc-postgresql
  libcli11-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-xlrd python3-xlwt python3-jsonschema python3-openpyxl python3-xlsxwriter unicode-data
  zlib1g-dev unzip
  fonts-noto-cjk xvfb xauth openbox qt6-translations-l10n
  libreoffice-calc-nogui
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 zip tcl
)

die() { echo "do: $*" >&2; exit 2; }

# The Windows build compiles SQLite and zlib from Debian's source packages,
# which apt fetches only with deb-src entries beside the binary ones.
enable_source_packages() {
  local list=/etc/apt/sources.list.d/qv-deb-src.sources
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  local tmp; tmp="$(mktemp)"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
  elif [ -f /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/qv-deb-src.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$tmp"
  fi
  if [ -s "$tmp" ]; then
    echo "do setup: enabling Debian source packages ($list)"
    $SUDO install -m 644 "$tmp" "$list"
    $SUDO apt-get update -qq >/dev/null || true
  fi
  rm -f "$tmp"
}

setup() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "do setup: installing ${missing[*]}"
    local SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq >/dev/null || true
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  enable_source_packages
  if [ -f "$ROOT/tools/package.json" ] && [ ! -d "$ROOT/tools/node_modules" ]; then
    (cd "$ROOT/tools" && npm install --silent --no-audit --no-fund >/dev/null)
  fi
}

# ccache keeps objects across build folders and work trees of the same
# sources; paths under the parent folder are hashed relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$ROOT")}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure() { # dir, extra cmake args...
  local dir="$1"; shift
  # Configured again when this script asks for other settings than the
  # folder was made with (a cache keeps its old values otherwise).
  local wanted="$*"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.qv-configured" 2>/dev/null)" != "$wanted" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
    printf '%s' "$wanted" >"$dir/.qv-configured"
  fi
}

build() {
  configure "$BUILD"
  cmake --build "$BUILD" -j "$JOBS" "$@"
}

build_asan() {
  configure "$ASAN_BUILD" -DQV_SANITIZE=ON -DQV_WITH_UI=ON -DQV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$ASAN_BUILD" -j "$JOBS" "$@"
}

# The engine, qvimport.exe and the engine's tests for 64-bit Windows, with
# mingw-w64; the dependencies come from Debian's sources (tools/windows-deps).
build_windows() {
  "$ROOT/tools/windows-deps" "$WIN_BUILD/deps" "$WIN_BUILD/deps/prefix"
  configure "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DQV_WINDOWS_DEPS="$WIN_BUILD/deps/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQV_WITH_UI=OFF -DQV_BENCH=OFF
  cmake --build "$WIN_BUILD" -j "$JOBS" "$@"
}

# Starts the test services (a private PostgreSQL on loopback) around a command.
with_services() {
  if [ -x "$ROOT/tools/pg-test-server" ]; then
    "$ROOT/tools/pg-test-server" run "$BUILD/pgtest" -- "$@"
  else
    "$@"
  fi
}

run_tests() {
  local rc=0
  export QV_SHARED_DIR="$ROOT/../shared"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export QT_QPA_PLATFORM=offscreen
  echo "== tests (sanitizers: address, undefined)"
  with_services ctest --test-dir "$ASAN_BUILD" --output-on-failure -j "$JOBS" "$@" || rc=1
  echo "== tests"
  with_services ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@" || rc=1
  return $rc
}

# The source checks: the format and the include edges between folders.
run_checks() {
  echo "== checks"
  local rc=0
  "$ROOT/tools/check-format" || rc=1
  "$ROOT/tools/check-layers" || rc=1
  return $rc
}

# The Windows build's tests under Wine: the engine suites through CTest and
# qvimport.exe's command-line tests, compared with the Linux build.
# QV_SKIP_WINDOWS=1 leaves them out of ./do test.
test_windows() {
  if [ "${QV_SKIP_WINDOWS:-}" = 1 ]; then
    echo "== Windows build: skipped (QV_SKIP_WINDOWS=1)"
    return 0
  fi
  local rc=0 start=$SECONDS
  echo "== Windows build (mingw-w64)"
  build_windows
  echo "== tests (Windows build, under Wine)"
  # The Wine prefix is made once, before parallel tests would race to make it.
  "$ROOT/tools/wine-run" wineboot --init >/dev/null 2>&1 || true
  QV_SHARED_DIR="$ROOT/../shared" ctest --test-dir "$WIN_BUILD" --output-on-failure -j "$JOBS" || rc=1
  with_services "$ROOT/tests/windows/cli-tests" "$WIN_BUILD" "$BUILD" || rc=1
  echo "== Windows part: $((SECONDS - start)) s"
  return $rc
}

verb="${1:-help}"; shift || true
case "$verb" in
  setup) setup ;;
  build) setup; build "$@" ;;
  test)
    setup
    build
    build_asan
    rc=0
    run_checks || rc=1
    run_tests "$@" || rc=1
    test_windows || rc=1
    exit $rc
    ;;
  windows) setup; build_windows "$@" ;;
  dist) dist ;;
  demo)
    setup; build
    [ -x "$ROOT/examples/demo/run-demo" ] || die "the demo does not exist yet"
    exec "$ROOT/examples/demo/run-demo" "$BUILD"
    ;;
  wizard)
    setup; build
    [ -x "$BUILD/bin/qvProfileImport" ] || die "the wizard does not exist yet"
    exec "$BUILD/bin/qvProfileImport" "$@"
    ;;
  bench)
    setup; build
    [ -x "$ROOT/bench/run-bench" ] || die "no benchmarks exist yet"
    with_services "$ROOT/bench/run-bench" "$BUILD" "$@"
    ;;
  screenshots)
    setup; build
    [ -x "$ROOT/tools/screenshots" ] || die "no screenshots exist yet"
    exec "$ROOT/tools/screenshots" "$BUILD" "$@"
    ;;
  format) setup; exec "$ROOT/tools/check-format" --fix ;;
  fuzz) # ./do fuzz TARGET SECONDS [libFuzzer args...]
    setup
    target="${1:?usage: ./do fuzz TARGET SECONDS}"; secs="${2:-60}"; shift 2 || true
    configure "$FUZZ_BUILD" -DQV_FUZZ=ON -DQV_WITH_UI=OFF -DQV_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    cmake --build "$FUZZ_BUILD" -j "$JOBS" --target "$target"
    corpus="$FUZZ_BUILD/corpus/$target"; mkdir -p "$corpus"
    seeds=(); [ -d "$ROOT/tests/fuzz/$target" ] && seeds=("$ROOT/tests/fuzz/$target")
    mkdir -p "$FUZZ_BUILD/artifacts/$target"
    "$FUZZ_BUILD/fuzz/$target" -max_total_time="$secs" -rss_limit_mb=2048 \
      -artifact_prefix="$FUZZ_BUILD/artifacts/$target/" "$@" "$corpus" "${seeds[@]}"
    ;;
  help|-h|--help)
    cat <<'USAGE'
./do setup        install the Debian packages the project needs (idempotent)
./do build        build everything into build/
./do test         setup, build, check the layers, run every test (also under ASan/UBSan, and the Windows build under Wine unless QV_SKIP_WINDOWS=1)
./do windows      cross-compile qvimport.exe and the engine tests for Windows into build-windows/
./do dist         the Linux tarball and the Windows zip, reproducible, in build/dist/
./do demo         import the demo workbook into a fresh SQLite database
./do wizard       start the wizard
./do bench        run the benchmarks against their peers
./do screenshots  render the windows to PNG files
./do fuzz T S     run fuzz target T for S seconds
./do format       reformat the C++ sources as .clang-format says
USAGE
    ;;
  *) die "unknown verb '$verb' (./do help)" ;;
esac
