#!/usr/bin/env python3
"""Writes cmake/startup-order.txt: the functions of savrun that run from its
start until its first screen has been still for a while, one mangled name a
line, sorted. The link puts them first in the program's code, side by side,
so that the start maps a few hundred kilobytes of it instead of pieces of
every subsystem's. Writes cmake/startup-files.txt too: the front end's files
the window fetched in that time, in the order it asked for them, without
their content hashes; the build packs them first, side by side.

    scripts/startup-order.py [build folder, default build-bench] [seconds, default 75]

It runs the built savrun under Valgrind's callgrind in an Xvfb of its own
with a throw-away home, as a first start does, asks callgrind for its
counts after the given time (before the exit, whose code is not wanted)
and keeps the names of the functions that ran in savrun itself. A name the
program no longer has is skipped by the link; one it gained goes with the
rest of the code, so the list only needs writing again after large changes
to what the start runs. The files are read from a second start under gdb
(Debian package gdb), which prints each path the window's page asks for.
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cmake", "startup-order.txt")
FILES_OUT = os.path.join(ROOT, "cmake", "startup-files.txt")
# savrun::shell::serve_front_end(const EmbeddedFiles&, std::string_view): it
# returns through a hidden pointer, so the path's length and bytes are the
# third and fourth arguments.
SERVE = "_ZN6savrun5shell15serve_front_endERKNS0_13EmbeddedFilesESt17basic_string_viewIcSt11char_traitsIcEE"


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    answer = b""
    deadline = time.monotonic() + 30
    while not answer.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            answer += chunk
    os.close(read_end)
    if not answer.strip().isdigit():
        xvfb.kill()
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + answer.strip().decode()


def functions_of(profile, program):
    """Names of the functions callgrind saw run in `program`'s own object."""
    objects, functions, ran = {}, {}, set()
    current_object = None

    def named(table, field):
        match = re.match(r"\((\d+)\)(?: (.*))?$", field)
        if not match:
            return field
        if match.group(2):
            table[match.group(1)] = match.group(2)
        return table.get(match.group(1))

    with open(profile, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                current_object = named(objects, line[3:])
            elif line.startswith("cob="):
                named(objects, line[4:])
            elif line.startswith("fn="):
                name = named(functions, line[3:])
                if current_object == program and name and not name.startswith("0x"):
                    ran.add(name)
            elif line.startswith("cfn="):
                named(functions, line[4:])
    return ran


def served_files(program, env, seconds):
    """The paths the window's page asked for in `seconds`, first ask first."""
    commands = "\n".join([
        "set pagination off", "set confirm off", "set follow-fork-mode parent", "set detach-on-fork on",
        "break " + SERVE, "commands 1", "silent", 'printf "served %d %s\\n", (int)$rdx, (char*)$rcx', "continue",
        "end", "run"]) + "\n"
    script = os.path.join(env["HOME"], "..", "served.gdb")
    with open(script, "w") as f:
        f.write(commands)
    proc = subprocess.Popen(["gdb", "-q", "-batch", "-x", script, program], env=env, cwd=env["HOME"],
                            start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stdout))
    reader.start()
    time.sleep(seconds)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    reader.join()
    paths = []
    for line in lines:
        match = re.match(r"served (\d+) (.*)$", line.rstrip("\n"))
        if match:
            path = re.sub(r"-[A-Za-z0-9_-]{8}(\.[^./]+)$", r"\1", match.group(2)[:int(match.group(1))])
            if path not in paths:
                paths.append(path)
    return paths


def main():
    if not shutil.which("valgrind") or not shutil.which("Xvfb") or not shutil.which("gdb"):
        raise SystemExit("startup-order.py needs valgrind, gdb and Xvfb (Debian packages valgrind, gdb, xvfb)")
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 75
    program = os.path.join(build, "savrun")
    work = tempfile.mkdtemp(prefix="savrun-order-")
    xvfb, display = start_xvfb()
    try:
        home = os.path.join(work, "home")
        os.mkdir(home, 0o700)
        env = dict(os.environ, HOME=home, DISPLAY=display)
        env.pop("APPDATA", None)
        env.pop("WAYLAND_DISPLAY", None)
        profile = os.path.join(work, "callgrind")
        proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                                 "--callgrind-out-file=" + profile + ".%p", program],
                                env=env, cwd=home, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        subprocess.run(["callgrind_control", "--dump", str(proc.pid)], stdout=subprocess.DEVNULL, check=True)
        dump = f"{profile}.{proc.pid}.1"
        deadline = time.monotonic() + 60
        while not os.path.exists(dump) and time.monotonic() < deadline:
            time.sleep(0.5)
        time.sleep(2)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        if not os.path.exists(dump):
            raise SystemExit("callgrind wrote no counts")
        names = sorted(functions_of(dump, program))
        shutil.rmtree(home, ignore_errors=True)
        os.mkdir(home, 0o700)
        files = served_files(program, env, min(seconds, 30))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    with open(OUT, "w") as f:
        f.write("".join(name + "\n" for name in names))
    print(f"{len(names)} functions in {OUT}")
    if files:
        with open(FILES_OUT, "w") as f:
            f.write("".join(path + "\n" for path in files))
        print(f"{len(files)} files in {FILES_OUT}")


if __name__ == "__main__":
    main()
