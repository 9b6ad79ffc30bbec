#!/usr/bin/env bash
# Installs what is missing, builds once with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test with CTest.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
tz_install_deps
tz_ensure_test_locale
build="$TZ_ROOT/build-asan"
tz_build "$build" -DCMAKE_BUILD_TYPE=Debug -DTZ_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
