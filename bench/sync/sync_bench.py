#!/usr/bin/python3
"""A first sync of N tags into an empty Config.db, end to end, beside the floor.

For each N it starts tzCcPeer (N tags in blocks of one kind) and tzKernelStandIn on
loopback, lays out an install root in a fresh temporary directory, runs tzConfigSyncSvc
until the tag pass has reported its range, then waits for one pass with nothing changed,
stops the service with "q" and prints what it measured. sync_floor does the same durable
work alone. See README.md.

    bench/sync/sync_bench.py [--build DIR] [--tags 10000,100000] [--period S] [--keep]
"""
import argparse
import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import tz_control  # noqa: E402

WAIT_SLICE_MS = 60000  # the peer's longest single wait


def die(msg):
    print("sync_bench: " + msg, file=sys.stderr)
    sys.exit(1)


def read_ports(proc, keys, timeout=15.0):
    """Reads the start-up lines of a peer ("port P", "control_port P", ...) until all keys are seen."""
    found = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not all(k in found for k in keys):
        line = proc.stdout.readline()
        if not line:
            break
        line = line.strip()
        for k in keys:
            if line == k:
                found[k] = 0
            elif line.startswith(k + " "):
                found[k] = int(line.split()[-1])
    missing = [k for k in keys if k not in found]
    if missing:
        die("no %s from %s" % (", ".join(missing), proc.args[0]))
    return found


def change_counter(db):
    """SQLite's file change counter: one step per committed write (rollback-journal mode)."""
    with open(db, "rb") as f:
        h = f.read(28)
    return int.from_bytes(h[24:28], "big")


