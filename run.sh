#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the foreground ("q" stops it).
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"
tz_install_deps
build="$TZ_ROOT/build"
tz_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ_BUILD_TESTS=OFF
exec "$TZ_ROOT/scripts/demo.sh" "$build"
