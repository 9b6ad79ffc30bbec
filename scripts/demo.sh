#!/usr/bin/env bash
# The demo: a test configuration centre (tzCcPeer) with a sample data set and a stand-in
# kernel (tzKernelStandIn) on free loopback ports, an install root under .run/ pointing at
# them, the service in the foreground until "q", then what it synced.
#   scripts/demo.sh <build dir>
# DEMO_SECONDS=N  stop the service by itself after N seconds (runs without a terminal)
# DEMO_TAGS=N     tags in the sample data set (default 10000: 2000 of every kind)
# DEMO_PERIOD=S   sync period in seconds (default 5)
set -euo pipefail
build=$(cd "${1:?usage: demo.sh <build dir>}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tags=${DEMO_TAGS:-10000}
period=${DEMO_PERIOD:-5}
ctl=(/usr/bin/python3 "$root/scripts/tz_control.py")

peer_bin="$build/tests/support/CcPeer/tzCcPeer"
kernel_bin="$build/tests/support/KernelStandIn/tzKernelStandIn"
svc_bin="$build/Source/ConfigSync/ConfigSyncSvc/tzConfigSyncSvc"
for b in "$peer_bin" "$kernel_bin" "$svc_bin"; do
  [ -x "$b" ] || { echo "demo: $b is missing; build with TZ_BUILD_PEERS=ON" >&2; exit 1; }
done

run="$root/.run"
inst="$run/install"
mkdir -p "$inst/config" "$inst/executable_x64" "$inst/log" "$run/runtime"

peer_pid=""
kernel_pid=""
stop_peers() {
  # Only the two processes this script started, by their ids.
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null || true
  [ -n "$kernel_pid" ] && kill "$kernel_pid" 2>/dev/null && wait "$kernel_pid" 2>/dev/null || true
  peer_pid=""
  kernel_pid=""
}
trap stop_peers EXIT

# wait_line <file> <pattern>: the first line of the file that matches, within 10 s.
wait_line() {
  local i
  for i in $(seq 100); do
    grep -m1 -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: no \"$2\" from $(basename "$1" .out)" >&2
  return 1
}

# setsid: a Ctrl-C meant for the service must not end the peers before the summary.
setsid "$peer_bin" --control-port 0 --tags "$tags" --users 8 </dev/null >"$run/peer.out" 2>"$run/peer.err" &
peer_pid=$!
setsid "$kernel_bin" </dev/null >"$run/kernel.out" 2>"$run/kernel.err" &
kernel_pid=$!
wait_line "$run/peer.out" '^ready' >/dev/null
cc_port=$(wait_line "$run/peer.out" '^port ' | cut -d' ' -f2)
cc_ctl=$(wait_line "$run/peer.out" '^control_port ' | cut -d' ' -f2)
k_port=$(wait_line "$run/kernel.out" '^kernel port ' | cut -d' ' -f3)
k_ctl=$(wait_line "$run/kernel.out" '^control port ' | cut -d' ' -f3)
echo "demo: configuration centre on 127.0.0.1:$cc_port, kernel on 127.0.0.1:$k_port"
echo "demo: the centre holds $("${ctl[@]}" "$cc_ctl" summary | sed 's/^ok //')"

# A fresh node each run: the stand-in kernel starts empty, so must Config.db.
cfg="$inst/config"
sed -e "s/mainport=\"[0-9]*\"/mainport=\"$cc_port\"/" \
    -e "s/mainip=\"[^\"]*\"/mainip=\"127.0.0.1\"/" \
    -e "s/bakeip=\"[^\"]*\"/bakeip=\"\"/" -e "s/bakeport=\"[0-9]*\"/bakeport=\"0\"/" \
    -e "s/<Network Port=\"[0-9]*\"/<Network Port=\"$k_port\"/" \
    -e "s/syncperiod=\"[0-9]*\"/syncperiod=\"$period\"/" \
    -e "s/identity=\"[0-9]*\"/identity=\"0\"/" \
    "$root/config/ServerCfg.xml" >"$cfg/ServerCfg.xml"
cp "$root/config/Log.xml" "$cfg/Log.xml"
rm -f "$cfg/Config.db" "$cfg/Config.db-journal" "$cfg/sync_log"
"$root/scripts/make_config_db.sh" "$cfg/Config.db"
cp "$svc_bin" "$inst/executable_x64/"

export Tezora="$inst"
export RUNTIME_DIRECTORY="$run/runtime"
svc="$inst/executable_x64/tzConfigSyncSvc"
status=0
if [ -n "${DEMO_SECONDS:-}" ]; then
  echo "demo: the service runs for $DEMO_SECONDS s, then gets \"q\""
  { sleep "$DEMO_SECONDS"; echo q; } | "$svc" || status=$?
else
  if [ -t 0 ]; then
    echo "demo: type q and Enter to stop the service"
  else
    echo "demo: stdin is not a terminal; a \"q\" line on it stops the service (or set DEMO_SECONDS)"
  fi
  "$svc" || status=$?
fi
echo "demo: the service ended with status $status"

echo
echo "== Config.db: rows per table"
db="$cfg/Config.db"
for t in $(sqlite3 -readonly "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"); do
  printf '  %-22s %s\n' "$t" "$(sqlite3 -readonly "$db" "SELECT count(*) FROM \"$t\"")"
done
echo "== Config.db: stored versions"
sqlite3 -readonly -separator ' ' "$db" "SELECT '  ', fd_name, lastchangeversion FROM t_SysChangeInfo ORDER BY moduletype"
echo "== kernel: objects"
"${ctl[@]}" "$k_ctl" dump | awk '
  $1 == "ok" { next }
  $1 == "read_group" { rg = $2; next }
  $1 == "tag" { split($3, k, "="); tags[k[2]]++; n["tag"]++; next }
  { n[$1]++ }
  END {
    printf "  %-22s %s\n", "read_group", rg
    printf "  %-22s %d", "tag", n["tag"]
    sep = " ("
    for (kind in tags) { printf "%s%s %d", sep, kind, tags[kind]; sep = ", " }
    if (sep == ", ") printf ")"
    printf "\n"
    for (o in n) if (o != "tag") printf "  %-22s %d\n", o, n[o]
  }'
echo "== centre: requests served"
echo "  $("${ctl[@]}" "$cc_ctl" stats | sed 's/^ok //')"
stop_peers
exit "$status"
