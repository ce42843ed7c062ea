#!/usr/bin/env python3
"""Savrun's start-up benchmark: see bench/README.md. Run through bench/startup.sh."""
import argparse
import json
import urllib.parse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
BUILD = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build-bench"))
ROUNDS = int(os.environ.get("ROUNDS", "5"))
# A page load in Chromium takes a second, and one load's first paint moves by
# a frame or two with the machine's other work: its medians take more rounds.
PAINT_ROUNDS = max(ROUNDS, 21)
TICK = os.sysconf("SC_CLK_TCK")
TINY_PAGE = "/bench-tiny.html"


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build():
    ui = os.path.join(ROOT, "ui")
    dist = os.path.join(ui, "dist")
    if os.path.exists(os.path.join(ui, "package.json")) and not os.path.exists(os.path.join(dist, "index.html")):
        # Built into the benchmark's own folder: the worktree's ui/dist stays as it is.
        dist = os.path.join(BUILD, "ui-dist")
        print("== building the front end into " + dist, flush=True)
        try:
            os.makedirs(BUILD, exist_ok=True)
            run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=ui)
            run(["npx", "vite", "build", "--outDir", dist, "--emptyOutDir"], cwd=ui, stdout=subprocess.DEVNULL)
        except subprocess.CalledProcessError:
            print("   (front-end build failed: measuring the packed stand-in page)", flush=True)
    source = dist if os.path.exists(os.path.join(dist, "index.html")) else os.path.join(ROOT, "src/shell/placeholder_page")
    front = os.path.join(BUILD, "front-end")
    shutil.rmtree(front, ignore_errors=True)
    shutil.copytree(source, front)
    with open(os.path.join(front, TINY_PAGE.lstrip("/")), "w") as f:
        f.write("<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>Savrun</p></body></html>\n")
    build_type = os.environ.get("BUILD_TYPE", "Release")
    print(f"== building savrun and savrun-bridge ({build_type}) in {BUILD}", flush=True)
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=" + build_type, "-DBUILD_TESTING=OFF",
         "-DSAVRUN_UI_DIR=" + front]
        + (["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []), stdout=subprocess.DEVNULL)
    run(["ninja", "-C", BUILD, "-j", os.environ.get("JOBS", str(os.cpu_count())), "savrun", "savrun-bridge"], stdout=subprocess.DEVNULL)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                           check=True, capture_output=True, text=True).stdout.split()
    run(["c++", "-O2", "-std=c++20", os.path.join(BENCH, "bare_window.cpp"), "-o", os.path.join(BUILD, "bare_window")]
        + flags)
    run(["c++", "-O2", "-std=c++20", os.path.join(BENCH, "x_watch.cpp"), "-o", os.path.join(BUILD, "x_watch"), "-lX11"])
    run(["c++", "-O2", "-std=c++20", "-pthread", os.path.join(BENCH, "paths_exist_client.cpp"), "-o",
         os.path.join(BUILD, "paths_exist_client")])
    modules = os.path.join(ROOT, "tests/e2e/node_modules")
    if not os.path.isdir(os.path.join(modules, "playwright-core")):
        run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=os.path.join(ROOT, "tests/e2e"))


def session_members(sid):
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:
            out.append((int(name), fields))
    return out


def cpu_seconds(sid):
    # utime, stime, cutime, cstime: live members by their own time, reaped
    # ones through the member that waited for them.
    total = 0
    for _, fields in session_members(sid):
        total += sum(int(x) for x in fields[11:15])
    return total / TICK


def pss_mb(sid):
    return sum(process_pss(sid).values())


# The three kinds of process of a WebKitGTK window: the program's own (the
# UI process), WebKit's web and network processes; any other is "other".
PROCESS_KINDS = ("ui", "web", "network", "other")


def process_kind(pid, sid):
    if pid == sid:
        return "ui"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "other"
    if comm.startswith("WebKitWebProc"):
        return "web"
    return "network" if comm.startswith("WebKitNetwork") else "other"


