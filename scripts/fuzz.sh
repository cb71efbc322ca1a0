#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) in
# build-fuzz/ and runs each for a bounded time from its seed corpus, one line
# per target. A target that crashes (or leaks, or hangs) has its input kept
# in build-fuzz/crashes/<target>/, and the script ends non-zero after the
# other targets have run.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCV_SANITIZE=ON -DCV_BUILD_FUZZERS=ON -DCV_BUILD_BENCHMARKS=OFF >/dev/null
# Only the targets and what they link.
cmake --build build-fuzz --target fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The fuzzed code must not reach a display or a real user's files.
unset DISPLAY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/state" "$work/run" "$work/tmp"
chmod 700 "$work/run" "$work/config" "$work/state"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_RUNTIME_DIR="$work/run" CV_MACHINE_HIVE="$work/machine.hive" TMPDIR="$work/tmp"

failed=0
# Lines of "name seed-corpus max-len", written by cv_add_fuzzer.
while read -r name corpus max_len; do
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx -e "$name" -e "${name#fuzz_}"; then continue; fi
  mkdir -p "$work/$name/corpus" "$work/$name/found"
  log="$work/$name/log"
  status=0
  # New inputs go to the scratch corpus; the seeds in the tree stay as they are.
  build-fuzz/fuzz/"$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$name/found/" "$work/$name/corpus" "$corpus" \
    </dev/null >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  crashes=$(find "$work/$name/found" -type f | wc -l)
  if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  echo "fuzz ${name#fuzz_}: ${runs:-0} runs, $crashes crashes"
  if [ "$crashes" -ne 0 ]; then
    failed=1
    mkdir -p "build-fuzz/crashes/$name"
    cp "$work/$name/found/"* "$log" "build-fuzz/crashes/$name/" 2>/dev/null || true
    tail -n 40 "$log" >&2
    echo "fuzz ${name#fuzz_}: the input is kept in build-fuzz/crashes/$name/" >&2
  fi
done <build-fuzz/fuzz/targets.txt
exit "$failed"
