"""Timing helpers shared by the benchmarks: medians over repeats, peak memory of one call."""

import resource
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
    script = (
        "import resource, sys\n"
        f"{setup_code}\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        f"{call_code}\n"
        "after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "print((after - before) * 1024)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True)
    return int(out.stdout.strip().splitlines()[-1])


def print_table(title, header, rows):
    print(f"\n== {title}")
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    for row in [header, *rows]:
        print("  ".join(str(x).rjust(w) for x, w in zip(row, widths)))
