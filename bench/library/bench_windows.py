#!/usr/bin/env python3
"""Library benchmark of the Windows build under Wine against the Linux build, in one run.

Both builds scan the same tree (the Windows build sees it through Wine's drive Z:):
"/start_scan" until "/progress" says done, the best of K, then "/get_result", the best
of K. Beside them, the scan's folder listing alone (bench/library/list_tree.cpp, the
platform layer's listing and nothing else) natively and under Wine, with one thread and
with the scan's number of listing threads, shows how much of the difference is Wine's.

Usage: bench_windows.py --windows-program BUILD/quillmere.exe [--program build/quillmere]
                        [--root DIR | --files N] [--repeat K] [--wine-prefix DIR]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_library import (HERE, PORT, SOURCE, Running, add_library_arguments, best_of, get,  # noqa: E402
                           library_root, scan_once)
from bench_support import port_in_use, wait_for_port  # noqa: E402

WINE_RUN = os.path.join(SOURCE, "tests", "windows", "wine-run")
LISTING_THREADS = 8  # the scan's listing workers (library/scan.cpp)


def windows_path(path):
    """A Linux path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(prefix, *command):
    # A server of its own, so that the run lives in this network namespace.
    return [WINE_RUN, "--own-server", prefix, *command]


def windows_tool(name, windows_build, work):
    """A tool of this folder built with the cross compiler against the Windows build's
    platform layer (the Windows build does not build the benchmarks itself)."""
    executable = os.path.join(work, name + ".exe")
    subprocess.run(["x86_64-w64-mingw32-g++-posix", "-std=c++20", "-O2", f"-I{SOURCE}",
                    os.path.join(HERE, name + ".cpp"),
                    os.path.join(windows_build, "platform", "libquillmere_platform.a"),
                    "-static", "-static-libgcc", "-static-libstdc++",
                    "-lws2_32", "-lshell32", "-lole32", "-luuid", "-liphlpapi", "-o", executable], check=True)
    return executable


def listing(command):
    """(entries, seconds) of list_tree's best run."""
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    return int(out[0]), float(out[1])


def sending(command, size, repeat):
    """The best time of receiving `size` bytes from send_bytes started by `command`."""
    server = subprocess.Popen([*command, str(PORT), str(size), str(repeat)], stdin=subprocess.DEVNULL)
    try:
        if not wait_for_port(PORT, 60):
            sys.exit("send_bytes did not start listening")
        return best_of(repeat, lambda: get("/"))
    finally:
        server.wait(timeout=60)
        while port_in_use(PORT):
            time.sleep(0.02)


