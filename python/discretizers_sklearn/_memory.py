"""Memory checks before the layer's own large allocations.

A request the system cannot back may still be granted (the pages are only taken when
written), and the process is then killed while filling them. The layer therefore compares the
bytes it is about to hold with the memory the system can still give, as the extension modules
do for their statistics, and raises MemoryError naming the request instead. Requests below
64 MiB pass without reading the system's memory.
"""

_ALWAYS_FITS = 64 << 20


def _read_int(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):  # "max", no such file: no limit known
        return None


def _mem_available():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def available_bytes():
    """Memory the system can still give this process: MemAvailable, lowered to what is left
    under the process's cgroup limit (v2, then v1); None when neither can be read."""
    found = [_mem_available()]
    for limit, usage in (("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                         ("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                          "/sys/fs/cgroup/memory/memory.usage_in_bytes")):
        limit, usage = _read_int(limit), _read_int(usage)
        if limit is not None and usage is not None:
            found.append(max(limit - usage, 0))
    found = [b for b in found if b is not None]
    return min(found) if found else None


def require(n_bytes, what):
    """Raises MemoryError unless `n_bytes` (an exact Python int) fit in the available memory;
    `what` says what they are for ("a dense one-hot encoding of ...")."""
    n_bytes = int(n_bytes)
    if n_bytes <= _ALWAYS_FITS:
        return
    available = available_bytes()
    if available is not None and n_bytes > available:
        raise MemoryError(f"not enough memory for {what}: it needs {n_bytes} bytes, but only "
                          f"{available} bytes are available")
