#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/ of netbridge's
#                               transport, pseudo-TCP, data channel and monitor tests only
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DCV_SANITIZE=ON -DCV_BUILD_BENCHMARKS=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
jobs=$(nproc)
if [ "${1:-}" = "--tsan" ]; then
  tsan_tests=(netbridge_transport_tests netbridge_pseudo_tcp_tests netbridge_data_channel_tests
    netbridge_media_monitor_tests)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_TESTS=ON -DCV_TSAN=ON \
    -DCV_BUILD_BENCHMARKS=OFF
  cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:report_signal_unsafe=0}
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 \
    -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
  exit 0
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$jobs"
# Tests start their own Xvfb / sound server / XMPP server on loopback.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
