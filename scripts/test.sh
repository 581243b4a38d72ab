#!/usr/bin/env bash
# The project's test command. Installs what the tests need, builds the tools
# and their tests, and runs them three times: a plain release build (then the
# demo on the console, its table checked, and the shipped programs of a
# shared-library build checked for test code), the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threading tests under
# ThreadSanitizer; then the Windows build under Wine and a short run of every
# fuzz target. Any failure or sanitizer report fails the run. The tests start
# their own X server and database servers and stop them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
out=${DBUPDATE_TEST_BUILD:-$root/build-test}

# Third-party libraries (GTK, fontconfig, the ODBC drivers) keep caches for the
# life of the process; those are not our leaks.
# The slow unwinder gives whole stacks through libraries built without frame
# pointers, so that the suppressions can match them.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"

# build_and_test FOLDER SANITIZERS [CTEST-ARGS...]
build_and_test() {
  local dir=$1 sanitize=$2
  shift 2
  echo "=== $(basename "$dir") ==="
  cmake -S "$root" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="$([ -n "$sanitize" ] && echo RelWithDebInfo || echo Release)" \
    -DDBUPDATE_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ${DBUPDATE_CTEST_PREFIX:-} ctest --output-on-failure --timeout 900 -j "$jobs" "$@")
}

# The README's demo, on the console with the release build: the run must
# finish and leave the table demo/script.sql makes.
demo() {
  echo "=== demo ==="
  local log=$out/demo.log
  DBUPDATE_DEMO_BUILD="$out/release" env -u DISPLAY -u WAYLAND_DISPLAY \
    bash scripts/demo.sh 2>&1 | tee "$log"
  grep -qx "Database update finished!" "$log" || { echo "the demo run did not finish"; exit 1; }
  local rows expected
  rows=$(sqlite3 "$root/out/demo/demo.db" \
    "SELECT id, item, quantity, printf('%.2f', price) FROM inventory ORDER BY id")
  expected="1|hex bolt M8|120|0.15
2|washer M8|400|0.02
3|wing nut M8|35|0.44
4|threaded rod M8 1 m|12|3.52"
  [ "$rows" = "$expected" ] || { printf 'the demo table holds\n%s\n' "$rows"; exit 1; }
}

# The build that links the system's shared libraries (no section garbage
# collection) must ship no test code either: only what that check needs.
shared_build_check() {
  echo "=== shared-library build ==="
  local dir=$out/shared
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DDBUPDATE_PORTABLE=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target dbupdate dbupdate-pack \
    dbupdate-seal dbupdate_gtk_window_readback
  (cd "$dir" && ctest --output-on-failure -R '^shipped_programs_hold_no_test_code$')
}

start=$(date +%s)
build_and_test "$out/release" ""
demo
shared_build_check
build_and_test "$out/asan-ubsan" "address,undefined"
# Without address randomisation the thread sanitizer finds its shadow memory
# free on every kernel.
DBUPDATE_CTEST_PREFIX="setarch $(uname -m) -R" build_and_test "$out/tsan" "thread" -L threads
# The Windows build, its import tables and its tests under Wine.
DBUPDATE_WINDOWS_BUILD="$out/windows" bash scripts/test_windows.sh
# Every fuzz target still builds and survives a short run.
echo "=== fuzz smoke ==="
DBUPDATE_FUZZ_BUILD="$out/fuzz" bash scripts/fuzz.sh 10
echo "=== all tests passed in $(( $(date +%s) - start )) s ==="
