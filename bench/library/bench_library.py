#!/usr/bin/env python3
"""Library benchmark: the real program's scan and /get_result on a synthetic library.

Starts the built program with a temporary APPDATA whose config.json names the
library's root, times "/start_scan" until "/progress" says done, then "/get_result",
and in the same run times `find ROOT -iname '*.pdf'` on the warm tree and Python's
json.dumps of the same value. Then stops the program, starts it again on the same data folder and times the
first "/get_result", which reads the index file, with the peak memory after it.
Prints the figures and their ratios.

Usage: bench_library.py [--program build/quillmere] [--root DIR | --files N] [--repeat K]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import port_in_use, status_field, wait_for_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PORT = 5000
BASE = f"http://127.0.0.1:{PORT}"


def get(path, timeout=120):
    with urllib.request.urlopen(BASE + path, timeout=timeout) as answer:
        return answer.read()


def get_json(path):
    return json.loads(get(path))


def best_of(repeat, action):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def scan_once(force):
    answer = get_json("/start_scan" + ("?force=true" if force else ""))
    if answer.get("status") != "started":
        sys.exit(f"/start_scan answered {answer}")
    while True:
        progress = get_json("/progress")
        if progress["done"] and not progress["is_scanning"]:
            return progress
        time.sleep(0.002)


class Running:
    """The program started on an APPDATA, kept alive by heartbeats until stop().

    `command` starts it (the program alone, or a launcher such as Wine's); its
    processes form a group of their own, ended together when the program does not
    end by itself."""

    def __init__(self, command, env, cwd=None):
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.process.pid
        self.stopped = threading.Event()
        if not wait_for_port(PORT, 15):
            self.process.kill()
            sys.exit("the program did not start listening")
        threading.Thread(target=self.heartbeat, daemon=True).start()

    def heartbeat(self):
        while not self.stopped.wait(1.0):
            try:
                get("/heartbeat", timeout=5)
            except OSError:
                pass

    def stop(self):
        try:
            get("/shutdown", timeout=5)
        except OSError:
            pass
        self.stopped.set()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.process.wait()
        # The next start listens on the same port.
        deadline = time.monotonic() + 10
        while port_in_use(PORT) and time.monotonic() < deadline:
            time.sleep(0.02)


def add_library_arguments(parser):
    """The options of the tree and the timings, which every library benchmark takes."""
    parser.add_argument("--root", help="an existing library (default: generate one)")
    parser.add_argument("--files", type=int, default=200_000, help="size of a generated library")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each timing; the best counts")


def library_root(args, work):
    """The tree to scan: --root, or one generated in `work`."""
    if args.root:
        return args.root
    root = os.path.join(work, "library")
    subprocess.run([sys.executable, os.path.join(HERE, "make_library.py"), root, "--files", str(args.files)],
                   check=True)
    return root


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "quillmere"))
    add_library_arguments(parser)
    args = parser.parse_args()

    if port_in_use(PORT):
        sys.exit("something already listens on 127.0.0.1:5000")
    work = tempfile.mkdtemp(prefix="quillmere-bench-")
    try:
        root = library_root(args, work)
        appdata = os.path.join(work, "appdata")
        data_dir = os.path.join(appdata, "Quillmere_Data")
        os.makedirs(data_dir)
        with open(os.path.join(data_dir, "config.json"), "w", encoding="utf-8") as config:
            json.dump({"root_paths": [os.path.abspath(root)]}, config)

        # Warm the tree before anything is timed.
        find = ["find", root, "-iname", "*.pdf"]
        subprocess.run(find, stdout=subprocess.DEVNULL, check=True)
        find_seconds = best_of(args.repeat, lambda: subprocess.run(find, stdout=subprocess.DEVNULL, check=True))

        env = dict(os.environ, APPDATA=appdata, PATH="/nonexistent")  # no browser opens
        program = Running([os.path.abspath(args.program)], env)
        try:
            index_file = os.path.join(data_dir, "file_index.json")

            def wait_for_index_file():
                deadline = time.monotonic() + 60
                while not os.path.exists(index_file) and time.monotonic() < deadline:
                    time.sleep(0.01)
                time.sleep(0.5)  # the index file is written after the result is published

            scans = []
            for run in range(args.repeat):
                start = time.perf_counter()
                progress = scan_once(force=run > 0)
                scans.append(time.perf_counter() - start)
                if run == 0:
                    wait_for_index_file()
                    peak_after_scan = status_field(program.pid, "VmHWM")
            scan_seconds = min(scans)
            wait_for_index_file()
            # A forced scan holds the earlier library until it publishes its own.
            peak_after_rescans = status_field(program.pid, "VmHWM")

            body = b""

            def fetch():
                nonlocal body
                body = get("/get_result")

            result_seconds = best_of(args.repeat, fetch)
            value = json.loads(body)
            dumps_seconds = best_of(args.repeat, lambda: json.dumps(value, sort_keys=True, separators=(",", ":")))
            peak_after_result = status_field(program.pid, "VmHWM")
            index_bytes = os.path.getsize(index_file)
        finally:
            program.stop()

        # After a restart on the same data folder, the first answer reads the index file.
        program = Running([os.path.abspath(args.program)], env)
        try:
            start = time.perf_counter()
            restart_body = get("/get_result")
            restart_seconds = time.perf_counter() - start
            peak_after_restart = status_field(program.pid, "VmHWM")
            if restart_body != body:
                sys.exit("the answer after the restart differs from the one before it")
        finally:
            program.stop()

        mib = 1024 * 1024
        print(f"library: {progress['total_files']} PDF files under {root}")
        print(f"find -iname '*.pdf':        {find_seconds * 1000:9.1f} ms")
        print(f"scans (start_scan to done):  " + ", ".join(f"{t * 1000:.1f}" for t in scans) + " ms")
        print(f"scan, best:                  {scan_seconds * 1000:9.1f} ms   ratio to find {scan_seconds / find_seconds:.2f}"
              f"   (target <= 1.0, goal <= 0.7)")
        print(f"/get_result ({len(body) / mib:.1f} MiB):      {result_seconds * 1000:9.1f} ms")
        print(f"python json.dumps:           {dumps_seconds * 1000:9.1f} ms   ratio {result_seconds / dumps_seconds:.2f}"
              f"   (target <= 0.25)")
        print(f"file_index.json:             {index_bytes / mib:9.1f} MiB")
        print(f"peak RSS after the 1st scan: {peak_after_scan / mib:9.1f} MiB   ratio {peak_after_scan / index_bytes:.2f}"
              f"   (target <= 2.0)")
        print(f"peak RSS after the rescans:  {peak_after_rescans / mib:9.1f} MiB   ratio {peak_after_rescans / index_bytes:.2f}")
        print(f"peak RSS after /get_result:  {peak_after_result / mib:9.1f} MiB   ratio {peak_after_result / index_bytes:.2f}")
        print(f"after a restart, the first /get_result: {restart_seconds * 1000:9.1f} ms")
        print(f"peak RSS after it:           {peak_after_restart / mib:9.1f} MiB   ratio {peak_after_restart / index_bytes:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
