#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/ (the benchmarks
#                               are built too, not run; lighter debug info: line tables)
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/ of netbridge's
#                               transport, pseudo-TCP, data channel, monitor and Proxy
#                               tests, deskhost's core and bootwatch's unit tests only
#   scripts/test.sh --thread-safety
#                               clang build in build-clang/ of netbridge's libraries only,
#                               where the thread annotations are errors (-O0: the analysis
#                               is all that is wanted), and the checks that it is on
#   scripts/test.sh --repeat N [ctest options]
#                               normal build; the suites that depend on timing, UDP or
#                               other processes run N times in a row, each run stopping
#                               at the first failure (`--repeat 5 -R .` repeats every suite)
# Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

# The suites that wait on real time, UDP, real servers or other processes:
# the ones a busy or small machine shows a fault in first.
timing_suites='netbridge_sound_tests|netbridge_call_client_tests|netbridge_media_monitor_tests'
timing_suites+='|netbridge_bridge_e2e_tests|netbridge_transport_tests|netbridge_session_e2e_tests'
timing_suites+='|audpump_.*|bootwatch_service_test|deskhost_session_tests|deskhost_companions_tests'
timing_suites+='|deskhost_control_port_tests|deskhost_window_e2e_test|deskhost_netbridge_manager_tests'
timing_suites+='|netbridge_proxy_deskhost_tests|vidpump_.*e2e.*|ctrlagent_.*|platform_core_tests'

timed() {
  local what=$1 start=$SECONDS
  shift
  "$@"
  echo "--- $what: $((SECONDS - start)) s"
}

mode=${1:-}
build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_TESTS=ON)
ctest_args=()
if [ "$mode" = "--sanitize" ]; then
  build=build-asan
  # -O1 -g1: the line tables that reports need; builds far faster than -O2 -g.
  flags+=(-DCV_SANITIZE=ON -DCV_BUILD_BENCHMARKS=ON
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
elif [ "$mode" = "--repeat" ]; then
  repeat=${2:?"--repeat needs a count"}
  shift 2
  ctest_args=(--repeat "until-fail:$repeat")
  if [ $# -eq 0 ]; then ctest_args+=(-R "^($timing_suites)\$"); else ctest_args+=("$@"); fi
fi
jobs=$(nproc)
if [ "$mode" = "--thread-safety" ]; then
  cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_TESTS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCV_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 >/dev/null
  timed "clang build" cmake --build build-clang -j "$jobs" --target netbridge_base netbridge_xmpp netbridge_p2p \
    netbridge_cvr netbridge_bridge netbridge_thread_safety_check
  timed "thread-safety checks" ctest --test-dir build-clang --output-on-failure -R '^netbridge_thread_safety_'
  exit 0
fi
if [ "$mode" = "--tsan" ]; then
  tsan_tests=(netbridge_transport_tests netbridge_pseudo_tcp_tests netbridge_data_channel_tests
    netbridge_media_monitor_tests netbridge_proxy_tests deskhost_server_object_tests
    deskhost_net_adapter_tests deskhost_server_unit_tests bootwatch_unit_test)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_BUILD_TESTS=ON -DCV_TSAN=ON \
    -DCV_BUILD_BENCHMARKS=OFF "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
  timed "tsan build" cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:report_signal_unsafe=0}
  timed "tsan tests" ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 \
    -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
  exit 0
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
timed "build ($build)" cmake --build "$build" -j "$jobs"
# Tests start their own Xvfb / sound server / XMPP server on loopback.
timed "tests ($build)" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 \
  "${ctest_args[@]}"
