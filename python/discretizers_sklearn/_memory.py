"""Memory checks before the layer's own large allocations.

A request the system cannot back may still be granted (the pages are only taken when
written), and the process is then killed while filling them. The layer therefore compares the
bytes it is about to hold with the memory the system can still give, as the extension modules
do for their statistics, and raises MemoryError naming the request instead. Requests below
64 MiB pass without reading the system's memory.
"""

_ALWAYS_FITS = 64 << 20


def available_bytes():
    """Memory the system can still give this process, as the extension modules read it
    (MemAvailable, lowered to what is left under the process's cgroup limit); None when it
    cannot be read."""
    import Discretizers  # imported on use, as the unit fit imports it

    return Discretizers._memory_headroom()


def require(n_bytes, what):
    """Raises MemoryError unless `n_bytes` (an exact Python int) fit in the available memory;
    `what` says what they are for ("a dense one-hot encoding of ...")."""
    n_bytes = int(n_bytes)
    if n_bytes <= _ALWAYS_FITS:
        return
    available = available_bytes()
    if available is not None and n_bytes > available:
        raise MemoryError(
            f"not enough memory for {what}: it needs {n_bytes} bytes, but only "
            f"{available} bytes are available"
        )
