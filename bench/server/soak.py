#!/usr/bin/env python3
"""Soak: the real program under a mixed load, and its memory after the load stops.

Generates a small library (bench/library/make_library.py) with a few real files to
download, starts the built program with a temporary APPDATA whose config.json names
it, scans it once, and then runs N client threads for M seconds of mixed requests
(heartbeats, /get_init_data, /get_result, /get_library, /progress, /open_pdf of small
files, /toggle_favorite), each thread on a kept connection that it drops now and
then, so that new connections keep coming; one more thread forces a rescan every few
seconds. Prints the program's resident memory (VmRSS) idle before the load, its peak
during the load, and 10 s after the load stopped, with its thread and descriptor
counts at each point, read from /proc.

Usage: soak.py [--program build/quillmere] [--threads N] [--seconds M] [--files F]
"""

import argparse
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # the imported scripts leave no caches in the tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "library"))
from bench_library import Running  # noqa: E402
from bench_support import port_in_use, status_field  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PORT = 5000
MIB = float(1 << 20)


def request(connection, method, path, body=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    connection.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
    answer = connection.getresponse()
    data = answer.read()
    return answer.status, data


def call(method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    try:
        return request(connection, method, path, body)
    finally:
        connection.close()


def scan(force):
    call("GET", "/start_scan" + ("?force=true" if force else ""))
    while True:
        progress = json.loads(call("GET", "/progress")[1])
        if progress["done"] and not progress["is_scanning"]:
            return
        time.sleep(0.01)


def process_figures(pid):
    return {
        "rss": status_field(pid, "VmRSS"),
        "threads": int(open(f"/proc/{pid}/status").read().split("Threads:")[1].split()[0]),
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
    }


def describe(figures):
    return f"VmRSS {figures['rss'] / MIB:6.1f} MiB, {figures['threads']:4d} threads, {figures['fds']:4d} descriptors"


class Load:
    """The client threads, the rescans and the counts of what they asked."""

    def __init__(self, files, threads):
        self.files = files
        self.threads = threads
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.counts = {}
        self.failures = {}

    def note(self, kind, ok):
        with self.lock:
            table = self.counts if ok else self.failures
            table[kind] = table.get(kind, 0) + 1

    def one_request(self, connection, rng):
        roll = rng.random()
        path = rng.choice(self.files)
        if roll < 0.30:
            return "heartbeat", request(connection, "GET", "/heartbeat")
        if roll < 0.45:
            return "get_init_data", request(connection, "GET", "/get_init_data")
        if roll < 0.55:
            return "get_result", request(connection, "GET", "/get_result")
        if roll < 0.62:
            return "get_library", request(connection, "GET", "/get_library")
        if roll < 0.67:
            return "progress", request(connection, "GET", "/progress")
        if roll < 0.90:
            return "open_pdf", request(connection, "GET", "/open_pdf?path=" + urllib.parse.quote(path, safe=""))
        return "toggle_favorite", request(connection, "POST", "/toggle_favorite", {"path": path})

    def client(self, seed):
        rng = random.Random(seed)
        connection = None
        while not self.stop.is_set():
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
            try:
                kind, (status, _) = self.one_request(connection, rng)
                self.note(kind, status == 200)
            except (OSError, http.client.HTTPException):
                self.note("connection", False)
                connection.close()
                connection = None
                continue
            # A new connection now and then is a new thread in the program.
            if rng.random() < 0.2:
                connection.close()
                connection = None
        if connection is not None:
            connection.close()

    def rescans(self):
        while not self.stop.wait(5):
            scan(force=True)
            self.note("start_scan", True)

    def run(self, seconds, pid):
        workers = [threading.Thread(target=self.client, args=(i,)) for i in range(self.threads)]
        workers.append(threading.Thread(target=self.rescans))
        for worker in workers:
            worker.start()
        peak = process_figures(pid)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            time.sleep(0.25)
            now = process_figures(pid)
            peak = {key: max(peak[key], now[key]) for key in peak}
        self.stop.set()
        for worker in workers:
            worker.join()
        return peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "quillmere"))
    parser.add_argument("--threads", type=int, default=32, help="client threads")
    parser.add_argument("--seconds", type=int, default=120, help="length of the load")
    parser.add_argument("--files", type=int, default=100_000, help="size of the generated library")
    parser.add_argument("--after", type=int, default=10, help="seconds of quiet before the last reading")
    args = parser.parse_args()

    if port_in_use(PORT):
        sys.exit("something already listens on 127.0.0.1:5000; run in a network namespace (see bench/README.md)")
    work = tempfile.mkdtemp(prefix="quillmere-soak-")
    program = None
    try:
        root = os.path.join(work, "library")
        subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "library", "make_library.py"), root,
                        "--files", str(args.files)], check=True, stdout=subprocess.DEVNULL)
        downloads = os.path.join(root, "downloads")
        os.makedirs(downloads)
        files = []
        for i in range(16):
            path = os.path.join(downloads, f"מסמך {i}.pdf")
            with open(path, "wb") as out:
                out.write(os.urandom((16 << 10) * (i + 1)))
            files.append(path)
        data_dir = os.path.join(work, "appdata", "Quillmere_Data")
        os.makedirs(data_dir)
        with open(os.path.join(data_dir, "config.json"), "w", encoding="utf-8") as config:
            json.dump({"root_paths": [root]}, config)

        env = dict(os.environ, APPDATA=os.path.join(work, "appdata"), PATH="/nonexistent")  # no browser opens
        program = Running(args.program, env)
        pid = program.pid
        time.sleep(3)
        started = process_figures(pid)
        scan(force=False)
        call("GET", "/get_result")
        time.sleep(5)
        idle = process_figures(pid)

        load = Load(files, args.threads)
        print(f"load: {args.threads} client threads and rescans for {args.seconds} s, "
              f"library of {args.files} entries", flush=True)
        peak = load.run(args.seconds, pid)
        time.sleep(args.after)
        after = process_figures(pid)

        print(f"at start:              {describe(started)}")
        print(f"idle after one scan:   {describe(idle)}")
        print(f"peak during the load:  {describe(peak)} (each the highest seen)")
        print(f"{args.after} s after the load: {describe(after)}")
        print(f"VmHWM {status_field(pid, 'VmHWM') / MIB:.1f} MiB")
        print("answered:", ", ".join(f"{kind} {count}" for kind, count in sorted(load.counts.items())))
        if load.failures:
            print("failed:", ", ".join(f"{kind} {count}" for kind, count in sorted(load.failures.items())))
        return 0
    finally:
        if program is not None:
            program.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
