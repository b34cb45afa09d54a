#!/usr/bin/python3
"""Resident memory of the program with its window while photos arrive.

Starts the program (`pelloro --api`, default arrangement) on an Xvfb display
of its own in a fresh HOME, asks for two simulated cameras through the
External API and shoots with both until `--photos` photos (default 200) were
saved, printing the process's resident and peak resident memory
(/proc/PID/status VmRSS, VmHWM) after every `--every` photos (default 20),
then once more after `--settle` seconds (default 15) with nothing happening.
Every figure comes with the load average at that moment. With `--breakdown`
each line also gives where the memory goes, read from the running program by
gdb (a build with symbols): the textures the GPU tracker holds (count, bytes
as uploaded), the live bytes of the program's own allocator (decoded images
included) and its peak, and the anonymous and file-backed parts of the
resident memory; what is left of the anonymous part is Qt, the renderer and
the C library's heap.

    bench/window_memory.py build/release/src/pelloro [--photos N] [--every N] [--settle S]

Run it pinned to two cores (`taskset -c 2,3 bench/window_memory.py ...`): the
program and its software renderer inherit the pinning.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import zmq


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    """An Xvfb on a display number it picks itself; (process, ':N')."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            ch = f.read(1)
            if not ch:
                break
            number += ch
    if not number.strip():
        proc.kill()
        raise SystemExit("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def status(pid):
    """VmRSS and VmHWM of the process in MB."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024.0
    return fields.get("VmRSS", 0.0), fields.get("VmHWM", 0.0)


def rss_parts(pid):
    """RssAnon and RssFile (+ RssShmem) in MB."""
    parts = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("RssAnon", "RssFile", "RssShmem"):
                parts[key] = int(value.split()[0]) / 1024.0
    return parts.get("RssAnon", 0.0), parts.get("RssFile", 0.0) + parts.get("RssShmem", 0.0)


# Read inside gdb: the tracker's textures, the allocator's live and peak
# bytes, and its live blocks summed by tag (the three letters every block
# carries), largest first.
GDB_SCRIPT = """
import gdb
gdb.execute("set language c++")
app = "((zw::appcontext_t*)zw::g_context.published[4]._M_b._M_p)"
gui = "((zw::GUIApplication*)" + app + "->logic.gui->ctx)"
for name, expr in (("tex_count", gui + "->gpuContext.tracker.live_count"),
                   ("tex_bytes", gui + "->gpuContext.tracker.live_bytes"),
                   ("alloc_bytes", "zw::g_context.memory.num_bytes"),
                   ("alloc_peak", "zw::g_context.memory.peak_bytes")):
    print("FIGURE", name, int(gdb.parse_and_eval(expr)))
block = gdb.parse_and_eval("zw::g_context.memory.head")
sums = {}
while int(block) != 0:
    tag = int(block["tag"])
    name = "".join(chr((tag >> shift) & 0xFF) for shift in (0, 8, 16)).strip(chr(0))
    entry = sums.setdefault(name, [0, 0])
    entry[0] += 1
    entry[1] += int(block["num_bytes"])
    block = block["next"]
for name, (count, size) in sorted(sums.items(), key=lambda kv: -kv[1][1])[:6]:
    print("TAG", name, count, size)
"""


def breakdown(pid):
    """Where the memory goes, as one text; read by gdb from the running program."""
    with tempfile.NamedTemporaryFile("w", suffix=".py") as script:
        script.write(GDB_SCRIPT)
        script.flush()
        try:
            run = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-x", script.name], capture_output=True,
                                 text=True, timeout=300)
        except (OSError, subprocess.TimeoutExpired):
            return "breakdown: gdb failed"
    f = {}
    tags = []
    for line in run.stdout.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "FIGURE":
            f[words[1]] = int(words[2])
        elif len(words) == 4 and words[0] == "TAG":
            tags.append(f"{words[1]} {int(words[3]) / 1048576.0:.0f} MB")
    if len(f) != 4:
        errors = [line for line in run.stderr.splitlines() if "rror" in line or "ptrace" in line]
        return "breakdown: gdb could not read the figures: " + " / ".join(errors[:3])
    anon, mapped = rss_parts(pid)
    mb = 1024.0 * 1024.0
    rest = anon - f["tex_bytes"] / mb - f["alloc_bytes"] / mb
    return (f"textures {f['tex_count']} ({f['tex_bytes'] / mb:.0f} MB as uploaded), allocator "
            f"{f['alloc_bytes'] / mb:.0f} MB (peak {f['alloc_peak'] / mb:.0f} MB; by tag: {', '.join(tags)}), "
            f"anonymous {anon:.0f} MB (the rest {rest:.0f} MB), file-backed {mapped:.0f} MB")


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--photos", type=int, default=200)
    parser.add_argument("--every", type=int, default=20)
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary HOME")
    parser.add_argument("--breakdown", action="store_true", help="where the memory goes, read by gdb")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="window-memory-")
    data = os.path.join(home, ".local/share/Pelloro 5")
    os.makedirs(data)
    server = f"tcp://127.0.0.1:{free_port()}"
    publisher = f"tcp://127.0.0.1:{free_port()}"
    with open(os.path.join(data, "pelloro5_options.json"), "w") as f:
        json.dump({"apiServerEndpoint": server, "apiPublisherEndpoint": publisher}, f)

    xvfb, display = start_xvfb()
    env = dict(os.environ, HOME=home, DISPLAY=display)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WAYLAND_DISPLAY", None)
    program = subprocess.Popen([args.program, "--api"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    ctx = zmq.Context()
    req = None
    code = 1
    try:
        sub = ctx.socket(zmq.SUB)
        sub.subscribe(b"")
        sub.connect(publisher)

        def connect():
            s = ctx.socket(zmq.REQ)
            s.setsockopt(zmq.LINGER, 0)
            s.RCVTIMEO = 10000
            s.connect(server)
            return s

        req = connect()

        def ask(msg_id, **fields):
            nonlocal req
            req.send_json({"msg_type": "Request", "msg_id": msg_id, "msg_seq_num": 1, "msg_user_id": 1, **fields})
            try:
                return req.recv_json()
            except zmq.Again:
                req.close()
                req = connect()
                return {}

        deadline = time.time() + 180
        while not ask("GetCamera", CameraSelection="All") and time.time() < deadline:
            if program.poll() is not None:
                raise SystemExit("the program ended")
        rss, hwm = status(program.pid)
        print(f"started: rss {rss:.0f} MB, peak {hwm:.0f} MB, load {load():.1f}", flush=True)

        ask("SetConfig", ConfigKey="zwcamera.num_test_devices", ConfigValue="2")

        def ready():
            info = ask("GetCamera", CameraSelection="All").get("CameraInfo", [])
            return [c["CameraKey"] for c in info if c.get("CameraStatus") == "Ready"]

        while len(ready()) < 2:
            if time.time() > deadline:
                raise SystemExit("two Ready cameras did not come")
            time.sleep(0.2)
        rss, hwm = status(program.pid)
        print(f"cameras ready: rss {rss:.0f} MB, peak {hwm:.0f} MB, load {load():.1f}", flush=True)

        saved = set()
        started = time.time()
        next_report = args.every
        while len(saved) < args.photos:
            deadline = time.time() + 120
            while len(ready()) < 2:
                if time.time() > deadline:
                    raise SystemExit("the cameras did not become Ready again")
                time.sleep(0.05)
            if not ask("Shoot", CameraSelection="All").get("msg_result"):
                time.sleep(0.2)
                continue
            want = len(saved) + 2
            while len(saved) < want:
                if time.time() > deadline or program.poll() is not None:
                    raise SystemExit(f"photos stopped coming after {len(saved)}")
                if not sub.poll(1000):
                    continue
                e = sub.recv_json()
                if e.get("msg_id") == "PhotoUpdated" and e.get("PhotoLocation") == "Local Disk" and \
                        e.get("PhotoFilename"):
                    saved.add(e["PhotoKey"])
            while len(saved) >= next_report:
                rss, hwm = status(program.pid)
                print(f"{next_report:4d} photos ({time.time() - started:5.1f} s): rss {rss:.0f} MB, "
                      f"peak {hwm:.0f} MB, load {load():.1f}", flush=True)
                if args.breakdown:
                    print("     ", breakdown(program.pid), flush=True)
                next_report += args.every
        time.sleep(args.settle)
        rss, hwm = status(program.pid)
        print(f"settled {args.settle:.0f} s later: rss {rss:.0f} MB, peak {hwm:.0f} MB, load {load():.1f}",
              flush=True)
        if args.breakdown:
            print("     ", breakdown(program.pid), flush=True)
        ask("Shutdown")
        code = program.wait(120)
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(60)
            except subprocess.TimeoutExpired:
                program.kill()
        if req is not None:
            req.close()
        ctx.destroy(linger=0)
        xvfb.terminate()
        xvfb.wait()
        if not args.keep:
            shutil.rmtree(home, ignore_errors=True)
        else:
            print("home:", home)
    return code


if __name__ == "__main__":
    sys.exit(main())
