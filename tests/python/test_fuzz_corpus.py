"""Replays the inputs kept from fuzzing (tests/fuzz/corpus/<family>/*) through the fuzz
harness's one-input function: each once made the module crash or misbehave."""

import pathlib
import sys

import pytest

FUZZ_DIR = pathlib.Path(__file__).resolve().parent.parent / "fuzz"
sys.path.insert(0, str(FUZZ_DIR))

import harness  # noqa: E402

KEPT = sorted(
    path
    for family in harness.FAMILIES
    for path in (FUZZ_DIR / "corpus" / family).glob("*")
    if path.is_file()
)


@pytest.mark.parametrize("path", KEPT, ids=[f"{p.parent.name}/{p.name}" for p in KEPT])
def test_kept_input_replays_cleanly(path):
    harness.one_input(path.read_bytes(), path.parent.name)