def measure(name, command, env, cwd, appdata, root, repeat):
    """Scans and /get_result of one build: (files, best scan, best /get_result, answer bytes)."""
    data_dir = os.path.join(appdata, "Quillmere_Data")
    os.makedirs(data_dir)
    with open(os.path.join(data_dir, "config.json"), "w", encoding="utf-8") as config:
        json.dump({"root_paths": [root]}, config)
    program = Running(command, env, cwd)
    try:
        scans = []
        for run in range(repeat):
            start = time.perf_counter()
            progress = scan_once(force=run > 0)
            scans.append(time.perf_counter() - start)
        body = b""

        def fetch():
            nonlocal body
            body = get("/get_result")

        result_seconds = best_of(repeat, fetch)
    finally:
        program.stop()
    print(f"{name}: scans " + ", ".join(f"{t * 1000:.0f}" for t in scans) + " ms", flush=True)
    return progress["total_files"], min(scans), result_seconds, len(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "quillmere"), help="the Linux build's program")
    parser.add_argument("--windows-program", required=True, help="the Windows build's quillmere.exe")
    parser.add_argument("--wine-prefix", help="default: the Windows build's own (BUILD/wine-prefix)")
    add_library_arguments(parser)
    args = parser.parse_args()

    windows_build = os.path.dirname(os.path.abspath(args.windows_program))
    prefix = args.wine_prefix or os.path.join(windows_build, "wine-prefix")
    linux_tools = os.path.join(os.path.dirname(os.path.abspath(args.program)), "bench", "library")
    if port_in_use(PORT):
        sys.exit("something already listens on 127.0.0.1:5000")
    work = tempfile.mkdtemp(prefix="quillmere-bench-")
    try:
        root = os.path.abspath(library_root(args, work))
        subprocess.run(["find", root], stdout=subprocess.DEVNULL, check=True)  # warm the tree

        listings = {}
        windows_lister = windows_tool("list_tree", windows_build, work)
        windows_sender = windows_tool("send_bytes", windows_build, work)
        for threads in (1, LISTING_THREADS):
            listings["native", threads] = listing([os.path.join(linux_tools, "list_tree"), root, str(threads), str(args.repeat)])
            listings["Wine", threads] = listing(wine(prefix, windows_lister, windows_path(root), str(threads),
                                                     str(args.repeat)))

        # No browser opens: a stand-in xdg-open, which Wine's browser launcher calls
        # too, does nothing.
        opener = os.path.join(work, "bin", "xdg-open")
        os.makedirs(os.path.dirname(opener))
        with open(opener, "w", encoding="utf-8") as script:
            script.write("#!/bin/sh\n")
        os.chmod(opener, 0o755)
        env = dict(os.environ, PATH=os.path.dirname(opener) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                   QUILLMERE_DIAGNOSTICS="stderr")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        linux_appdata = os.path.join(work, "linux-appdata")
        linux = measure("Linux build", [os.path.abspath(args.program)], dict(env, APPDATA=linux_appdata), None,
                        linux_appdata, root, args.repeat)
        # Wine takes APPDATA from its own profile: cmd sets it inside the Windows
        # process, to the folder it starts in; the program is found on WINEPATH.
        windows_appdata = os.path.join(work, "windows-appdata")
        os.makedirs(windows_appdata)
        windows = measure("Windows build", wine(prefix, "cmd", "/c", "set APPDATA=%CD%&& quillmere.exe"),
                          dict(env, WINEPATH=windows_path(windows_build)), windows_appdata, windows_appdata,
                          "Z:" + root, args.repeat)

        # Sending the Windows build's answer alone, natively and under Wine.
        native_send = sending([os.path.join(linux_tools, "send_bytes")], windows[3], args.repeat)
        wine_send = sending(wine(prefix, windows_sender), windows[3], args.repeat)

        mib = 1024 * 1024
        print(f"library: {linux[0]} PDF files (Linux build), {windows[0]} (Windows build) under {root}")
        for where in ("native", "Wine"):
            for threads in (1, LISTING_THREADS):
                entries, seconds = listings[where, threads]
                print(f"listing alone, {where:6}, {threads} thread(s): {entries} entries in {seconds * 1000:8.1f} ms"
                      f" = {entries / seconds / 1000:8.1f} k entries/s")
        for threads in (1, LISTING_THREADS):
            native, under_wine = listings["native", threads], listings["Wine", threads]
            print(f"listing, Wine / native, {threads} thread(s), per entry: "
                  f"{(under_wine[1] / under_wine[0]) / (native[1] / native[0]):.1f} x")
        print(f"scan, Linux build:          {linux[1] * 1000:9.1f} ms")
        print(f"scan, Windows build (Wine): {windows[1] * 1000:9.1f} ms   ratio {windows[1] / linux[1]:.2f}"
              f"   (target <= 2.0: {'within' if windows[1] <= 2 * linux[1] else 'OVER'})")
        print(f"/get_result, Linux build:   {linux[2] * 1000:9.1f} ms   ({linux[3] / mib:.1f} MiB)")
        print(f"/get_result, Windows build: {windows[2] * 1000:9.1f} ms   ({windows[3] / mib:.1f} MiB)"
              f"   ratio {windows[2] / linux[2]:.2f}"
              f"   (target <= 1.5: {'within' if windows[2] <= 1.5 * linux[2] else 'OVER'})")
        print(f"per file: scan {(windows[1] / windows[0]) / (linux[1] / linux[0]):.1f} x,"
              f" /get_result per byte {(windows[2] / windows[3]) / (linux[2] / linux[3]):.1f} x")
        print(f"Windows scan / Wine's listing alone ({LISTING_THREADS} threads, per entry): "
              f"{(windows[1] / windows[0]) / (listings['Wine', LISTING_THREADS][1] / listings['Wine', LISTING_THREADS][0]):.2f}")
        print(f"sending {windows[3] / mib:.1f} MiB alone: native {native_send * 1000:.1f} ms,"
              f" Wine {wine_send * 1000:.1f} ms ({wine_send / native_send:.1f} x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
