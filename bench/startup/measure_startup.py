#!/usr/bin/env python3
"""Measures quor-velm and the bare WebKitGTK baseline side by side, alternating
runs under one virtual display: the time from starting the process to the
page's first contentful paint, and the resident memory (PSS, summed over the
program and the web engine's helper processes) with the window open."""

import json
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e" / "shell"))
from desktop import Desktop, ShellError, wait_until  # noqa: E402

RUNS = 7
PAINT = ("const paint = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
         "return paint ? performance.timeOrigin + paint.startTime : null;")


def process_tree(pid):
    tree = [pid]
    for child in pathlib.Path(f"/proc/{pid}/task").glob("*/children"):
        for child_pid in child.read_text().split():
            tree.extend(process_tree(int(child_pid)))
    return tree


def memory_kib(pid):
    total = 0
    for member in process_tree(pid):
        try:
            for line in pathlib.Path(f"/proc/{member}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def settle(program_pid):
    # Memory is read once the page has painted and the engine has had a moment.
    time.sleep(1.0)
    return memory_kib(program_pid)


def run_program(desktop, binary):
    started = time.time() * 1000
    program = desktop.start(binary)
    program.wait_for_window()

    def painted():
        try:
            return program.eval(PAINT)
        except ShellError:
            return None
    paint = wait_until(painted, "the program's first paint")
    memory = settle(program.process.pid)
    program.process.terminate()
    program.wait()
    return paint - started, memory


def run_baseline(desktop, binary, page_dir):
    started = time.time() * 1000
    baseline = subprocess.Popen([binary, page_dir], env=desktop.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
    paint = float(baseline.stdout.readline())
    memory = settle(baseline.pid)
    baseline.terminate()
    baseline.wait()
    baseline.stdout.close()
    return paint - started, memory


def main():
    config = json.loads(pathlib.Path(sys.argv[1]).read_text())
    desktop = Desktop(window_manager=False)
    try:
        # One warm-up of each so that both find the libraries in the page cache.
        run_baseline(desktop, config["baseline"], config["page_dir"])
        run_program(desktop, config["program"])
        program_times, program_memory, base_times, base_memory = [], [], [], []
        for _ in range(RUNS):
            t, m = run_baseline(desktop, config["baseline"], config["page_dir"])
            base_times.append(t)
            base_memory.append(m)
            t, m = run_program(desktop, config["program"])
            program_times.append(t)
            program_memory.append(m)
    finally:
        desktop.close()

    def median(values):
        return statistics.median(values)

    start_ratio = median(program_times) / median(base_times)
    memory_ratio = median(program_memory) / median(base_memory)
    print(f"start-up to first paint (median of {RUNS}): quor-velm {median(program_times):.0f} ms, "
          f"bare WebKitGTK {median(base_times):.0f} ms")
    print(f"memory with the window open (PSS, median): quor-velm {median(program_memory) / 1024:.1f} MiB, "
          f"bare WebKitGTK {median(base_memory) / 1024:.1f} MiB")
    print(f"start-up ratio {start_ratio:.3f} (goal <= 1.15)")
    print(f"memory ratio {memory_ratio:.3f} (goal <= 1.10)")


if __name__ == "__main__":
    main()