def digest(db):
    with open(db, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User plus system CPU time of a live process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_count(ctl, cmd, count, seconds):
    """Blocks until `count` requests of sync command `cmd` since the last reset-stats."""
    deadline = time.monotonic() + seconds
    while True:
        left_ms = int((deadline - time.monotonic()) * 1000)
        if left_ms <= 0:
            return False
        ok, _, _ = ctl.ask("wait %s %d %d" % (cmd, count, min(left_ms, WAIT_SLICE_MS)))
        if ok:
            return True


def requests(ctl):
    """Sync requests (class 1) and heartbeats since the last reset-stats."""
    _, _, line = ctl.ask("stats")
    sync = sum(int(n) for n in re.findall(r" 1:\d+=(\d+)", line))
    beats = sum(int(n) for n in re.findall(r" 0:451=(\d+)", line))
    return sync, beats


def server_cfg(cc_port, kernel_port, period):
    with open(os.path.join(ROOT, "config", "ServerCfg.xml")) as f:
        text = f.read()
    for attr, value in (("mainport", cc_port), ("bakeport", 0), ("syncperiod", period), ("identity", 0)):
        text = re.sub(r'%s="[^"]*"' % attr, '%s="%s"' % (attr, value), text)
    text = re.sub(r'mainip="[^"]*"', 'mainip="127.0.0.1"', text)
    text = re.sub(r'bakeip="[^"]*"', 'bakeip=""', text)
    return re.sub(r'<Network Port="[^"]*"', '<Network Port="%d"' % kernel_port, text)


def run_floor(build, tags, work):
    out = subprocess.run([os.path.join(build, "bench", "sync", "sync_floor"), "--tags", str(tags),
                          "--dir", work], check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", out)}


def run_service(build, tags, period, work, keep):
    peer_bin = os.path.join(build, "tests", "support", "CcPeer", "tzCcPeer")
    kernel_bin = os.path.join(build, "tests", "support", "KernelStandIn", "tzKernelStandIn")
    svc_bin = os.path.join(build, "Source", "ConfigSync", "ConfigSyncSvc", "tzConfigSyncSvc")
    inst = tempfile.mkdtemp(prefix="sync_bench.", dir=work)
    cfg = os.path.join(inst, "config")
    for d in ("config", "executable_x64", "log", "runtime"):
        os.makedirs(os.path.join(inst, d))
    procs = []
    try:
        peer = subprocess.Popen([peer_bin, "--control-port", "0", "--tags", str(tags)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        procs.append(peer)
        kernel = subprocess.Popen([kernel_bin], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        procs.append(kernel)
        pp = read_ports(peer, ("port", "control_port", "ready"))
        kp = read_ports(kernel, ("kernel port", "control port"))
        with open(os.path.join(cfg, "ServerCfg.xml"), "w") as f:
            f.write(server_cfg(pp["port"], kp["kernel port"], period))
        shutil.copy(os.path.join(ROOT, "config", "Log.xml"), cfg)
        db = os.path.join(cfg, "Config.db")
        subprocess.run([os.path.join(ROOT, "scripts", "make_config_db.sh"), db], check=True)
        svc_copy = os.path.join(inst, "executable_x64", "tzConfigSyncSvc")
        shutil.copy(svc_bin, svc_copy)

        ctl = tz_control.Control(pp["control_port"], timeout=WAIT_SLICE_MS / 1000 + 30)
        _, _, summary = ctl.ask("summary")
        live = int(tz_control.parse_pairs(summary)["live_tags"])
        max_id = int(tz_control.parse_pairs(summary)["max_tag_id"])
        ctl.ask("reset-stats")
        commits0 = change_counter(db)

        env = dict(os.environ, Tezora=inst, RUNTIME_DIRECTORY=os.path.join(inst, "runtime"))
        svc_log = open(os.path.join(inst, "log", "console.out"), "w")
        t_start = time.monotonic()
        svc = subprocess.Popen([svc_copy], stdin=subprocess.PIPE, stdout=svc_log, stderr=subprocess.STDOUT,
                               env=env, text=True)
        procs.append(svc)

        # The tag pass starts with the centre's highest id (command 3) and ends with the range report (4).
        if not wait_count(ctl, 3, 1, 60):
            die("no tag pass within 60 s (log in %s)" % inst)
        t_pass = time.monotonic()
        if not wait_count(ctl, 4, 1, 3600):
            die("no range report within an hour")
        t_done = time.monotonic()
        first_requests, first_beats = requests(ctl)
        first_commits = change_counter(db) - commits0
        _, _, rng = ctl.ask("range")
        reported = int(tz_control.parse_pairs(rng).get("second", "0"))

        # One pass with nothing changed: from the next tag-timer pass on, nothing may be written.
        # The tag-link pass follows the range report; let it end before the baseline.
        time.sleep(1.0)
        ctl.ask("reset-stats")
        commits1, digest1 = change_counter(db), digest(db)
        if not wait_count(ctl, 3, 1, period + 60):
            die("no second tag pass")
        t_idle0 = time.monotonic()
        time.sleep(min(1.0, period / 2))
        _, _, recent = ctl.ask("recent 1000")
        idle = [e for e in recent.split()[1:] if e.startswith("1:")]
        idle_beats = sum(1 for e in recent.split()[1:] if e.startswith("0:"))
        idle_changed = change_counter(db) != commits1 or digest(db) != digest1
        hwm = vm_hwm_kib(svc.pid)
        cpu = [cpu_seconds(p.pid) for p in (svc, peer, kernel)]

        t_q = time.monotonic()
        svc.communicate("q\n", timeout=120)
        t_stopped = time.monotonic()
        con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
        rows = con.execute("SELECT count(*) FROM T_Tag").fetchone()[0]
        con.close()
        ctl.close()
        return {
            "tags": tags, "live": live, "max_id": max_id, "rows": rows, "reported": reported,
            "pass_s": t_done - t_pass, "start_to_done_s": t_done - t_start,
            "requests": first_requests, "beats": first_beats, "commits": first_commits,
            "idle": idle, "idle_beats": idle_beats, "idle_changed": idle_changed,
            "idle_wait_s": t_idle0 - t_done, "hwm_kib": hwm, "cpu": cpu, "stop_s": t_stopped - t_q,
            "status": svc.returncode, "inst": inst,
        }
    finally:
        for p in reversed(procs):  # only what this run started
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if not keep:
            shutil.rmtree(inst, ignore_errors=True)


def idle_round_trips(entries):
    """The idle tag-timer pass (security, tag, tag-link requests) and the alarm-group timer's."""
    alarm = [e for e in entries if e.startswith("1:2[m2]")]
    return len(entries) - len(alarm), len(alarm)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--tags", default="10000,100000")
    ap.add_argument("--period", type=int, default=5, help="sync period in seconds")
    ap.add_argument("--work", default=None, help="directory for the temporary install roots")
    ap.add_argument("--keep", action="store_true", help="keep the install roots (logs, Config.db)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = a.work or tempfile.gettempdir()
    results = []
    for n in (int(x) for x in a.tags.split(",")):
        floor = run_floor(build, n, work)
        r = run_service(build, n, a.period, work, a.keep)
        r["floor_s"] = floor["seconds"]
        r["floor_commits"] = int(floor["commits"])
        results.append(r)
        tag_rt, alarm_rt = idle_round_trips(r["idle"])
        print("N=%d tags (%d live, highest id %d)" % (n, r["live"], r["max_id"]))
        print("  first sync: tag pass %.3f s, %.0f tags/s, %.1f us/tag; start to done %.2f s"
              % (r["pass_s"], n / r["pass_s"], r["pass_s"] * 1e6 / n, r["start_to_done_s"]))
        print("              %d sync requests (+%d heartbeats), %d commits, T_Tag rows %d, range reported to %d"
              % (r["requests"], r["beats"], r["commits"], r["rows"], r["reported"]))
        print("  floor:      %.3f s, %.0f tags/s, %.1f us/tag, %d commits; service/floor %.2fx"
              % (r["floor_s"], n / r["floor_s"], r["floor_s"] * 1e6 / n, r["floor_commits"],
                 r["pass_s"] / r["floor_s"]))
        print("  idle pass:  %d round trips on the tag timer + %d on the alarm-group timer (+%d heartbeats);"
              " Config.db %s" % (tag_rt, alarm_rt, r["idle_beats"], "CHANGED" if r["idle_changed"] else "unchanged"))
        print("              requests: %s" % " ".join(r["idle"]))
        print("  service:    peak memory (VmHWM) %.1f MiB; stopped %.2f s after \"q\", status %d"
              % (r["hwm_kib"] / 1024, r["stop_s"], r["status"]))
        print("  CPU time:   service %.2f s, centre %.2f s, kernel %.2f s (whole run)" % tuple(r["cpu"]))
        if a.keep:
            print("  install root kept: %s" % r["inst"])
        sys.stdout.flush()
    if len(results) >= 2:
        lo, hi = results[0], results[-1]
        print("time per tag, %d -> %d: %.1f -> %.1f us (x%.2f)"
              % (lo["tags"], hi["tags"], lo["pass_s"] * 1e6 / lo["tags"], hi["pass_s"] * 1e6 / hi["tags"],
                 (hi["pass_s"] / hi["tags"]) / (lo["pass_s"] / lo["tags"])))


if __name__ == "__main__":
    main()
