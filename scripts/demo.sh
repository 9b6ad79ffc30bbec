#!/usr/bin/env bash
# The demo: a test configuration centre (tzCcPeer) with a sample data set and a stand-in
# kernel (tzKernelStandIn) on free loopback ports, an install root under .run/ pointing at
# them, the service in the foreground until "q", then what it synced.
#   scripts/demo.sh <build dir>
# TZ_DEMO_SECONDS=N (or DEMO_SECONDS)  stop the service by itself after N seconds
# TZ_DEMO_TAGS=N     tags in the sample data set (default 10000: 2000 of every kind)
# TZ_DEMO_PERIOD=S   sync period in seconds (default 5)
# A real centre and kernel instead of the test ones (no peer is started):
#   TZ_CC_HOST=10.0.0.5 TZ_CC_PORT=9600 [TZ_CC_BACK_HOST=.. TZ_CC_BACK_PORT=..] TZ_KERNEL_PORT=8801
set -euo pipefail
build=$(cd "${1:?usage: demo.sh <build dir>}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tags=${TZ_DEMO_TAGS:-10000}
period=${TZ_DEMO_PERIOD:-5}
seconds=${TZ_DEMO_SECONDS:-${DEMO_SECONDS:-}}
ctl=(/usr/bin/python3 "$root/scripts/tz_control.py")

peer_bin="$build/tests/support/CcPeer/tzCcPeer"
kernel_bin="$build/tests/support/KernelStandIn/tzKernelStandIn"
svc_bin="$build/Source/ConfigSync/ConfigSyncSvc/tzConfigSyncSvc"
real=${TZ_CC_HOST:+1}
bins=("$svc_bin")
[ -n "$real" ] || bins+=("$peer_bin" "$kernel_bin")
for b in "${bins[@]}"; do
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

if [ -n "$real" ]; then
  cc_host=$TZ_CC_HOST
  cc_port=${TZ_CC_PORT:?TZ_CC_PORT}
  back_host=${TZ_CC_BACK_HOST:-}
  back_port=${TZ_CC_BACK_PORT:-0}
  k_port=${TZ_KERNEL_PORT:?TZ_KERNEL_PORT}
  echo "demo: configuration centre at $cc_host:$cc_port, kernel on 127.0.0.1:$k_port"
else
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
  cc_host=127.0.0.1
  back_host=""
  back_port=0
fi

# A fresh node each run: the stand-in kernel starts empty, so must Config.db.
cfg="$inst/config"
sed -e "s/mainport=\"[0-9]*\"/mainport=\"$cc_port\"/" \
    -e "s/mainip=\"[^\"]*\"/mainip=\"$cc_host\"/" \
    -e "s/bakeip=\"[^\"]*\"/bakeip=\"$back_host\"/" -e "s/bakeport=\"[0-9]*\"/bakeport=\"$back_port\"/" \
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
if [ -n "$seconds" ]; then
  echo "demo: the service runs for $seconds s, then gets \"q\""
  { sleep "$seconds"; echo q; } | "$svc" || status=$?
else
  if [ -t 0 ]; then
    echo "demo: type q and Enter to stop the service"
  else
    echo "demo: stdin is not a terminal; a \"q\" line on it stops the service (or set TZ_DEMO_SECONDS)"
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
if [ -n "$real" ]; then
  exit "$status"
fi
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
