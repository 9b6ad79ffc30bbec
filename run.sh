#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo: the service syncing from a test
# centre into a stand-in kernel, in the foreground ("q" stops it). See scripts/demo.sh.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
tz_install_deps
build="$TZ_ROOT/build"
cmake -S "$TZ_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ_BUILD_TESTS=ON -DTZ_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target tzConfigSyncSvc tzCcPeer tzKernelStandIn
exec "$TZ_ROOT/scripts/demo.sh" "$build"
