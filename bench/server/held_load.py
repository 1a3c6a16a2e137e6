#!/usr/bin/env python3
"""Held load: the page's own calls while many other clients hold the program.

Starts the real program (QUILLMERE_EXE, or build/quillmere) with a temporary APPDATA
whose config.json names a small generated library, scans it once, and then:

(a) busy: N keep-alive clients (default 1,000) each send heartbeat, get_init_data,
    progress and get_result in a loop for T seconds, while the page client sends a
    heartbeat every 2 s on a new connection and times it from connecting to the
    last byte of the answer;
(b) slow: S clients (default 5,000) connect and then send a request head one byte
    at a time, very slowly, or stop half-way, or send nothing, reconnecting whenever
    the program drops them; every 2 s the page client times heartbeat, get_init_data,
    get_result and open_pdf, each on a new connection.

The load runs in worker processes of their own, so that the page client's timings
are not held up by the load's own work. Prints the figures with "within" or "OVER"
against each target and exits non-zero when one is missed.

Usage: held_load.py [--program P] [--seconds T] [--clients N] [--slow-clients S]
                    [--workers W] [--phase both|busy|slow]
Run it in a network namespace of its own (see bench/README.md).
"""

import argparse
import asyncio
import http.client
import json
import math
import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bench_support import port_in_use, wait_for_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PORT = 5000
HOST = "127.0.0.1"
PAGE_INTERVAL = 2.0
PAGE_TARGET = 0.100  # seconds, for every call of the page client
CALL_TIMEOUT = 10.0
BUSY_PATHS = ("/heartbeat", "/get_init_data", "/progress", "/get_result")
# The program's watchdog ends it when no heartbeat has come for several seconds, so a
# page call held that long is more than slow.


# ---------------------------------------------------------------- the page client

class PageClient:
    """A thread that calls like the page every 2 s and keeps the program alive.

    Between phases it only sends heartbeats; during one it times the phase's calls,
    each on a connection of its own, as after the page's kept one was dropped."""

    def __init__(self, pdf_path):
        self.pdf_query = "/open_pdf?path=" + urllib.parse.quote(pdf_path, safe="")
        self.lock = threading.Lock()
        self.calls = None  # the paths being timed, or None
        self.samples = []  # (path, seconds, status or error text)
        self.last_heartbeat = time.monotonic()  # the last one answered, timed or not
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    @staticmethod
    def timed_call(path):
        started = time.monotonic()
        connection = http.client.HTTPConnection(HOST, PORT, timeout=CALL_TIMEOUT)
        try:
            connection.request("GET", path)
            answer = connection.getresponse()
            answer.read()
            outcome = answer.status
        except (OSError, http.client.HTTPException) as error:
            outcome = type(error).__name__
        finally:
            connection.close()
        return time.monotonic() - started, outcome

    def begin(self, calls):
        with self.lock:
            self.samples = []
            self.calls = [self.pdf_query if path == "/open_pdf" else path for path in calls]

    def end(self):
        with self.lock:
            self.calls, samples = None, self.samples
        return samples

    def run(self):
        next_tick = time.monotonic()
        while not self.stop.is_set():
            with self.lock:
                calls = self.calls
            for path in calls or ["/heartbeat"]:
                seconds, outcome = self.timed_call(path)
                if path == "/heartbeat" and outcome == 200:
                    self.last_heartbeat = time.monotonic()
                if calls is not None:
                    with self.lock:
                        if self.calls is calls:
                            self.samples.append((path.split("?")[0], seconds, outcome))
            next_tick += PAGE_INTERVAL
            self.stop.wait(max(0.0, next_tick - time.monotonic()))


# ---------------------------------------------------------------- the load's workers