def process_cpu(sid):
    """CPU seconds of the tree by kind of process (utime, stime, cutime, cstime)."""
    out = dict.fromkeys(PROCESS_KINDS, 0.0)
    for pid, fields in session_members(sid):
        out[process_kind(pid, sid)] += sum(int(x) for x in fields[11:15]) / TICK
    return out


def process_pss(sid):
    """PSS in MB of the tree by kind of process."""
    out = dict.fromkeys(PROCESS_KINDS, 0.0)
    for pid, _ in session_members(sid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        out[process_kind(pid, sid)] += int(line.split()[1]) / 1024
        except OSError:
            pass
    return out


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=5)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def window_round(display, command, title):
    home = tempfile.mkdtemp(prefix="savrun-bench-home-")
    env = dict(os.environ, HOME=home, DISPLAY=display)
    env.pop("APPDATA", None)
    env.pop("WAYLAND_DISPLAY", None)
    start = now_ms()
    watch = subprocess.Popen([os.path.join(BUILD, "x_watch"), title, str(int(start)), "30000", "2000"],
                             env=env, stdout=subprocess.PIPE, text=True)
    proc = subprocess.Popen(command, env=env, cwd=home, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The watcher names the last change only once the quiet time after it has
    # passed: the tree's CPU is sampled all along, and read at that change.
    samples = []
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            by_kind = process_cpu(proc.pid)
            samples.append((now_ms() - start, sum(by_kind.values()), by_kind))
            sampling.wait(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    seen = {}
    for line in watch.stdout:
        parts = line.split()
        if len(parts) == 2:
            seen[parts[0]] = float(parts[1])
            if parts[0] == "still":
                seen["cpu_after"] = cpu_seconds(proc.pid)
                at_still = next(((cpu, kinds) for at, cpu, kinds in samples if at >= seen["still"]), None)
                seen["cpu"] = at_still[0] if at_still else seen["cpu_after"]
                for kind, cpu in (at_still[1] if at_still else process_cpu(proc.pid)).items():
                    seen["cpu_" + kind] = cpu
    sampling.set()
    sampler.join()
    watch.wait()
    left = 10000 - (now_ms() - start)
    if left > 0:
        time.sleep(left / 1000)
    by_kind = process_pss(proc.pid)
    seen["pss"] = sum(by_kind.values())
    for kind, pss in by_kind.items():
        seen["pss_" + kind] = pss
    stop(proc)
    shutil.rmtree(home, ignore_errors=True)
    return seen


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def start_bridge(program):
    home = tempfile.mkdtemp(prefix="savrun-bench-home-")
    env = dict(os.environ, HOME=home)
    env.pop("APPDATA", None)
    start = now_ms()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, text=True, start_new_session=True)
    line = proc.stdout.readline()
    return proc, line.strip().split(" on ")[-1], now_ms() - start, home


PARTS = ("window", "chromium", "bridge")


def parse_args():
    parser = argparse.ArgumentParser(description="Savrun's start-up benchmark (bench/README.md).")
    parser.add_argument("--only", default=",".join(PARTS),
                        help="comma-separated parts to measure: window, chromium, bridge (all by default)")
    parser.add_argument("--no-build", action="store_true", help="measure what build-bench/ holds, without building")
    args = parser.parse_args()
    args.only = {p.strip() for p in args.only.split(",") if p.strip()}
    unknown = args.only - set(PARTS)
    if unknown:
        parser.error("unknown part: " + ", ".join(sorted(unknown)))
    return args


def start_xvfb():
    """An Xvfb of this run's own: it takes a display number no other server
    holds and writes it to a pipe once it accepts clients."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    answer = b""
    deadline = time.monotonic() + 30
    try:
        while not answer.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            answer += chunk
    finally:
        os.close(read_end)
    if not answer.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + answer.strip().decode()


def measure_windows(savrun):
    xvfb, display = start_xvfb()
    results = {"bare": [], "script": [], "savrun": []}
    try:
        for i in range(ROUNDS):
            print(f"== window round {i + 1}/{ROUNDS}", flush=True)
            results["bare"].append(window_round(display, [os.path.join(BUILD, "bare_window"), "bench-bare"],
                                                "bench-bare"))
            results["script"].append(window_round(display, [os.path.join(BUILD, "bare_window"), "bench-script",
                                                            "--script"], "bench-script"))
            results["savrun"].append(window_round(display, [savrun], "Savrun"))
    finally:
        xvfb.terminate()
        xvfb.wait()
    return results


def print_windows(results, load):
    def cell(value, digits):
        return f"{value:.{digits}f}" if value is not None else "-"

    def ratio(a, b):
        return f"{a / b:.2f}x" if a and b else "-"

    def row(label, key, digits=0):
        a = median([r.get(key) for r in results["savrun"]])
        b = median([r.get(key) for r in results["bare"]])
        c = median([r.get(key) for r in results["script"]])
        print(f"| {label:<34} | {cell(a, digits):>10} | {cell(b, digits):>10} | {cell(c, digits):>12} | "
              f"{ratio(a, b):>8} | {ratio(a, c):>10} | {spread('savrun', key, digits):>15} | "
              f"{spread('script', key, digits):>15} |")

    def spread(side, key, digits):
        values = [r.get(key) for r in results[side] if r.get(key) is not None]
        return f"{min(values):.{digits}f}-{max(values):.{digits}f}" if values else "-"

    print()
    print(f"Savrun against a bare GTK3 + WebKitGTK window and one whose page runs a tiny inline script, medians of "
          f"{ROUNDS} rounds (load average {load:.1f})")
    print(f"| {'measure':<34} | {'savrun':>10} | {'bare':>10} | {'bare+script':>12} | {'/ bare':>8} | {'/ +script':>10} | "
          f"{'savrun spread':>15} | {'+script spread':>15} |")
    print(f"|{'-' * 36}|{'-' * 12}|{'-' * 12}|{'-' * 14}|{'-' * 10}|{'-' * 12}|{'-' * 17}|{'-' * 17}|")
    row("start to window (ms)", "window")
    row("start to first drawn text (ms)", "drawn")
    row("start until still (ms)", "still")
    row("CPU seconds until still", "cpu", 2)
    row("CPU seconds until 2 s after still", "cpu_after", 2)
    row("PSS of the process tree, 10 s (MB)", "pss", 1)
    # The same two by process: the program's own, WebKit's web and network processes.
    for kind, label in (("ui", "program"), ("web", "web process"), ("network", "network process")):
        row(f"  CPU until still, {label}", "cpu_" + kind, 2)
        row(f"  PSS at 10 s, {label} (MB)", "pss_" + kind, 1)
    # Rounds run side by side, so each round's savrun against its own
    # bare+script window leaves out what the machine's other work did to
    # both (other WebKit processes sharing library pages move PSS a lot).
    def paired(key):
        ratios = [s[key] / b[key] for s, b in zip(results["savrun"], results["script"]) if s.get(key) and b.get(key)]
        return f"{median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f})" if ratios else "-"

    print("Each round's savrun / its bare+script window, median (spread): "
          + ", ".join(f"{label} {paired(key)}" for key, label in (
              ("cpu", "CPU"), ("pss", "PSS"), ("cpu_ui", "program CPU"), ("pss_ui", "program PSS"))))


def measure_chromium(bridge):
    proc, url, _, home = start_bridge(bridge)
    env = dict(os.environ, SAVRUN_E2E_MODULES=os.path.join(ROOT, "tests/e2e/node_modules"))
    try:
        return json.loads(subprocess.run(["node", os.path.join(BENCH, "chromium_paint.mjs"), url, TINY_PAGE,
                                          str(PAINT_ROUNDS)], env=env, check=True, capture_output=True, text=True).stdout)
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)


def print_chromium(paint, load):
    app_fcp = median([r["fcp"] for r in paint["app"]])
    tiny_fcp = median([r["fcp"] for r in paint["tiny"]])
    app_warm = median([r["fcp"] for r in paint["appWarm"]])
    tiny_warm = median([r["fcp"] for r in paint["tinyWarm"]])
    app_main = median([r["mainThreadMs"] for r in paint["app"]])
    tiny_main = median([r["mainThreadMs"] for r in paint["tiny"]])
    print()
    print(f"Headless Chromium against savrun-bridge, medians of {PAINT_ROUNDS} rounds (load average "
          f"{load:.1f})")
    print(f"| {'measure':<34} | {'app':>10} | {'tiny page':>10} | {'ratio':>7} |")
    print(f"|{'-' * 36}|{'-' * 12}|{'-' * 12}|{'-' * 9}|")
    if app_fcp and tiny_fcp:
        print(f"| {'first contentful paint (ms)':<34} | {app_fcp:>10.0f} | {tiny_fcp:>10.0f} | {app_fcp / tiny_fcp:>6.2f}x |")
    if app_warm and tiny_warm:
        print(f"| {'first contentful paint, warm (ms)':<34} | {app_warm:>10.0f} | {tiny_warm:>10.0f} | {app_warm / tiny_warm:>6.2f}x |")
    if app_main and tiny_main:
        print(f"| {'main-thread time (ms)':<34} | {app_main:>10.0f} | {tiny_main:>10.0f} | {app_main / tiny_main:>6.2f}x |")


def measure_bridge(bridge):
    starts = []
    for _ in range(max(ROUNDS, 10)):
        proc, _, elapsed, home = start_bridge(bridge)
        starts.append(elapsed)
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)

    proc, url, _, home = start_bridge(bridge)
    try:
        parsed = urllib.parse.urlparse(url)
        token = parsed.fragment.removeprefix("token=")
        client = subprocess.Popen([os.path.join(BUILD, "paths_exist_client"), str(parsed.port), token],
                                  stdout=subprocess.PIPE, text=True)
        # The bridge's most threads while the clients call.
        threads = 0
        while client.poll() is None:
            try:
                threads = max(threads, len(os.listdir(f"/proc/{proc.pid}/task")))
            except OSError:
                pass
            time.sleep(0.02)
        out, _ = client.communicate()
        if client.returncode != 0:
            raise SystemExit("paths_exist_client failed")
        latency = json.loads(out)
        latency["threads"] = threads
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)
    libraries = len(subprocess.run(["ldd", bridge], capture_output=True, text=True).stdout.splitlines())
    return starts, libraries, latency


def print_bridge(starts, libraries, latency, load):
    print()
    print(f"savrun-bridge (load average {load:.1f})")
    print(f"| start to first line, median (ms)   | {statistics.median(starts):>10.1f} |")
    print(f"| shared libraries (ldd)             | {libraries:>10} |")
    # Each against a minimal blocking server (the floor) in turn, in the same run.
    for name, key, floor_key in (("16 keep-alive clients", "keepAlive", "floorKeepAlive"),
                                 ("new connection a call", "fresh", "floorFresh")):
        b, f = latency[key], latency[floor_key]
        print(f"| paths_exist, {name} / minimal blocking server | p50 {b['p50']:.3f} / {f['p50']:.3f} ms "
              f"({b['p50'] / f['p50']:.2f}×), p99 {b['p99']:.3f} / {f['p99']:.3f} ms ({b['p99'] / f['p99']:.2f}×) "
              f"over {b['calls']} calls each, load {latency['load']} |")
    print(f"| most threads of the bridge meanwhile | {latency['threads']} |")


def main():
    args = parse_args()
    if not args.no_build:
        build()
    savrun = os.path.join(BUILD, "savrun")
    bridge = os.path.join(BUILD, "savrun-bridge")
    # Measured one part after another; the table comes at the end, each part
    # with the load average at the time it was measured.
    printers = []
    if "window" in args.only:
        results = measure_windows(savrun)
        printers.append(lambda load=os.getloadavg()[0]: print_windows(results, load))
    if "chromium" in args.only:
        paint = measure_chromium(bridge)
        printers.append(lambda load=os.getloadavg()[0]: print_chromium(paint, load))
    if "bridge" in args.only:
        figures = measure_bridge(bridge)
        printers.append(lambda load=os.getloadavg()[0]: print_bridge(*figures, load))
    for printer in printers:
        printer()


if __name__ == "__main__":
    sys.exit(main())
