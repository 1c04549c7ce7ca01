"""Shared fixtures: the board, the bundled examples and the built tool."""

import os
import subprocess
from pathlib import Path

import pytest

import vexil_exchange as vx

EXAMPLES = Path(os.environ.get("VEXIL_EXCHANGE_EXAMPLES", Path(__file__).resolve().parents[2] / "examples"))


@pytest.fixture(scope="session")
def board():
    return vx.Topology.m420()


@pytest.fixture(scope="session")
def examples():
    return EXAMPLES


@pytest.fixture(scope="session")
def halo_file():
    return vx.read_phase_file(str(EXAMPLES / "halo.json"))


@pytest.fixture(scope="session")
def tool():
    """Runs the command-line tool; tests comparing with it need it built
    (VEXIL_EXCHANGE_TOOL names the executable)."""
    path = os.environ.get("VEXIL_EXCHANGE_TOOL")
    if not path:
        pytest.skip("VEXIL_EXCHANGE_TOOL is not set: the tool is not built")

    def run(*arguments):
        done = subprocess.run([path, *map(str, arguments)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run
