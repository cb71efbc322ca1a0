#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) in
# build-fuzz/ and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCV_SANITIZE=ON -DCV_BUILD_FUZZERS=ON -DCV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_control_port fuzz_netbridge_stanzas

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The fuzzed server must not reach a display or a real user's files.
unset DISPLAY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/state" "$work/run" "$work/corpus" "$work/stanzas"
chmod 700 "$work/run" "$work/config" "$work/state"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_RUNTIME_DIR="$work/run" CV_MACHINE_HIVE="$work/machine.hive"

cp deskhost/server/tests/fuzz_corpus/* "$work/corpus/"
build-fuzz/fuzz/fuzz_control_port -max_total_time="$seconds" -max_len=70000 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" \
  || { echo "fuzz_control_port found a fault; the input is kept in build-fuzz/" >&2;
       cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* build-fuzz/ 2>/dev/null || true; exit 1; }

# netbridge's stanza handlers (presence, jingleinfo).
cp netbridge/tests/fuzz_corpus/* "$work/stanzas/"
build-fuzz/fuzz/fuzz_netbridge_stanzas -max_total_time="$seconds" -max_len=8192 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" "$work/stanzas" \
  || { echo "fuzz_netbridge_stanzas found a fault; the input is kept in build-fuzz/" >&2;
       cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* build-fuzz/ 2>/dev/null || true; exit 1; }