async def read_answer(reader):
    """Status of one HTTP/1.1 answer whose body has been read, and whether the
    connection stays open."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ", 2)[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if "content-length" in fields:
        await reader.readexactly(int(fields["content-length"]))
    elif fields.get("transfer-encoding", "").lower() == "chunked":
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            await reader.readexactly(size + 2)
            if size == 0:
                break
    return status, fields.get("connection", "").lower() != "close"


def request_head(path):
    return f"GET {path} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n\r\n".encode()


class Tally:
    """What one worker's clients saw: counts by kind, and the busy requests' times."""

    def __init__(self):
        self.counts = {}
        self.latencies = []

    def add(self, key, amount=1):
        self.counts[key] = self.counts.get(key, 0) + amount


async def busy_client(index, window, options, tally):
    """Keeps one connection and asks the four paths in turn until the window ends."""
    start, end = window
    step = index
    writer = None
    while time.monotonic() < end:
        try:
            if writer is None:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), CALL_TIMEOUT)
                if time.monotonic() >= start:
                    tally.add("reconnections")
            path = BUSY_PATHS[step % len(BUSY_PATHS)]
            step += 1
            sent = time.monotonic()
            writer.write(request_head(path))
            status, kept = await asyncio.wait_for(read_answer(reader), 30)
            done = time.monotonic()
            if start <= done <= end:
                tally.add("answers")
                tally.add(f"status {status}")
                tally.latencies.append(done - sent)
            if not kept:
                writer.close()
                writer = None
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError) as error:
            if start <= time.monotonic() <= end:
                # A kept connection closed before any byte of the answer is one a
                # browser asks again on a new connection: a reconnection, not an error.
                unanswered = isinstance(error, asyncio.IncompleteReadError) and not error.partial
                tally.add("kept connection closed before an answer" if unanswered
                          else f"error {type(error).__name__}")
            if writer is not None:
                writer.close()
                writer = None
            await asyncio.sleep(0.05)
    if writer is not None:
        writer.close()


SLOW_KINDS = ("trickle", "half head", "silent")


async def slow_client(index, window, options, tally):
    """Holds a connection without ever finishing a request, and comes back when the
    program lets it go."""
    start, end = window
    kind = SLOW_KINDS[index % len(SLOW_KINDS)]
    head = request_head("/heartbeat")
    # The connections open over most of the ramp, not all in one instant.
    await asyncio.sleep(index / options["clients"] * options["ramp"] * 0.8)
    while time.monotonic() < end:
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), CALL_TIMEOUT)
        except (OSError, asyncio.TimeoutError) as error:
            if time.monotonic() >= start:
                tally.add(f"connect failed: {type(error).__name__}")
            await asyncio.sleep(0.5)
            continue
        tally.add("connections")
        outcome = None
        try:
            if kind == "half head":
                writer.write(head[: len(head) // 2])
            position = 0
            while outcome is None and time.monotonic() < end:
                # The last byte never goes: the head is never complete.
                if kind == "trickle" and position < len(head) - 1:
                    writer.write(head[position:position + 1])
                    position += 1
                try:
                    data = await asyncio.wait_for(reader.read(4096), options["byte_interval"])
                except asyncio.TimeoutError:
                    continue
                outcome = f"answered {data.split(b' ', 2)[1].decode('latin-1', 'replace')}" if data else "closed"
        except (OSError, IndexError) as error:
            outcome = type(error).__name__
        finally:
            writer.close()
        if outcome is not None:
            tally.add(f"dropped by the program ({kind}): {outcome}")
            await asyncio.sleep(0.5)


def worker(kind, first, count, window, options, results):
    tally = Tally()

    async def main():
        client = busy_client if kind == "busy" else slow_client
        await asyncio.gather(*(client(first + i, window, options, tally) for i in range(count)))

    asyncio.run(main())
    results.put((tally.counts, tally.latencies))


def run_load(kind, clients, workers, seconds, ramp, options, page, page_calls, program):
    """Runs the load's workers; times the page's calls between the ramp and the end."""
    start = time.monotonic() + ramp
    window = (start, start + seconds)
    options = dict(options, clients=clients, ramp=ramp)
    # Spawned rather than forked: this process runs the page client's thread.
    context = multiprocessing.get_context("spawn")
    results = context.Queue()
    processes = []
    per_worker = math.ceil(clients / workers)
    for first in range(0, clients, per_worker):
        count = min(per_worker, clients - first)
        process = context.Process(target=worker, args=(kind, first, count, window, options, results))
        process.start()
        processes.append(process)
    time.sleep(max(0.0, start - time.monotonic()))
    page.begin(page_calls)
    peak = {"threads": 0, "descriptors": 0}
    while time.monotonic() < window[1]:
        if program.poll() is not None and program.ended_at is None:
            program.ended_at = time.monotonic()
            print(f"  the program ended {program.ended_at - start:.1f} s into the timed window, "
                  f"{program.ended_at - page.last_heartbeat:.1f} s after the page's last answered heartbeat")
        now = process_counts(program.pid)
        peak = {key: max(peak[key], now[key]) for key in peak}
        time.sleep(0.5)
    samples = page.end()
    counts, latencies = {}, []
    for _ in processes:
        worker_counts, worker_latencies = results.get()
        for key, value in worker_counts.items():
            counts[key] = counts.get(key, 0) + value
        latencies.extend(worker_latencies)
    for process in processes:
        process.join()
    return samples, counts, latencies, peak


# ---------------------------------------------------------------- the program

def process_counts(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            threads = int(status.read().split("Threads:")[1].split()[0])
        return {"threads": threads, "descriptors": len(os.listdir(f"/proc/{pid}/fd"))}
    except (OSError, IndexError):
        return {"threads": 0, "descriptors": 0}


def call(path):
    connection = http.client.HTTPConnection(HOST, PORT, timeout=60)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def make_library(root):
    """A small library, and one file for the page to open."""
    subprocess.run([sys.executable, os.path.join(SOURCE, "bench", "library", "make_library.py"), root,
                    "--files", "300"], check=True, stdout=subprocess.DEVNULL)
    pdf = os.path.join(root, "קריאה", "מסמך פתוח.pdf")
    os.makedirs(os.path.dirname(pdf))
    with open(pdf, "wb") as out:
        out.write(b"%PDF-1.4\n" + os.urandom(256 << 10))
    return pdf


def start_program(program, work, root, descriptor_limit):
    data_dir = os.path.join(work, "appdata", "Quillmere_Data")
    os.makedirs(data_dir)
    with open(os.path.join(data_dir, "config.json"), "w", encoding="utf-8") as config:
        json.dump({"root_paths": [root]}, config)
    env = dict(os.environ, APPDATA=os.path.join(work, "appdata"), PATH="/nonexistent")  # no browser opens
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(work, "program.log"), "wb")
    # The program starts with the limit a user's session gives it, not the benchmark's.
    process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, descriptor_limit))
    if not wait_for_port(PORT, 15):
        process.kill()
        sys.exit("the program did not start listening on port 5000")
    process.ended_at = None
    return process


def scan():
    call("/start_scan")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        progress = json.loads(call("/progress")[1])
        if progress.get("done") and not progress.get("is_scanning"):
            return
        time.sleep(0.05)
    sys.exit("the scan did not finish")


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))
        except (ValueError, OSError):
            sys.exit(f"this benchmark needs {needed} descriptors; the hard limit is {hard}")
    else:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, needed), hard))
    return soft, hard


# ---------------------------------------------------------------- figures

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(fraction * len(ordered)) - 1))]


def milliseconds(seconds):
    return f"{seconds * 1000:8.1f} ms"


class Verdicts:
    def __init__(self):
        self.missed = 0

    def check(self, text, met):
        self.missed += 0 if met else 1
        print(f"  {'within' if met else 'OVER  '}  {text}")


def report_page(samples, verdicts, expected_ticks):
    by_path = {}
    for path, seconds, outcome in samples:
        by_path.setdefault(path, []).append((seconds, outcome))
    for path, calls in by_path.items():
        answered = [seconds for seconds, outcome in calls if outcome == 200]
        failures = [f"{outcome} after {seconds:.2f} s" for seconds, outcome in calls if outcome != 200]
        line = f"  page {path:15s} {len(answered):3d}/{len(calls):3d} answered"
        if answered:
            line += (f"  p50 {milliseconds(percentile(answered, 0.5))}  p90 {milliseconds(percentile(answered, 0.9))}"
                     f"  p99 {milliseconds(percentile(answered, 0.99))}  max {milliseconds(max(answered))}")
        print(line)
        if failures:
            print(f"      not answered: {', '.join(failures[:8])}{' ...' if len(failures) > 8 else ''}")
    all_calls = [(seconds, outcome) for calls in by_path.values() for seconds, outcome in calls]
    ticks = len(by_path.get("/heartbeat", []))
    verdicts.check(f"every page call answered ({sum(1 for _, o in all_calls if o == 200)} of {len(all_calls)};"
                   f" {ticks} rounds of about {expected_ticks} expected)",
                   all_calls and all(outcome == 200 for _, outcome in all_calls) and ticks >= expected_ticks * 0.8)
    slowest = max((seconds for seconds, _ in all_calls), default=float("inf"))
    verdicts.check(f"every page call within {PAGE_TARGET * 1000:.0f} ms (slowest {slowest * 1000:.1f} ms)",
                   slowest <= PAGE_TARGET)


def print_counts(counts):
    for key in sorted(counts):
        print(f"  {key:45s} {counts[key]:10d}")


def program_answers():
    seconds, outcome = PageClient.timed_call("/heartbeat")
    return outcome == 200, seconds


def survived(program, verdicts, what):
    alive = program.poll() is None
    answers, seconds = program_answers() if alive else (False, 0.0)
    state = "running" if alive else f"ended with {program.returncode}"
    verdicts.check(f"the program survived {what} ({state}; a heartbeat after it "
                   f"{'answered in ' + format(seconds * 1000, '.1f') + ' ms' if answers else 'was not answered'})",
                   alive and answers)
    return alive


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.environ.get("QUILLMERE_EXE",
                                                            os.path.join(SOURCE, "build", "quillmere")))
    parser.add_argument("--seconds", type=float, default=60, help="length of each phase's timed window")
    parser.add_argument("--clients", type=int, default=1000, help="keep-alive clients of the busy phase")
    parser.add_argument("--slow-clients", type=int, default=5000, help="clients of the slow phase")
    parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1), help="load processes")
    parser.add_argument("--byte-interval", type=float, default=2.0,
                        help="seconds between two bytes of a trickling client")
    parser.add_argument("--ramp", type=float, default=8.0, help="seconds to connect before the timed window")
    parser.add_argument("--phase", choices=("both", "busy", "slow"), default="both")
    args = parser.parse_args()

    if port_in_use(PORT):
        sys.exit("something already listens on 127.0.0.1:5000; run in a network namespace (see bench/README.md)")
    program_path = os.path.abspath(args.program)
    user_limit = raise_descriptor_limit(args.slow_clients + args.clients + 1024)
    work = tempfile.mkdtemp(prefix="quillmere-held-load-")
    program = None
    page = None
    verdicts = Verdicts()
    try:
        root = os.path.join(work, "library")
        pdf = make_library(root)
        program = start_program(program_path, work, root, user_limit)
        page = PageClient(pdf)
        page.thread.start()
        scan()
        status, body = call("/get_result")
        print(f"program: {program_path}")
        print(f"library: /get_result {len(body):,} bytes; the program's descriptor limit {user_limit[0]};"
              f" {os.cpu_count()} cores; {args.workers} load processes")
        expected_ticks = int(args.seconds / PAGE_INTERVAL)
        alive = True

        if args.phase in ("both", "busy"):
            print(f"\n(a) {args.clients} keep-alive clients asking {', '.join(BUSY_PATHS)} for {args.seconds:g} s;"
                  f" a heartbeat of the page every {PAGE_INTERVAL:g} s")
            samples, counts, latencies, peak = run_load("busy", args.clients, args.workers, args.seconds, args.ramp,
                                                        {}, page, ["/heartbeat"], program)
            answers = counts.get("answers", 0)
            errors = sum(value for key, value in counts.items() if key.startswith("error"))
            non_200 = sum(value for key, value in counts.items() if key.startswith("status ") and key != "status 200")
            print(f"  load: {answers / args.seconds:,.0f} requests/s, {answers:,} answered, {errors:,} errors,"
                  f" {non_200:,} answers other than 200, {counts.get('reconnections', 0):,} reconnections")
            if latencies:
                print(f"  load's own requests: p50 {milliseconds(percentile(latencies, 0.5))}"
                      f"  p99 {milliseconds(percentile(latencies, 0.99))}  max {milliseconds(max(latencies))}")
            print(f"  program at its peak: {peak['threads']} threads, {peak['descriptors']} descriptors")
            print_counts({k: v for k, v in counts.items() if k.startswith(("error", "status", "kept"))
                          and k != "status 200"})
            report_page(samples, verdicts, expected_ticks)
            verdicts.check(f"no errors and no refusals in the load ({errors + non_200})", errors + non_200 == 0)
            alive = survived(program, verdicts, "the busy load")
            time.sleep(6)  # the busy clients' connections close

        if alive and args.phase in ("both", "slow"):
            print(f"\n(b) {args.slow_clients} slow clients (one byte every {args.byte_interval:g} s, half a head,"
                  f" or nothing) for {args.seconds:g} s; the page's heartbeat, get_init_data, get_result and"
                  f" open_pdf every {PAGE_INTERVAL:g} s")
            samples, counts, _, peak = run_load("slow", args.slow_clients, args.workers, args.seconds, args.ramp,
                                                {"byte_interval": args.byte_interval}, page,
                                                ["/heartbeat", "/get_init_data", "/get_result", "/open_pdf"],
                                                program)
            print(f"  program at its peak: {peak['threads']} threads, {peak['descriptors']} descriptors")
            print_counts(counts)
            report_page(samples, verdicts, expected_ticks)
            time.sleep(2)
            survived(program, verdicts, "the slow clients")
    finally:
        if page is not None:
            page.stop.set()
        if program is not None:
            if program.poll() is None:
                program.terminate()
                try:
                    program.wait(10)
                except subprocess.TimeoutExpired:
                    program.kill()
                    program.wait()
            with open(os.path.join(work, "program.log"), "rb") as log:
                tail = log.read()[-2000:].decode("utf-8", "replace").strip()
            if tail:
                print(f"\nthe program's last output:\n{tail}")
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if verdicts.missed else 0)


if __name__ == "__main__":
    main()
