#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for SECONDS (default 60), starting from its seed
# corpus in fuzz/corpus/ and from what earlier runs found in the build folder.
# Prints per target its executions and coverage; exits non-zero when any target
# finds a crash, a sanitizer report, a leak, a timeout or an out-of-memory, and
# keeps the input that shows it under <build>/fuzz-findings/.
# FUZZ_TARGETS="a b" runs only those targets (run two such sets side by side
# on two cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${DBUPDATE_FUZZ_BUILD:-$root/build-fuzz}
read -r -a targets <<<"${FUZZ_TARGETS:-startup_read settings_file stored_password script_batches pack_list}"

# Runs of several targets side by side share the build: one builds at a time.
mkdir -p "$out"
(
  flock 9
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DDBUPDATE_BUILD_TESTS=OFF -DDBUPDATE_FUZZ=ON >/dev/null
  cmake --build "$out" --target "${targets[@]/#/fuzz_}"
) 9>"$out/.build-lock"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
findings="$out/fuzz-findings"
mkdir -p "$findings" "$out/fuzz-logs"
failed=0
printf '%-16s %-7s %14s %10s %10s\n' target result executions coverage features
for target in "${targets[@]}"; do
  corpus="$out/fuzz-corpus/$target"
  log="$out/fuzz-logs/$target.log"
  mkdir -p "$corpus"
  dict=()
  case $target in
    startup_read|pack_list) dict=(-dict="$root/fuzz/payload.dict") ;;
    settings_file|script_batches) dict=(-dict="$root/fuzz/$target.dict") ;;
  esac
  result=ok
  # New inputs go to the build folder's corpus; the seeds stay as they are.
  "$out/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "${dict[@]}" \
    "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || result=FAILED
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  printf '%-16s %-7s %14s %10s %10s\n' "$target" "$result" "${executions:-?}" \
    "${coverage:-?}" "${features:-?}"
  if [ "$result" != ok ]; then
    failed=1
    tail -n 40 "$log" | sed 's/^/    /'
  fi
done
exit $failed
