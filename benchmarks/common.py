"""Timing helpers shared by the benchmarks: medians over repeats, peak memory of one call."""

import statistics
import subprocess
import sys
import time


def median_seconds(call, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_rss_growth_bytes(setup_code, call_code):
    """Runs setup, then call, in a fresh interpreter; returns how far the call raised the
    process's peak resident set above its level after setup."""
    # VmHWM rather than ru_maxrss: the latter carries over the forking parent's peak
    # through exec, which hides the call's own growth.
    script = (
        "def hwm():\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith('VmHWM:'):\n"
        "            return int(line.split()[1]) * 1024\n"
        f"{setup_code}\n"
        # Reset the high-water mark to the current size, so a setup that peaked higher
        # cannot hide the call's growth.
        "open('/proc/self/clear_refs', 'w').write('5')\n"
        "before = hwm()\n"
        f"{call_code}\n"
        "print(hwm() - before)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True)
    return int(out.stdout.strip().splitlines()[-1])


def print_table(title, header, rows):
    print(f"\n== {title}")
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    for row in [header, *rows]:
        print("  ".join(str(x).rjust(w) for x, w in zip(row, widths)))
