#!/usr/bin/env bash
# The demo: a test configuration centre with a sample data set and a stand-in kernel on
# loopback, an install root under .run/, and the service in the foreground until "q".
# Then it prints what was synced.
#
# To sync from a real centre and kernel instead, give their addresses:
#   TZ_CC_HOST=10.0.0.5 TZ_CC_PORT=9600 [TZ_CC_BACK_HOST=.. TZ_CC_BACK_PORT=..] \
#   TZ_KERNEL_PORT=8801 ./run.sh
set -euo pipefail
build=${1:?build directory}
root=$(cd "$(dirname "$0")/.." && pwd)
run="$root/.run"
inst="$run/install"
tags=${TZ_DEMO_TAGS:-3000}
period=${TZ_DEMO_PERIOD:-5}

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# Waits for "<key> <value>" in a file written by a background process.
value_of() {
  local file=$1 key=$2 i
  for i in $(seq 1 100); do
    local v
    v=$(sed -n "s/^$key \([0-9]*\)$/\1/p" "$file" 2>/dev/null | head -n1)
    if [ -n "$v" ]; then echo "$v"; return 0; fi
    sleep 0.1
  done
  echo "no '$key' in $file" >&2
  return 1
}

# One control line to a loopback port; prints the answer up to its closing line.
control() {
  local port=$1 line=$2
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%s\n' "$line" >&3
  local reply
  while IFS= read -r -t 5 reply <&3; do
    printf '%s\n' "$reply"
    case $reply in ok*|err*|error*) break ;; esac
  done
  exec 3<&- 3>&-
}

rm -rf "$inst"
mkdir -p "$inst/config" "$inst/executable_x64" "$inst/log" "$run/runtime"

if [ -n "${TZ_CC_HOST:-}" ]; then
  cc_host=$TZ_CC_HOST
  cc_port=${TZ_CC_PORT:?TZ_CC_PORT}
  back_host=${TZ_CC_BACK_HOST:-}
  back_port=${TZ_CC_BACK_PORT:-0}
  kernel_port=${TZ_KERNEL_PORT:?TZ_KERNEL_PORT}
  peer_control="" kernel_control=""
else
  "$build/tests/support/CcPeer/tzCcPeer" --tags "$tags" --block 100 --control-port 0 >"$run/peer.out" 2>"$run/peer.err" &
  pids+=($!)
  "$build/tests/support/KernelStandIn/tzKernelStandIn" >"$run/kernel.out" 2>"$run/kernel.err" &
  pids+=($!)
  cc_host=127.0.0.1
  cc_port=$(value_of "$run/peer.out" port)
  peer_control=$(value_of "$run/peer.out" control_port)
  back_host="" back_port=0
  kernel_port=$(value_of "$run/kernel.out" "kernel port")
  kernel_control=$(value_of "$run/kernel.out" "control port")
  echo "Test centre on 127.0.0.1:$cc_port with $tags tags; stand-in kernel on 127.0.0.1:$kernel_port"
fi

cat >"$inst/config/ServerCfg.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<TezoraSrv>
  <NetMgr>
    <Network Port="$kernel_port"/>
  </NetMgr>
  <CCServer mainip="$cc_host" mainport="$cc_port" bakeip="$back_host" bakeport="$back_port" localhostIP="127.0.0.1" identity="0" syncperiod="$period"/>
  <Redundancy>
    <HostAddr IP="" Port="0"/>
    <BackUpAddr IP="" Port="0"/>
  </Redundancy>
  <GlobalCfg EnableRedundancy="0"/>
</TezoraSrv>
EOF
cp "$root/config/Log.xml" "$inst/config/Log.xml"
"$root/scripts/make_config_db.sh" "$inst/config/Config.db"
cp "$build/Source/ConfigSync/ConfigSyncSvc/tzConfigSyncSvc" "$inst/executable_x64/"

echo "Type q and Enter to stop the service."
Tezora="$inst" RUNTIME_DIRECTORY="$run/runtime" "$inst/executable_x64/tzConfigSyncSvc" || true

echo
echo "== Config.db rows per table"
for t in T_Tag T_Stats_Tag T_Calc_Tag T_USER T_USER_GROUP T_TRUST t_resourcegroup t_groupresourcegroup \
         t_tagresourcegroup t_alarm_group; do
  printf '  %-22s %s\n' "$t" "$(sqlite3 "$inst/config/Config.db" "select count(*) from $t")"
done
echo "  versions (module: version)"
sqlite3 "$inst/config/Config.db" "select '    ' || fd_name || ': ' || lastchangeversion from t_SysChangeInfo"
if [ -n "$kernel_control" ]; then
  echo "== Kernel objects"
  control "$kernel_control" dump >"$run/kernel.dump"
  for k in tag am_group user member trust resource_group group_link tag_link; do
    printf '  %-16s %s\n' "$k" "$(grep -c "^$k " "$run/kernel.dump" || true)"
  done
  sed -n 's/^read_group /  read group       /p' "$run/kernel.dump"
  echo "== Centre"
  control "$peer_control" summary | sed 's/^ok /  /'
fi
