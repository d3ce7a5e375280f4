#!/usr/bin/env python3
"""Measures quor-velm while only its tray icon is shown, next to a bare GTK 3
program with one tray icon, alternating runs, each on a fresh virtual
desktop (display, window manager, private session bus) with a tray:

  bare         the baseline: a GtkStatusIcon in an XEmbed tray (trayer)
  xembed       quor-velm --background, notifications on, same XEmbed tray
  sni          quor-velm --background, notifications on, a StatusNotifierWatcher on the bus
  after-window quor-velm with notifications on, its window opened and closed, XEmbed tray

For each: the memory (PSS, summed over the process and all its children)
once settled, and the wake-ups over 30 s (context switches of every thread
of the process and its children that blocked and woke again). The goals: memory at most 1.5 times the
bare program's; wake-ups at most the update timer's 30 one-second steps
plus the bare program's own."""

import json
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "shell"))
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "background"))
from desktop import Desktop, wait_until  # noqa: E402
from sni_host import SniHost  # noqa: E402

RUNS = int(__import__("os").environ.get("VELM_BENCH_RUNS", "3"))
SETTLE_S = 15.0  # on a loaded machine start-up can take several seconds; it must not count
WINDOW_S = 30.0
TIMER_STEPS = 30  # the update timer's one-second steps over the window


def process_tree(pid):
    tree = [pid]
    for children in pathlib.Path(f"/proc/{pid}/task").glob("*/children"):
        try:
            for child in children.read_text().split():
                tree.extend(process_tree(int(child)))
        except OSError:
            pass
    return tree


def memory_kib(pid):
    """PSS and USS (private pages only) summed over the process and its children. PSS shares out
    the pages of libraries that other processes on the machine map too, so it moves with what else
    runs; USS does not."""
    pss = uss = 0
    for member in process_tree(pid):
        try:
            for line in pathlib.Path(f"/proc/{member}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
        except OSError:
            pass
    return pss, uss


def context_switches(pid):
    """Voluntary context switches (a wake after blocking) of every thread, by thread."""
    counts = {}
    for member in process_tree(pid):
        for status in pathlib.Path(f"/proc/{member}/task").glob("*/status"):
            try:
                for line in status.read_text().splitlines():
                    if line.startswith("voluntary_ctxt_switches:"):  # preemption is no wake-up
                        counts[status.parent.name] = int(line.split()[1])
            except OSError:
                pass
    return counts


def wakeups_between(before, after):
    # Threads that ended meanwhile took their counts with them; those are not counted.
    return sum(count - before.get(thread, 0) for thread, count in after.items())


def children_names(pid):
    names = []
    for member in process_tree(pid)[1:]:
        try:
            names.append(pathlib.Path(f"/proc/{member}/comm").read_text().strip())
        except OSError:
            pass
    return names


def desktop_with_tray(kind):
    desktop = Desktop()
    data = desktop.home / "localappdata" / "app.quor.velm" / "data"
    data.mkdir(parents=True)
    (data / "prefs.json").write_text('{\n  "notify": true,\n  "announced": []\n}')
    if kind == "sni":
        SniHost(desktop).start()
    else:
        desktop.start("trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                      "--SetDockType", "false", "--SetPartialStrut", "false", control=False)
        wait_until(lambda: '("panel" "trayer")' in desktop.run_tool("xwininfo", "-root", "-tree"), "the tray")
    return desktop


def measure(config, scenario):
    desktop = desktop_with_tray("sni" if scenario == "sni" else "xembed")
    try:
        if scenario == "bare":
            process = desktop.start(config["baseline"], config["icon"], control=False).process
        elif scenario == "after-window":
            program = desktop.start(config["program"])
            program.wait_for_window()
            program.wait_for_page()
            program.request("close")
            wait_until(lambda: program.windows() == [], "the window to close")
            process = program.process
        else:
            process = desktop.start(config["program"], "--background", control=False).process
        time.sleep(SETTLE_S)
        pss, uss = memory_kib(process.pid)
        before = context_switches(process.pid)
        time.sleep(WINDOW_S)
        wakeups = wakeups_between(before, context_switches(process.pid))
        return {"pss_kib": pss, "uss_kib": uss, "wakeups": wakeups, "children": children_names(process.pid)}
    finally:
        desktop.close()


def main():
    config = json.loads(pathlib.Path(sys.argv[1]).read_text())
    scenarios = ["bare", "xembed", "sni", "after-window"]
    results = {name: [] for name in scenarios}
    for run in range(RUNS):
        for name in scenarios:
            results[name].append(measure(config, name))
            print(f"run {run + 1} {name}: {results[name][-1]}", flush=True)

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    bare_pss, bare_wakeups = median("bare", "pss_kib"), median("bare", "wakeups")
    bare_uss = median("bare", "uss_kib")
    print(f"\n{'':14}{'PSS (KiB)':>12}{'x bare':>9}{'USS (KiB)':>12}{'x bare':>9}{'wake-ups/30 s':>15}{'goal':>7}"
          "  children")
    for name in scenarios:
        pss, wakeups, uss = median(name, "pss_kib"), median(name, "wakeups"), median(name, "uss_kib")
        goal_met = pss <= 1.5 * bare_pss and wakeups <= bare_wakeups + TIMER_STEPS
        # The goals are for a start in the tray; the others are shown for comparison.
        verdict = ("met" if goal_met else "MISSED") if name in ("xembed", "sni") else "-"
        children = sorted(set(child for r in results[name] for child in r["children"]))
        print(f"{name:14}{pss:12.0f}{pss / bare_pss:9.2f}{uss:12.0f}{uss / bare_uss:9.2f}{wakeups:15.0f}{verdict:>7}  "
              f"{', '.join(children) or '-'}")
    print(f"\ngoals: PSS <= 1.5 x {bare_pss:.0f} KiB; wake-ups <= {bare_wakeups:.0f} + {TIMER_STEPS}")


if __name__ == "__main__":
    main()
