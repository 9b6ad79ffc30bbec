#!/usr/bin/env bash
# Lays out an install root under .run/ and runs the service in the foreground.
set -euo pipefail
build=${1:?build directory}
root=$(cd "$(dirname "$0")/.." && pwd)
inst="$root/.run/install"
mkdir -p "$inst/config" "$inst/executable_x64" "$inst/log"
for f in ServerCfg.xml Log.xml; do
  [ -f "$inst/config/$f" ] || cp "$root/config/$f" "$inst/config/$f"
done
# The service never creates Config.db; build an empty one from the schema the first time.
[ -f "$inst/config/Config.db" ] || "$root/scripts/make_config_db.sh" "$inst/config/Config.db"
cp "$build/Source/ConfigSync/ConfigSyncSvc/tzConfigSyncSvc" "$inst/executable_x64/"
export Tezora="$inst"
export RUNTIME_DIRECTORY="$root/.run/runtime"
exec "$inst/executable_x64/tzConfigSyncSvc"
