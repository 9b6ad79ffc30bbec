#!/usr/bin/env bash
# Peak memory of the service binary itself over a first sync of N tags (default 100000):
# the test centre and the stand-in kernel run as their own processes on loopback. With
# "bulk", then over a bulk edit that gives all N tags one version.
#   bench/sync/service_peak_memory.sh <build dir> [N] [bulk]
set -euo pipefail
build=${1:?build directory}
n=${2:-100000}
bulk=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
value_of() {
  local i v
  for i in $(seq 1 200); do
    v=$(sed -n "s/^$2 \([0-9]*\)$/\1/p" "$1" 2>/dev/null | head -n1)
    [ -n "$v" ] && { echo "$v"; return 0; }
    sleep 0.1
  done
  return 1
}
"$build/tests/support/CcPeer/tzCcPeer" --tags "$n" --block 1000 --control-port 0 >"$work/peer.out" 2>&1 &
pids+=($!)
"$build/tests/support/KernelStandIn/tzKernelStandIn" >"$work/kernel.out" 2>&1 &
pids+=($!)
cc_port=$(value_of "$work/peer.out" port)
kernel_port=$(value_of "$work/kernel.out" "kernel port")
mkdir -p "$work/install/config" "$work/run"
cat >"$work/install/config/ServerCfg.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<TezoraSrv><NetMgr><Network Port="$kernel_port"/></NetMgr>
<CCServer mainip="127.0.0.1" mainport="$cc_port" bakeip="" bakeport="0" localhostIP="127.0.0.1" identity="0" syncperiod="1"/>
<Redundancy><HostAddr IP="" Port="0"/><BackUpAddr IP="" Port="0"/></Redundancy><GlobalCfg EnableRedundancy="0"/></TezoraSrv>
XML
"$root/scripts/make_config_db.sh" "$work/install/config/Config.db"
mkfifo "$work/stdin"
Tezora="$work/install" RUNTIME_DIRECTORY="$work/run" "$build/Source/ConfigSync/ConfigSyncSvc/tzConfigSyncSvc" \
  <"$work/stdin" >"$work/svc.out" 2>&1 &
svc=$!
pids+=($svc)
exec 5>"$work/stdin"
start=$(date +%s.%N)
until [ "$(sqlite3 "$work/install/config/Config.db" 'select count(*) from T_Tag' 2>/dev/null || echo 0)" -ge "$n" ]; do
  sleep 0.2
done
end=$(date +%s.%N)
hwm=$(sed -n 's/^VmHWM:\s*//p' "/proc/$svc/status")
echo "tags $n  first sync (from start, incl. 3 s first expiry) $(echo "$end - $start" | bc) s  service peak RSS $hwm"
if [ "$bulk" = bulk ]; then
  exec 6<>"/dev/tcp/127.0.0.1/$(value_of "$work/peer.out" control_port)"
  echo "tags-change-one 1 $n" >&6
  read -r answer <&6
  version=${answer##*version=}
  start=$(date +%s.%N)
  until [ "$(sqlite3 "$work/install/config/Config.db" "select count(*) from T_Tag where fd_version=$version" \
             2>/dev/null || echo 0)" -ge "$n" ]; do
    sleep 0.2
  done
  end=$(date +%s.%N)
  hwm=$(sed -n 's/^VmHWM:\s*//p' "/proc/$svc/status")
  echo "tags $n  bulk edit to one version $(echo "$end - $start" | bc) s  service peak RSS $hwm"
  exec 6>&-
fi
echo q >&5
wait "$svc" || true
